# First stage of the parallel recipe: the amount per shop in one part of a
# Shift-JIS sales CSV, as "shop<TAB>sum" lines.  Any part may hold the header
# or not, so lines whose amount is not a number are skipped.
BEGIN { FS = ","; OFS = "\t" }
{ sub(/\r$/, "") }
$5 ~ /^[0-9]+$/ { amount[$2] += $5 }
END { for (shop in amount) print shop, amount[shop] }

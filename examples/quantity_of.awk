# The shops that sold one product, from a Shift-JIS file with '|' between the
# fields, with their quantities and the sum.
#   mbawk -v item=PRODUCT -f quantity_of.awk data/sales-sjis.txt
BEGIN { FS = "|" }
$2 == item { print $1, $3; sold += $3 }
END { print item, sold }

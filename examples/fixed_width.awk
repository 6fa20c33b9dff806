# Fixed-width Shift-JIS records, widths in bytes: code (5), name (12, padded
# with blanks), quantity (4, right-aligned); then the total quantity.
#   mbawk -f fixed_width.awk data/stock-sjis.txt
BEGIN { FIELDWIDTHS = "5 12 4" }
{
    name = $2
    sub(/ +$/, "", name)
    print $1, name, $3 + 0
    total += $3
}
END { print "total", total }

# The amount (fifth column) of a Shift-JIS CSV summed per shop, then in all.
#   mbawk -f sum_column.awk data/sales-sjis.csv
BEGIN { FS = "," }
{ sub(/\r$/, "") }  # the file has DOS line ends
NR == 1 { next }    # the header
{ amount[$2] += $5; total += $5 }
END {
    sort = "LC_ALL=C sort"
    for (shop in amount) print shop, amount[shop] | sort
    close(sort)
    print "total", total
}

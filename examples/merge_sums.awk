# Last stage of the parallel recipe: adds up the "shop<TAB>sum" lines of all
# the parts and prints each shop's total (sorted by its bytes), then the total.
BEGIN { FS = "\t" }
{ amount[$1] += $2; total += $2 }
END {
    sort = "LC_ALL=C sort"
    for (shop in amount) print shop, amount[shop] | sort
    close(sort)
    print "total", total
}

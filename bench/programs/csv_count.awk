# CSV: count the records by a quoted column (-i csv)
# input: csv
# modes: -i csv
# output: sorted
{ n[$3]++ }
END { for (k in n) print k, n[k] }

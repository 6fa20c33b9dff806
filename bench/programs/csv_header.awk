# CSV: sum by header-named fields (-i csv -H)
# input: csv
# modes: -i csv -H
# output: sorted
{ s[@"city"] += @"amount" }
END { for (k in s) printf "%s %.2f\n", k, s[k] }

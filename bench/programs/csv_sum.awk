# CSV: sum a column (-i csv)
# input: csv
# modes: -i csv
{ s += $4 }
END { printf "%.2f\n", s }

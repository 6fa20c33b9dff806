# CSV: select columns, written as CSV (-i csv -o csv)
# input: csv
# modes: -i csv -o csv
{ print $1, $3, $5 }

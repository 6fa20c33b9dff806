# Assign fields, which rebuilds $0.
{ $2 = "x"; $NF = NR; print }

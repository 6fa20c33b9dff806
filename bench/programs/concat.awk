# Concatenate fields.
{ print $3 "," $2 "," $1 }

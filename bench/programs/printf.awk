# printf of fields.
{ printf "%-12s %6d %s\n", $2, $3, $1 }

# gsub of a one-byte list on every line.
{ n += gsub(/[aeiou]/, "x") }
END { print n }

# Sum of the record lengths and of the first field's lengths.
{ bytes += length($0); first += length($1) }
END { print bytes, first }

# Sum of a field (words count as zero).
{ sum += $3 }
END { print sum }

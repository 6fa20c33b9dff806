# Count in an array, keyed by the first field.
# output: sorted
# memory: yes
{ count[$1]++ }
END { for (word in count) print word, count[word] }

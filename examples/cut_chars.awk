# The first two characters of each name, the name's length in characters and
# the first three characters of its reading, from a Japanese EUC file.
#   mbawk -W lang-euc -f cut_chars.awk data/people-euc.txt
{ print jsubstr($1, 1, 2), jlength($1), jsubstr($2, 1, 3) }

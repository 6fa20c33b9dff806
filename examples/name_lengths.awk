# Each name with its length in characters and in bytes.
#   mbawk -W lang-euc -f name_lengths.awk data/people-euc.txt
#   mbawk -W lang-utf8 -f name_lengths.awk data/people-utf8.txt
{ print $1, jlength($1), length($1) }

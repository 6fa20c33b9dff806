# toupper and tolower on UTF-8 text read as Latin (one byte a character).
# input: utf8
# mbawk: -W lang-latin
{ u = toupper($0); l = tolower($0); n += length(u) + length(l) }
NR % 5000 == 0 { print u; print l }
END { print n }

# gsub of every character on UTF-8 text read as Latin (one byte a character).
# input: utf8
# mbawk: -W lang-latin
{ n += gsub(/./, "&"); s += length($0) }
END { print n, s }

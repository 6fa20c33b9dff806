# split with a regular expression on long records (paragraphs of about 10 KB).
# input: long
BEGIN { RS = "" }
{ n += split($0, parts, /[0-9]+[ \n]/) }
END { print n }

# gsub of a repeated list on long records (paragraphs of about 10 KB).
# input: long
BEGIN { RS = "" }
{ n += gsub(/[0-9]+/, "#") }
END { print n }

# A regular-expression field separator, as -F '[0-9]+'.
BEGIN { FS = "[0-9]+" }
{ n += NF }
END { print n }

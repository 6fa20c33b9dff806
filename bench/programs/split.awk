# split on the default separator and on a string.
{
    n += split($0, words)
    m += split($0, parts, "e")
    chars += length(words[1]) + length(parts[2])
}
END { print n, m, chars }

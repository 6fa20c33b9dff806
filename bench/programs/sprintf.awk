# sprintf formatting.
{
    line = sprintf("%07d|%-10.10s|%8.2f|%x", NR, $1, $2, NF * 4099)
    total += length(line)
    if (NR % 1000 == 0) print line
}
END { print total }

# CPU only: integer loop.
# input: none
BEGIN {
    for (i = 0; i < 10000000; i++)
        if (i % 7 == 3) n += i % 1000
    print n
}

# CPU only: floating-point loop.
# input: none
BEGIN {
    x = 0
    for (i = 1; i <= 20000000; i++)
        x += (i * 0.5) / (i + 1.25) - x * 0.0000001
    printf "%.6f\n", x
}

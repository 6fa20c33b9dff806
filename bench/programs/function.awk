# User function calls.
function add(total, value) { return total + value }
function longest(a, b) { return length(a) > length(b) ? a : b }
{
    sum = add(sum, NF)
    best = longest(best, $1)
}
END { print sum, best }

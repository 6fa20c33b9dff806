# A two-argument user function called for every field.
function f(a, b) { return a + b }
{ for (i = 1; i <= NF; i++) s = f(s, $i) }
END { printf "%.2f\n", s }

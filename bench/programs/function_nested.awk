# Two levels of small user functions called for every field.
function sq(x) { return x * x }
function f(a, b) { return sq(a) + length(b) }
{ for (i = 1; i <= NF; i++) s += f(i, $i) }
END { print s }

# Ten dynamic patterns taking turns, as $0 ~ $1 with ten values.
BEGIN { split("ab+c qu[a-z]+x [0-9]+z Re[a-z]+ing zz+ jo[a-z]*k x[0-9] ^th.*e$ [A-Z][a-z]+ou 9[0-9]9", pattern, " ") }
$0 ~ pattern[NR % 10 + 1] { n++ }
END { print n }

# A larger program: statistics by the first letter of the first field.
function letter(word) { return tolower(substr(word, 1, 1)) }
{
    key = letter($1)
    lines[key]++
    words[key] += NF
    for (i = 1; i <= NF; i++) {
        if ($i ~ /^[0-9]+(\.[0-9]+)?$/) {
            numbers[key]++
            total[key] += $i
            if ($i + 0 > largest[key]) largest[key] = $i + 0
        } else if (length($i) > length(longest[key])) {
            longest[key] = $i
        }
    }
    if (index($0, "tion") > 0) tion++
}
END {
    for (key in lines)
        printf "%s %d %d %d %.2f %.2f %s\n", key, lines[key], words[key], numbers[key],
            total[key], largest[key], longest[key] | "sort"
    close("sort")
    print "tion", tion
}

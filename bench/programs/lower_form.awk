# The tolower() form of ignorecase.awk, for mbawk's own comparison.
tolower($0) ~ /rezou|queak[a-z]*i/ { n++ }
END { print n }

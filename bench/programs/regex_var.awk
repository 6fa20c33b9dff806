# Dynamic regular expression from a variable.
BEGIN { pattern = "qu[a-z]*x" }
$0 ~ pattern { matched++ }
END { print matched }

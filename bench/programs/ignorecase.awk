# IGNORECASE=1 where the implementation has it (mbawk), else the tolower() form.
BEGIN { IGNORECASE = 1; folds = "A" ~ /a/ }
folds ? /rezou|queak[a-z]*i/ : tolower($0) ~ /rezou|queak[a-z]*i/ { n++ }
END { print n }

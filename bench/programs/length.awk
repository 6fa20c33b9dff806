# Print the long lines.
length($0) > 72

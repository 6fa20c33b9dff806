# Print every line.
{ print }

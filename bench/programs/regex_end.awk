# Regular expression anchored at the end.
/[0-9]$/

# Regular expression anchored at the start.
/^th/

# A match() that fails, on records of 1 MB: one pass of the automaton.
# input: mega
BEGIN { RS = "" }
{ n += match($0, /(jaz|xyl|quo)[0-9]+x/) }
END { print n + 0 }

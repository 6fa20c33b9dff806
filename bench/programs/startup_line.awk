# Start-up: a program over a one-line file, run 1000 times.
# input: line
# repeat: 1000
{ n += NF }
END { print n }

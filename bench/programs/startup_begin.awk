# Start-up: a BEGIN-only program, run 1000 times.
# input: none
# repeat: 1000
BEGIN { }

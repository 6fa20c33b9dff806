# Print the even-numbered fields.
{
    line = ""
    for (i = 2; i <= NF; i += 2)
        line = line $i " "
    print line
}

# Heavy array insert, lookup and delete over one million distinct keys.
# memory: yes
{ table[NR % 1000000] = NF }
NR % 3 == 0 { if (((NR * 7) % 1000000) in table) hits++ }
END {
    for (key in table) before++
    for (i = 0; i < 1000000; i += 2) delete table[i]
    for (key in table) after++
    print before, after, hits
}

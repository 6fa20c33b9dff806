# Turns CHANGELOG.md into the Debian changelog of the package.
#   mbawk -f debian_changelog.awk -v version=V -v maintainer='N <m>' -v date='RFC 2822 date' CHANGELOG.md
# The sections down to the one of version V (its "## Unreleased" part too)
# are the entry of version V, each older section an entry of its own; every
# "- " item is a "  * " item, wrapped to fit in 79 columns.

function flush_item(    n, i, words, line) {
    if (item == "") return
    n = split(item, words, " ")
    line = "  *"
    for (i = 1; i <= n; i++) {
        if (jlength(line) + 1 + jlength(words[i]) > 79 && line !~ /^ *\*?$/) {
            print line
            line = "   "
        }
        line = line " " words[i]
    }
    print line
    item = ""
}

function close_entry() {
    flush_item()
    if (open_entry) print "\n -- " maintainer "  " date
    open_entry = 0
}

function open_new_entry(name) {
    close_entry()
    if (entries++) print ""
    print "mbawk (" name ") unstable; urgency=medium\n"
    open_entry = 1
}

/^## / {
    name = substr($0, 4)
    if (!seen_version) {
        if (!open_entry) open_new_entry(version)
        if (name == version) seen_version = 1
    } else {
        open_new_entry(name)
    }
    next
}

!open_entry { next }

/^- / {
    flush_item()
    item = substr($0, 3)
    next
}

/^  / {
    item = item " " $0
    next
}

END { close_entry() }

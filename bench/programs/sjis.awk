# Shift-JIS text: character counts, substrings and positions, with the
# ideographic comma as the field separator.
# input: sjis
BEGIN { FS = "\201A" }
{
    chars += jlength($0)
    fields += NF
    piece = jsubstr($2, 2, 3)
    pieces += jlength(piece)
    if ((at = jindex($0, "\225\\")) > 0) { hits++; where += at }
    if (NR % 5000 == 0) print NR, jsubstr($1, 1, 4), jlength($NF), piece
}
END { print chars, fields, pieces, hits, where }

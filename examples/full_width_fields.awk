# Fields separated by the full-width space (Shift-JIS bytes 0x81 0x40): the
# number of parts of each address and its city.
#   mbawk -f full_width_fields.awk data/addresses-sjis.txt
BEGIN { FS = "\201\100" }
{ print NF, $2 }

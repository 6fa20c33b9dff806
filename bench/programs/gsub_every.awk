# gsub that replaces every character.
{ n += gsub(/./, "[&]") }
END { print n }

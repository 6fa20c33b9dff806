// mbchar: the five character sets and the classification every text walk
// uses.  A lead byte of the current set followed by a non-NUL byte is one
// two-byte character.
#pragma once

#include <cstddef>
#include <cstdint>

struct Charset {
    const unsigned char* classes; // 256 entries: bit 0 lead byte, bit 1 trail byte
    const char* name;
};

extern const Charset mb_charsets[];   // SJIS, EUC, KSEUC, TCA, LATIN, then {nullptr, nullptr}
extern const unsigned char* mb_class; // the current set's class table
extern const char* mb_charset_name;   // the current set's name

int set_charset(const char* name); // 0 when found (now current), -1 otherwise
void set_charset_index(int index); // 0..4, the order of mb_charsets

inline bool is_mb_lead(unsigned char c) {
    return mb_class[c] & 1;
}

// 0: p is a one-byte character; 1: the lead byte of a pair; 2: its second byte.
int mb_byte_kind(const char* start, const char* p);
size_t mb_count_chars(const char* s, size_t n);
const char* mb_char_at(const char* s, size_t n);
const char* mb_strchr(const char* s, int c);
const char* mb_strrchr(const char* s, int c);
char* mb_strlwr(char* s);
bool is_sjis_lead(unsigned char c);

// Case-insensitive compare of at most n bytes; the second byte of a two-byte
// character is compared exactly.
int mb_strncasecmp(const char* s1, const char* s2, size_t n);
// The two 256-byte case tables of the string built-ins.
extern const unsigned char* const first_byte_fold;
extern const unsigned char* const compare_fold;

// mbchar: the six character sets and the classification every text walk
// uses.  A character is one byte, or a lead byte of the current set followed
// by the bytes its set allows after it: a lead byte that is not followed by
// such a byte (also at the end of a text) is a character by itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct Charset {
    const unsigned char* classes; // 256 entries, the class bits below
    const char* name;
};

// Class bits.  A byte with mb_long begins a character whose length or second
// byte its set rules byte by byte (UTF-8 0xE0-0xF4, EUC 0x8F).
constexpr unsigned char mb_lead = 1;
constexpr unsigned char mb_trail = 2;
constexpr unsigned char mb_long = 4;
// A byte with mb_continued may be followed by a later byte of its
// character: the lead bytes and, in UTF-8, the continuation bytes.
constexpr unsigned char mb_continued = 8;

// SJIS, EUC, KSEUC, TCA, LATIN, UTF8, then {nullptr, nullptr}.
extern const Charset mb_charsets[];
constexpr int euc_charset_index = 1;
constexpr int latin_charset_index = 4; // every byte a character of its own
constexpr int utf8_charset_index = 5;
constexpr int charset_count = 6;
extern const unsigned char* mb_class; // the current set's class table
extern const char* mb_charset_name;   // the current set's name
extern bool mb_utf8;                  // the current set is UTF-8

int set_charset(const char* name); // 0 when found (now current), -1 otherwise
void set_charset_index(int index); // 0 .. charset_count - 1, the order of mb_charsets
// The set a locale value (of LC_ALL, LC_CTYPE or LANG) names by its codeset,
// the part after the '.' of language_TERRITORY.codeset@modifier (the whole
// value before any '@' when there is no '.'): UTF-8 gives UTF8; SJIS,
// Shift_JIS, CP932 and PCK give SJIS; eucJP, EUC-JP and ujis give EUC;
// eucKR and EUC-KR give KSEUC; case and '-' do not matter.  C, POSIX, any
// other codeset and a null value name none of ours: -1.
int charset_index_for_locale(const char* value);

inline bool is_mb_lead(unsigned char c) {
    return mb_class[c] & mb_lead;
}

// The length of a character that begins with an mb_long byte.
size_t mb_long_char_length(const unsigned char* p, size_t avail);

// The length (1-4) of the character at s, reading none of the bytes from
// s + avail on; a NUL never continues a character, so NUL-terminated text
// can pass SIZE_MAX.
inline size_t mb_char_length(const char* s, size_t avail) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    if (p[0] < 0x80) return 1;
    unsigned char k = mb_class[p[0]];
    if (!(k & mb_lead)) return 1;
    if (k & mb_long) return mb_long_char_length(p, avail);
    return avail >= 2 && (mb_class[p[1]] & mb_trail) ? 2 : 1;
}
inline size_t mb_char_length(const char* s, const char* end) {
    return mb_char_length(s, static_cast<size_t>(end - s));
}
inline size_t mb_char_length(const char* s) {
    return mb_char_length(s, SIZE_MAX);
}

// The code of the character of len bytes at s: a code point in UTF-8, the
// bytes read as one big-endian number in the other sets.  In UTF-8 a byte
// of 0x80 or above that is a character by itself (ill-formed text) gets
// utf8_lone_byte_code + byte, above every code point.
uint32_t mb_char_code(const char* s, size_t len);
constexpr uint32_t utf8_lone_byte_code = 0x110000;

// The columns the character of len bytes at s takes on a terminal of the
// set: a character of two or three bytes takes 2 in SJIS, EUC, KSEUC and
// TCA (but 1 for EUC's katakana, 0x8E and one byte); in UTF-8 an East Asian
// Wide or Fullwidth character takes 2; every other character, an ill-formed
// byte included, takes 1.
int mb_char_width(const char* s, size_t len);

// 0: p is a one-byte character; 1: p is a lead byte that begins a character
// (the bytes after it are not looked at); 2: p lies inside a character
// begun before it.  start is a character boundary.  Bytes after p are read
// only as far as the character that may hold p reaches and, with end
// given, never from end on.
int mb_byte_kind(const char* start, const char* p, const char* end = nullptr);
// p itself when it begins a character (or is end), else the end of the
// character holding it; the same rules as mb_byte_kind.
const char* mb_char_end(const char* start, const char* p, const char* end = nullptr);

// ---- one-byte characters met by a byte search ---------------------------------
// A one-byte separator, or needle, is a character by itself: it matches
// where it stands alone, never as a byte of a longer character.

// What a byte search for the one-byte character b tests at each b it
// meets: nothing when b is neither a lead nor a trail byte; for a trail
// byte, first the byte before (after a byte that no character goes on
// from, b begins a character and is one); for a lead byte, the walk.
enum class LoneByteCheck { none, byte_before, walk };
inline LoneByteCheck mb_lone_byte_check(unsigned char b) {
    unsigned char k = mb_class[b];
    return k & mb_lead    ? LoneByteCheck::walk
           : k & mb_trail ? LoneByteCheck::byte_before
                          : LoneByteCheck::none;
}
// The test of the byte before, for text with a character boundary at start
// (start <= p): true when it tells that p begins a character.
inline bool mb_begins_char_by_byte_before(const char* start, const char* p) {
    return p == start || !(mb_class[static_cast<unsigned char>(p[-1])] & mb_continued);
}
// The walk of mb_is_lone_byte, from start.
bool mb_is_lone_byte_walk(const char* start, const char* p, const char* end);
// Whether the byte at p is a character by itself in text with a character
// boundary at start (start <= p < end), reading nothing from end on.
inline bool mb_is_lone_byte(const char* start, const char* p, const char* end) {
    switch (mb_lone_byte_check(static_cast<unsigned char>(*p))) {
    case LoneByteCheck::none:
        return true;
    case LoneByteCheck::byte_before:
        return mb_begins_char_by_byte_before(start, p) || mb_is_lone_byte_walk(start, p, end);
    case LoneByteCheck::walk:
        break;
    }
    return mb_is_lone_byte_walk(start, p, end);
}
// The first byte b in [from, end) that is a character by itself, in text
// with a character boundary at start (start <= from), or null.  Each walk
// begins where the last one ended, so a search takes linear time.
const char* mb_find_lone_byte(const char* start, const char* from, const char* end,
                              unsigned char b);
// Whether the bytes [p, end), p a lead byte, begin a character that the
// bytes after end may complete: a lone lead byte at the end of the data
// read so far is undecided until more data or the end of the input comes.
bool mb_char_may_go_on(const char* p, const char* end);

size_t mb_count_chars(const char* s, size_t n);
// The start of the character count characters after s, or end when the
// text runs out first; s is a character boundary.
const char* mb_skip_chars(const char* s, const char* end, size_t count);
// The byte length of the longest run of whole characters at the start of
// the n bytes at s that fits in limit bytes: a character that would end
// past limit is left out whole.
size_t mb_whole_chars_within(const char* s, size_t n, size_t limit);
// Whether the n bytes at s are well-formed text of the set: no lead byte
// stands alone and, in UTF-8, no other byte of 0x80 or above does.
bool mb_text_is_well_formed(const char* s, size_t n);
// The n-th character (1-based) of NUL-terminated s; n = 0 gives s.
const char* mb_char_at(const char* s, size_t n);
const char* mb_strchr(const char* s, int c);
const char* mb_strrchr(const char* s, int c);
char* mb_strlwr(char* s);
bool is_sjis_lead(unsigned char c);

// Case-insensitive compare of at most n bytes; the bytes after the first of a
// multi-byte character are compared exactly.
int mb_strncasecmp(const char* s1, const char* s2, size_t n);
// The two 256-byte case tables of the string built-ins.
extern const unsigned char* const first_byte_fold;
extern const unsigned char* const compare_fold;

// ---- Unicode ------------------------------------------------------------------

// The simple case mappings of Unicode: the code point itself where it has none.
uint32_t unicode_upper(uint32_t code);
uint32_t unicode_lower(uint32_t code);
// The code both cases of a letter fold to (IGNORECASE).
inline uint32_t unicode_fold(uint32_t code) {
    if (code < 0x80) return (code >= 'A' && code <= 'Z') ? code + ('a' - 'A') : code;
    return unicode_lower(unicode_upper(code));
}
// Writes code (at most U+10FFFF) in UTF-8 to out (4 bytes of room); returns
// the byte count.
size_t utf8_encode(uint32_t code, char* out);

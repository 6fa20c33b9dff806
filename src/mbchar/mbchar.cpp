// The character-set table and the classification operations.
#include "mbchar/mbchar.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "mbchar/case_tables.h"

namespace {

// Classifies the bytes of text in the current character set and walks that text one character at a
// time. Compile-time tables give each byte its class bits; set_charset_index makes one table
// current through shared globals, and each later walk reads them, so a length or boundary found
// under one set does not hold after a switch. Forward walks step by mb_char_length, which leaves
// the longer forms to mb_long_char_length. Questions about a byte in mid-text go through
// mb_char_end, which backs up to a character start first. The rest maps case and encodes code
// points.
struct ClassTable {
    unsigned char bits[256];
};

struct ByteRange {
    int low, high;
};

// Tests each of the 256 byte values against the ranges and ors the bits together, so one byte can
// be both lead and trail. In SJIS 0x81 gets lead, trail and continued (1 + 2 + 8 = 11), while 0x41
// gets trail alone (2), which is why a byte's role there depends on what stands before it.
constexpr ClassTable make_table(ByteRange lead1, ByteRange lead2, const ByteRange* trail,
                                int trail_ranges, ByteRange long_leads = {-1, -1},
                                bool trail_continued = false) {
    ClassTable t{};
    for (int c = 0; c < 256; ++c) {
        unsigned char v = 0;
        if ((c >= lead1.low && c <= lead1.high) || (c >= lead2.low && c <= lead2.high))
            v |= mb_lead;
        for (int r = 0; r < trail_ranges; ++r)
            if (c >= trail[r].low && c <= trail[r].high) v |= mb_trail;
        if (c >= long_leads.low && c <= long_leads.high) v |= mb_long;
        // Bit for the byte-before test: a lead byte may be followed by more of its character, and
        // a trail byte too where trail_continued is set, as for UTF-8 sequences of three or four
        // bytes.
        if ((v & mb_lead) || (trail_continued && (v & mb_trail))) v |= mb_continued;
        t.bits[c] = v;
    }
    return t;
}

// An empty range: byte values start at 0, so no c equals -1.
constexpr ByteRange none{-1, -1};
constexpr ByteRange sjis_trail[] = {{0x40, 0x7E}, {0x80, 0xFC}};
constexpr ByteRange euc_trail[] = {{0xA1, 0xFE}};
constexpr ByteRange tca_trail[] = {{0x30, 0x39}, {0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFD}};
constexpr ByteRange utf8_trail[] = {{0x80, 0xBF}};

constexpr ClassTable sjis_table = make_table({0x81, 0x9F}, {0xE0, 0xFC}, sjis_trail, 2);
constexpr ClassTable euc_table = make_table({0x8E, 0x8F}, {0xA1, 0xFE}, euc_trail, 1, {0x8F, 0x8F});
constexpr ClassTable kseuc_table = make_table({0xA1, 0xFE}, none, euc_trail, 1);
constexpr ClassTable tca_table = make_table({0x80, 0xFD}, none, tca_trail, 4);
constexpr ClassTable latin_table = make_table(none, none, nullptr, 0);
// 0xC0, 0xC1 and 0xF5-0xFF begin no well-formed sequence.
constexpr ClassTable utf8_table = make_table({0xC2, 0xF4}, none, utf8_trail, 1, {0xE0, 0xF4}, true);

// Maps A-Z alone, without the C locale, so that the tables can be built at compile time.
constexpr unsigned char upper_to_lower(int c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A'))
                                  : static_cast<unsigned char>(c);
}

struct FoldTable {
    unsigned char map[256];
};

// Starts from the ASCII lower-casing; with_eszett also sends 0xDF to 0xDB, so the two bytes
// compare equal where compare_fold is used.
constexpr FoldTable make_fold(bool with_eszett) {
    FoldTable t{};
    for (int c = 0; c < 256; ++c)
        t.map[c] = upper_to_lower(c);
    if (with_eszett) t.map[0xDF] = 0xDB;
    return t;
}

constexpr FoldTable first_fold_table = make_fold(false);
constexpr FoldTable compare_fold_table = make_fold(true);

inline bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

// The order is fixed by the index constants of the header and by longest_chars; the null name at
// the end stops the loop of set_charset.
const Charset mb_charsets[] = {
    {sjis_table.bits, "SJIS"}, {euc_table.bits, "EUC"},     {kseuc_table.bits, "KSEUC"},
    {tca_table.bits, "TCA"},   {latin_table.bits, "LATIN"}, {utf8_table.bits, "UTF8"},
    {nullptr, nullptr},
};

// The values in force before a set is chosen are those of index 0; mb_class, mb_charset_name,
// mb_utf8 and longest_char have to describe the same set.
const unsigned char* mb_class = sjis_table.bits;
const unsigned char* const first_byte_fold = first_fold_table.map;
const unsigned char* const compare_fold = compare_fold_table.map;
const char* mb_charset_name = "SJIS";
bool mb_utf8 = false;

namespace {

// The longest character of each set, in the order of mb_charsets.
constexpr size_t longest_chars[charset_count] = {2, 3, 2, 2, 1, 4};
// Lets mb_char_may_go_on tell when enough bytes are there to decide a character.
size_t longest_char = longest_chars[0];

} // namespace

// The name is compared without regard to case, so "utf8" selects index 5. When no name matches,
// the current set stays as it was.
int set_charset(const char* name) {
    for (int i = 0; mb_charsets[i].name; ++i) {
        if (strcasecmp(name, mb_charsets[i].name) == 0) {
            set_charset_index(i);
            return 0;
        }
    }
    return -1;
}

// Cuts the codeset out of the value, normalizes it and looks it up; it changes no global.
// "ja_JP.EUC-JP@x" gives "eucjp" and so index 1, while "C" has no '.', is looked up whole as "c"
// and gives -1.
int charset_index_for_locale(const char* value) {
    constexpr int sjis = 0, euc = 1, kseuc = 2, none = -1;
    if (!value) return none;
    const char* codeset = strchr(value, '.');
    codeset = codeset ? codeset + 1 : value;
    // The codeset lower-cased and without '-'; longer ones are none of ours.
    char name[16];
    size_t n = 0;
    for (const char* p = codeset; *p && *p != '@'; ++p) {
        if (*p == '-') continue;
        // Keeps the last of the 16 bytes for the NUL, so a name of up to 15 bytes is compared and
        // a longer one is refused instead of cut, which could make it match.
        if (n + 1 == sizeof name) return none;
        char c = *p;
        name[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    name[n] = '\0';
    static const struct {
        const char* codeset;
        int index;
    } codesets[] = {
        {"utf8", utf8_charset_index},
        {"sjis", sjis},
        {"shift_jis", sjis},
        {"cp932", sjis},
        {"pck", sjis},
        {"eucjp", euc},
        {"ujis", euc},
        {"euckr", kseuc},
    };
    for (const auto& c : codesets)
        if (strcmp(name, c.codeset) == 0) return c.index;
    return none;
}

// Switches the four values together. The index is used unchecked, and the null entry at
// charset_count is not a set.
void set_charset_index(int index) {
    mb_class = mb_charsets[index].classes;
    mb_charset_name = mb_charsets[index].name;
    mb_utf8 = index == utf8_charset_index;
    longest_char = longest_chars[index];
}

// Returns the full length when the bytes present fit the set's pattern, else 1, so that the lead
// byte stands alone and the walk resumes at the very next byte. In UTF-8 E3 81 82 gives 3, but E0
// 80 80 gives 1, since after E0 the second byte must be at least A0.
size_t mb_long_char_length(const unsigned char* p, size_t avail) {
    unsigned char c = p[0];
    size_t need;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (!mb_utf8) {
        // EUC 0x8F: two more bytes 0xA1-0xFE.
        need = 3;
        low = 0xA1;
        high = 0xFE;
    } else if (c < 0xF0) {
        need = 3;
        if (c == 0xE0) low = 0xA0;  // no overlong form
        if (c == 0xED) high = 0x9F; // no surrogate
    } else {
        need = 4;
        if (c == 0xF0) low = 0x90;  // no overlong form
        if (c == 0xF4) high = 0x8F; // nothing above U+10FFFF
    }
    // The length is tested before p[1] is read. A NUL lies outside each of these ranges, so with
    // avail at SIZE_MAX the reading ends at the terminator.
    if (avail < 2 || p[1] < low || p[1] > high) return 1;
    for (size_t i = 2; i < need; ++i) {
        if (avail <= i) return 1;
        bool ok = mb_utf8 ? is_continuation(p[i]) : (p[i] >= 0xA1 && p[i] <= 0xFE);
        if (!ok) return 1;
    }
    return need;
}

// len must come from mb_char_length: the UTF-8 branch takes the bytes as well formed and does not
// test them again.
uint32_t mb_char_code(const char* s, size_t len) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    if (len == 1) return mb_utf8 && p[0] >= 0x80 ? utf8_lone_byte_code + p[0] : p[0];
    if (!mb_utf8) {
        uint32_t code = 0;
        for (size_t i = 0; i < len; ++i)
            code = code << 8 | p[i];
        return code;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. E3 81 82 gives 3 << 12 | 1 << 6 | 2 = 0x3042.
    uint32_t code = p[0] & (0x7F >> len);
    for (size_t i = 1; i < len; ++i)
        code = code << 6 | (p[i] & 0x3F);
    return code;
}

// Backs up to a place where a character surely begins, then measures forward to see whether a
// character runs past p. Only the forward step decides, because a byte's class alone does not show
// whether it was taken by the character before it.
const char* mb_char_end(const char* start, const char* p, const char* end) {
    // Bytes from p on that may be read; without end, enough for any character.
    size_t avail_after = end ? static_cast<size_t>(end - p) : 4;
    const char* q = p;
    if (mb_utf8) {
        // A character holding p begins at most three continuation bytes back.
        int back = 0;
        while (q > start && back < 3 && is_continuation(static_cast<unsigned char>(q[-1]))) {
            --q;
            ++back;
        }
        if (q > start && is_mb_lead(static_cast<unsigned char>(q[-1]))) {
            --q;
            size_t reach = static_cast<size_t>(p - q);
            // The length is measured with the bytes from p on included. With p on the 82 of E3 81
            // 82, reach is 2 and len 3, so p is inside and the end is q + 3; a sequence that is
            // broken or ends at p leaves p a boundary.
            size_t len = mb_char_length(q, reach + avail_after);
            if (len > reach) return q + len;
        }
        return p;
    }
    // Only lead bytes continue a character here, so one begins after the
    // last byte before p that is not a lead byte.
    while (q > start && is_mb_lead(static_cast<unsigned char>(q[-1])))
        --q;
    // A run of lead bytes pairs up from its start, so its parity matters. In SJIS, with p on the
    // 41, the bytes 81 81 41 step 0, 2 and p is a boundary, but 81 81 81 41 step 0, 2, 4 and p is
    // inside the second character.
    while (q < p)
        q += mb_char_length(q, static_cast<size_t>(p - q) + avail_after);
    return q;
}

// Reads *p once p is known to be a boundary, so p must point at a readable byte even when end is
// given.
int mb_byte_kind(const char* start, const char* p, const char* end) {
    if (mb_char_end(start, p, end) != p) return 2;
    return is_mb_lead(static_cast<unsigned char>(*p)) ? 1 : 0;
}

bool mb_is_lone_byte_walk(const char* start, const char* p, const char* end) {
    return mb_char_end(start, p, end) == p && mb_char_length(p, end) == 1;
}

// memchr finds candidates and the cheapest test that suffices for b accepts or rejects each.
// Searching SJIS 83 5C 5C for 5C, the first hit is the trail of 83, so the search restarts at
// offset 2, where the second hit is itself the boundary and is returned.
const char* mb_find_lone_byte(const char* start, const char* from, const char* end,
                              unsigned char b) {
    const LoneByteCheck check = mb_lone_byte_check(b);
    const char* boundary = start;
    while (from < end) {
        const char* hit =
            static_cast<const char*>(memchr(from, b, static_cast<size_t>(end - from)));
        if (!hit || check == LoneByteCheck::none ||
            (check == LoneByteCheck::byte_before && mb_begins_char_by_byte_before(boundary, hit)))
            return hit;
        // The character that holds the byte or begins with it; the search
        // goes on after it.
        const char* after = mb_char_end(boundary, hit, end);
        // Here b begins a character: alone it is the answer, but as the lead of a longer one the
        // whole character is stepped over.
        if (after == hit) {
            size_t length = mb_char_length(hit, end);
            if (length == 1) return hit;
            after += length;
        }
        // The end of a character is a known boundary, so the next walk need not go back beyond it.
        boundary = from = after;
    }
    return nullptr;
}

bool mb_char_may_go_on(const char* p, const char* end) {
    size_t avail = static_cast<size_t>(end - p);
    // With as many bytes as the longest character needs, nothing is left open. This also returns
    // for LATIN, whose longest is 1, before the trail search below, which relies on the set having
    // a trail byte.
    if (avail >= longest_char || mb_char_length(p, end) > 1) return false;
    // The bytes read, followed by the bytes that continue any character
    // so far: the character goes on when that makes it longer.
    unsigned char padded[4];
    memcpy(padded, p, avail);
    unsigned char lowest_trail = 0;
    while (!(mb_class[lowest_trail] & mb_trail))
        ++lowest_trail;
    for (size_t i = avail; i < longest_char; ++i)
        padded[i] = lowest_trail;
    if (mb_utf8 && avail == 1) {
        // The smallest second byte each lead byte allows.
        if (padded[0] == 0xE0) padded[1] = 0xA0;
        if (padded[0] == 0xF0) padded[1] = 0x90;
    }
    // In UTF-8 E3 81 is padded to E3 81 80 80, measures 3 and so may go on; C3 41 stays at 1 and
    // may not.
    return mb_char_length(reinterpret_cast<const char*>(padded), longest_char) > avail;
}

namespace {

// Lead bytes of every set have the top bit set: in a word of eight bytes,
// those before the first byte with it are characters of their own.
constexpr uint64_t top_bits = 0x8080808080808080ULL;

// The number of bytes below 0x80 at the start of the eight at p (8 when all are).
inline size_t ascii_run_in_word(const unsigned char* p) {
    uint64_t word;
    // Copied because p need not be aligned for a 64-bit read.
    memcpy(&word, p, sizeof word);
    uint64_t high = word & top_bits;
    if (!high) return 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The first byte in memory is the lowest in a little-endian word. If it is the fourth byte
    // that has the top bit, the lowest set bit is 31, and 31 / 8 = 3 bytes come before it; on the
    // other byte order the leading zeros give the same 3.
    return static_cast<size_t>(__builtin_ctzll(high)) / 8;
#else
    return static_cast<size_t>(__builtin_clzll(high)) / 8;
#endif
}

} // namespace

size_t mb_count_chars(const char* s, size_t n) {
    // A two-byte step is computed without a branch on the byte's class,
    // which text mixing the sets' bytes makes unpredictable.
    const unsigned char* classes = mb_class;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + n;
    size_t count = 0;
    while (p < end) {
        // Fewer than eight bytes cannot be read as a word, so the tail goes through the single
        // steps below.
        if (end - p >= 8) {
            size_t ascii = ascii_run_in_word(p);
            p += ascii;
            count += ascii;
            if (ascii == 8) continue;
        }
        unsigned kind = classes[*p];
        if (kind & mb_long) {
            p += mb_long_char_length(p, static_cast<size_t>(end - p));
        } else {
            // At the end of the text 0 stands in for the next byte; it has no trail bit in any
            // set, so a final lead byte counts as one character.
            unsigned next = p + 1 < end ? p[1] : 0;
            // The shift brings the trail bit (2) down to the lead bit (1), so the term is 1
            // exactly when a lead byte is followed by a trail byte, and the step is then 2.
            p += 1 + (kind & mb_lead & (classes[next] >> 1));
        }
        ++count;
    }
    return count;
}

const char* mb_skip_chars(const char* s, const char* end, size_t count) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* stop = reinterpret_cast<const unsigned char*>(end);
    while (count > 0 && p < stop) {
        // The word step is taken only while at least eight characters remain to skip, so the run
        // it finds cannot exceed count. After a run shorter than 8 both count and the text still
        // have something left for the single step.
        if (count >= 8 && stop - p >= 8) {
            size_t ascii = ascii_run_in_word(p);
            p += ascii;
            count -= ascii;
            if (ascii == 8) continue;
        }
        p += mb_char_length(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
        --count;
    }
    return reinterpret_cast<const char*>(p);
}

// With n = 6, two three-byte characters and limit = 4, the first ends at 3 and the second would
// end at 6, so the result is 3.
size_t mb_whole_chars_within(const char* s, size_t n, size_t limit) {
    if (limit >= n) return n;
    const char* end = s + n;
    const char* p = s;
    // Each length is read against the whole text, so a character that the
    // limit would cut is seen whole and left out.
    for (;;) {
        // p is still before end here: p - s is at most limit, which is below n.
        size_t len = mb_char_length(p, end);
        if (static_cast<size_t>(p - s) + len > limit) break;
        p += len;
    }
    return static_cast<size_t>(p - s);
}

bool mb_text_is_well_formed(const char* s, size_t n) {
    const char* end = s + n;
    while (s < end) {
        unsigned char c = static_cast<unsigned char>(*s);
        size_t len = mb_char_length(s, end);
        // Outside UTF-8 a high byte that is no lead byte is a valid character, such as 0xB1 in
        // SJIS; in UTF-8 any high byte of length 1 is a broken sequence.
        if (len == 1 && c >= 0x80 && (mb_utf8 || is_mb_lead(c))) return false;
        s += len;
    }
    return true;
}

// Takes n - 1 steps without looking for the terminator, so s must hold at least n - 1 characters.
const char* mb_char_at(const char* s, size_t n) {
    if (n == 0) return s;
    for (size_t i = 1; i < n; ++i)
        s += mb_char_length(s);
    return s;
}

// Compares the first byte of each character, so a trail byte equal to c is passed over. Unlike
// strchr, a c of 0 gives null, because the loop ends at the terminator.
const char* mb_strchr(const char* s, int c) {
    for (; *s; s += mb_char_length(s))
        if (static_cast<unsigned char>(*s) == static_cast<unsigned char>(c)) return s;
    return nullptr;
}

const char* mb_strrchr(const char* s, int c) {
    const char* found = nullptr;
    for (; *s; s += mb_char_length(s))
        if (static_cast<unsigned char>(*s) == static_cast<unsigned char>(c)) found = s;
    return found;
}

// Works in place and keeps the length. The length test protects trail bytes in the A-Z range: in
// SJIS 83 41 the 41 is not a letter and stays.
char* mb_strlwr(char* s) {
    for (char* p = s; *p;) {
        size_t len = mb_char_length(p);
        if (len == 1 && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
        p += len;
    }
    return s;
}

bool is_sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The first bytes are compared through compare_fold and the rest of a character byte for byte,
// with lengths taken from s1. The sign of the result gives the order, and 0 means equal up to n
// bytes or up to a common NUL.
int mb_strncasecmp(const char* s1, const char* s2, size_t n) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
    while (n > 0) {
        unsigned char c2 = *b++;
        unsigned char c1 = *a;
        if (compare_fold[c1] != compare_fold[c2]) return compare_fold[c1] - compare_fold[c2];
        if (c1 == '\0') return 0;
        // Bounded by n, so a character cut by the limit counts as a lone byte and n cannot drop
        // below 0.
        size_t len = mb_char_length(reinterpret_cast<const char*>(a), n);
        ++a;
        --n;
        for (size_t i = 1; i < len; ++i) {
            // A NUL in s2 differs from any trail byte, so a shorter s2 ends the compare here
            // before it is read further.
            if (*a != *b) return *a - *b;
            ++a;
            ++b;
            --n;
        }
    }
    return 0;
}

namespace {

// Binary search, so the pairs must be in ascending order of code; a code that is not listed maps
// to itself.
uint32_t look_up_case(const CasePair* pairs, size_t count, uint32_t code) {
    const CasePair* end = pairs + count;
    const CasePair* hit = std::lower_bound(
        pairs, end, code, [](const CasePair& pair, uint32_t c) { return pair.code < c; });
    return hit != end && hit->code == code ? hit->mapped : code;
}

} // namespace

// ASCII is answered without the table, and unicode_lower does the same.
uint32_t unicode_upper(uint32_t code) {
    if (code < 0x80) return (code >= 'a' && code <= 'z') ? code - ('a' - 'A') : code;
    return look_up_case(upper_case_pairs, upper_case_pair_count, code);
}

uint32_t unicode_lower(uint32_t code) {
    if (code < 0x80) return (code >= 'A' && code <= 'Z') ? code + ('a' - 'A') : code;
    return look_up_case(lower_case_pairs, lower_case_pair_count, code);
}

// Picks the shortest form by the size of the code and puts six bits in each byte after the first:
// 0x3042 becomes E3 81 82. The code is not checked, and no NUL is added.
size_t utf8_encode(uint32_t code, char* out) {
    auto byte = [](uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (code < 0x80) {
        out[0] = byte(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = byte(0xC0 | code >> 6);
        out[1] = byte(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = byte(0xE0 | code >> 12);
        out[1] = byte(0x80 | ((code >> 6) & 0x3F));
        out[2] = byte(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = byte(0xF0 | code >> 18);
    out[1] = byte(0x80 | ((code >> 12) & 0x3F));
    out[2] = byte(0x80 | ((code >> 6) & 0x3F));
    out[3] = byte(0x80 | (code & 0x3F));
    return 4;
}

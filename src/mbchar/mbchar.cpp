// The character-set table and the classification operations.
#include "mbchar/mbchar.h"

#include <cstring>
#include <strings.h>

namespace {

struct ClassTable {
    unsigned char bits[256];
};

constexpr ClassTable make_table(int lead_lo1, int lead_hi1, int lead_lo2, int lead_hi2,
                                const int (*trail)[2], int trail_ranges) {
    ClassTable t{};
    for (int c = 0; c < 256; ++c) {
        unsigned char v = 0;
        if ((c >= lead_lo1 && c <= lead_hi1) || (c >= lead_lo2 && c <= lead_hi2)) v |= 1;
        for (int r = 0; r < trail_ranges; ++r)
            if (c >= trail[r][0] && c <= trail[r][1]) v |= 2;
        t.bits[c] = v;
    }
    return t;
}

constexpr int sjis_trail[][2] = {{0x40, 0x7E}, {0x80, 0xFC}};
constexpr int euc_trail[][2] = {{0xA1, 0xFE}};
constexpr int tca_trail[][2] = {{0x30, 0x39}, {0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFD}};

constexpr ClassTable sjis_table = make_table(0x81, 0x9F, 0xE0, 0xFC, sjis_trail, 2);
constexpr ClassTable euc_table = make_table(0x8E, 0x8F, 0xA1, 0xFE, euc_trail, 1);
constexpr ClassTable kseuc_table = make_table(0xA1, 0xFE, -1, -1, euc_trail, 1);
constexpr ClassTable tca_table = make_table(0x80, 0xFD, -1, -1, tca_trail, 4);
constexpr ClassTable latin_table = make_table(-1, -1, -1, -1, nullptr, 0);

constexpr unsigned char upper_to_lower(int c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A'))
                                  : static_cast<unsigned char>(c);
}

struct FoldTable {
    unsigned char map[256];
};

constexpr FoldTable make_fold(bool with_eszett) {
    FoldTable t{};
    for (int c = 0; c < 256; ++c)
        t.map[c] = upper_to_lower(c);
    if (with_eszett) t.map[0xDF] = 0xDB;
    return t;
}

constexpr FoldTable first_fold_table = make_fold(false);
constexpr FoldTable compare_fold_table = make_fold(true);

} // namespace

const Charset mb_charsets[] = {
    {sjis_table.bits, "SJIS"}, {euc_table.bits, "EUC"},     {kseuc_table.bits, "KSEUC"},
    {tca_table.bits, "TCA"},   {latin_table.bits, "LATIN"}, {nullptr, nullptr},
};

const unsigned char* mb_class = sjis_table.bits;
const unsigned char* const first_byte_fold = first_fold_table.map;
const unsigned char* const compare_fold = compare_fold_table.map;
const char* mb_charset_name = "SJIS";

int set_charset(const char* name) {
    for (int i = 0; mb_charsets[i].name; ++i) {
        if (strcasecmp(name, mb_charsets[i].name) == 0) {
            set_charset_index(i);
            return 0;
        }
    }
    return -1;
}

void set_charset_index(int index) {
    mb_class = mb_charsets[index].classes;
    mb_charset_name = mb_charsets[index].name;
}

int mb_byte_kind(const char* start, const char* p) {
    size_t leads = 0;
    for (const char* q = p; q > start;) {
        --q;
        if (!is_mb_lead(static_cast<unsigned char>(*q))) break;
        ++leads;
    }
    if (leads & 1) return 2;
    return is_mb_lead(static_cast<unsigned char>(*p)) ? 1 : 0;
}

size_t mb_count_chars(const char* s, size_t n) {
    // Lead bytes of every set have the top bit set: in a word of eight
    // bytes, those before the first byte with it are characters of their
    // own.  The step over the character there is computed without a branch
    // on the byte's class, which text mixing the sets' bytes makes
    // unpredictable.
    constexpr uint64_t top_bits = 0x8080808080808080ULL;
    const unsigned char* classes = mb_class;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + n;
    size_t count = 0;
    while (p < end) {
        if (end - p >= 8) {
            uint64_t word;
            memcpy(&word, p, sizeof word);
            uint64_t high = word & top_bits;
            if (!high) {
                p += 8;
                count += 8;
                continue;
            }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            size_t ascii = static_cast<size_t>(__builtin_ctzll(high)) / 8;
#else
            size_t ascii = static_cast<size_t>(__builtin_clzll(high)) / 8;
#endif
            p += ascii;
            count += ascii;
        }
        unsigned next = p + 1 < end ? p[1] : 0;
        p += 1 + ((classes[*p] & 1) & (next != 0));
        ++count;
    }
    return count;
}

const char* mb_char_at(const char* s, size_t n) {
    if (n == 0) return s;
    for (size_t i = 1; i < n; ++i)
        s += is_mb_lead(static_cast<unsigned char>(*s)) ? 2 : 1;
    return s;
}

const char* mb_strchr(const char* s, int c) {
    for (; *s; ++s) {
        if (static_cast<unsigned char>(*s) == static_cast<unsigned char>(c)) return s;
        if (is_mb_lead(static_cast<unsigned char>(*s)) && s[1] != '\0') ++s;
    }
    return nullptr;
}

const char* mb_strrchr(const char* s, int c) {
    const char* found = nullptr;
    for (; *s; ++s) {
        if (static_cast<unsigned char>(*s) == static_cast<unsigned char>(c))
            found = s;
        else if (is_mb_lead(static_cast<unsigned char>(*s)) && s[1] != '\0')
            ++s;
    }
    return found;
}

char* mb_strlwr(char* s) {
    for (char* p = s; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_mb_lead(c) && p[1] != '\0')
            ++p;
        else if (c >= 'A' && c <= 'Z')
            *p = static_cast<char>(c + ('a' - 'A'));
    }
    return s;
}

bool is_sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

int mb_strncasecmp(const char* s1, const char* s2, size_t n) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
    while (n > 0) {
        unsigned char c2 = *b++;
        unsigned char c1 = *a;
        if (compare_fold[c1] != compare_fold[c2]) return compare_fold[c1] - compare_fold[c2];
        if (c1 == '\0') return 0;
        ++a;
        --n;
        if (is_mb_lead(c1) && *a != '\0' && n > 0) {
            if (*a != *b) return *a - *b;
            ++a;
            ++b;
            --n;
        }
    }
    return 0;
}

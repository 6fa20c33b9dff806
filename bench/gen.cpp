// Deterministic input generator for the benchmark suite.
//
//   gen [--sjis | --utf8 | --csv] [--paragraphs BYTES] [--seed N] SIZE OUTFILE
//
// Writes lines of mixed words and numbers until at least SIZE bytes are out.
// The same seed and size always give the same bytes, on any host: the random
// stream is splitmix64 and every choice is integer arithmetic.
//
// Plain text: 1 to 15 blank-separated tokens per line; words from a vocabulary
// of 20000 made-up words drawn with a 1/rank (Zipf) law, about a tenth of them
// capitalised; integers of one to five digits and decimals with two places.
//
// --sjis: the same mix plus Shift-JIS words (full-width kanji and katakana,
// some half-width katakana), with the ideographic comma (0x81 0x41) as the
// separator between some tokens.  Every two-byte character is a valid JIS X
// 0208 character; many have a second byte that is a backslash (0x5C) or an
// ASCII letter, which is what trips byte-oriented code.
//
// --utf8: the plain mix in UTF-8 with Japanese words (hiragana, katakana and
// kanji, three bytes a character) and accented Latin words (two-byte
// letters such as e-acute and u-umlaut in a third of the Latin words), with
// the ideographic comma (U+3001) as the separator between some tokens.
//
// --csv: CSV with a header line (id,name,city,amount,note) and five fields a
// line: an integer, two words in quotes, two words with a comma between in
// quotes, a decimal, and a note in quotes that holds a doubled quote in a
// fifth of the lines.
//
// --paragraphs BYTES: an empty line after the line that brings the text since
// the last one to BYTES or more, so that RS = "" reads records of about
// BYTES bytes.  The lines are the same as without it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }
    bool percent(uint32_t p) { return below(100) < p; }
};

// Words drawn with weight proportional to 1 / (rank + 1).
class Vocabulary {
  public:
    void add(std::string word) { words_.push_back(std::move(word)); }
    size_t size() const { return words_.size(); }
    const std::string& operator[](size_t rank) const { return words_[rank]; }
    void seal() {
        cumulative_.clear();
        uint64_t total = 0;
        for (size_t i = 0; i < words_.size(); ++i) {
            total += 0xFFFFFFFFull / (i + 1);
            cumulative_.push_back(total);
        }
    }
    const std::string& draw(Random& rng) const {
        uint64_t target = rng.next() % cumulative_.back();
        size_t lo = 0, hi = cumulative_.size() - 1;
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (cumulative_[mid] > target)
                hi = mid;
            else
                lo = mid + 1;
        }
        return words_[lo];
    }

  private:
    std::vector<std::string> words_;
    std::vector<uint64_t> cumulative_;
};

const char* const kOnsets[] = {"b", "c", "d", "f", "g", "h", "j",  "k",  "l",  "m",  "n",  "p", "r",
                               "s", "t", "v", "w", "y", "z", "th", "ch", "sh", "st", "tr", "qu"};
const char* const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ie"};
const char* const kEndings[] = {"", "", "", "", "s", "ing", "ed", "er", "ly", "tion", "x", "nd"};

template <typename T, size_t N> constexpr size_t count_of(T (&)[N]) {
    return N;
}

Vocabulary latin_words(Random& rng) {
    Vocabulary v;
    for (int i = 0; i < 20000; ++i) {
        std::string w;
        int syllables = 1 + static_cast<int>(rng.below(4));
        for (int s = 0; s < syllables; ++s) {
            w += kOnsets[rng.below(count_of(kOnsets))];
            w += kVowels[rng.below(count_of(kVowels))];
        }
        w += kEndings[rng.below(count_of(kEndings))];
        // strtod reads a leading "nan" as a number: peers disagree on such words.
        if (w.compare(0, 3, "nan") == 0) w[2] = 'p';
        if (rng.percent(10)) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        v.add(w);
    }
    v.seal();
    return v;
}

// One valid Shift-JIS two-byte character, or a half-width katakana byte.
void sjis_char(Random& rng, std::string& out) {
    uint32_t kind = rng.below(100);
    if (kind < 8) { // half-width katakana, one byte
        out += static_cast<char>(0xA6 + rng.below(0xDF - 0xA6 + 1));
        return;
    }
    unsigned lead, trail;
    if (kind < 30) { // full-width katakana: 0x8340-0x837E, 0x8380-0x8396
        lead = 0x83;
        trail = 0x40 + rng.below(0x96 - 0x40);
        if (trail >= 0x7F) ++trail;
    } else { // JIS level-1 kanji: every trail byte of the leads 0x89-0x97
        lead = 0x89 + rng.below(0x97 - 0x89 + 1);
        if (rng.percent(12)) {
            trail = 0x5C; // the backslash as second byte (e.g. 0x955C)
        } else {
            trail = 0x40 + rng.below(0xFC - 0x40);
            if (trail >= 0x7F) ++trail;
        }
    }
    out += static_cast<char>(lead);
    out += static_cast<char>(trail);
}

Vocabulary sjis_words(Random& rng) {
    Vocabulary v;
    for (int i = 0; i < 8000; ++i) {
        std::string w;
        int chars = 1 + static_cast<int>(rng.below(6));
        for (int c = 0; c < chars; ++c)
            sjis_char(rng, w);
        v.add(w);
    }
    v.seal();
    return v;
}

void put_utf8(unsigned code, std::string& out) {
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
    } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
}

// Hiragana U+3041-3093, katakana U+30A1-30F3, kanji U+4E00-9FA0.
Vocabulary japanese_words(Random& rng) {
    Vocabulary v;
    for (int i = 0; i < 8000; ++i) {
        std::string w;
        int chars = 1 + static_cast<int>(rng.below(6));
        for (int c = 0; c < chars; ++c) {
            uint32_t kind = rng.below(100);
            if (kind < 30)
                put_utf8(0x3041 + rng.below(0x3093 - 0x3041 + 1), w);
            else if (kind < 50)
                put_utf8(0x30A1 + rng.below(0x30F3 - 0x30A1 + 1), w);
            else
                put_utf8(0x4E00 + rng.below(0x9FA0 - 0x4E00 + 1), w);
        }
        v.add(w);
    }
    v.seal();
    return v;
}

// The Latin words, in their order, with a third of them accented: one or two
// of their vowels become a letter of U+00C0-00FF (lower case mostly).
Vocabulary accented_words(Random& rng, const Vocabulary& latin) {
    static const unsigned kAccented[] = {0xE0, 0xE2, 0xE4, 0xE7, 0xE8, 0xE9, 0xEA,
                                         0xEB, 0xEE, 0xEF, 0xF1, 0xF4, 0xF6, 0xF9,
                                         0xFB, 0xFC, 0xDF, 0xC9, 0xC0, 0xDC};
    Vocabulary v;
    for (size_t rank = 0; rank < latin.size(); ++rank) {
        const std::string& plain = latin[rank];
        if (!rng.percent(33)) {
            v.add(plain);
            continue;
        }
        std::string w;
        int left = 1 + static_cast<int>(rng.below(2));
        for (char c : plain) {
            if (left > 0 && std::strchr("aeiou", c) && rng.percent(50)) {
                put_utf8(kAccented[rng.below(count_of(kAccented))], w);
                --left;
            } else {
                w += c;
            }
        }
        v.add(w);
    }
    v.seal();
    return v;
}

void number(Random& rng, std::string& out) {
    static const uint32_t kLimits[] = {10, 100, 1000, 10000, 100000};
    char buf[32];
    uint32_t n = rng.below(kLimits[rng.below(5)]);
    if (rng.percent(30))
        std::snprintf(buf, sizeof buf, "%u.%02u", n, rng.below(100));
    else
        std::snprintf(buf, sizeof buf, "%u", n);
    out += buf;
}

// One line of the CSV input.
void csv_line(Random& rng, const Vocabulary& words, uint64_t id, std::string& line) {
    line += std::to_string(id);
    line += ",\"";
    line += words.draw(rng);
    line += ' ';
    line += words.draw(rng);
    line += "\",\"";
    line += words.draw(rng);
    line += ", ";
    line += words.draw(rng);
    line += "\",";
    char amount[32];
    std::snprintf(amount, sizeof amount, "%u.%02u", rng.below(100000), rng.below(100));
    line += amount;
    line += ",\"";
    line += words.draw(rng);
    if (rng.percent(20)) line += " \"\"quoted\"\"";
    line += ' ';
    line += words.draw(rng);
    line += "\"\n";
}

int usage() {
    std::fprintf(stderr,
                 "usage: gen [--sjis | --utf8 | --csv] [--paragraphs BYTES] [--seed N] SIZE "
                 "OUTFILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool sjis = false;
    bool utf8 = false;
    bool csv = false;
    uint64_t paragraph = 0;
    uint64_t seed = 20261220;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--sjis") == 0)
            sjis = true;
        else if (std::strcmp(argv[i], "--utf8") == 0)
            utf8 = true;
        else if (std::strcmp(argv[i], "--csv") == 0)
            csv = true;
        else if (std::strcmp(argv[i], "--paragraphs") == 0 && i + 1 < argc)
            paragraph = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else
            return usage();
    }
    if (argc - i != 2 || sjis + utf8 + csv > 1) return usage();
    uint64_t size = std::strtoull(argv[i], nullptr, 10);
    FILE* out = std::fopen(argv[i + 1], "wb");
    if (!out) {
        std::perror(argv[i + 1]);
        return 1;
    }

    Random rng{seed};
    Vocabulary latin = latin_words(rng);
    Vocabulary kanji;
    if (sjis) kanji = sjis_words(rng);
    if (utf8) {
        kanji = japanese_words(rng);
        latin = accented_words(rng, latin);
    }
    bool wide = sjis || utf8;
    const char* comma = utf8 ? "\xE3\x80\x81" : "\x81\x41"; // the ideographic comma

    std::string line;
    uint64_t written = 0, since_blank = 0;
    if (csv) line = "id,name,city,amount,note\n";
    for (uint64_t id = 1; written < size; ++id) {
        if (csv) {
            csv_line(rng, latin, id, line);
            if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
                std::perror(argv[i + 1]);
                return 1;
            }
            written += line.size();
            line.clear();
            continue;
        }
        line.clear();
        int tokens = 1 + static_cast<int>(rng.below(15));
        for (int t = 0; t < tokens; ++t) {
            if (t > 0) {
                if (wide && rng.percent(35))
                    line += comma;
                else
                    line += ' ';
            }
            uint32_t kind = rng.below(100);
            if (wide && kind < 45)
                line += kanji.draw(rng);
            else if (kind < (wide ? 75u : 70u))
                line += latin.draw(rng);
            else
                number(rng, line);
        }
        line += '\n';
        since_blank += line.size();
        if (paragraph && since_blank >= paragraph) {
            line += '\n';
            since_blank = 0;
        }
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
            std::perror(argv[i + 1]);
            return 1;
        }
        written += line.size();
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[i + 1]);
        return 1;
    }
    return 0;
}

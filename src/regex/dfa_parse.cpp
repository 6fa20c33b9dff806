// The automaton's front end: a lexer that rewrites two-byte characters, "."
// and bracket expressions into byte-level sub-expressions, and a
// recursive-descent parser that emits postfix tokens into the Dfa record.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

namespace {

const char msg_memory[] = "Memory exhausted";
// A lexer token only: an interval, whose counts are in DfaParser::interval_.
constexpr int T_INTERVAL = 264;

inline bool is_ascii_letter(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The 65536 codes of a bracket expression: single bytes are 0-255, a
// two-byte character is lead * 256 + second byte.
struct CodeMap {
    uint64_t bits[1024];
    void add(unsigned code) { bits[code >> 6] |= uint64_t{1} << (code & 63); }
    bool has(unsigned code) const { return (bits[code >> 6] >> (code & 63)) & 1; }
};

// The code points whose folded code (IGNORECASE in UTF-8) is another, each
// with that code.  No character above U+1FFFF has a case mapping.
const std::vector<std::pair<uint32_t, uint32_t>>& cased_codes() {
    static const std::vector<std::pair<uint32_t, uint32_t>> list = [] {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (uint32_t code = 0; code <= 0x1FFFF; ++code)
            if (uint32_t folded = unicode_fold(code); folded != code) v.emplace_back(code, folded);
        return v;
    }();
    return list;
}

struct CodeRange {
    uint32_t low, high;
};

// Sorts the ranges and joins those that overlap or touch.
void normalise(std::vector<CodeRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const CodeRange& a, const CodeRange& b) { return a.low < b.low; });
    size_t out = 0;
    for (const CodeRange& r : ranges) {
        if (out > 0 && r.low <= ranges[out - 1].high + 1) {
            if (r.high > ranges[out - 1].high) ranges[out - 1].high = r.high;
        } else {
            ranges[out++] = r;
        }
    }
    ranges.resize(out);
}

bool contains(const std::vector<CodeRange>& ranges, uint32_t code) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                               [](uint32_t c, const CodeRange& r) { return c < r.low; });
    return it != ranges.begin() && code <= (it - 1)->high;
}

// The characters of UTF-8 beyond ASCII in the normalised ranges: code points
// from U+0080, less the surrogates.
std::vector<CodeRange> wide_characters(const std::vector<CodeRange>& ranges) {
    std::vector<CodeRange> out;
    for (CodeRange r : ranges) {
        for (CodeRange valid : {CodeRange{0x80, 0xD7FF}, CodeRange{0xE000, 0x10FFFF}}) {
            uint32_t low = std::max(r.low, valid.low), high = std::min(r.high, valid.high);
            if (low <= high) out.push_back({low, high});
        }
    }
    return out;
}

// Folded: the characters beyond ASCII whose folded code is in the
// normalised ranges.
std::vector<CodeRange> folding_into(const std::vector<CodeRange>& ranges) {
    std::vector<uint32_t> gone, added;
    for (const auto& [code, folded] : cased_codes()) {
        if (code < 0x80) continue;
        bool in = contains(ranges, folded), self = contains(ranges, code);
        if (in && !self) added.push_back(code);
        if (!in && self) gone.push_back(code);
    }
    std::vector<CodeRange> out;
    size_t g = 0;
    for (CodeRange r : wide_characters(ranges)) {
        while (g < gone.size() && gone[g] < r.low)
            ++g;
        for (; g < gone.size() && gone[g] <= r.high; ++g) {
            if (gone[g] > r.low) out.push_back({r.low, gone[g] - 1});
            r.low = gone[g] + 1;
        }
        if (r.low <= r.high) out.push_back(r);
    }
    for (uint32_t code : added)
        out.push_back({code, code});
    normalise(out);
    return out;
}

class DfaParser {
  public:
    DfaParser(const char* text, size_t length, Dfa* d, bool modern, bool fold)
        : p_(reinterpret_cast<const unsigned char*>(text)), left_(length), d_(d), modern_(modern),
          fold_(fold) {}
    ~DfaParser() { free(queue_); }
    void parse();

  private:
    const unsigned char* p_;
    size_t left_;
    Dfa* d_;
    bool modern_;
    bool fold_; // IGNORECASE: a byte matches where its folded code does
    Interval interval_{};
    bool at_start_ = true;
    bool can_repeat_ = false;
    int* queue_ = nullptr;
    size_t queued_ = 0, queue_read_ = 0, queue_capacity_ = 0;
    int tok_ = 0;
    size_t depth_ = 0;

    int lex();
    int lex_char();
    int wide_char(unsigned lead);
    int lex_bracket();
    void queue(int token);
    int set_token(const CharSet& s);
    unsigned fold(unsigned code) const {
        return fold_ && code < 256 ? case_fold_table[code] : code;
    }
    int code_token(const CharSet& single, const std::vector<CodeRange>& wide);
    void queue_sequences(uint32_t low, uint32_t high);
    uint32_t fold_code(uint32_t code) const;
    int utf8_set_token(std::vector<CodeRange>& listed, const CharSet& in_classes,
                       bool negated = false);
    int utf8_char();
    int utf8_bracket();
    bool bracket_class(CharSet* members);
    unsigned read_member();
    template <class Next, class OnClass, class OnMember, class OnRange>
    void read_list(unsigned c, Next next, OnClass on_class, OnMember on_member, OnRange on_range);

    void emit(int token);
    void alternation();
    void branch();
    void closure();
    void repeat_tokens(size_t begin, const Interval& iv);
    void atom();
};

void DfaParser::queue(int token) {
    if (queued_ == queue_capacity_) {
        size_t grown = queue_capacity_ + 32;
        int* bigger = static_cast<int*>(realloc(queue_, grown * sizeof(int)));
        if (!bigger) regexp_fatal(msg_memory);
        queue_ = bigger;
        queue_capacity_ = grown;
    }
    queue_[queued_++] = token;
}

// The token of a byte set, reusing an equal set of the class table.
int DfaParser::set_token(const CharSet& s) {
    for (size_t i = 0; i < d_->class_count; ++i)
        if (d_->classes[i] == s) return T_SET + static_cast<int>(i);
    if (d_->class_count == d_->class_capacity) {
        size_t grown = d_->class_capacity ? d_->class_capacity * 2 : 1;
        CharSet* bigger = static_cast<CharSet*>(realloc(d_->classes, grown * sizeof(CharSet)));
        if (!bigger) regexp_fatal(msg_memory);
        d_->classes = bigger;
        d_->class_capacity = grown;
    }
    d_->classes[d_->class_count] = s;
    return T_SET + static_cast<int>(d_->class_count++);
}

// The token of the bytes of single and, in UTF-8, of the characters of the
// code ranges, each its sequence of byte ranges.
int DfaParser::code_token(const CharSet& single, const std::vector<CodeRange>& wide) {
    if (wide.empty()) return set_token(single);
    for (const CodeRange& r : wide)
        queue_sequences(r.low, r.high);
    queue(set_token(single));
    queue(T_CLOSE);
    return T_OPEN;
}

// Queues the UTF-8 forms of the code points low .. high (all of one encoded
// length or split until they are) as alternatives of byte-range sequences.
void DfaParser::queue_sequences(uint32_t low, uint32_t high) {
    for (uint32_t edge : {0x7Fu, 0x7FFu, 0xFFFFu})
        if (low <= edge && edge < high) {
            queue_sequences(low, edge);
            queue_sequences(edge + 1, high);
            return;
        }
    char lo[4], hi[4];
    size_t n = utf8_encode(low, lo);
    // Continuation bytes range over all of 0x80-0xBF only where the lower
    // positions of both ends do: split until each position is one range.
    for (size_t i = 1; i < n; ++i) {
        uint32_t mask = (1u << (6 * i)) - 1;
        if ((low & ~mask) == (high & ~mask)) continue;
        if (low & mask) {
            queue_sequences(low, low | mask);
            queue_sequences((low | mask) + 1, high);
            return;
        }
        if ((high & mask) != mask) {
            queue_sequences(low, (high & ~mask) - 1);
            queue_sequences(high & ~mask, high);
            return;
        }
    }
    utf8_encode(high, hi);
    for (size_t i = 0; i < n; ++i) {
        unsigned a = static_cast<unsigned char>(lo[i]), b = static_cast<unsigned char>(hi[i]);
        if (a == b) {
            queue(static_cast<int>(a));
        } else {
            CharSet bytes;
            bytes.clear();
            for (unsigned c = a; c <= b; ++c)
                bytes.add(c);
            queue(set_token(bytes));
        }
    }
    queue(T_OR);
}

// In UTF-8, the code a character matches by: folded under IGNORECASE.
uint32_t DfaParser::fold_code(uint32_t code) const {
    return fold_ ? unicode_fold(code) : code;
}

// In UTF-8, the characters a set of (folded) codes matches: the ASCII bytes
// whose code is listed or in a class, and the longer characters whose code
// is listed (a class never holds a longer character).
int DfaParser::utf8_set_token(std::vector<CodeRange>& listed, const CharSet& in_classes,
                              bool negated) {
    normalise(listed);
    CharSet single;
    single.clear();
    for (unsigned b = 0; b < 0x80; ++b)
        if ((contains(listed, fold_code(b)) || in_classes.has(fold_code(b))) != negated)
            single.add(b);
    std::vector<CodeRange> wide = fold_ ? folding_into(listed) : wide_characters(listed);
    if (negated) {
        // Every other character: the search then follows the text's
        // characters, as a lone byte is one too.
        std::vector<CodeRange> others;
        uint32_t next = 0x80;
        for (const CodeRange& r : wide) {
            if (r.low > next) others.push_back({next, r.low - 1});
            next = r.high + 1;
        }
        if (next <= 0x10FFFF) others.push_back({next, 0x10FFFF});
        wide = wide_characters(others);
        d_->utf8_decoding = true;
    }
    return code_token(single, wide);
}

// A character of UTF-8 beyond ASCII, its first byte read: its bytes, or
// folded every character with its folded code.
int DfaParser::utf8_char() {
    const char* at = reinterpret_cast<const char*>(p_ - 1);
    size_t length = mb_char_length(at, left_ + 1);
    uint32_t code = mb_char_code(at, length);
    p_ += length - 1;
    left_ -= length - 1;
    if (fold_) {
        std::vector<CodeRange> listed{{fold_code(code), fold_code(code)}};
        CharSet none;
        none.clear();
        return utf8_set_token(listed, none);
    }
    for (size_t i = 0; i < length; ++i)
        queue(static_cast<unsigned char>(at[i]));
    queue(T_CLOSE);
    return T_OPEN;
}

// After a "[" inside a list: the ASCII members of the class named there
// (under IGNORECASE a class of letters of one case holds both), or false
// when no class is named.
bool DfaParser::bracket_class(CharSet* members) {
    int index;
    const unsigned char* after;
    ClassRead read = read_class(p_, p_ + left_, &index, &after);
    if (read == ClassRead::unknown) regexp_fatal(msg_bad_class);
    if (read == ClassRead::none) return false;
    if (fold_ && (index == class_upper || index == class_lower)) index = class_alpha;
    members->clear();
    for (unsigned b = 0; b < 0x80; ++b)
        if (class_has(index, b)) members->add(b);
    left_ -= static_cast<size_t>(after - p_);
    p_ = after;
    return true;
}

// A bracket expression in UTF-8: members by code point.
int DfaParser::utf8_bracket() {
    std::vector<CodeRange> listed;
    CharSet in_classes;
    in_classes.clear();
    unsigned c = read_member();
    bool negated = c == '^';
    if (negated) c = read_member();
    read_list(
        c, [&] { return read_member(); },
        [&](const CharSet& members) {
            for (int w = 0; w < 4; ++w)
                in_classes.bits[w] |= members.bits[w];
        },
        [&](unsigned m) {
            listed.push_back({fold_code(m), fold_code(m)});
        },
        [&](unsigned low, unsigned high) {
            // As the backtracking engine reads it: a range that does not
            // rise is its first member.
            if (high > low)
                listed.push_back({fold_code(low), fold_code(high)});
            else
                listed.push_back({fold_code(low), fold_code(low)});
        });
    // A folded range whose ends cross holds nothing.
    std::erase_if(listed, [](const CodeRange& r) { return r.low > r.high; });
    return utf8_set_token(listed, in_classes, negated);
}

// The members of a list from its first one, c (after any "^"), to its "]":
// each class, single member and range is handed on as it is read; next
// reads the following member.
template <class Next, class OnClass, class OnMember, class OnRange>
void DfaParser::read_list(unsigned c, Next next, OnClass on_class, OnMember on_member,
                          OnRange on_range) {
    for (;;) {
        CharSet members;
        if (c == '[' && modern_ && bracket_class(&members)) {
            on_class(members);
            c = next();
            if (c == ']') return;
            continue;
        }
        unsigned n = next();
        if (c == '\\') {
            c = n;
            n = next();
        }
        if (n == '-') {
            unsigned h = next();
            if (h == ']') {
                on_member(c);
                on_member('-');
                return;
            }
            on_range(c, h);
            n = next();
        } else {
            on_member(c);
        }
        c = n;
        if (c == ']') return;
    }
}

unsigned DfaParser::read_member() {
    if (left_ == 0) regexp_fatal("Unbalanced [");
    size_t length = mb_char_length(reinterpret_cast<const char*>(p_), left_);
    unsigned c = mb_char_code(reinterpret_cast<const char*>(p_), length);
    p_ += length;
    left_ -= length;
    return c;
}

int DfaParser::lex_bracket() {
    if (mb_utf8) return utf8_bracket();
    CodeMap* map = static_cast<CodeMap*>(calloc(1, sizeof(CodeMap)));
    if (!map) regexp_fatal(msg_memory);
    bool two_byte = false;
    auto member = [&]() {
        unsigned c = read_member();
        if (c > 255) two_byte = true;
        return c;
    };
    bool negated = false;
    unsigned c = member();
    if (c == '^') {
        negated = true;
        c = member();
    }
    read_list(
        c, member,
        [&](const CharSet& members) {
            for (unsigned b = 0; b < 0x80; ++b)
                if (members.has(b)) map->add(b);
        },
        [&](unsigned m) { map->add(fold(m)); },
        [&](unsigned from, unsigned to) {
            // Compared as signed 16-bit codes: a range from a single byte to a
            // two-byte character is empty.  Folded, a range runs between its
            // folded ends.
            int low = static_cast<int16_t>(from), high = static_cast<int16_t>(to);
            if (low <= high) {
                low = static_cast<int16_t>(fold(from));
                high = static_cast<int16_t>(fold(to));
            }
            for (int x = low; x <= high; ++x)
                map->add(static_cast<uint16_t>(x));
        });
    if (negated)
        for (auto& w : map->bits)
            w = ~w;
    // The automaton runs only on texts where a lead byte always begins a
    // pair, so a lead byte is never a member by itself.
    CharSet single;
    single.clear();
    for (unsigned b = 0; b < 256; ++b)
        if (map->has(fold(b)) && !is_mb_lead(static_cast<unsigned char>(b))) single.add(b);
    // A listed lead byte that stands alone matches a lone lead byte of an
    // ill-formed text, which the automaton leaves to the backtracking
    // engine: it stays an alternative (that matches nothing here), so that
    // the byte a match needs is not taken from the other members alone.
    bool lone_lead = false;
    int single_count = 0;
    for (uint64_t w : single.bits)
        single_count += __builtin_popcountll(w);
    if (!negated || single_count == 1)
        for (unsigned b = 0; b < 256 && !lone_lead; ++b)
            lone_lead = is_mb_lead(static_cast<unsigned char>(b)) && map->has(fold(b));
    if (!two_byte && !negated && !lone_lead) {
        free(map);
        return set_token(single);
    }
    CharSet whole_leads;
    whole_leads.clear();
    bool queued_any = false;
    if (lone_lead) {
        CharSet none;
        none.clear();
        queue(set_token(none));
        queue(T_OR);
        queued_any = true;
    }
    for (unsigned b = 0; b < 256; ++b) {
        if (!is_mb_lead(static_cast<unsigned char>(b))) continue;
        CharSet seconds;
        seconds.clear();
        unsigned count = 0, only = 0;
        for (unsigned t = 0; t < 256; ++t)
            if (map->has(b * 256 + t)) {
                seconds.add(t);
                only = t;
                ++count;
            }
        if (count == 0) continue;
        if (count == 256) {
            whole_leads.add(b);
            continue;
        }
        if (count == 1) {
            queue(static_cast<int>(b));
            queue(static_cast<int>(only));
        } else {
            CharSet lead;
            lead.clear();
            lead.add(b);
            queue(set_token(lead));
            queue(set_token(seconds));
        }
        queue(T_OR);
        queued_any = true;
    }
    free(map);
    if (!whole_leads.empty()) {
        CharSet all;
        all.fill();
        queue(set_token(whole_leads));
        queue(set_token(all));
        queue(T_OR);
        queued_any = true;
    }
    if (!queued_any) return set_token(single);
    queue(set_token(single));
    queue(T_CLOSE);
    return T_OPEN;
}

int DfaParser::lex() {
    if (queue_read_ < queued_) {
        int t = queue_[queue_read_++];
        if (queue_read_ == queued_) {
            free(queue_);
            queue_ = nullptr;
            queued_ = queue_read_ = queue_capacity_ = 0;
        }
        return t;
    }
    int t = lex_char();
    switch (t) {
    case T_OPEN:
    case T_OR:
        if (t == T_OPEN && queued_) break; // a rewritten character, not "("
        at_start_ = true;
        can_repeat_ = false;
        return t;
    case T_LINE_END:
    case T_INTERVAL:
    case T_STAR:
    case T_PLUS:
    case T_OPTIONAL:
        return t;
    case T_LINE_START:
    case T_WORD_START:
    case T_WORD_END:
    case T_NOT_WORD_LIMIT:
    case T_END:
        at_start_ = false;
        return t;
    default:
        break;
    }
    at_start_ = false;
    can_repeat_ = true;
    return t;
}

// A character of more than one byte is lexed as the group of its bytes,
// read as the text is (a lead byte pairs only with bytes that may follow
// it); a lead byte that stands alone matches nothing in the texts the
// automaton reads.
int DfaParser::wide_char(unsigned lead) {
    size_t length = mb_char_length(reinterpret_cast<const char*>(p_ - 1), left_ + 1);
    if (length == 1) {
        CharSet none;
        none.clear();
        return set_token(none);
    }
    queue(static_cast<int>(lead));
    for (size_t i = 1; i < length; ++i)
        queue(static_cast<int>(p_[i - 1]));
    p_ += length - 1;
    left_ -= length - 1;
    queue(T_CLOSE);
    return T_OPEN;
}

int DfaParser::lex_char() {
    if (left_ == 0) return T_END;
    unsigned c = *p_++;
    --left_;
    if (mb_utf8 && c >= 0x80) return utf8_char();
    if (is_mb_lead(static_cast<unsigned char>(c))) return wide_char(c);
    switch (c) {
    case '|':
        return T_OR;
    case '(':
        return T_OPEN;
    case ')':
        return T_CLOSE;
    case '*':
        return can_repeat_ ? T_STAR : '*';
    case '+':
        return can_repeat_ ? T_PLUS : '+';
    case '?':
        return can_repeat_ ? T_OPTIONAL : '?';
    case '{': {
        if (!modern_ || !can_repeat_) return '{';
        IntervalRead read = read_interval(p_, p_ + left_, &interval_);
        if (read == IntervalRead::invalid) regexp_fatal(msg_bad_interval);
        if (read == IntervalRead::literal) return '{';
        left_ -= static_cast<size_t>(interval_.after - p_);
        p_ = interval_.after;
        return T_INTERVAL;
    }
    case '^':
        return at_start_ ? T_LINE_START : '^';
    case '$':
        return (left_ == 0 || *p_ == ')' || *p_ == '|') ? T_LINE_END : '$';
    case '.': {
        if (mb_utf8) {
            // Every character but the newline.
            std::vector<CodeRange> listed{{'\n', '\n'}};
            CharSet none;
            none.clear();
            bool fold = fold_;
            fold_ = false;
            int token = utf8_set_token(listed, none, true);
            fold_ = fold;
            return token;
        }
        CharSet single, leads, all;
        single.clear();
        leads.clear();
        all.fill();
        for (unsigned b = 0; b < 256; ++b) {
            if (is_mb_lead(static_cast<unsigned char>(b)))
                leads.add(b);
            else if (b != '\n')
                single.add(b);
        }
        queue(set_token(single));
        queue(T_OR);
        queue(set_token(leads));
        queue(set_token(all));
        queue(T_CLOSE);
        return T_OPEN;
    }
    case '[':
        return lex_bracket();
    case '\\': {
        if (left_ == 0) regexp_fatal("Unfinished \\ quote");
        unsigned e = *p_++;
        --left_;
        // An escaped multibyte character is that character: its second byte
        // must not be read as an operator of its own.
        if (mb_utf8 && e >= 0x80) return utf8_char();
        if (is_mb_lead(static_cast<unsigned char>(e))) return wide_char(e);
        switch (e) {
        case '8':
        case '9':
            return T_BACKREF;
        case '<':
            return T_WORD_START;
        case '>':
            return T_WORD_END;
        case 'B':
            return T_NOT_WORD_LIMIT;
        case 'w':
        case 'W': {
            CharSet word;
            word.clear();
            for (unsigned b = 0; b < 256; ++b)
                if (is_ascii_letter(b) || (b >= '0' && b <= '9')) word.add(b);
            if (e == 'W') word.invert();
            return set_token(word);
        }
        default:
            break;
        }
        c = e;
        break;
    }
    default:
        break;
    }
    // Folded, a letter is either case of it, and in UTF-8 also a longer
    // character that folds into it, such as the Kelvin sign.
    if (fold_ && is_ascii_letter(c)) {
        if (mb_utf8) {
            std::vector<CodeRange> listed{{fold(c), fold(c)}};
            CharSet none;
            none.clear();
            return utf8_set_token(listed, none);
        }
        CharSet both;
        both.clear();
        both.add(c | 0x20);
        both.add(c & ~0x20u);
        return set_token(both);
    }
    return static_cast<int>(c);
}

void DfaParser::emit(int token) {
    if (d_->token_count == d_->token_capacity) {
        size_t grown = d_->token_capacity ? d_->token_capacity * 2 : 1;
        int* bigger = static_cast<int*>(realloc(d_->tokens, grown * sizeof(int)));
        if (!bigger) regexp_fatal(msg_memory);
        d_->tokens = bigger;
        d_->token_capacity = grown;
    }
    d_->tokens[d_->token_count++] = token;
    switch (token) {
    case T_EMPTY:
        ++depth_;
        break;
    case T_OPTIONAL:
    case T_STAR:
    case T_PLUS:
        break;
    case T_CAT:
    case T_OR:
        --depth_;
        break;
    default:
        ++d_->leaves;
        ++depth_;
        break;
    }
    if (depth_ > d_->depth) d_->depth = depth_;
}

void DfaParser::atom() {
    if ((tok_ >= 0 && tok_ < T_EMPTY) || tok_ >= T_SET || tok_ == T_BACKREF ||
        tok_ == T_LINE_START || tok_ == T_LINE_END || tok_ == T_WORD_START || tok_ == T_WORD_END ||
        tok_ == T_NOT_WORD_LIMIT) {
        emit(tok_);
        tok_ = lex();
    } else if (tok_ == T_OPEN) {
        tok_ = lex();
        alternation();
        if (tok_ != T_CLOSE) regexp_fatal("Unbalanced (");
        tok_ = lex();
    } else {
        emit(T_EMPTY);
    }
}

void DfaParser::closure() {
    size_t begin = d_->token_count;
    atom();
    while (tok_ == T_OPTIONAL || tok_ == T_STAR || tok_ == T_PLUS || tok_ == T_INTERVAL) {
        if (tok_ == T_INTERVAL)
            repeat_tokens(begin, interval_);
        else
            emit(tok_);
        tok_ = lex();
    }
}

// The tokens from begin on (one operand) become n copies, then m - n
// optional ones, or one starred copy when there is no upper bound.
void DfaParser::repeat_tokens(size_t begin, const Interval& iv) {
    size_t length = d_->token_count - begin;
    int* item = static_cast<int*>(malloc(length * sizeof(int)));
    if (!item) regexp_fatal(msg_memory);
    memcpy(item, d_->tokens + begin, length * sizeof(int));
    d_->token_count = begin;
    --depth_;
    int copies = iv.max < 0 ? iv.min + 1 : iv.max;
    if (copies == 0) emit(T_EMPTY);
    for (int i = 0; i < copies; ++i) {
        for (size_t k = 0; k < length; ++k)
            emit(item[k]);
        if (i >= iv.min) emit(iv.max < 0 ? T_STAR : T_OPTIONAL);
        if (i > 0) emit(T_CAT);
    }
    free(item);
}

void DfaParser::branch() {
    closure();
    while (tok_ != T_CLOSE && tok_ != T_OR && tok_ != T_END) {
        closure();
        emit(T_CAT);
    }
}

void DfaParser::alternation() {
    branch();
    while (tok_ == T_OR) {
        tok_ = lex();
        branch();
        emit(T_OR);
    }
}

void DfaParser::parse() {
    tok_ = lex();
    alternation();
    if (tok_ != T_END) regexp_fatal("Unbalanced )");
    emit(-1 - static_cast<int>(d_->patterns));
    emit(T_CAT);
    if (d_->patterns > 0) emit(T_OR);
    ++d_->patterns;
}

} // namespace

void dfa_parse(const char* text, size_t length, Dfa* d, bool modern, bool fold) {
    DfaParser parser(text, length, d, modern, fold);
    parser.parse();
}

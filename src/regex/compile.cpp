// The pattern compiler: a processed AWK regular expression becomes the
// byte-code program of the backtracking matcher.  A multi-byte character is
// read as one character; the fold table applies to single-byte ones, and in
// UTF-8 the simple case mappings fold the others.
#include <cstdlib>
#include <cstring>

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

namespace {

// Translates a pattern into matcher instructions in one left-to-right pass, growing the
// PatternBuffer as it goes. The run loop picks a handler for each character or escape, and the
// handlers share an output position and a few saved offsets: the last repeatable item, the open
// literal run, and the start and pending jump of the current alternative. Operators come after
// their operand, so repetition and alternation go back and insert jumps in front of code already
// written. A handler returns null on success or a static message, which ends the compilation.
struct ByteTable {
    unsigned char v[256];
};

constexpr ByteTable make_case_fold() {
    ByteTable t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = static_cast<unsigned char>((i >= 'A' && i <= 'Z') ? i + ('a' - 'A') : i);
    return t;
}

// Bytes from 0xC0 up count as letters in the Latin-1 reading, except 0xD7 and 0xF7, its
// multiplication and division signs. The underscore is not a word character here.
constexpr ByteTable make_word_table() {
    ByteTable t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z') || (i >= '0' && i <= '9') ||
                 (i >= 0xC0 && i != 0xD7 && i != 0xF7);
    return t;
}

constexpr ByteTable case_fold_values = make_case_fold();
constexpr ByteTable word_values = make_word_table();

const char msg_invalid[] = "Invalid regular expression";
const char msg_unmatched_open[] = "Unmatched \\(";
const char msg_unmatched_close[] = "Unmatched \\)";
const char msg_premature[] = "Premature end of regular expression";
const char msg_nesting[] = "Nesting too deep";
const char msg_too_big[] = "Regular expression too big";
const char msg_memory[] = "Memory exhausted";

constexpr int max_open_groups = 10;
// Separate from the nesting limit: group 10 and later ones still group and take a number, but emit
// no start or end marks.
constexpr int recorded_groups = 10; // groups below this number record positions
// The run length is kept in a single count byte; a longer literal is split into several OP_LITERAL
// instructions.
constexpr unsigned max_literal_run = 127;

// Saved places are offsets, not pointers, because room() may move the buffer. The state starts out
// fit for one pattern, so an object serves for one run().
class Compiler {
  public:
    Compiler(const char* text, size_t length, PatternBuffer* pb)
        : start_(reinterpret_cast<const unsigned char*>(text)), p_(start_), end_(start_ + length),
          pb_(pb) {}

    const char* run();

  private:
    struct Char {
        unsigned code;
        const unsigned char* bytes;
        size_t length;
    };
    struct OpenGroup {
        size_t begin; // output offset where the group began
        long fixup;   // pending jump of the enclosing alternative, or -1
        int number;
        size_t begalt; // start of the enclosing alternative
    };

    const unsigned char* start_;
    const unsigned char* p_;
    const unsigned char* end_;
    PatternBuffer* pb_;
    size_t b_ = 0;            // output position
    size_t begalt_ = 0;       // start of the current alternative
    // The jump's bytes are reserved but not written until the next '|', the closing ')' or the end
    // of the pattern tells where it lands.
    long fixup_ = -1;         // reserved jump ending the previous alternative
    // While this is -1 there is nothing to repeat, so '*', '+', '?' and '{' are taken literally
    // and '^' is an anchor.
    long laststart_ = -1;     // start of the last repeatable item
    long pending_exact_ = -1; // count byte of the literal run being extended
    int regnum_ = 1;
    OpenGroup stack_[max_open_groups];
    int open_ = 0;

    const char* room(size_t n);
    void emit(unsigned char c) { pb_->buffer[b_++] = c; }
    void store_displacement(size_t at, long d);
    void store_jump(size_t at, unsigned char op, size_t target);
    void store_list_length(size_t at, size_t length);
    void insert_jump(unsigned char op, size_t at, size_t target);
    // Without a fold table codes pass unchanged. Outside UTF-8, codes of 256 and above have no
    // table entry and also stay as they are.
    unsigned translate(unsigned code) const {
        if (!pb_->fold_table) return code;
        if (mb_utf8) return unicode_fold(code);
        return code < 256 ? pb_->fold_table[code] : code;
    }
    Char read_char();
    const char* ordinary(const Char& ch);
    // The Char points at a local byte, which is enough because ordinary() copies it before
    // returning. p_ must already be past the character, since ordinary() looks there for an
    // operator.
    const char* ordinary_byte(unsigned char c) {
        unsigned char byte = c;
        return ordinary({byte, &byte, 1});
    }
    const char* repetition(unsigned char first);
    const char* repeat_last(bool zero_ok, bool many_ok);
    const char* interval(const Interval& iv);
    // An invalid interval counts as following too; run() then reports it when it reaches the
    // brace.
    bool interval_follows() const {
        Interval iv;
        return pb_->modern_syntax && p_ < end_ && *p_ == '{' &&
               read_interval(p_ + 1, end_, &iv) != IntervalRead::literal;
    }
    const char* list();
    void emit_code(unsigned code);
    const char* emit_item_char(unsigned code);
    bool group_is_open(int number) const;
};

// Makes sure n more bytes fit at b_, keeping at least one byte spare. Call it before writing, and
// read pb_->buffer afresh afterwards, since realloc may move it. The capacity must start above
// zero, or the doubling would never end.
const char* Compiler::room(size_t n) {
    if (pb_->capacity > b_ + n) return nullptr;
    if (b_ + n >= max_program_size) return msg_too_big;
    size_t grown = pb_->capacity;
    while (grown <= b_ + n)
        grown *= 2;
    // Capping is enough here: b_ + n was found to be below the maximum above.
    if (grown > max_program_size) grown = max_program_size;
    void* moved = realloc(pb_->buffer, grown);
    if (!moved) return msg_memory;
    pb_->buffer = static_cast<unsigned char*>(moved);
    pb_->capacity = grown;
    return nullptr;
}

// Low byte first. A negative distance, as in a loop's backward jump, is stored as its low 32 bits.
void Compiler::store_displacement(size_t at, long d) {
    for (int i = 0; i < 4; ++i)
        pb_->buffer[at + static_cast<size_t>(i)] =
            static_cast<unsigned char>((d >> (8 * i)) & 0xFF);
}

// Distances count from the end of the jump instruction, so a block holding both a jump and its
// target can be moved or copied without patching.
void Compiler::store_jump(size_t at, unsigned char op, size_t target) {
    pb_->buffer[at] = op;
    store_displacement(at + 1, static_cast<long>(target) - static_cast<long>(at + jump_size));
}

// High byte first, the opposite of store_displacement.
void Compiler::store_list_length(size_t at, size_t length) {
    for (int i = 0; i < 4; ++i)
        pb_->buffer[at + static_cast<size_t>(i)] =
            static_cast<unsigned char>((length >> (8 * (3 - i))) & 0xFF);
}

// Inserts a jump at `at`, moving what follows; target is the position after
// the insertion.  The caller has made room.
void Compiler::insert_jump(unsigned char op, size_t at, size_t target) {
    // Jumps inside the moved bytes stay right, being relative. One that crosses `at` does not, so
    // callers store such a jump afterwards or allow for the shift in advance.
    memmove(pb_->buffer + at + jump_size, pb_->buffer + at, b_ - at);
    b_ += jump_size;
    store_jump(at, op, target);
}

Compiler::Char Compiler::read_char() {
    const char* at = reinterpret_cast<const char*>(p_);
    size_t length = mb_char_length(at, static_cast<size_t>(end_ - p_));
    Char ch{mb_char_code(at, length), p_, length};
    p_ += length;
    return ch;
}

// A multi-byte character is a literal; folded in UTF-8 it is a list of the
// one folded code, which the matcher compares with the text's folded code.
const char* Compiler::ordinary(const Char& ch) {
    if (ch.length > 1 && pb_->fold_table && mb_utf8) {
        if (const char* e = room(list_header_size)) return e;
        laststart_ = static_cast<long>(b_);
        pending_exact_ = -1;
        emit(OP_SET);
        size_t length_at = b_;
        // Leaves a gap for the length, which is known only once the items are written.
        b_ += list_header_size - 1;
        if (const char* e = emit_item_char(translate(ch.code))) return e;
        if (const char* e = room(1)) return e;
        emit(ITEM_END);
        store_list_length(length_at, b_ - (length_at + list_header_size - 1));
        return nullptr;
    }
    unsigned bytes = static_cast<unsigned>(ch.length);
    // A character with an operator after it gets its own instruction, so that the operator repeats
    // it alone: abc* becomes the run ab, then c under the star.
    bool before_operator =
        p_ < end_ && (*p_ == '*' || *p_ == '^' || *p_ == '+' || *p_ == '?' || interval_follows());
    unsigned char* buf = pb_->buffer;
    // The run can grow only if it ends exactly at b_. That is why '.', lists and anchors need not
    // reset pending_exact_: whatever they emit breaks the equality.
    if (pending_exact_ < 0 || static_cast<size_t>(pending_exact_) + 1 + buf[pending_exact_] != b_ ||
        buf[pending_exact_] + bytes > max_literal_run || before_operator) {
        if (const char* e = room(2)) return e;
        laststart_ = static_cast<long>(b_);
        emit(OP_LITERAL);
        pending_exact_ = static_cast<long>(b_);
        emit(0);
    }
    if (const char* e = room(bytes)) return e;
    if (bytes == 1)
        emit(pb_->fold_table ? pb_->fold_table[ch.bytes[0]] : ch.bytes[0]);
    else
        for (unsigned i = 0; i < bytes; ++i)
            emit(ch.bytes[i]);
    pb_->buffer[pending_exact_] = static_cast<unsigned char>(pb_->buffer[pending_exact_] + bytes);
    return nullptr;
}

// x* is TRY(exit) x LOOP(to TRY); x+ is DUMMY(to x) TRY(exit) x LOOP(to TRY);
// x? is TRY(exit) x.
const char* Compiler::repetition(unsigned char first) {
    // Stacked operators merge into one: +? allows both none and many, so it acts as *, while ++
    // remains +. This avoids wrapping a loop in another loop.
    bool zero_ok = first != '+';
    bool many_ok = first != '?';
    while (p_ < end_ && (*p_ == '*' || *p_ == '+' || *p_ == '?')) {
        zero_ok |= *p_ != '+';
        many_ok |= *p_ != '?';
        ++p_;
    }
    return repeat_last(zero_ok, many_ok);
}

const char* Compiler::repeat_last(bool zero_ok, bool many_ok) {
    size_t last = static_cast<size_t>(laststart_);
    if (many_ok) {
        if (const char* e = room(jump_size)) return e;
        // After the TRY is inserted at `last`, this jump sits one jump
        // further on and must reach the TRY.
        pb_->buffer[b_] = OP_LOOP_JUMP;
        // With a 3-byte x at 0 and jump size J, the distance is -(3 + 2J). The insertion below
        // moves this jump to 3 + J, so it ends at 3 + 2J and lands on 0, the TRY.
        store_displacement(b_ + 1, static_cast<long>(last) - static_cast<long>(b_ + 2 * jump_size));
        b_ += jump_size;
    }
    if (const char* e = room(jump_size)) return e;
    // The target is worked out before the insertion, hence the added jump_size: it is the first
    // byte after the finished construct.
    insert_jump(OP_TRY, last, b_ + jump_size);
    pending_exact_ = -1;
    if (!zero_ok) {
        if (const char* e = room(jump_size)) return e;
        // Skips the TRY on the first pass, so x must match once before leaving becomes possible.
        // TRY and loop move together, which keeps their distances valid.
        insert_jump(OP_DUMMY_TRY_JUMP, last, last + 2 * jump_size);
    }
    return nullptr;
}

// Three bytes, high first, enough for any Unicode code point: 0x20AC is stored as 00 20 AC. The
// caller must have made room.
void Compiler::emit_code(unsigned code) {
    emit(static_cast<unsigned char>(code >> 16));
    emit(static_cast<unsigned char>(code >> 8));
    emit(static_cast<unsigned char>(code));
}

// x{n,m} is n copies of x, then m - n copies of x? (or one of x* without
// an upper bound); the whole is the item a following operator repeats.
const char* Compiler::interval(const Interval& iv) {
    size_t begin = static_cast<size_t>(laststart_);
    size_t length = b_ - begin;
    // The item is saved aside because the copies overwrite it in place. Asking for at least one
    // byte keeps a null result meaning failure, as malloc(0) may return null.
    unsigned char* item = static_cast<unsigned char*>(malloc(length ? length : 1));
    if (!item) return msg_memory;
    memcpy(item, pb_->buffer + begin, length);
    b_ = begin;
    pending_exact_ = -1;
    // x{2,4} makes four copies, x x x? x?; x{2,} makes three, x x x*.
    int copies = iv.max < 0 ? iv.min + 1 : iv.max;
    const char* err = nullptr;
    for (int i = 0; i < copies && !err; ++i) {
        size_t at = b_;
        if ((err = room(length))) break;
        memcpy(pb_->buffer + at, item, length);
        b_ += length;
        laststart_ = static_cast<long>(at);
        // laststart_ was just set to this copy, so the operator wraps it alone and not the copies
        // before it.
        if (i >= iv.min) err = repeat_last(true, iv.max < 0);
    }
    free(item);
    // With no copies the item has vanished from the program, leaving nothing for a following
    // operator to repeat.
    laststart_ = copies > 0 ? static_cast<long>(begin) : -1;
    return err;
}

const char* Compiler::emit_item_char(unsigned code) {
    if (const char* e = room(4)) return e;
    emit(ITEM_CHAR);
    emit_code(code);
    return nullptr;
}

const char* Compiler::list() {
    if (p_ == end_) return msg_invalid;
    laststart_ = static_cast<long>(b_);
    unsigned char op = OP_SET;
    if (*p_ == '^') {
        op = OP_NOT_SET;
        ++p_;
    }
    if (const char* e = room(list_header_size)) return e;
    emit(op);
    size_t length_at = b_;
    b_ += list_header_size - 1;
    bool first = true;
    for (;;) {
        if (p_ == end_) return msg_premature;
        unsigned c = read_char().code;
        if (c == '\\') {
            if (p_ == end_) return msg_premature;
            unsigned escaped = read_char().code;
            // An escaped character never begins a range here: in [\a-z] the hyphen is read next as
            // a plain member. The flag lets make_item_row decline such a list when an automaton is
            // in use.
            if (p_ + 1 < end_ && p_[0] == '-' && p_[1] != ']') pb_->list_unlike_automaton = true;
            if (const char* e = emit_item_char(translate(escaped))) return e;
            first = false;
            continue;
        }
        // A ']' in first place, also after '^', is a member: []a] holds ']' and 'a'.
        if (c == ']' && !first) break;
        first = false;
        if (c == '[' && pb_->modern_syntax) {
            int index;
            const unsigned char* after;
            ClassRead read = read_class(p_, end_, &index, &after);
            if (read == ClassRead::unknown) return msg_bad_class;
            if (read == ClassRead::known) {
                // Folded, either case is a letter of the other.
                if (pb_->fold_table && (index == class_upper || index == class_lower))
                    index = class_alpha;
                if (const char* e = room(2)) return e;
                emit(ITEM_CLASS);
                emit(static_cast<unsigned char>(index));
                p_ = after;
                continue;
            }
        }
        // A hyphen just before ']' is a member, as in [a-]. The length test ensures that a
        // character exists to read as the upper end.
        if (p_ + 1 < end_ && p_[0] == '-' && p_[1] != ']') {
            ++p_;
            unsigned high = read_char().code;
            // A range that does not ascend keeps only its lower-end character: [z-a] matches z,
            // and the a is read and dropped.
            if (high <= c) {
                pb_->list_unlike_automaton = true;
                if (const char* e = emit_item_char(translate(c))) return e;
            } else {
                // One byte for the tag and three for each end, since emit_code does not check for
                // space.
                if (const char* e = room(7)) return e;
                emit(ITEM_RANGE);
                emit_code(translate(c));
                emit_code(translate(high));
            }
        } else if (const char* e = emit_item_char(translate(c))) {
            return e;
        }
    }
    if (const char* e = room(1)) return e;
    emit(ITEM_END);
    store_list_length(length_at, b_ - (length_at + list_header_size - 1));
    return nullptr;
}

bool Compiler::group_is_open(int number) const {
    for (int i = 0; i < open_; ++i)
        if (stack_[i].number == number) return true;
    return false;
}

const char* Compiler::run() {
    pb_->fastmap_ready = false;
    pb_->list_unlike_automaton = false;
    while (p_ < end_) {
        unsigned c = *p_++;
        const char* err = nullptr;
        switch (c) {
        case '$': {
            // '$' is an anchor only where nothing but position escapes separates it from the end,
            // a ')', a '|' or a newline; in a$b it is literal.
            const unsigned char* q = p_;
            while (end_ - q >= 2 && q[0] == '\\' &&
                   (q[1] == '<' || q[1] == '>' || q[1] == '`' || q[1] == '\'' || q[1] == 'B'))
                q += 2;
            if (q == end_ || *q == ')' || *q == '|' || *q == '\n') {
                if ((err = room(1))) return err;
                emit(OP_LINE_END);
            } else {
                err = ordinary_byte(static_cast<unsigned char>(c));
            }
            break;
        }
        case '^':
            // The start test comes before p_[-2], which would otherwise read ahead of the pattern.
            // An anchor leaves laststart_ alone, so in ^* the star is literal.
            if (laststart_ < 0 || p_ - 1 == start_ || p_[-2] == '\n') {
                if ((err = room(1))) return err;
                emit(OP_LINE_START);
            } else {
                err = ordinary_byte(static_cast<unsigned char>(c));
            }
            break;
        case '{': {
            Interval iv;
            IntervalRead read = pb_->modern_syntax && laststart_ >= 0 ? read_interval(p_, end_, &iv)
                                                                      : IntervalRead::literal;
            if (read == IntervalRead::invalid) return msg_bad_interval;
            if (read == IntervalRead::valid) {
                p_ = iv.after;
                err = interval(iv);
            } else {
                err = ordinary_byte('{');
            }
            break;
        }
        case '*':
        case '+':
        case '?':
            err = laststart_ < 0 ? ordinary_byte(static_cast<unsigned char>(c))
                                 : repetition(static_cast<unsigned char>(c));
            break;
        case '.':
            if ((err = room(1))) return err;
            laststart_ = static_cast<long>(b_);
            emit(OP_ANY);
            break;
        case '[':
            err = list();
            break;
        case '(':
            if (open_ == max_open_groups) return msg_nesting;
            // Saved before the start mark is emitted, so repeating the group repeats its marks as
            // well.
            stack_[open_++] = {b_, fixup_, regnum_, begalt_};
            if (regnum_ < recorded_groups) {
                if ((err = room(2))) return err;
                emit(OP_GROUP_START);
                emit(static_cast<unsigned char>(regnum_));
            }
            ++regnum_;
            fixup_ = -1;
            laststart_ = -1;
            pending_exact_ = -1;
            // Past the start mark, so that a TRY inserted for a '|' inside the group falls within
            // it.
            begalt_ = b_;
            break;
        case ')': {
            if (open_ == 0) return msg_unmatched_close;
            const OpenGroup& g = stack_[--open_];
            // Must come before the end mark is emitted: the earlier alternatives then land on the
            // mark and record the group's end too.
            if (fixup_ >= 0) store_jump(static_cast<size_t>(fixup_), OP_JUMP, b_);
            if (g.number < recorded_groups) {
                if ((err = room(2))) return err;
                emit(OP_GROUP_END);
                emit(static_cast<unsigned char>(g.number));
            }
            fixup_ = g.fixup;
            begalt_ = g.begalt;
            laststart_ = static_cast<long>(g.begin);
            pending_exact_ = -1;
            break;
        }
        case '|':
            if ((err = room(2 * jump_size))) return err;
            // For a|b with a 3-byte a and jump size J, the TRY at 0 targets 3 + 2J: a moves to J,
            // the reserved jump sits at 3 + J, and b starts right after it.
            insert_jump(OP_TRY, begalt_, b_ + 2 * jump_size);
            // Done after the insertion, when b_ is where the new reserved jump will stand. Earlier
            // alternatives thus leave by a chain of jumps; the old one lies before begalt_ and has
            // not moved.
            if (fixup_ >= 0) store_jump(static_cast<size_t>(fixup_), OP_JUMP, b_);
            fixup_ = static_cast<long>(b_);
            b_ += jump_size;
            laststart_ = -1;
            pending_exact_ = -1;
            begalt_ = b_;
            break;
        case '\\': {
            if (p_ == end_) return msg_invalid;
            Char escaped = read_char();
            unsigned e = escaped.code;
            unsigned char op = 0;
            switch (e) {
            case '`':
                op = OP_TEXT_START;
                break;
            case '\'':
                op = OP_TEXT_END;
                break;
            case '<':
                op = OP_WORD_START;
                break;
            case '>':
                op = OP_WORD_END;
                break;
            case 'B':
                op = OP_NOT_WORD_BOUNDARY;
                break;
            case 'w':
            case 'W':
                if ((err = room(1))) return err;
                laststart_ = static_cast<long>(b_);
                emit(e == 'w' ? OP_WORD_CHAR : OP_NOT_WORD_CHAR);
                break;
            case '8':
            case '9': {
                int n = static_cast<int>(e - '0');
                // Refers back only to a group that has been opened and closed already; otherwise
                // the digit is a literal.
                if (n < regnum_ && !group_is_open(n)) {
                    if ((err = room(2))) return err;
                    laststart_ = static_cast<long>(b_);
                    emit(OP_BACKREF);
                    emit(static_cast<unsigned char>(n));
                } else {
                    err = ordinary(escaped);
                }
                break;
            }
            default:
                err = ordinary(escaped);
                break;
            }
            if (op) {
                if ((err = room(1))) return err;
                emit(op);
            }
            break;
        }
        default: {
            // Steps back so that read_char sees a multi-byte character from its first byte.
            --p_;
            err = ordinary(read_char());
            break;
        }
        }
        if (err) return err;
    }
    if (fixup_ >= 0) store_jump(static_cast<size_t>(fixup_), OP_JUMP, b_);
    if (open_) return msg_unmatched_open;
    // Set only on success; after an error `used` keeps its earlier value, though the buffer may
    // have been moved and partly overwritten.
    pb_->used = b_;
    return nullptr;
}

} // namespace

const unsigned char* const case_fold_table = case_fold_values.v;
const unsigned char* const word_table = word_values.v;

// Returns null on success or a message in static storage, which the caller must not free. The
// buffer belongs to pb throughout and must come from malloc, since it is grown with realloc.
const char* compile_pattern(const char* text, size_t length, PatternBuffer* pb) {
    Compiler compiler(text, length, pb);
    return compiler.run();
}

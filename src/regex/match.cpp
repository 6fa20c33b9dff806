// The backtracking matcher: the fastmap, the search over start positions
// (never inside a multi-byte character) and the matcher with its failure stack,
// which prefers the longest match among the alternatives it explores.
//
// Time: past its first few hundred TRYs, a search explores each (TRY, text
// position) pair at most once, over all its start positions.  Only the end
// of the match is reported, and what can follow from a TRY depends on
// nothing but the position (the program has no back-reference then): a pair
// met again either led to no match from an earlier start or, in this start,
// to ends the search has already weighed.  Between two TRYs a path runs
// straight, so a search costs at most (TRYs x positions x program size)
// steps, and a continued search (gsub, the splitters) skips what the one
// before explored past its match, so a loop over all matches costs that
// once.  Memory: one bit per pair over the positions one start's paths
// reach (see VisitedSet), within a budget of 64 MiB.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

namespace {

inline unsigned item_code(const unsigned char* at) {
    return static_cast<unsigned>(at[0] << 16 | at[1] << 8 | at[2]);
}

} // namespace

bool list_contains(const unsigned char* items, unsigned c, bool multi_byte) {
    for (;;) {
        switch (*items++) {
        case ITEM_CLASS:
            if (!multi_byte && class_has(*items, c)) return true;
            ++items;
            break;
        case ITEM_CHAR:
            // The low byte first: it rules out most items.
            if (items[2] == (c & 0xFF) && item_code(items) == c) return true;
            items += 3;
            break;
        case ITEM_RANGE: {
            unsigned low = item_code(items);
            unsigned high = item_code(items + 3);
            items += 6;
            if (low <= c && c <= high) return true;
            break;
        }
        default:
            return false;
        }
    }
}

bool list_is_single_byte(const unsigned char* items) {
    for (;;) {
        switch (*items++) {
        case ITEM_CLASS:
            ++items;
            break;
        case ITEM_CHAR:
            if (item_code(items) >= 0x80) return false;
            items += 3;
            break;
        case ITEM_RANGE:
            if (item_code(items + 3) >= 0x80) return false;
            items += 6;
            break;
        default:
            return true;
        }
    }
}

long instruction_size(const unsigned char* prog, long pc) {
    switch (prog[pc]) {
    case OP_LITERAL:
        return 2 + prog[pc + 1];
    case OP_JUMP:
    case OP_TRY:
    case OP_COMMIT_JUMP:
    case OP_LOOP_JUMP:
    case OP_DUMMY_TRY_JUMP:
        return jump_size;
    case OP_SET:
    case OP_NOT_SET:
        return list_header_size + list_length(prog + pc + 1);
    case OP_GROUP_START:
    case OP_GROUP_END:
    case OP_BACKREF:
        return 2;
    default:
        return 1;
    }
}

namespace {

// Whether running prog[begin, end) can push failure points (an alternation
// or a repetition inside).
bool pushes_failure_points(const unsigned char* prog, long begin, long end) {
    for (long pc = begin; pc < end; pc += instruction_size(prog, pc))
        if (prog[pc] == OP_TRY || prog[pc] == OP_DUMMY_TRY_JUMP) return true;
    return false;
}

} // namespace

// ---- the search tables ---------------------------------------------------------------

// Membership of a list in constant time for the codes below 256 (every
// single-byte character, and all that a class can hold), by binary search
// among its sorted, merged ranges for the others.  Folded in UTF-8, a
// multi-byte character may have a code below 256, which no class holds.
struct ListMembers {
    CharSet low;
    CharSet low_of_wide;
    const uint32_t* ranges; // low and high code of each range
    size_t range_count;
};

struct SearchTables {
    // Per program byte: the index of the TRY or the list that begins there.
    uint32_t* slots;
    ListMembers* lists;
    uint32_t* range_store;
    // The TRYs, the slots of the visited set; 0 when a back-reference makes
    // the way on from a TRY depend on more than the text position.
    size_t try_count;
};

namespace {

bool list_has(const ListMembers& list, unsigned c, bool multi_byte) {
    if (c < 256) return (multi_byte ? list.low_of_wide : list.low).has(c);
    size_t lo = 0, hi = list.range_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (list.ranges[2 * mid + 1] < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < list.range_count && list.ranges[2 * lo] <= c;
}

// The ranges of codes from 256 on that the items hold, appended at out
// sorted and merged; returns their count.
size_t wide_ranges(const unsigned char* items, uint32_t* out) {
    size_t n = 0;
    for (;;) {
        unsigned char item = *items++;
        if (item == ITEM_CLASS) {
            ++items;
            continue;
        }
        if (item != ITEM_CHAR && item != ITEM_RANGE) break;
        uint32_t low = item_code(items);
        uint32_t high = item == ITEM_RANGE ? item_code(items + 3) : low;
        items += item == ITEM_RANGE ? 6 : 3;
        if (high < 256) continue;
        if (low < 256) low = 256;
        // Insertion keeps them sorted by their low code: lists are short.
        size_t at = n++;
        for (; at > 0 && out[2 * (at - 1)] > low; --at) {
            out[2 * at] = out[2 * (at - 1)];
            out[2 * at + 1] = out[2 * (at - 1) + 1];
        }
        out[2 * at] = low;
        out[2 * at + 1] = high;
    }
    size_t merged = 0;
    for (size_t i = 0; i < n; ++i) {
        if (merged > 0 && out[2 * i] <= out[2 * (merged - 1) + 1] + 1) {
            if (out[2 * i + 1] > out[2 * (merged - 1) + 1])
                out[2 * (merged - 1) + 1] = out[2 * i + 1];
        } else {
            out[2 * merged] = out[2 * i];
            out[2 * merged + 1] = out[2 * i + 1];
            ++merged;
        }
    }
    return merged;
}

// ---- the failure stack ------------------------------------------------------------

constexpr size_t initial_stack_items = 2560;
// The stack may grow far beyond the historical 64000 items; past this
// budget a search is abandoned (search_regexp makes that fatal).
constexpr size_t stack_budget_bytes = size_t{64} << 20;

// ---- the visited set ----------------------------------------------------------------

// Past this budget a search is abandoned like one whose failure stack is full.
constexpr size_t visited_budget_bytes = size_t{64} << 20;
// Storage kept between searches up to this size; a larger one is freed.
constexpr size_t visited_kept_bytes = size_t{1} << 20;

// A search marks pairs once it has run this many TRYs: a short search does
// not pay for the set, and a long one is linear from then on.
constexpr long default_memo_delay = 256;
long memo_delay = default_memo_delay;

// One bit per (slot, position) over a window of positions: position p holds
// bits [(p mod window) * slots, + slots).  Positions only grow along a path
// and a search's start positions only grow, so the bits of positions before
// the current start are dead: they are cleared as the window slides on, and
// the window doubles when a path runs past its end.
//
// A search that found a match ending at e leaves the pairs past e marked:
// none of them leads to a match (it would end after e, and the search
// weighed every end its pairs lead to).  A search continued after e in the
// same text skips them too.  Else the storage is all zero between searches:
// a search clears exactly the positions it marked.
class VisitedSet {
  public:
    ~VisitedSet() { free(words_); }
    // Whether the pairs a search of this program in this text left are kept.
    bool kept_for(const PatternBuffer* pb, const char* text, long size) const {
        return kept_ && pb == pb_ && text == text_ && size == size_;
    }
    // Begins a search whose paths reach no position before base; kept pairs
    // serve a search that continues after them (kept_for says whether any).
    void begin(const PatternBuffer* pb, const char* text, long size, long base, bool continued) {
        if (continued && kept_for(pb, text, size) && base + 1 >= base_) {
            kept_ = false;
            if (base < base_)
                base_ = base; // the match's end: cleared
            else
                slide(base);
            return;
        }
        forget();
        pb_ = pb;
        text_ = text;
        size_ = size;
        slots_ = pb->tables->try_count;
        base_ = high_ = base;
        window_ = window_for(word_count_);
    }
    void forget() {
        if (!kept_) return;
        kept_ = false;
        release();
    }
    // 1 when the pair was marked before, 0 when it is marked now, -1 when
    // the window it needs exceeds the budget.
    int mark(size_t slot, long position) {
        if (static_cast<size_t>(position - base_) >= window_ && !grow(position)) return -1;
        size_t bit = (static_cast<size_t>(position) & (window_ - 1)) * slots_ + slot;
        uint64_t& word = words_[bit >> 6];
        uint64_t mask = uint64_t{1} << (bit & 63);
        if (word & mask) return 1;
        word |= mask;
        if (position >= high_) high_ = position + 1;
        return 0;
    }
    // No path from now on reaches a position before base.
    void slide(long base) {
        if (base <= base_) return;
        clear(base_, base < high_ ? base : high_);
        base_ = base;
        if (high_ < base_) high_ = base_;
    }
    // match_end: the end of the match found, or -1.
    void end(long match_end) {
        if (match_end >= 0 && match_end < size_) {
            slide(match_end + 1);
            kept_ = true;
            return;
        }
        release();
    }

  private:
    uint64_t* words_ = nullptr;
    size_t word_count_ = 0;
    const PatternBuffer* pb_ = nullptr;
    const char* text_ = nullptr;
    long size_ = 0;
    bool kept_ = false;
    size_t slots_ = 0;
    size_t window_ = 0; // positions, a power of two (0: no storage yet)
    long base_ = 0;     // no position before this one is marked
    long high_ = 0;     // nor one from this one on

    // Clears what is marked; a large storage is freed.
    void release() {
        clear(base_, high_);
        if (word_count_ * sizeof(uint64_t) > visited_kept_bytes) {
            free(words_);
            words_ = nullptr;
            word_count_ = 0;
            window_ = 0;
        }
    }
    size_t window_for(size_t words) const {
        size_t positions = words * 64 / slots_;
        size_t w = 1;
        while (w * 2 <= positions)
            w *= 2;
        return positions ? w : 0;
    }
    void clear_bits(size_t from, size_t to) {
        if (from >= to) return;
        size_t first = from >> 6, last = (to - 1) >> 6;
        uint64_t head = ~uint64_t{0} << (from & 63);
        uint64_t tail = ~uint64_t{0} >> (63 - ((to - 1) & 63));
        if (first == last) {
            words_[first] &= ~(head & tail);
            return;
        }
        words_[first] &= ~head;
        memset(words_ + first + 1, 0, (last - first - 1) * sizeof(uint64_t));
        words_[last] &= ~tail;
    }
    // Clears the positions [from, to) of the window.
    void clear(long from, long to) {
        if (from >= to) return;
        if (static_cast<size_t>(to - from) >= window_) {
            clear_bits(0, window_ * slots_);
            return;
        }
        size_t a = static_cast<size_t>(from) & (window_ - 1);
        size_t b = static_cast<size_t>(to) & (window_ - 1);
        if (a < b) {
            clear_bits(a * slots_, b * slots_);
        } else {
            clear_bits(a * slots_, window_ * slots_);
            clear_bits(0, b * slots_);
        }
    }
    bool grow(long position) {
        size_t need = static_cast<size_t>(position - base_) + 1;
        size_t w = window_ ? window_ : 64;
        while (w < need)
            w *= 2;
        size_t words = (w * slots_ + 63) / 64;
        if (words * sizeof(uint64_t) > visited_budget_bytes) return false;
        uint64_t* bigger = static_cast<uint64_t*>(calloc(words, sizeof(uint64_t)));
        if (!bigger) return false;
        // The live positions move to their places in the wider window.
        for (long p = base_; p < high_; ++p) {
            size_t from = (static_cast<size_t>(p) & (window_ - 1)) * slots_;
            size_t to = (static_cast<size_t>(p) & (w - 1)) * slots_;
            for (size_t s = 0; s < slots_; ++s)
                if ((words_[(from + s) >> 6] >> ((from + s) & 63)) & 1)
                    bigger[(to + s) >> 6] |= uint64_t{1} << ((to + s) & 63);
        }
        free(words_);
        words_ = bigger;
        word_count_ = words;
        window_ = window_for(words);
        return true;
    }
};

thread_local VisitedSet visited;

constexpr int max_groups = 10;
constexpr unsigned active_bit = 1, matched_bit = 2;

class Matcher {
  public:
    // memo: the visited set is in use from the start (false: from the
    // memo_delay-th TRY on, if at all).
    Matcher(PatternBuffer* pb, const unsigned char* text, long size, bool memo)
        : pb_(pb), prog_(pb->buffer), pend_(static_cast<long>(pb->used)), tr_(pb->fold_table),
          slots_(pb->tables->slots), lists_(pb->tables->lists), memo_(memo),
          countdown_(memo                                           ? 0
                     : memo_delay < 0 || pb->tables->try_count == 0 ? LONG_MAX
                                                                    : memo_delay + 1),
          text_(text), size_(size) {}
    ~Matcher() {
        if (items_ != small_stack_) free(items_);
    }
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;
    long run(long position, RegexpGroups* groups);
    bool memo() const { return memo_; }

  private:
    const PatternBuffer* pb_;
    unsigned char* prog_;
    long pend_;
    const unsigned char* tr_;
    const uint32_t* slots_;
    const ListMembers* lists_;
    bool memo_;      // the visited set is in use
    long countdown_; // TRYs until it is, 0 when it is (LONG_MAX: never)
    long position_ = 0;
    const unsigned char* text_;
    long size_;

    // On the C stack, not in thread-local storage: every thread's copy of
    // that is cleared when the thread starts, the first one in every run.
    long small_stack_[initial_stack_items];
    long* items_ = small_stack_;
    size_t count_ = 0;
    size_t capacity_ = initial_stack_items;
    bool exhausted_ = false;

    long start_[max_groups];
    long end_[max_groups];
    unsigned active_ = 0;  // bit n: group n is active
    unsigned matched_ = 0; // bit n: group n consumed text while active

    bool have_best_ = false;
    long best_end_ = 0;
    long best_start_[max_groups];
    long best_group_end_[max_groups];

    unsigned char fold(unsigned char c) const { return tr_ ? tr_[c] : c; }
    size_t char_length(long at) const {
        return mb_char_length(reinterpret_cast<const char*>(text_ + at),
                              static_cast<size_t>(size_ - at));
    }
    // The code of the character of length bytes at `at`, folded as the
    // compiler folded the lists.
    unsigned char_code(long at, size_t length) const {
        unsigned char t = text_[at];
        if (length == 1 && (t < 0x80 || !mb_utf8)) return fold(t);
        uint32_t code = mb_char_code(reinterpret_cast<const char*>(text_ + at), length);
        return tr_ && mb_utf8 ? unicode_fold(code) : code;
    }
    bool is_word(long at) const { return word_table[text_[at]]; }
    void mark() { matched_ |= active_; }
    int highest_group() const {
        for (int i = max_groups - 1; i > 0; --i)
            if (start_[i] != -1) return i;
        return 0;
    }
    bool push(long pc, long d);
    void drop_top();
    void pop(long* pc, long* d);
    void record_best(long d) {
        have_best_ = true;
        best_end_ = d;
        memcpy(best_start_, start_, sizeof start_);
        memcpy(best_group_end_, end_, sizeof end_);
    }
    long restore_best() {
        memcpy(start_, best_start_, sizeof start_);
        memcpy(end_, best_group_end_, sizeof end_);
        return best_end_;
    }
    void rewrite_loop_jump(long at);
    long loop_target(long target, long d);
};

// A backward jump to a loop's TRY closes an iteration that consumed nothing
// when the failure point that iteration's TRY pushed (the loop's exit) holds
// the same text position: leave the loop instead of repeating it forever.
// This covers loops no group watches (a\B*, loops beyond the ninth group),
// also when the body pushed failure points of its own (alternatives, inner
// loops); only the newest few failure points are looked at.
long Matcher::loop_target(long target, long d) {
    if (target >= pend_ || prog_[target] != OP_TRY) return target;
    long exit = jump_target(prog_, target);
    if (exit <= target) return target;
    constexpr int failure_points_examined = 32;
    size_t top = count_;
    for (int examined = 0; examined < failure_points_examined && top >= 3; ++examined) {
        long point_d = items_[top - 1];
        long point_pc = items_[top - 2];
        size_t point_size = 3 + 3 * static_cast<size_t>(items_[top - 3]);
        if (point_pc == exit) {
            if (point_d != d) return target;
            if (top == count_) drop_top();
            return exit;
        }
        if (point_size > top) break;
        top -= point_size;
    }
    return target;
}

bool Matcher::push(long pc, long d) {
    int h = highest_group();
    size_t need = 3 * static_cast<size_t>(h) + 3;
    if (capacity_ - count_ < need) {
        size_t grown = capacity_ * 2;
        if (grown * sizeof(long) > stack_budget_bytes) {
            exhausted_ = true;
            return false;
        }
        long* bigger =
            static_cast<long*>(items_ == small_stack_ ? malloc(grown * sizeof(long))
                                                      : realloc(items_, grown * sizeof(long)));
        if (!bigger) {
            exhausted_ = true;
            return false;
        }
        if (items_ == small_stack_) memcpy(bigger, small_stack_, count_ * sizeof(long));
        items_ = bigger;
        capacity_ = grown;
    }
    for (int i = 1; i <= h; ++i) {
        items_[count_++] = start_[i];
        items_[count_++] = end_[i];
        items_[count_++] = static_cast<long>(((active_ >> i) & 1) * active_bit |
                                             ((matched_ >> i) & 1) * matched_bit);
    }
    items_[count_++] = h;
    items_[count_++] = pc;
    items_[count_++] = d;
    return true;
}

void Matcher::drop_top() {
    long h = items_[count_ - 3];
    count_ -= 3 + 3 * static_cast<size_t>(h);
}

void Matcher::pop(long* pc, long* d) {
    *d = items_[--count_];
    *pc = items_[--count_];
    int h = static_cast<int>(items_[--count_]);
    for (int i = h + 1; i < max_groups; ++i) {
        start_[i] = end_[i] = -1;
        active_ &= ~(1u << i);
        matched_ &= ~(1u << i);
    }
    for (int i = h; i >= 1; --i) {
        unsigned flags = static_cast<unsigned>(items_[--count_]);
        end_[i] = items_[--count_];
        start_[i] = items_[--count_];
        active_ = (active_ & ~(1u << i)) | ((flags & active_bit) ? 1u << i : 0);
        matched_ = (matched_ & ~(1u << i)) | ((flags & matched_bit) ? 1u << i : 0);
    }
}

// The loop jump at `at` becomes a commit (keeping one failure point for the
// whole loop) when what follows the loop cannot begin another iteration.
// The commit drops the newest failure point, which is the iteration's own
// only when the body pushes none: a body with alternatives or inner loops
// keeps the plain jump, so its untried alternatives can still give a longer
// match.
void Matcher::rewrite_loop_jump(long at) {
    long try_at = jump_target(prog_, at);
    long body = try_at + jump_size;
    if (pushes_failure_points(prog_, body, at)) {
        prog_[at] = OP_JUMP;
        return;
    }
    long q = at + jump_size;
    while (q < pend_ && (prog_[q] == OP_GROUP_START || prog_[q] == OP_GROUP_END))
        q += 2;
    unsigned char op = OP_JUMP;
    if (q >= pend_) {
        op = OP_COMMIT_JUMP;
    } else if (prog_[q] == OP_LITERAL || prog_[q] == OP_LINE_END) {
        unsigned c = prog_[q] == OP_LITERAL ? prog_[q + 2] : '\n';
        unsigned code = c;
        size_t length = 1;
        if (prog_[q] == OP_LITERAL) {
            const char* first = reinterpret_cast<const char*>(prog_ + q + 2);
            length = mb_char_length(first, prog_[q + 1]);
            code = mb_char_code(first, length);
        }
        bool negated = prog_[body] == OP_NOT_SET;
        const unsigned char* items = prog_ + body + list_header_size;
        if (prog_[body] == OP_LITERAL && prog_[body + 2] != c) {
            op = OP_COMMIT_JUMP;
        } else if ((prog_[body] == OP_SET || negated) &&
                   list_contains(items, code, length > 1) == negated &&
                   // Folded in UTF-8, a longer character that folds into
                   // an ASCII letter (the long s into s) is no member of a
                   // class: the list must turn it away too.
                   (!(tr_ && mb_utf8 && length == 1) ||
                    list_contains(items, code, true) == negated)) {
            op = OP_COMMIT_JUMP;
        }
    }
    prog_[at] = op;
}

long Matcher::run(long position, RegexpGroups* groups) {
    position_ = position;
    for (int i = 0; i < max_groups; ++i)
        start_[i] = end_[i] = -1;
    count_ = 0;
    active_ = matched_ = 0;
    have_best_ = false;
    long pc = 0;
    long d = position;
    for (;;) {
        bool failed = false;
        if (pc >= pend_) {
            if (d == size_) break;
            if (count_) {
                if (!have_best_ || d > best_end_) record_best(d);
                failed = true;
            } else {
                if (have_best_ && d <= best_end_) d = restore_best();
                break;
            }
        } else {
            unsigned char op = prog_[pc++];
            switch (op) {
            case OP_LITERAL: {
                long n = prog_[pc++];
                const unsigned char* pat = prog_ + pc;
                pc += n;
                // Character by character: a pattern character matches a
                // whole text character only.
                while (n > 0) {
                    if (d == size_) {
                        failed = true;
                        break;
                    }
                    if (*pat < 0x80 && text_[d] < 0x80) {
                        if (fold(text_[d]) != *pat) {
                            failed = true;
                            break;
                        }
                        ++d;
                        ++pat;
                        --n;
                        continue;
                    }
                    size_t m =
                        mb_char_length(reinterpret_cast<const char*>(pat), static_cast<size_t>(n));
                    size_t l = char_length(d);
                    if (m == 1 && l == 1)
                        failed = fold(text_[d]) != *pat;
                    else if (m == 1 && tr_ && mb_utf8 && *pat < 0x80)
                        failed = char_code(d, l) != *pat; // a letter such as the Kelvin sign
                    else
                        failed = m != l || memcmp(text_ + d, pat, m) != 0;
                    if (failed) break;
                    d += static_cast<long>(l);
                    pat += m;
                    n -= static_cast<long>(m);
                }
                if (!failed) mark();
                break;
            }
            case OP_LINE_START:
                failed = !(d == 0 || text_[d - 1] == '\n' || size_ == 0);
                break;
            case OP_LINE_END:
                failed = !(d == size_ || text_[d] == '\n');
                break;
            case OP_JUMP:
                pc = loop_target(jump_target(prog_, pc - 1), d);
                break;
            case OP_TRY:
                if (countdown_ == 0 || --countdown_ == 0) {
                    if (!memo_) {
                        visited.begin(pb_, reinterpret_cast<const char*>(text_), size_, position_,
                                      false);
                        memo_ = true;
                    }
                    int seen = visited.mark(slots_[pc - 1], d);
                    if (seen < 0) return match_stack_exhausted;
                    if (seen) {
                        failed = true;
                        break;
                    }
                }
                if (!push(jump_target(prog_, pc - 1), d)) return match_stack_exhausted;
                pc += jump_size - 1;
                break;
            case OP_COMMIT_JUMP: {
                long target = jump_target(prog_, pc - 1);
                long next = loop_target(target, d);
                if (next == target && count_) drop_top();
                pc = next;
                break;
            }
            case OP_LOOP_JUMP:
                rewrite_loop_jump(pc - 1);
                --pc;
                break;
            case OP_DUMMY_TRY_JUMP:
                if (!push(-1, d)) return match_stack_exhausted;
                pc = jump_target(prog_, pc - 1);
                break;
            case OP_ANY: {
                if (d == size_) {
                    failed = true;
                    break;
                }
                size_t l = char_length(d);
                if (l == 1 && text_[d] == '\n') {
                    failed = true;
                    break;
                }
                d += static_cast<long>(l);
                mark();
                break;
            }
            case OP_SET:
            case OP_NOT_SET: {
                const ListMembers& list = lists_[slots_[pc - 1]];
                pc += list_header_size - 1 + list_length(prog_ + pc);
                if (d == size_) {
                    failed = true;
                    break;
                }
                unsigned char t = text_[d];
                size_t l = t < 0x80 ? 1 : char_length(d);
                unsigned c = t < 0x80 ? fold(t) : char_code(d, l);
                if (list_has(list, c, l > 1) != (op == OP_SET)) {
                    failed = true;
                    break;
                }
                mark();
                d += static_cast<long>(l);
                break;
            }
            case OP_GROUP_START: {
                int n = prog_[pc++];
                start_[n] = d;
                active_ |= 1u << n;
                matched_ &= ~(1u << n);
                break;
            }
            case OP_GROUP_END: {
                int n = prog_[pc++];
                end_[n] = d;
                active_ &= ~(1u << n);
                if (!(matched_ & (1u << n)) && pc < pend_) {
                    // An iteration that matched nothing leaves its loop.
                    unsigned char next = prog_[pc];
                    if (next == OP_JUMP || next == OP_COMMIT_JUMP || next == OP_LOOP_JUMP ||
                        next == OP_DUMMY_TRY_JUMP) {
                        long disp = jump_displacement(prog_ + pc + 1);
                        long target = pc + jump_size + disp;
                        if (disp < 0 && prog_[target] == OP_TRY) pc = jump_target(prog_, target);
                    }
                }
                break;
            }
            case OP_BACKREF: {
                int n = prog_[pc++];
                if (start_[n] == -1 || end_[n] == -1 || start_[n] == end_[n]) break;
                for (long i = start_[n]; i < end_[n]; ++i, ++d) {
                    if (d == size_ || fold(text_[d]) != fold(text_[i])) {
                        failed = true;
                        break;
                    }
                }
                break;
            }
            case OP_TEXT_START:
                failed = !(d == 0 || size_ == 0);
                break;
            case OP_TEXT_END:
                failed = d != size_;
                break;
            case OP_WORD_CHAR:
            case OP_NOT_WORD_CHAR:
                if (d == size_ || is_word(d) != (op == OP_WORD_CHAR)) {
                    failed = true;
                    break;
                }
                mark();
                ++d;
                break;
            case OP_WORD_START:
                failed = !(d != size_ && is_word(d) && (d == 0 || !is_word(d - 1)));
                break;
            case OP_WORD_END:
                failed = !(size_ != 0 && d != 0 && is_word(d - 1) && (d == size_ || !is_word(d)));
                break;
            case OP_NOT_WORD_BOUNDARY:
                failed = d == 0 || d == size_ || size_ == 0 || is_word(d - 1) != is_word(d);
                break;
            default:
                break;
            }
        }
        if (!failed) continue;
        // Failure: resume at the newest real failure point.
        while (count_ && items_[count_ - 2] == -1)
            drop_top();
        if (!count_) {
            if (!have_best_) return -1;
            d = restore_best();
            break;
        }
        pop(&pc, &d);
    }
    if (groups) {
        groups->group_start[0] = position;
        groups->group_end[0] = d;
        for (int i = 1; i < max_groups; ++i) {
            bool set = start_[i] != -1 && end_[i] != -1;
            groups->group_start[i] = set ? start_[i] : -1;
            groups->group_end[i] = set ? end_[i] : -1;
        }
    }
    return d - position;
}

// Tries the start positions in turn; the matcher's visited set persists
// across them.
long search_from(PatternBuffer* pb, Matcher& matcher, const char* text_chars, long size, long start,
                 long range, RegexpGroups* groups) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(text_chars);
    if (pb->used > 0 && pb->buffer[0] == OP_TEXT_START && range > 0) {
        if (start > 0) return -1;
        range = 1;
    }
    const unsigned char* fastmap = pb->fastmap;
    const unsigned char* tr = pb->fold_table;
    long pos = start; // always the first byte of a character
    auto step = [&] {
        long l =
            static_cast<long>(mb_char_length(text_chars + pos, static_cast<size_t>(size - pos)));
        pos += l;
        range -= l;
    };
    for (;;) {
        if (pb->empty_match != 1 && pos < size) {
            while (range > 0) {
                unsigned char b = text[pos];
                if (fastmap[tr ? tr[b] : b]) break;
                step();
            }
        }
        if (range < 0) return -1;
        if (pos == size && pb->empty_match == 0) return -1;
        if (matcher.memo()) visited.slide(pos);
        long r = matcher.run(pos, groups);
        if (r >= 0) return pos;
        if (r == match_stack_exhausted) return match_stack_exhausted;
        if (range <= 0) return -1;
        step();
        if (range < 0) return -1;
    }
}

} // namespace

long set_search_memo_delay(long tries) {
    long before = memo_delay;
    memo_delay = tries < 0 ? -1 : tries;
    return before;
}

void forget_search_memo() {
    visited.forget();
}

long pattern_search(PatternBuffer* pb, const char* text_chars, long size, long start, long range,
                    RegexpGroups* groups, bool continued) {
    if (start < 0 || start > size) return -1;
    if (start + range > size) range = size - start;
    if (!pb->fastmap_ready) build_fastmap(pb);
    bool memo = continued && memo_delay >= 0 && visited.kept_for(pb, text_chars, size);
    if (memo) visited.begin(pb, text_chars, size, start, true);
    Matcher matcher(pb, reinterpret_cast<const unsigned char*>(text_chars), size, memo);
    long found = search_from(pb, matcher, text_chars, size, start, range, groups);
    if (matcher.memo()) visited.end(found >= 0 ? groups->group_end[0] : -1);
    return found;
}

bool item_takes(const PatternBuffer* pb, long pc, size_t offset, const unsigned char* text, long at,
                size_t length) {
    const unsigned char* prog = pb->buffer;
    const unsigned char* tr = pb->fold_table;
    auto fold = [tr](unsigned char c) { return tr ? tr[c] : c; };
    unsigned char t = text[at];
    // The code of the character, folded as the compiler folded the lists.
    auto code = [&] {
        if (length == 1 && (t < 0x80 || !mb_utf8)) return static_cast<unsigned>(fold(t));
        uint32_t c = mb_char_code(reinterpret_cast<const char*>(text + at), length);
        return tr && mb_utf8 ? unicode_fold(c) : c;
    };
    switch (prog[pc]) {
    case OP_LITERAL: {
        const unsigned char* pat = prog + pc + 2 + offset;
        size_t left = prog[pc + 1] - offset;
        if (*pat < 0x80 && t < 0x80) return fold(t) == *pat;
        size_t m = mb_char_length(reinterpret_cast<const char*>(pat), left);
        if (m == 1 && length == 1) return fold(t) == *pat;
        if (m == 1 && tr && mb_utf8 && *pat < 0x80) return code() == *pat;
        return m == length && memcmp(text + at, pat, m) == 0;
    }
    case OP_ANY:
        return !(length == 1 && t == '\n');
    case OP_SET:
    case OP_NOT_SET: {
        const ListMembers& list = pb->tables->lists[pb->tables->slots[pc]];
        unsigned c = t < 0x80 ? fold(t) : code();
        return list_has(list, c, length > 1) == (prog[pc] == OP_SET);
    }
    case OP_WORD_CHAR:
    case OP_NOT_WORD_CHAR:
        return static_cast<bool>(word_table[t]) == (prog[pc] == OP_WORD_CHAR);
    default:
        return false;
    }
}

namespace {

// The first byte of the characters of code.
unsigned first_byte_of(unsigned code) {
    if (mb_utf8) {
        if (code >= utf8_lone_byte_code) return code - utf8_lone_byte_code;
        char bytes[4];
        utf8_encode(code, bytes);
        return static_cast<unsigned char>(bytes[0]);
    }
    return code > 0xFFFF ? code >> 16 : code > 0xFF ? code >> 8 : code;
}

// The byte of code when it is a character by itself that no multi-byte
// character begins with, else -1.
int only_single_byte(unsigned code) {
    unsigned b;
    if (mb_utf8) {
        if (code < 0x80) return static_cast<int>(code);
        if (code < utf8_lone_byte_code) return -1;
        b = code - utf8_lone_byte_code;
    } else {
        if (code > 0xFF) return -1;
        b = code;
    }
    return is_mb_lead(static_cast<unsigned char>(b)) ? -1 : static_cast<int>(b);
}

// The same encoded length, so the first bytes of the range lie between those
// of its ends (code points keep their order in UTF-8 at any length).
bool same_width(unsigned low, unsigned high) {
    if (mb_utf8) return high < utf8_lone_byte_code || low >= utf8_lone_byte_code;
    auto width = [](unsigned c) { return c > 0xFFFF ? 3 : c > 0xFF ? 2 : 1; };
    return width(low) == width(high);
}

} // namespace

namespace {

void build_search_tables(PatternBuffer* pb) {
    const unsigned char* prog = pb->buffer;
    long pend = static_cast<long>(pb->used);
    free_search_tables(pb);
    size_t tries = 0, lists = 0, items = 0;
    bool backref = false;
    for (long pc = 0; pc < pend; pc += instruction_size(prog, pc)) {
        tries += prog[pc] == OP_TRY;
        backref |= prog[pc] == OP_BACKREF;
        if (prog[pc] == OP_SET || prog[pc] == OP_NOT_SET) {
            ++lists;
            items += list_length(prog + pc + 1);
        }
    }
    auto* t = static_cast<SearchTables*>(xmalloc(sizeof(SearchTables), "build_fastmap", "tables"));
    t->slots = static_cast<uint32_t*>(
        xmalloc((pb->used ? pb->used : 1) * sizeof(uint32_t), "build_fastmap", "slots"));
    t->lists = static_cast<ListMembers*>(
        xmalloc((lists ? lists : 1) * sizeof(ListMembers), "build_fastmap", "lists"));
    // A list item takes at least three bytes and gives at most one range.
    t->range_store = static_cast<uint32_t*>(
        xmalloc((items / 3 + 1) * 2 * sizeof(uint32_t), "build_fastmap", "ranges"));
    t->try_count = backref ? 0 : tries;
    pb->tables = t;
    size_t try_index = 0, list_index = 0;
    uint32_t* ranges = t->range_store;
    for (long pc = 0; pc < pend; pc += instruction_size(prog, pc)) {
        if (prog[pc] == OP_TRY) t->slots[pc] = static_cast<uint32_t>(try_index++);
        if (prog[pc] != OP_SET && prog[pc] != OP_NOT_SET) continue;
        t->slots[pc] = static_cast<uint32_t>(list_index);
        ListMembers& list = t->lists[list_index++];
        const unsigned char* members = prog + pc + list_header_size;
        list.low.clear();
        list.low_of_wide.clear();
        for (unsigned c = 0; c < 256; ++c) {
            if (list_contains(members, c, false)) list.low.add(c);
            if (list_contains(members, c, true)) list.low_of_wide.add(c);
        }
        list.ranges = ranges;
        list.range_count = wide_ranges(members, ranges);
        ranges += 2 * list.range_count;
    }
}

} // namespace

void free_search_tables(PatternBuffer* pb) {
    if (!pb->tables) return;
    free(pb->tables->slots);
    free(pb->tables->lists);
    free(pb->tables->range_store);
    free(pb->tables);
    pb->tables = nullptr;
}

void build_fastmap(PatternBuffer* pb) {
    build_search_tables(pb);
    unsigned char* fm = pb->fastmap;
    const unsigned char* prog = pb->buffer;
    const unsigned char* tr = pb->fold_table;
    long pend = static_cast<long>(pb->used);
    memset(fm, 0, 256);
    pb->fastmap_ready = true;
    pb->empty_match = 0;
    auto fold = [tr](unsigned b) {
        return tr && !is_mb_lead(static_cast<unsigned char>(b)) ? tr[b] : b;
    };
    // Folded by the case mappings, a letter may begin with any byte.
    if (tr && mb_utf8) {
        memset(fm, 1, 256);
        pb->empty_match = 1;
        return;
    }

    long small_pending[64];
    long* pending = small_pending;
    size_t npending = 0, pending_capacity = 64;
    auto give_up = [&]() {
        memset(fm, 1, 256);
        pb->empty_match = 1;
    };

    long pc = 0;
    for (;;) {
        if (pc >= pend) {
            pb->empty_match = 1;
            break;
        }
        bool end_branch = false;
        bool finish = false;
        unsigned char op = prog[pc];
        switch (op) {
        case OP_LITERAL:
            fm[fold(prog[pc + 2])] = 1;
            end_branch = true;
            break;
        case OP_LINE_END:
            fm[fold('\n')] = 1;
            if (pb->empty_match != 1) pb->empty_match = 2;
            end_branch = true;
            break;
        case OP_GROUP_START:
        case OP_GROUP_END:
            pc += 2;
            break;
        case OP_JUMP:
        case OP_COMMIT_JUMP:
        case OP_LOOP_JUMP:
        case OP_DUMMY_TRY_JUMP: {
            long disp = jump_displacement(prog + pc + 1);
            long target = pc + jump_size + disp;
            if (disp < 0) {
                // The loop's TRY: go on to its exit.
                target = jump_target(prog, target);
                if (npending && pending[npending - 1] == target) --npending;
            }
            pc = target;
            break;
        }
        case OP_TRY:
            if (npending == pending_capacity) {
                size_t grown = pending_capacity * 2;
                long* bigger = static_cast<long*>(pending == small_pending
                                                      ? malloc(grown * sizeof(long))
                                                      : realloc(pending, grown * sizeof(long)));
                if (!bigger) {
                    give_up();
                    finish = true;
                    break;
                }
                if (pending == small_pending) memcpy(bigger, small_pending, sizeof small_pending);
                pending = bigger;
                pending_capacity = grown;
            }
            pending[npending++] = jump_target(prog, pc);
            pc += jump_size;
            break;
        case OP_ANY:
            for (int b = 0; b < 256; ++b)
                if (b != '\n') fm[b] = 1;
            if (pb->empty_match)
                finish = true;
            else
                end_branch = true;
            break;
        case OP_SET: {
            const unsigned char* items = prog + pc + list_header_size;
            for (;;) {
                unsigned char item = *items++;
                if (item == ITEM_CHAR) {
                    fm[fold(first_byte_of(item_code(items)))] = 1;
                    items += 3;
                } else if (item == ITEM_CLASS) {
                    for (unsigned b = 0; b < 0x80; ++b)
                        if (class_has(*items, b)) fm[fold(b)] = 1;
                    ++items;
                } else if (item == ITEM_RANGE) {
                    unsigned low = item_code(items), high = item_code(items + 3);
                    items += 6;
                    bool same = same_width(low, high);
                    unsigned last = same ? first_byte_of(high) : 0xFF;
                    for (unsigned b = first_byte_of(low); b <= last; ++b)
                        fm[fold(b)] = 1;
                    // Wider codes of the range may begin with any high byte.
                    if (!same)
                        for (unsigned b = 0x80; b <= 0xFF; ++b)
                            fm[b] = 1;
                } else {
                    break;
                }
            }
            end_branch = true;
            break;
        }
        case OP_NOT_SET: {
            unsigned char keep[256];
            memset(keep, 1, sizeof keep);
            const unsigned char* items = prog + pc + list_header_size;
            for (;;) {
                unsigned char item = *items++;
                // A byte that is always a character by itself and a member
                // never begins a match.
                if (item == ITEM_CHAR) {
                    int b = only_single_byte(item_code(items));
                    if (b >= 0) keep[fold(static_cast<unsigned>(b))] = 0;
                    items += 3;
                } else if (item == ITEM_CLASS) {
                    for (unsigned b = 0; b < 0x80; ++b)
                        if (class_has(*items, b)) keep[fold(b)] = 0;
                    ++items;
                } else if (item == ITEM_RANGE) {
                    unsigned low = item_code(items), high = item_code(items + 3);
                    items += 6;
                    for (unsigned b = 0; b < 256; ++b) {
                        unsigned code = mb_utf8 && b >= 0x80 ? utf8_lone_byte_code + b : b;
                        if (low <= code && code <= high && only_single_byte(code) >= 0)
                            keep[fold(b)] = 0;
                    }
                } else {
                    break;
                }
            }
            for (int b = 0; b < 256; ++b)
                if (keep[b]) fm[b] = 1;
            end_branch = true;
            break;
        }
        case OP_BACKREF:
            pb->empty_match = 1;
            memset(fm, 1, 256);
            finish = true;
            break;
        case OP_WORD_CHAR:
        case OP_NOT_WORD_CHAR:
            for (int b = 0; b < 256; ++b)
                if (static_cast<bool>(word_table[b]) == (op == OP_WORD_CHAR)) fm[b] = 1;
            end_branch = true;
            break;
        default: // anchors, word assertions and codes that do nothing
            ++pc;
            break;
        }
        if (finish) break;
        if (end_branch) {
            if (!npending) break;
            pc = pending[--npending];
        }
    }
    if (pending != small_pending) free(pending);
}

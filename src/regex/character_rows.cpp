// Positions without backtracking for a pattern that is a row of
// one-character items ([0-9]+, [aeiou], a[b-d]*x, x{2,3}), or alternatives
// of such rows (cat|dog): each item a single-byte character or a list of
// single-byte characters, matched once, optionally, or repeated.  Where an
// item that may match a varying number of characters has no byte in common
// with any item after it in its row, a match of the row from a given start
// is unique: a byte the item can take can be taken by no later item, so
// every match takes it there.  Reading the items greedily then gives the
// one match of each row from that start; the longest of them is the
// backtracking engine's, and the first start with a match its leftmost.
//
// Time: an attempt from a start reads the text at most to the end of its
// items.  Where a single row's first item repeats, a failed attempt that
// read a run of it rules out every start inside that run (from there the
// run ends at the same byte and the rest goes as before), so the search
// moves past it.  What failed attempts read, and what failed alternatives
// read past a match, is bounded over a search and the searches that
// continue it (gsub, the splitters) by twice the span they searched plus
// 256 bytes; a search that would need more declines, and the backtracking
// engine, whose searches are linear, answers it and the rest of them.
#include <cstdlib>
#include <cstring>

#include "mbchar/mbchar.h"
#include "regex/regex_internal.h"

namespace {

constexpr unsigned max_row_items = 16;
constexpr unsigned max_alternatives = 8;

} // namespace

struct ItemRow {
    // Bit i: the text byte is one item i matches (after folding).
    uint16_t members[256];
    // The bytes a match can begin with.
    bool first[256];
    unsigned count;
    uint16_t optional; // bit i: item i may match nothing
    uint16_t repeated; // bit i: item i may match more than one character
    // The alternatives: alternative k holds the items from ends[k - 1] (0
    // for the first) to ends[k].
    unsigned alternatives;
    unsigned char ends[max_alternatives];
    // Bit k: alternative k can begin a match with the byte.
    unsigned char starts[256];
    bool matches_empty;
};

namespace {

// Failed attempts may read this many bytes beyond twice the span searched.
constexpr size_t attempt_allowance = 256;

bool rows_enabled = true;

class RowBuilder {
  public:
    explicit RowBuilder(const PatternBuffer* pb)
        : prog_(pb->buffer), end_(static_cast<long>(pb->used)), fold_(pb->fold_table) {}

    bool build(ItemRow* row);

  private:
    const unsigned char* prog_;
    long end_;
    const unsigned char* fold_;
    ItemRow* row_ = nullptr;

    unsigned char folded(unsigned b) const {
        return fold_ ? fold_[b] : static_cast<unsigned char>(b);
    }
    bool add_items(long pc, long stop);
    bool settle_alternative(unsigned k, unsigned begin, unsigned end);
    // Adds the one-character item at pc; returns the pc after it, or -1 when
    // the instruction there is not one.
    long add_atom(long pc, bool optional, bool repeated);
    // A TRY at pc that makes the atom after it optional or a loop.
    long add_try(long pc, bool at_least_once);
};

long RowBuilder::add_atom(long pc, bool optional, bool repeated) {
    if (pc >= end_ || row_->count == max_row_items) return -1;
    uint16_t bit = static_cast<uint16_t>(1u << row_->count);
    long next;
    if (prog_[pc] == OP_LITERAL && prog_[pc + 1] >= 1) {
        unsigned char b = prog_[pc + 2];
        if (b >= 0x80) return -1;
        for (unsigned t = 0; t < 0x80; ++t)
            if (folded(t) == b) row_->members[t] |= bit;
        // A run of literal bytes is one item per byte; only its last may
        // carry an operator, and a run with one is a single byte.
        if (prog_[pc + 1] > 1) {
            if (optional || repeated) return -1;
            ++row_->count;
            for (unsigned i = 1; i < prog_[pc + 1]; ++i) {
                if (row_->count == max_row_items) return -1;
                unsigned char c = prog_[pc + 2 + i];
                if (c >= 0x80) return -1;
                uint16_t more = static_cast<uint16_t>(1u << row_->count++);
                for (unsigned t = 0; t < 0x80; ++t)
                    if (folded(t) == c) row_->members[t] |= more;
            }
            return pc + 2 + prog_[pc + 1];
        }
        next = pc + 3;
    } else if (prog_[pc] == OP_SET) {
        const unsigned char* items = prog_ + pc + list_header_size;
        if (!list_is_single_byte(items)) return -1;
        for (unsigned t = 0; t < 0x80; ++t)
            if (list_contains(items, folded(t), false)) row_->members[t] |= bit;
        next = pc + list_header_size + list_length(prog_ + pc + 1);
    } else {
        return -1;
    }
    if (optional) row_->optional |= bit;
    if (repeated) row_->repeated |= bit;
    ++row_->count;
    return next;
}

// x? is TRY(exit) x; x* is TRY(exit) x LOOP(to the TRY), the loop jump
// perhaps rewritten since into a plain or a committing jump.
long RowBuilder::add_try(long pc, bool at_least_once) {
    if (pc + jump_size > end_ || prog_[pc] != OP_TRY) return -1;
    long exit = jump_target(prog_, pc);
    long body = pc + jump_size;
    long loop = exit - jump_size;
    bool repeated =
        loop > body &&
        (prog_[loop] == OP_LOOP_JUMP || prog_[loop] == OP_JUMP || prog_[loop] == OP_COMMIT_JUMP) &&
        jump_target(prog_, loop) == pc;
    if (at_least_once && !repeated) return -1;
    long after = add_atom(body, !at_least_once, repeated);
    if (after != (repeated ? loop : exit)) return -1;
    return exit;
}

// The alternatives a|b|c are TRY(to b) a JUMP(on) TRY(to c) b JUMP(on) c,
// each JUMP reaching the end by the ones after it.
bool RowBuilder::build(ItemRow* row) {
    row_ = row;
    memset(row, 0, sizeof *row);
    if (end_ == 0) return false;
    long pc = 0;
    for (;;) {
        long stop = end_;
        // An empty last alternative (a|b|) leaves pc at the end.
        if (pc < end_ && prog_[pc] == OP_TRY) {
            long next = jump_target(prog_, pc);
            long jump = next - jump_size;
            if (jump > pc && next <= end_ && prog_[jump] == OP_JUMP &&
                jump_displacement(prog_ + jump + 1) >= 0) {
                stop = jump;
                pc += jump_size;
            }
        }
        if (row->alternatives == max_alternatives || !add_items(pc, stop)) return false;
        row->ends[row->alternatives++] = static_cast<unsigned char>(row->count);
        if (stop == end_) break;
        // The jump after the alternative leads to the end of the pattern.
        long target = stop;
        while (target < end_ && prog_[target] == OP_JUMP) {
            long d = jump_displacement(prog_ + target + 1);
            if (d < 0) return false;
            target += jump_size + d;
        }
        if (target != end_) return false;
        pc = stop + jump_size;
    }
    unsigned begin = 0;
    for (unsigned k = 0; k < row->alternatives; ++k) {
        if (!settle_alternative(k, begin, row->ends[k])) return false;
        begin = row->ends[k];
    }
    return true;
}

// Adds the items of prog[pc, stop); false when one is not an item.
bool RowBuilder::add_items(long pc, long stop) {
    while (pc < stop) {
        if (prog_[pc] == OP_TRY) {
            pc = add_try(pc, false);
        } else if (prog_[pc] == OP_DUMMY_TRY_JUMP) {
            // x+ is DUMMY(to x) TRY(exit) x LOOP(to the TRY).
            if (jump_displacement(prog_ + pc + 1) != jump_size) return false;
            pc = add_try(pc + jump_size, true);
        } else {
            pc = add_atom(pc, false, false);
        }
        if (pc < 0 || pc > stop) return false;
    }
    return true;
}

// Checks alternative k, of items [begin, end), and adds the bytes its
// matches begin with.
bool RowBuilder::settle_alternative(unsigned k, unsigned begin, unsigned end) {
    ItemRow* row = row_;
    // An item that may take a varying number of characters shares no byte
    // with the items after it.
    uint16_t varying = row->optional | row->repeated;
    uint16_t within = static_cast<uint16_t>((1u << end) - (1u << begin));
    for (unsigned t = 0; t < 256; ++t) {
        unsigned m = row->members[t] & within;
        for (unsigned i = begin; i < end; ++i)
            if ((varying >> i) & 1 && (m >> i) & 1 && (m >> (i + 1))) return false;
    }
    // A match begins with a byte of the first item that must match
    // something, or of an optional one before it.
    unsigned required = begin;
    while (required < end && (row->optional >> required) & 1)
        ++required;
    if (required == end) {
        row->matches_empty = true;
        return true;
    }
    uint16_t leading = static_cast<uint16_t>((2u << required) - (1u << begin));
    for (unsigned t = 0; t < 256; ++t)
        if (row->members[t] & leading) {
            row->first[t] = true;
            row->starts[t] |= static_cast<unsigned char>(1u << k);
        }
    return true;
}

// The end of the match of the items [begin, end) from p, or -1.  *run_end:
// where a repeated first item stopped (p when it is not repeated);
// *reached: how far the items read.
long attempt_items(const ItemRow* row, unsigned begin, unsigned end, const unsigned char* text,
                   long p, long text_end, long* run_end, long* reached) {
    long q = p;
    *run_end = p;
    for (unsigned i = begin; i < end; ++i) {
        uint16_t bit = static_cast<uint16_t>(1u << i);
        long before = q;
        if (row->repeated & bit) {
            while (q < text_end && (row->members[text[q]] & bit))
                ++q;
            if (i == begin) *run_end = q;
        } else if (q < text_end && (row->members[text[q]] & bit)) {
            ++q;
        }
        if (q == before && !(row->optional & bit)) {
            *reached = q;
            return -1;
        }
    }
    *reached = q;
    return q;
}

// The longest match of the alternatives from p, or -1; *run_end as above for
// a single alternative (p for several), *reached: how far they read.
long attempt(const ItemRow* row, const unsigned char* text, long p, long end, long* run_end,
             long* reached) {
    if (row->alternatives == 1)
        return attempt_items(row, 0, row->count, text, p, end, run_end, reached);
    long best = -1;
    *reached = p;
    *run_end = p;
    // Only the alternatives that can begin with the byte at p; where one
    // matches the empty text, p is where the search began, and all count.
    unsigned tried = row->matches_empty ? ~0u : row->starts[text[p]];
    for (unsigned k = 0; k < row->alternatives; ++k) {
        if (!((tried >> k) & 1)) continue;
        long ignored, read;
        unsigned begin = k ? row->ends[k - 1] : 0;
        long q = attempt_items(row, begin, row->ends[k], text, p, end, &ignored, &read);
        if (q > best) best = q;
        if (read > *reached) *reached = read;
    }
    return best;
}

} // namespace

ItemRow* make_item_row(const PatternBuffer* pb, bool with_automaton) {
    // Folded in UTF-8, a longer character may fold into an ASCII letter.
    if (!rows_enabled || (pb->fold_table && mb_utf8)) return nullptr;
    if (with_automaton && pb->list_unlike_automaton) return nullptr;
    ItemRow* row = static_cast<ItemRow*>(xmalloc(sizeof(ItemRow), "make_item_row", "row"));
    if (RowBuilder(pb).build(row)) return row;
    free(row);
    return nullptr;
}

bool set_item_rows(bool enabled) {
    bool before = rows_enabled;
    rows_enabled = enabled;
    return before;
}

void free_item_row(ItemRow* row) {
    free(row);
}

namespace {

// The search of any row (see item_row_search).
[[gnu::noinline]] long search_items(const ItemRow* row, const unsigned char* text, long from,
                                    long end, long* match_end, size_t ask_after,
                                    RowBudget* budget) {
    auto over_budget = [budget](long at) {
        return budget->work > 2 * static_cast<size_t>(at - budget->origin) + attempt_allowance;
    };
    if (over_budget(from)) return row_declined;
    long run_end, reached;
    if (row->matches_empty) {
        long q = attempt(row, text, from, end, &run_end, &reached);
        budget->work += static_cast<size_t>(reached - q);
        *match_end = q;
        return from;
    }
    long aligned = from; // a character boundary at or before p
    long p = from;
    size_t failed = 0; // bytes read by this search's failed attempts
    for (;;) {
        while (p < end && !row->first[text[p]])
            ++p;
        if (p >= end) return -1;
        if (p != aligned && text[p - 1] >= 0x80) {
            const char* chars = reinterpret_cast<const char*>(text);
            aligned = mb_char_end(chars + aligned, chars + p, chars + end) - chars;
            if (aligned != p) {
                p = aligned;
                continue;
            }
        }
        long q = attempt(row, text, p, end, &run_end, &reached);
        if (q >= 0) {
            // Alternatives that failed may have read past the match.
            budget->work += static_cast<size_t>(reached - q);
            *match_end = q;
            return p;
        }
        size_t read = static_cast<size_t>(reached - p) + 1;
        budget->work += read;
        failed += read;
        if (over_budget(p)) return row_declined;
        p = run_end > p ? run_end : p + 1;
        aligned = p;
        if (failed > ask_after) {
            *match_end = p;
            return row_asks;
        }
    }
}

} // namespace

bool item_row_is_one_item(const ItemRow* row) {
    return row->count == 1 && row->alternatives == 1 && !row->matches_empty;
}

const bool* item_row_one_item_bytes(const ItemRow* row, bool* repeated) {
    if (!item_row_is_one_item(row)) return nullptr;
    *repeated = row->repeated != 0;
    return row->first;
}

long item_row_search(const ItemRow* row, const char* text_chars, long from, long end,
                     long* match_end, size_t ask_after, RowBudget* budget) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(text_chars);
    if (!item_row_is_one_item(row))
        return search_items(row, text, from, end, match_end, ask_after, budget);
    // One item matches wherever a byte of it begins a character.  Every byte
    // a match begins with is ASCII, which always ends a character: only
    // after a byte of 0x80 or above may p be inside one, and the search of
    // all rows settles that.
    const bool* first = row->first;
    long p = from;
    while (p < end && !first[text[p]])
        ++p;
    if (p >= end) return -1;
    if (p != from && text[p - 1] >= 0x80)
        return search_items(row, text, from, end, match_end, ask_after, budget);
    long q = p + 1;
    if (row->repeated)
        while (q < end && first[text[q]])
            ++q;
    *match_end = q;
    return p;
}

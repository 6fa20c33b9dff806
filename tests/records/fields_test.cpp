// The field table over installed records: lazy splitting with each
// separator, assignments to fields and NF, the rebuild of $0, FIELDWIDTHS
// and the copy of $0 out of a buffer that goes away.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mbchar/mbchar.h"
#include "records/records.h"
#include "test_support.h"

namespace {

// Checks the field table through the same steps a running program takes: a record is installed,
// fields are read through field_ref(), and an assignment stores a value and then runs the hook
// that goes with it. Variables, modes and the table live in the shared runtime(), created once for
// the suite and partly reset before each test. Order matters: a separator set before install()
// governs that record, one set afterwards waits for the next. Fields may point into the test's own
// buffer, which must stay unchanged until the record is detached.
Node* str(const char* s) {
    return make_str_node(s, strlen(s), 0);
}

Node* variable(const char* initial) {
    Node* v = newnode_from_pool();
    v->type = NT_VAR;
    v->left = str(initial);
    return v;
}

// The hook takes no argument and looks at the variable itself, so the new value has to be in place
// before it runs.
void assign(Node* var, const char* text, void (*hook)()) {
    release_node(var->left);
    var->left = str(text);
    hook();
}

// The value may be a number, as NF is, so it is converted to a string node before its text is
// read.
std::string text_of(Node* v) {
    v = value_string(v);
    return std::string(v->stptr, v->str_len);
}

std::string field(long n) {
    return text_of(*field_ref(n, nullptr));
}

void assign_field(long n, const char* text) {
    AssignHook hook;
    // A slot is asked for together with its hook; plain readers pass null because they change
    // nothing.
    Node** slot = field_ref(n, &hook);
    release_node(*slot);
    *slot = str(text);
    // Runs after the slot holds its new value. There may be no hook for a field, hence the test.
    if (hook) hook();
}

void assign_NF(long n) {
    // Completes the lazy split first, since the true number of fields has to be known before NF
    // replaces it.
    count_fields();
    release_node(runtime().vars.NF->left);
    runtime().vars.NF->left =
        new_number(static_cast<double>(n), VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    update_NF();
}

class FieldsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ensure_empty_value();
        runtime().vars.FS = variable(" ");
        runtime().vars.RS = variable("\n");
        runtime().vars.NF = variable("");
        runtime().vars.FIELDWIDTHS = variable("");
        // The RS hook reads FS as well, so both variables must exist by now.
        update_RS();
        init_fields();
    }
    void SetUp() override {
        set_charset("SJIS");
        runtime().modes.compat = false;
        runtime().vars.ofs_text = " ";
        // Tests that change the output separator swap in another text of one byte and leave this
        // length alone.
        runtime().vars.ofs_len = 1;
        assign(runtime().vars.RS, "\n", update_RS);
        // Assigning FS also ends splitting by widths, so a FIELDWIDTHS list left by an earlier
        // test has no effect.
        assign(runtime().vars.FS, " ", update_FS);
    }
    // Installs a record from a buffer of our own, as the reader would.
    void install(const std::string& text) {
        buffer.assign(text.begin(), text.end());
        // Leaves two zero bytes behind the text; the length passed on does not include them.
        buffer.resize(text.size() + 2);
        install_record(buffer.data(), text.size(), true);
    }
    std::vector<std::string> fields() {
        std::vector<std::string> out;
        // Counting forces the split to the end, so the loop has a fixed bound.
        long nf = count_fields();
        for (long i = 1; i <= nf; ++i)
            out.push_back(field(i));
        return out;
    }
    std::vector<char> buffer;
};

using Fields = std::vector<std::string>;

// With a blank FS, runs of blanks and tabs separate and the outer ones vanish, but a newline stays
// in its field. With any other single character each occurrence counts, so "a,,b," has four
// fields. The byte 0x5c after 0x83 is half of a character and no backslash separator. An empty FS
// gives one field per character.
TEST_F(FieldsTest, SeparatorChoices) {
    struct {
        const char* fs;
        const char* record;
        Fields expected;
    } cases[] = {
        {" ", "  a  b  ", {"a", "b"}},
        {" ", "\ta \t b\n c", {"a", "b\n", "c"}},
        {" ", "", {}},
        {",", "a,,b,", {"a", "", "b", ""}},
        {",", ",", {"", ""}},
        {",", "abc", {"abc"}},
        {"\t", "a\t\tb", {"a", "", "b"}},
        {"\\", "\x83\x5c\\b", {"\x83\x5c", "b"}},
        {"", "a b", {"a", " ", "b"}},
        {"", "\x83\x5c|\x83\x7c", {"\x83\x5c", "|", "\x83\x7c"}},
        {"", "a\x83", {"a", "\x83"}}, // a lead byte at the end stands alone
    };
    for (auto& c : cases) {
        assign(runtime().vars.FS, c.fs, update_FS);
        install(c.record);
        EXPECT_EQ(fields(), c.expected) << "FS=" << c.fs << " record=" << c.record;
    }
}

TEST_F(FieldsTest, SplittingIsLazy) {
    install("a b c d");
    EXPECT_EQ(field(2), "b");
    // Minus one means the end of the record has not been reached: reading field 2 stopped the
    // split there.
    EXPECT_EQ(runtime().fields.count, -1);
    EXPECT_EQ(field(9), "");
    // Asking for field 9 ran the split to the end, yet reading does not create fields, so the
    // count is 4.
    EXPECT_EQ(runtime().fields.count, 4);
    // A trailing separator found while stopping early still counts its field.
    assign(runtime().vars.FS, ",", update_FS);
    install("a,");
    EXPECT_EQ(field(1), "a");
    EXPECT_EQ(count_fields(), 2);
}

TEST_F(FieldsTest, FieldsPointIntoTheRecord) {
    install("one two");
    Node* f = *field_ref(2, nullptr);
    // "two" starts at offset 4 of the buffer: the field is a view and not a copy.
    EXPECT_EQ(f->stptr, buffer.data() + 4);
    EXPECT_TRUE(f->flags & VF_FROM_INPUT);
    EXPECT_EQ((*field_ref(0, nullptr))->stptr, buffer.data());
}

TEST_F(FieldsTest, AssigningFieldsRebuildsTheRecord) {
    install("a b c");
    assign_field(5, "e");
    EXPECT_EQ(runtime().fields.count, 5);
    // Field 4 springs up empty between c and e, which shows as two separators in a row.
    EXPECT_EQ(field(0), "a b c  e");
    // The record was already rebuilt by the read above, so the new separator shows up with the
    // next rebuild, between all fields.
    runtime().vars.ofs_text = "-";
    assign_field(1, "x");
    EXPECT_EQ(field(0), "x-b-c--e");
}

TEST_F(FieldsTest, AssigningNF) {
    install("a b c");
    assign_NF(2);
    EXPECT_EQ(field(0), "a b");
    EXPECT_EQ(field(3), "c"); // still there until the next record
    install("a b c");
    runtime().vars.ofs_text = "-";
    assign_NF(5);
    // Two empty fields are appended, each preceded by a separator.
    EXPECT_EQ(field(0), "a-b-c--");
    install("a b c");
    assign_NF(0);
    EXPECT_EQ(field(0), "");
}

TEST_F(FieldsTest, AssigningAboveALoweredNFEmptiesTheFieldsBetween) {
    install("a b c d e");
    assign_NF(2);
    assign_field(5, "five");
    // Fields 3 and 4 still held c and d in their slots; they must come back empty, which leaves
    // three blanks before the last field.
    EXPECT_EQ(field(0), "a b   five");
    EXPECT_EQ(runtime().fields.count, 5);
    install("a b c");
    assign_NF(2);
    assign_field(4, "x");
    EXPECT_EQ(field(0), "a b  x");
    EXPECT_EQ(runtime().fields.count, 4);
    install("a b c d");
    assign_NF(2);
    assign_NF(3);
    // Raising NF again does not revive c: the third field is empty and adds just its separator.
    EXPECT_EQ(field(0), "a b ");
}

TEST_F(FieldsTest, AssigningTheRecordResplitsIt) {
    install("a b");
    assign_field(0, "x y z");
    EXPECT_EQ(fields(), (Fields{"x", "y", "z"}));
    assign_field(2, "Y");
    EXPECT_EQ(field(0), "x Y z");
    EXPECT_EQ(field(1), "x"); // the fields outlive the replaced record text
    EXPECT_EQ(field(3), "z");
}

TEST_F(FieldsTest, NewFSTakesEffectWithTheNextRecord) {
    // The record in hand keeps the FS it was read with, with every splitter.
    for (const char* fs : {":", ":+", "x"}) {
        install(" a:b c");
        // Set after the record is installed but before anything is split, the case where a lazy
        // split could pick up the wrong separator.
        assign(runtime().vars.FS, fs, update_FS);
        EXPECT_EQ(fields(), (Fields{"a:b", "c"})) << "FS=" << fs;
        assign(runtime().vars.FS, " ", update_FS);
    }
    install("a:b c");
    assign(runtime().vars.FS, ":", update_FS);
    // An assigned record is split with the FS in force.
    assign_field(0, "p:q r");
    EXPECT_EQ(fields(), (Fields{"p", "q r"}));
    install("a:b c");
    EXPECT_EQ(fields(), (Fields{"a", "b c"}));
}

TEST_F(FieldsTest, ParagraphModeWithASingleCharacterFS) {
    assign(runtime().vars.FS, "\n", update_FS);
    assign(runtime().vars.RS, "", update_RS);
    install("a b\nc");
    // The blank inside "a b" does not split, because FS is the newline alone.
    EXPECT_EQ(fields(), (Fields{"a b", "c"}));
    assign(runtime().vars.RS, "\n", update_RS);
}

TEST_F(FieldsTest, FieldWidths) {
    assign(runtime().vars.FIELDWIDTHS, "2 3 1", set_FIELDWIDTHS);
    install("abcdefgh");
    // The widths cover six characters; the remaining "gh" belongs to no field.
    EXPECT_EQ(fields(), (Fields{"ab", "cde", "f"}));
    install("abc");
    EXPECT_EQ(field(2), "c");
    // The text ran out within the second width, yet the third field still counts and is empty.
    EXPECT_EQ(count_fields(), 3);
    EXPECT_EQ(field(3), "");
    install("");
    EXPECT_EQ(count_fields(), 0);
    // The list ends at the first word that is not a number, so the 5 behind it is not used.
    assign(runtime().vars.FIELDWIDTHS, "3 x 5", set_FIELDWIDTHS);
    install("abcdef");
    EXPECT_EQ(fields(), (Fields{"abc"}));
    assign(runtime().vars.FIELDWIDTHS, "", set_FIELDWIDTHS);
    install("abcdef");
    EXPECT_EQ(count_fields(), 0);
    runtime().modes.compat = true;
    assign(runtime().vars.FS, " ", update_FS);
    // In compat mode this assignment does not switch to widths, and the record is still split at
    // the blank.
    assign(runtime().vars.FIELDWIDTHS, "1 1", set_FIELDWIDTHS);
    install("ab cd");
    EXPECT_EQ(fields(), (Fields{"ab", "cd"}));
    runtime().modes.compat = false;
    assign(runtime().vars.FIELDWIDTHS, "1 1", set_FIELDWIDTHS);
    assign(runtime().vars.FS, " ", update_FS); // back to separators
    install("ab cd");
    EXPECT_EQ(fields(), (Fields{"ab", "cd"}));
}

TEST_F(FieldsTest, LintWarnsOnceAboutFieldWidths) {
    // The body runs in a child process, so the lint mode does not leak into other tests. The
    // anchored pattern must match the whole output, which is how a second warning would be
    // noticed.
    EXPECT_EXIT(
        {
            runtime().modes.lint = true;
            assign(runtime().vars.FIELDWIDTHS, "1", set_FIELDWIDTHS);
            assign(runtime().vars.FIELDWIDTHS, "2", set_FIELDWIDTHS);
            exit(0);
        },
        testing::ExitedWithCode(0), "^mbawk: warning: use of FIELDWIDTHS is a ferlo extension\n$");
}

TEST_F(FieldsTest, DetachCopiesTheRecordOutOfTheBuffer) {
    install("keep these fields");
    EXPECT_EQ(field(2), "these");
    assign_field(1, "KEEP");
    detach_record_from(buffer.data(), buffer.data() + buffer.size());
    // Overwriting the buffer exposes a field that still points into it: its text would turn into #
    // signs.
    memset(buffer.data(), '#', buffer.size());
    EXPECT_EQ(field(2), "these");
    EXPECT_EQ(field(3), "fields");
    EXPECT_EQ(field(0), "KEEP these fields");
}

// Far into a record the fields are cut as places in the text and made
// values when used: each way of using them gives the same fields.
TEST_F(FieldsTest, FieldsFarIntoALongRecord) {
    const long n = 5000;
    std::string record;
    for (long i = 1; i <= n; ++i)
        record += "f" + std::to_string(i) + (i < n ? " " : "");
    install(record);
    EXPECT_EQ(count_fields(), n);
    EXPECT_EQ(field(4321), "f4321");
    EXPECT_EQ(field(n), "f5000");
    // A copy out of the buffer moves the fields not yet used with the text.
    detach_record_from(buffer.data(), buffer.data() + buffer.size());
    memset(buffer.data(), '#', buffer.size());
    EXPECT_EQ(field(3000), "f3000");
    EXPECT_EQ(field(4321), "f4321");
    // A rebuild joins used, unused and assigned fields.
    assign_field(2500, "X");
    std::string rebuilt = field(0);
    // "f2500" has five characters and "X" one, so the record shrinks by four.
    EXPECT_EQ(rebuilt.size(), record.size() - 4);
    EXPECT_NE(rebuilt.find(" f2499 X f2501 "), std::string::npos);
    assign_NF(1200);
    EXPECT_EQ(field(0).substr(field(0).size() - 11), "f1199 f1200");
    assign_field(2000, "far");
    EXPECT_EQ(count_fields(), 2000);
    // Fields 1201 to 1999 lay above the lowered NF and must be empty once field 2000 is assigned.
    EXPECT_EQ(field(1999), "");
    // The next record gives its own fields in the same slots.
    install("a b");
    EXPECT_EQ(fields(), (Fields{"a", "b"}));
    install(record);
    EXPECT_EQ(field(2500), "f2500");
    EXPECT_EQ(field(5001), "");
}

// The fields between blanks and tabs, cut a byte at a time.
Fields cut_at_blanks(const std::string& record) {
    Fields out;
    size_t i = 0;
    for (;;) {
        while (i < record.size() && (record[i] == ' ' || record[i] == '\t'))
            ++i;
        if (i == record.size()) return out;
        size_t start = i;
        while (i < record.size() && record[i] != ' ' && record[i] != '\t')
            ++i;
        out.push_back(record.substr(start, i - start));
    }
}

// The blank splitter goes through the record by blocks of bytes: fields that
// run across a block's end, records that end inside a block or at its end,
// and a split stopped after a field asked for and taken up again, in every
// character set, with NUL, newline, lead and trail bytes among the others.
TEST_F(FieldsTest, BlankSplittingAgreesWithACutByBytes) {
    const char others[] = {'a', 'Z', '\0', '\n', '\x81', '\x83', '\xa4', '\xe3', '\x80', '\\'};
    unsigned seed = 1;
    auto next = [&seed](unsigned below) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % below;
    };
    for (int charset = 0; charset < charset_count; ++charset) {
        CharsetScope scope(charset);
        for (size_t length = 0; length <= 140; ++length)
            for (unsigned round = 0; round < 8; ++round) {
                // From mostly blanks to a blank now and then, for long fields.
                const unsigned blank_odds = 1 + round;
                std::string record;
                for (size_t i = 0; i < length; ++i)
                    record += next(blank_odds + 1) == 0 ? (next(2) ? ' ' : '\t')
                                                        : others[next(sizeof others)];
                if (round % 2) record = std::string(next(3), ' ') + record;
                const Fields expected = cut_at_blanks(record);
                install(record);
                const long asked =
                    static_cast<long>(next(static_cast<unsigned>(expected.size()) + 2)) + 1;
                if (round % 4 < 2) {
                    EXPECT_EQ(field(asked), asked <= static_cast<long>(expected.size())
                                                ? expected[asked - 1]
                                                : "");
                }
                EXPECT_EQ(fields(), expected) << "charset " << charset << " length " << length;
            }
    }
}

} // namespace

// Each rule of the table broken by hand: the checked build's assertion names it.
TEST_F(FieldsTest, BrokenRulesAreCaught) {
#ifndef MBAWK_CHECKED
    GTEST_SKIP() << "the field-table check is in the checked (sanitizer) build";
#else
    install("aa bb cc");
    ASSERT_EQ(count_fields(), 3);
    assert_field_table();
    FieldTable& f = runtime().fields;
    EXPECT_DEATH((f.count = 5, assert_field_table()), "NF beyond the fields cut");
    EXPECT_DEATH((f.slots[2] = nullptr, assert_field_table()),
                 "a null slot that has its own record \\(slot 2\\)");
    EXPECT_DEATH((f.slots[3] = empty_value, assert_field_table()),
                 "a value not its own past assigned_to \\(slot 3\\)");
    EXPECT_DEATH((f.nodes[1]->stptr = f.empty_record_text, assert_field_table()),
                 "a field's text outside the record \\(slot 1\\)");
    EXPECT_DEATH((f.record_len = 2, assert_field_table()), "own record is not the record text");
    EXPECT_DEATH((f.split = f.allocated + 1, assert_field_table()), "fields cut beyond the slots");
#endif
}

// The output mode's test for quotes, against a byte-by-byte reading of the
// rule, at every length and position the vector paths cut differently.  The
// filler 0 is no second byte in Shift-JIS.
TEST(CsvOutput, QuotesWhereTheRuleSays) {
    ensure_empty_value();
    set_charset("SJIS");
    for (char separator : {',', '|'}) {
        runtime().modes.csv_out.separator = separator;
        for (size_t n = 1; n <= 40; ++n)
            for (size_t at = 0; at < n; ++at)
                for (std::string special : {"\"", "\r", "\n", ",", "|", " ", "\x83|"}) {
                    std::string text(n, '0');
                    text.replace(at, special.size(), special);
                    text.resize(n);
                    bool expected = text.front() == ' ' || text.back() == ' ' ||
                                    text.find_first_of("\"\r\n") != std::string::npos;
                    for (size_t i = 0; i < n; ++i)
                        // A bar after the lead byte is its second byte.
                        if (text[i] == separator && (i == 0 || text[i - 1] != '\x83'))
                            expected = true;
                    // A lead byte alone at the end would take a bar after it.
                    if (separator == '|' && text.back() == '\x83') expected = true;
                    EXPECT_EQ(csv_needs_quotes(text.data(), n), expected)
                        << "separator " << separator << " length " << n << " at " << at
                        << " special " << static_cast<int>(special[0]);
                }
    }
    runtime().modes.csv_out.separator = ',';
    char quoted[16];
    const char* text = "a\"b\"\"";
    EXPECT_EQ(std::string(quoted, put_csv_quoted(quoted, text, strlen(text))),
              "\"a\"\"b\"\"\"\"\"");
}

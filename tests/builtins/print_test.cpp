// The print and printf statements writing to standard output, driven
// through hand-built statement nodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/output.h"
#include "io/io.h"
#include "mbchar/mbchar.h"
#include "test_support.h"
#include "values/values.h"

namespace {

// The option bits are 0, so the bytes are copied and backslashes are left as they stand. The
// length comes from strlen, so a text with a NUL inside it would be cut there.
Node* str(const char* s) {
    return make_str_node(s, strlen(s), 0);
}
// Without VF_TRANSIENT this is a stored value, not a temporary one, and without VF_HAS_STR it has
// no string form yet, so printing it has to format the number.
Node* num(double x) {
    return new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

// The print statement over evaluated items (null: the empty value).
void print_items(const std::vector<Node*>& values, Redirect* rp = nullptr) {
    OutputStatement out(rp);
    // The second argument of print_item is true for each item but the last, so three items get two
    // separators. An empty list skips the loop and leaves only print_end.
    for (size_t i = 0; i < values.size(); ++i)
        out.print_item(values[i] ? values[i] : empty_value, i + 1 < values.size());
    out.print_end();
}

// The printf statement: the format, then its arguments.
void printf_items(const std::vector<Node*>& values, Redirect* rp = nullptr) {
    OutputStatement out(rp);
    // The format is values[0], so the source starts one further on. The size test matters for an
    // empty list, where begin() + 1 would lie past the end.
    ValueSource rest(values.size() > 1 ? std::vector<Node*>(values.begin() + 1, values.end())
                                       : std::vector<Node*>());
    out.printf_values(values.empty() ? empty_value : values[0], rest);
}

// Any statement type other than NT_PRINT runs as printf. The result is built from all captured
// bytes, so NULs in the output survive.
std::string printed(uint16_t statement, std::vector<Node*> values) {
    testing::internal::CaptureStdout();
    if (statement == NT_PRINT)
        print_items(values);
    else
        printf_items(values);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class PrintTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The first suite to run creates empty_value; the test keeps a later suite in the same
        // process from creating it again.
        if (!empty_value) init_empty_value();
    }
    void TearDown() override {
        // These settings live in runtime() and outlast a test. Text and length are separate fields
        // and have to change together, here and in the tests.
        runtime().vars.ofs_text = " ";
        runtime().vars.ofs_len = 1;
        runtime().vars.ors_text = "\n";
        runtime().vars.ors_len = 1;
        // OFMT gets back both the text and the slot of CONVFMT, so the next test starts with the
        // two formats equal.
        runtime().vars.ofmt_text = runtime().vars.convfmt_text;
        runtime().vars.ofmt_slot = runtime().vars.convfmt_slot;
    }
};

TEST_F(PrintTest, SeparatorsBetweenItemsAndAfterTheRecord) {
    EXPECT_EQ(printed(NT_PRINT, {str("a"), str("b"), num(3)}), "a b 3\n");
    // The null item prints as nothing but still takes its separator, hence the leading space.
    EXPECT_EQ(printed(NT_PRINT, {nullptr, str("x")}), " x\n");
    runtime().vars.ofs_text = "";
    runtime().vars.ofs_len = 0;
    EXPECT_EQ(printed(NT_PRINT, {num(1), num(2)}), "12\n");
    runtime().vars.ofs_text = "-:-";
    runtime().vars.ofs_len = 3;
    runtime().vars.ors_text = "";
    runtime().vars.ors_len = 0;
    EXPECT_EQ(printed(NT_PRINT, {num(1), num(2)}), "1-:-2");
}

TEST_F(PrintTest, NumbersThroughOfmtOnlyWhenItDiffersFromConvfmt) {
    // 1e6 is integral and prints in full, where %.6g would give 1e+06. -2147483648 lies one below
    // the range of prints_as_integer, so it goes through the format.
    EXPECT_EQ(printed(NT_PRINT, {num(3), num(3.14159), num(0.1), num(1e6), num(-2147483648.0)}),
              "3 3.14159 0.1 1000000 -2.14748e+09\n");
    runtime().vars.ofmt_text = "%.2f";
    runtime().vars.ofmt_slot = runtime().vars.convfmt_slot + 1;
    // Once OFMT differs, an integral number goes through it too: 3 becomes 3.00.
    EXPECT_EQ(printed(NT_PRINT, {num(3), num(3.14159)}), "3.00 3.14\n");
    // A string is printed as it stands, even when it holds a number.
    EXPECT_EQ(printed(NT_PRINT, {str("3.14159")}), "3.14159\n");
    // Text from input that has become a number goes through OFMT as well.
    Node* field = str("2.5");
    // The flag has to be set before to_number runs, since it is what lets text that looks numeric
    // become a number.
    field->flags |= VF_FROM_INPUT;
    to_number(field);
    ASSERT_TRUE(field->flags & VF_IS_NUM);
    EXPECT_EQ(printed(NT_PRINT, {field}), "2.50\n");
}

TEST_F(PrintTest, NumberKeepsItsCachedString) {
    Node* v = num(2.5);
    // A value's buffer must come from alloc_string, because it goes back through free_string. The
    // copy below takes eight bytes: seven characters and the NUL.
    v->stptr = alloc_string(9, "test", "stptr");
    memcpy(v->stptr, "2.50000", 8);
    v->str_len = 7;
    v->ref_count = 1;
    v->flags |= VF_HAS_STR;
    // Formatting 2.5 afresh would give "2.5", so the trailing zeros show that the stored string
    // was used.
    EXPECT_EQ(printed(NT_PRINT, {v}), "2.50000\n");
}

TEST_F(PrintTest, PrintfWritesTheFormattedText) {
    EXPECT_EQ(printed(NT_PRINTF, {str("%s=%d\n"), str("x"), num(42)}), "x=42\n");
    // %c of an empty string writes a NUL byte, so the expected text needs its length of 3 spelled
    // out.
    EXPECT_EQ(printed(NT_PRINTF, {str("a%cb"), str("")}), std::string("a\0b", 3));
    EXPECT_EQ(printed(NT_PRINTF, {}), "");
}

// Records go out in runs only where nothing could tell them from records
// printed one by one: a terminal on either side gets them one at a time, and
// ORS must be RS, a byte that no character holds.
TEST_F(PrintTest, RecordsAreCopiedInRunsOnlyWhenNothingCanTell) {
    IOBUF reader{};
    struct {
        const char* charset;
        int rs;
        const char* ors;
        unsigned io_bits;
        bool interactive;
        bool copies;
    } cases[] = {
        {"SJIS", '\n', "\n", 0, false, true},
        {"UTF8", '\n', "\n", 0, false, true},
        {"SJIS", '\n', "\n", IOP_TERMINAL, false, false},
        {"SJIS", '\n', "\n", IOP_IN_MEMORY, false, false},
        {"SJIS", '\n', "\n", 0, true, false},
        {"SJIS", '\n', "\r\n", 0, false, false},
        {"SJIS", '\n', "", 0, false, false},
        {"SJIS", ';', "\n", 0, false, false},
        {"SJIS", '@', "@", 0, false, false}, // the second byte of a character
        {"LATIN", '@', "@", 0, false, true},
        {"UTF8", 0x85, "\x85", 0, false, false},
        {"SJIS", 0, "\n", 0, false, false},
        {"SJIS", RS_PATTERN, "\n", 0, false, false},
        {"SJIS", RS_CSV, "\n", 0, false, false},
    };
    // Every row sets all five inputs, so no row depends on the one before it.
    for (const auto& c : cases) {
        set_charset(c.charset);
        runtime().fields.record_separator = c.rs;
        runtime().vars.ors_text = c.ors;
        runtime().vars.ors_len = strlen(c.ors);
        reader.io_bits = c.io_bits;
        runtime().modes.stdout_interactive = c.interactive;
        EXPECT_EQ(copies_records_unchanged(&reader), c.copies)
            << c.charset << " " << c.rs << " " << c.io_bits << " " << c.interactive;
    }
    // TearDown does not reset the character set, the record separator or the interactive mode, so
    // they are put back here.
    set_charset("SJIS");
    runtime().fields.record_separator = '\n';
    runtime().modes.stdout_interactive = false;
}

// An interactive standard output gets each statement at once; otherwise the
// text waits in the buffer.
TEST_F(PrintTest, InteractiveOutputIsFlushedPerStatement) {
    // Built outside EXPECT_EXIT, because the comma between the braces would split the macro's
    // argument.
    std::vector<Node*> print = {str("a"), str("b")};
    std::vector<Node*> printf = {str("c")};
    // The child puts a pipe in place of descriptor 1. With nothing flushed, the non-blocking read
    // fails; the later printf then delivers the held "a b\n" together with its own "c", five
    // bytes. Status 9 means the setup failed, 1 that a check did.
    EXPECT_EXIT(
        {
            int fds[2];
            fflush(stdout);
            if (pipe(fds) != 0 || dup2(fds[1], 1) < 0) exit(9);
            fcntl(fds[0], F_SETFL, O_NONBLOCK);
            char seen[16];
            runtime().modes.stdout_interactive = false;
            print_items(print);
            bool held_back = read(fds[0], seen, sizeof seen) < 0;
            runtime().modes.stdout_interactive = true;
            printf_items(printf);
            bool both = read(fds[0], seen, sizeof seen) == 5 && memcmp(seen, "a b\nc", 5) == 0;
            print_items(print);
            bool again = read(fds[0], seen, sizeof seen) == 4;
            exit(held_back && both && again ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A redirection to a terminal is flushed after each statement as well.
TEST_F(PrintTest, TerminalRedirectionIsUnbuffered) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The terminal's other side can be opened by name only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int errcode = 0;
    Redirect* rp = redirect(NT_REDIR_OUT, str(ptsname(master)), &errcode);
    ASSERT_NE(rp, nullptr);
    print_items({str("to the terminal")}, rp);
    char seen[64] = {};
    // Without O_NONBLOCK, output left in a buffer would hang the read instead of failing the test.
    fcntl(master, F_SETFL, O_NONBLOCK);
    ssize_t n = read(master, seen, sizeof seen - 1);
    EXPECT_GT(n, 0);
    // Only the 15 characters of the text are compared, since a terminal may turn the newline into
    // CR LF.
    EXPECT_EQ(std::string(seen).substr(0, 15), "to the terminal");
    EXPECT_EQ(close_all_streams(), 0);
    close(master);
}

TEST_F(PrintTest, WriteFailureIsFatal) {
    // 5000 bytes do not fit the 4096-byte buffer asked for below, so the write to the full device
    // fails inside the statement itself.
    std::vector<Node*> t = {str("%5000s"), str("a")};
    EXPECT_EXIT(
        {
            if (!freopen("/dev/full", "w", stdout)) exit(9);
            setvbuf(stdout, nullptr, _IOFBF, 4096);
            printf_items(t);
            exit(0);
        },
        testing::ExitedWithCode(2),
        "^mbawk: fatal: printf to \"standard output\" failed \\(No space left on device\\)\n$");
}

TEST_F(PrintTest, FinalFlushFailureIsCounted) {
    // This line fits in the buffer, so print succeeds and the error appears only when
    // close_all_streams flushes; its result becomes the exit status.
    std::vector<Node*> t = {str("short line")};
    EXPECT_EXIT(
        {
            if (!freopen("/dev/full", "w", stdout)) exit(9);
            print_items(t);
            exit(close_all_streams());
        },
        testing::ExitedWithCode(1),
        "^mbawk: warning: error writing standard output \\(No space left on device\\).\n$");
}

} // namespace

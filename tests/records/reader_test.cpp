// The record reader over files, pipes and in-memory text: separators,
// paragraph mode, two-byte characters, long records and read errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "mbchar/mbchar.h"
#include "records/records.h"
#include "test_support.h"

namespace {

class ReaderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensure_empty_value(); }
    void SetUp() override {
        set_charset("SJIS");
        runtime().fields.fs_is_blank = true;
        runtime().modes.compat = false;
        runtime().modes.csv = false;
        runtime().modes.csv_in = {};
    }
};

// A regular file holding data, opened for reading.
int file_with(const std::string& data) {
    char name[] = "/tmp/reader_testXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    unlink(name);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// A pipe fed by a child that writes data in pieces of chunk bytes.
int pipe_with(const std::string& data, size_t chunk) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        for (size_t at = 0; at < data.size(); at += chunk) {
            size_t n = std::min(chunk, data.size() - at);
            if (write(p[1], data.data() + at, n) != static_cast<ssize_t>(n)) _exit(1);
            usleep(100);
        }
        _exit(0);
    }
    close(p[1]);
    return p[0];
}

std::vector<std::string> records_of(IOBUF* iop, int rs) {
    std::vector<std::string> out;
    char* text;
    long len;
    while ((len = get_a_record(&text, iop, rs, nullptr)) >= 0) {
        EXPECT_EQ(text[len], '\0');
        out.emplace_back(text, static_cast<size_t>(len));
    }
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(get_a_record(&text, iop, rs, nullptr), -1);
    return out;
}

std::vector<std::string> read_all(const std::string& data, int rs) {
    IOBUF* iop = iop_alloc(file_with(data));
    std::vector<std::string> out = records_of(iop, rs);
    close(iop->io_handle);
    free_iop(iop);
    return out;
}

using Records = std::vector<std::string>;

TEST_F(ReaderTest, SeparatorsAndTheLastLine) {
    struct {
        const char* data;
        int rs;
        Records expected;
    } cases[] = {
        {"", '\n', {}},
        {"a\nb", '\n', {"a", "b"}},
        {"a\n\nb\n", '\n', {"a", "", "b"}},
        {"a;b;;c;", ';', {"a", "b", "", "c"}},
        {"line\n", ';', {"line\n"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(read_all(c.data, c.rs), c.expected) << c.data;
}

// After one record is read, the whole records behind it are taken as a run;
// the piece without its separator stays for the next read.
TEST_F(ReaderTest, RunsOfWholeRecords) {
    if (!runtime().fields.slots) init_fields();
    IOBUF* iop = iop_alloc(file_with("a\nbb\n\nccc\nd"));
    char* text;
    ASSERT_EQ(get_a_record(&text, iop, '\n', nullptr), 1);
    RecordRun run = buffered_records(iop, '\n');
    ASSERT_EQ(std::string(run.start, static_cast<size_t>(run.end - run.start)), "bb\n\nccc\n");
    EXPECT_EQ(count_byte(run.start, static_cast<size_t>(run.end - run.start), '\n'), 3u);
    pass_record_run(iop, run);
    EXPECT_EQ(std::string(runtime().fields.record_text, runtime().fields.record_len), "ccc");
    EXPECT_EQ(buffered_records(iop, '\n').start, buffered_records(iop, '\n').end);
    EXPECT_EQ(records_of(iop, '\n'), Records{"d"});
    close(iop->io_handle);
    free_iop(iop);
}

// The vector count against a byte-by-byte one, at every alignment and past
// the 255 blocks a lane's counter holds.
TEST_F(ReaderTest, CountByte) {
    std::string data(9000, '\n');
    for (size_t i = 4500; i < data.size(); i += 7)
        data[i] = 'x';
    for (size_t start : {size_t{0}, size_t{1}, size_t{15}})
        for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{4079}, size_t{4080},
                         size_t{4096}, size_t{4097}, size_t{8900}}) {
            size_t naive = 0;
            for (size_t i = start; i < start + n; ++i)
                naive += data[i] == '\n';
            EXPECT_EQ(count_byte(data.data() + start, n, '\n'), naive) << start << " " << n;
        }
    EXPECT_EQ(count_byte("\xff\xfe\xff", 3, 0xff), 2u);
}

// The record end found in blocks agrees with memchr wherever the byte lies:
// in each block, past the blocks, in the last bytes, or nowhere.
TEST_F(ReaderTest, RecordEndAgreesWithMemchr) {
    std::string data(300, 'x');
    for (size_t n = 0; n <= data.size(); ++n)
        for (size_t at = 0; at <= n; ++at) {
            std::string text = data;
            if (at < n) text[at] = '\n';
            char* p = text.data();
            char* expected = static_cast<char*>(memchr(p, '\n', n));
            EXPECT_EQ(find_record_end(p, p + n, '\n'), expected) << n << " " << at;
        }
    std::string high(40, '\xff');
    high[37] = '\xfe';
    EXPECT_EQ(find_record_end(high.data(), high.data() + high.size(), '\xfe'), high.data() + 37);
}

TEST_F(ReaderTest, NulBytesStayInTheRecord) {
    EXPECT_EQ(read_all(std::string("a\0b\nc\n", 6), '\n'), (Records{std::string("a\0b", 3), "c"}));
}

// RS (and FS, which its hook reads) given the text, through the RS hook.
void set_RS(const char* text) {
    for (Node** var : {&runtime().vars.RS, &runtime().vars.FS}) {
        if (!*var) {
            *var = newnode_from_pool();
            (*var)->type = NT_VAR;
            (*var)->left = str(" ");
        }
    }
    release_node(runtime().vars.RS->left);
    runtime().vars.RS->left = str(text);
    update_RS();
}

// The records of data fed through a pipe in pieces of every size from one
// byte to six, so that each separator straddles a read boundary somewhere.
void expect_records_in_pieces(const std::string& data, int rs, const Records& expected) {
    for (size_t chunk = 1; chunk <= 6; ++chunk) {
        IOBUF* iop = iop_alloc(pipe_with(data, chunk));
        EXPECT_EQ(records_of(iop, rs), expected) << "pieces of " << chunk;
        close(iop->io_handle);
        free_iop(iop);
        wait(nullptr);
    }
    EXPECT_EQ(read_all(data, rs), expected);
}

TEST_F(ReaderTest, ParagraphMode) {
    // No record begins or ends with a newline, whatever FS is; with the
    // default FS no white space begins one.
    struct {
        const char* input;
        Records blank_fs;
        Records other_fs;
    } cases[] = {
        {"x\ny\n\n\n\nz\n", {"x\ny", "z"}, {"x\ny", "z"}},
        {"a\n\n\n", {"a"}, {"a"}},
        {"a\n\n", {"a"}, {"a"}},
        {"a\n", {"a"}, {"a"}},
        {"\n\na\n", {"a"}, {"a"}},
        {"\n\n\n", {}, {}},
        {"\n\n\na\n  \nb\n\nc", {"a\n  \nb", "c"}, {"a\n  \nb", "c"}},
        {"a\n\n \n\nb\n", {"a", "b"}, {"a", " ", "b"}},
        {" a\n\n\t\n", {"a"}, {" a", "\t"}},
        {"\x82\n\n\x82", {"\x82", "\x82"}, {"\x82", "\x82"}}, // lone lead bytes
        // Empty lines found sixteen bytes at a time, at and across the
        // ends of the blocks looked at.
        {"0123456789abcde\n\n0123456789abcdef\n\nx",
         {"0123456789abcde", "0123456789abcdef", "x"},
         {"0123456789abcde", "0123456789abcdef", "x"}},
        {"0123456789abcdefghij\n0123456789abcdefghijklmnopq\n\n\n0123456789\nabcdefghijklmnopq\n",
         {"0123456789abcdefghij\n0123456789abcdefghijklmnopq", "0123456789\nabcdefghijklmnopq"},
         {"0123456789abcdefghij\n0123456789abcdefghijklmnopq", "0123456789\nabcdefghijklmnopq"}},
    };
    for (auto& c : cases) {
        runtime().fields.fs_is_blank = true;
        expect_records_in_pieces(c.input, 0, c.blank_fs);
        runtime().fields.fs_is_blank = false;
        expect_records_in_pieces(c.input, 0, c.other_fs);
    }
}

TEST_F(ReaderTest, SeparatorInsideATwoByteCharacterDoesNotEndTheRecord) {
    // A newline never follows a lead byte in a character: 0x82 stands alone.
    EXPECT_EQ(read_all("\x82\nb\nc\n", '\n'), (Records{"\x82", "b", "c"}));
    EXPECT_EQ(read_all("\x82\\b\\c\\", '\\'), (Records{"\x82\\b", "c"}));
    EXPECT_EQ(read_all("\x81\x81\nb\n", '\n'), (Records{"\x81\x81", "b"}));
    set_charset("LATIN");
    EXPECT_EQ(read_all("\x82\nb\n", '\n'), (Records{"\x82", "b"}));
}

TEST_F(ReaderTest, TwoByteTestHoldsAcrossReads) {
    // The lead byte ends one read, its second byte starts the next.
    IOBUF* iop = iop_alloc(pipe_with("ab\x82\\cd\\ef\\", 3));
    EXPECT_EQ(records_of(iop, '\\'), (Records{"ab\x82\\cd", "ef"}));
    close(iop->io_handle);
    free_iop(iop);
    wait(nullptr);
}

TEST_F(ReaderTest, LeadByteSeparatorsWaitForTheNextByte) {
    // A lead byte separates where it stands alone; one that ends a read is
    // judged once the next bytes are there, or the input has ended.
    struct Row {
        const char* set;
        std::string data;
        int rs;
        Records records;
    };
    const Row rows[] = {
        {"UTF8", "x\xE3\x81\x82y\xE3z\n", 0xE3, {"x\xE3\x81\x82y", "z\n"}},
        {"UTF8", "ab\xF0\x9F\x98\x80\xF0", 0xF0, {"ab\xF0\x9F\x98\x80"}},
        {"SJIS", "x\x82\xA0y\x82\nz", 0x82, {"x\x82\xA0y", "\nz"}},
        {"EUC", "\x8F\xB0\xA1\x8F!", 0x8F, {"\x8F\xB0\xA1", "!"}},
    };
    for (const Row& row : rows) {
        set_charset(row.set);
        IOBUF* iop = iop_alloc(pipe_with(row.data, 1));
        EXPECT_EQ(records_of(iop, row.rs), row.records) << row.set;
        close(iop->io_handle);
        free_iop(iop);
        wait(nullptr);
        EXPECT_EQ(read_all(row.data, row.rs), row.records) << row.set;
    }
}

TEST_F(ReaderTest, LongRecordsSpanManyReads) {
    // Longer than a read block: the carry-over area grows to hold it.
    std::string big(200000, 'x');
    std::string data = "short\n" + big + "\nend\n";
    IOBUF* iop = iop_alloc(pipe_with(data, 700));
    EXPECT_EQ(records_of(iop, '\n'), (Records{"short", big, "end"}));
    EXPECT_GE(iop->io_carry, 100000);
    close(iop->io_handle);
    free_iop(iop);
    wait(nullptr);

    // Several megabytes with RS=";", fed through a pipe in small pieces.
    std::string huge;
    for (int i = 0; huge.size() < 5u << 20; ++i)
        huge += "field" + std::to_string(i) + (i % 7 ? " " : "\n");
    iop = iop_alloc(pipe_with("a;" + huge + ";b", 4096));
    EXPECT_EQ(records_of(iop, ';'), (Records{"a", huge, "b"}));
    close(iop->io_handle);
    free_iop(iop);
    wait(nullptr);

    EXPECT_EQ(read_all(huge + "\n", ';'), (Records{huge + "\n"}));
}

TEST_F(ReaderTest, InMemoryText) {
    IOBUF iop{};
    const char text[] = "1234\n";
    spec_setup(&iop, strlen(text), true);
    memcpy(iop.io_buf, text, sizeof text);
    EXPECT_EQ(records_of(&iop, '\n'), (Records{"1234"}));
    spec_setup(&iop, 0, false); // re-armed
    EXPECT_EQ(records_of(&iop, '\n'), (Records{"1234"}));
    free(iop.io_buf);

    // A last piece without a separator is a record, as in a file.
    IOBUF piece{};
    spec_setup(&piece, 3, true);
    memcpy(piece.io_buf, "a\nb", 4);
    EXPECT_EQ(records_of(&piece, '\n'), (Records{"a", "b"}));
    free(piece.io_buf);
}

TEST_F(ReaderTest, ReadErrors) {
    int fd = open("/", O_RDONLY);
    ASSERT_GE(fd, 0);
    IOBUF* iop = iop_alloc(fd);
    int err = 0;
    char* text;
    EXPECT_EQ(get_a_record(&text, iop, '\n', &err), -1);
    EXPECT_EQ(err, EISDIR);
    free_iop(iop);
    iop = iop_alloc(fd);
    EXPECT_EXIT(get_a_record(&text, iop, '\n', nullptr), testing::ExitedWithCode(2),
                "^mbawk: fatal: error reading input: Is a directory\n$");
    runtime().modes.compat = true;
    EXPECT_EXIT(get_a_record(&text, iop, '\n', &err), testing::ExitedWithCode(2),
                "error reading input");
    close(fd);
    free_iop(iop);
    EXPECT_EQ(iop_alloc(-1), nullptr);
}

TEST_F(ReaderTest, RecordSeparatorPatterns) {
    struct {
        int charset;
        const char* rs;
        std::string data;
        Records expected;
    } cases[] = {
        {0, "\r\n", "a\r\nb\rc\r\n\r\nd", {"a", "b\rc", "", "d"}},
        {0, "\r\n", "a\r\n", {"a"}},
        // One two-byte character: 0x81 0x42 (the full stop) and not the
        // second byte of 0x81 0x81 followed by 0x42.
        {0, "\x81\x42", "x\x81\x42y\x81\x81\x42z\x81\x42", {"x", "y\x81\x81\x42z"}},
        {1, "\xa1\xa3", "x\xa1\xa3y\xb0\xa1\xa3z", {"x", "y\xb0\xa1\xa3z"}},
        {utf8_charset_index,
         "\xe3\x80\x82",
         "x\xe3\x80\x82y\xe3\x80z\xe3\x80\x82",
         {"x", "y\xe3\x80z"}},
        // A pattern that may grow waits for the next read: the run of
        // semicolons is one separator however it is cut.
        {0, ";+", "a;;;b;c;;", {"a", "b", "c"}},
        {0, "x*;", "ax;bxxx;;c", {"a", "b", "", "c"}},
        {0, "[0-9]", "a1b22c", {"a", "b", "", "c"}},
        // Ill-formed bytes are characters of their own: a lead byte before
        // the separator does not swallow it.
        {utf8_charset_index, "--", "\xe3--\xff--\x80", {"\xe3", "\xff", "\x80"}},
        {0, "--", "\x81--b", {"\x81", "b"}},
    };
    for (auto& c : cases) {
        CharsetScope scope(c.charset);
        set_RS(c.rs);
        expect_records_in_pieces(c.data, runtime().fields.record_separator, c.expected);
    }
    set_RS("\n");
}

TEST_F(ReaderTest, CsvRecords) {
    struct {
        int charset;
        std::string data;
        Records expected;
    } cases[] = {
        {0, "a,b\r\nc\n", {"a,b", "c"}},
        {0, "\"x\ny\",\"p\r\nq\"\r\nlast", {"\"x\ny\",\"p\r\nq\"", "last"}},
        {0, "\"a\"\"\n\"\n2\n", {"\"a\"\"\n\"", "2"}},
        // A quote inside an unquoted field is a character like the others.
        {0, "a\"b\nc\"\n", {"a\"b", "c\""}},
        {0, "\x95\\,\"\x83|\n\"\n", {"\x95\\,\"\x83|\n\""}},
        {utf8_charset_index, "\"\xe8\xa1\xa8\n\",\xff\n", {"\"\xe8\xa1\xa8\n\",\xff"}},
        // Blank lines are no records; a newline inside quotes is no blank line.
        {0, "\n\r\na\n\n\"\n\"\n\n", {"a", "\"\n\""}},
    };
    for (auto& c : cases) {
        CharsetScope scope(c.charset);
        expect_records_in_pieces(c.data, RS_CSV, c.expected);
    }
}

TEST_F(ReaderTest, CsvModeOptions) {
    struct {
        char separator;
        char comment;
        bool blanks;
        std::string data;
        Records expected;
    } cases[] = {
        {',', 0, true, "\n\r\na\n", {"", "", "a"}},
        // A comment is a line whose first byte is the comment byte, quotes
        // and all; in a quoted field or later in a line the byte is text.
        {',', '#', false, "#\"x\n#\na,\"\n#\"\n b#\n#end", {"a,\"\n#\"", " b#"}},
        {';', '#', true, "#c\r\n\n\"a;b\";c\n", {"", "\"a;b\";c"}},
        {'\t', 0, false, "a\t\"b\n\"\n", {"a\t\"b\n\""}},
    };
    for (auto& c : cases) {
        runtime().modes.csv_in.separator = c.separator;
        runtime().modes.csv_in.comment = c.comment;
        runtime().modes.csv_in.blanks = c.blanks;
        expect_records_in_pieces(c.data, RS_CSV, c.expected);
    }
}

// A UTF-8 byte-order mark before the first record is passed over in an
// input mode and under UTF-8; elsewhere, and later in the input, it is text.
TEST_F(ReaderTest, ByteOrderMarkAtTheStart) {
    const std::string mark = "\xEF\xBB\xBF";
    struct {
        int charset;
        bool csv;
        std::string data;
        Records expected;
    } cases[] = {
        {0, true, mark + "id,x\n" + mark + "\n", {"id,x", mark}},
        {utf8_charset_index, false, mark + "id\n", {"id"}},
        {utf8_charset_index, false, mark, {}},
        {utf8_charset_index, false, "\xEF\xBB", {"\xEF\xBB"}},
        {0, false, mark + "id\n", {mark + "id"}},
    };
    for (auto& c : cases) {
        CharsetScope scope(c.charset);
        runtime().modes.csv = c.csv;
        expect_records_in_pieces(c.data, c.csv ? RS_CSV : '\n', c.expected);
    }
}

TEST_F(ReaderTest, UnclosedCsvQuoteEndsAtTheEndOfInput) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_all("a\n\"b\nc", RS_CSV), (Records{"a", "\"b\nc"}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unterminated quoted field"),
              std::string::npos);
}

} // namespace

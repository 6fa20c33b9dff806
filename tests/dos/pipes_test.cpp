// The layer's command pipes: the command line is composed with the
// temporary file's name and run through xsystem.
#include <string>

#include <fcntl.h>

#include "dos/dos.h"
#include "io/io.h"
#include "records/records.h"
#include "scratch_dir.h"

namespace {

// Tests pipes that are really temporary files. Shell scripts named .exe stand in for the programs.
// An output pipe collects what is written and runs its command at close, while an input pipe runs
// its command at open and then reads the stored output. The tests look into the tmp directory to
// see that the file exists while the pipe is open and is gone after close.
class DosPipeTest : public ScratchDir {
  protected:
    // The base SetUp must come first, since the scripts and tmp are created by relative path in
    // the scratch directory.
    void SetUp() override {
        ScratchDir::SetUp();
        write_script("upper.exe", "/usr/bin/tr a-z A-Z");
        write_script("status.exe", "exit $1");
        // Each run adds a line to log.txt, which lets a test count the runs.
        write_script("lines.exe", "echo one; echo two; echo ran >> log.txt");
        std::filesystem::create_directory("tmp");
        setenv("TMP", "tmp", 1);
        unsetenv("COMSPEC");
    }
    void TearDown() override {
        unsetenv("TMP");
        ScratchDir::TearDown();
    }
};

TEST_F(DosPipeTest, OutputCommandRunsAtCloseOverWhatWasWritten) {
    FILE* f = dos_output_pipe_open("upper >out.txt", "w");
    ASSERT_NE(f, nullptr);
    fputs("one\ntwo\n", f);
    // No out.txt yet shows that the command has not started, and a non-empty tmp shows where the
    // text is waiting.
    EXPECT_FALSE(exists("out.txt"));
    EXPECT_FALSE(is_empty_dir("tmp"));
    EXPECT_EQ(dos_output_pipe_close(f), 0);
    EXPECT_EQ(read_file("out.txt"), "ONE\nTWO\n");
    EXPECT_TRUE(is_empty_dir("tmp"));
}

// The exit code sits in the high byte: 1 gives 1 * 256 = 256, and a program that cannot be found
// gives 255 * 256 = 65280. Opening succeeds even then, because the command is not run before
// close.
TEST_F(DosPipeTest, CloseStatusIsTheEncodedExitCode) {
    FILE* f = dos_output_pipe_open("status 1", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_output_pipe_close(f), 256);
    f = dos_output_pipe_open("nosuchprogram", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_output_pipe_close(f), 65280);
    EXPECT_TRUE(is_empty_dir("tmp"));
}

TEST_F(DosPipeTest, StreamsThatAreNotPipesGiveMinusOne) {
    FILE* f = fopen("plain.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_output_pipe_close(f), -1);
    // The refused close leaves the stream open, so it is closed here.
    fclose(f);
}

TEST_F(DosPipeTest, PipeFilesGoToTheCurrentDirectoryWithoutTmp) {
    unsetenv("TMP");
    FILE* f = dos_output_pipe_open("upper >out.txt", "w");
    ASSERT_NE(f, nullptr);
    bool found = false;
    // rfind with position 0 can match only at the start, so this tests for the prefix pip.
    for (auto& e : std::filesystem::directory_iterator("."))
        found |= e.path().filename().string().rfind("pip", 0) == 0;
    EXPECT_TRUE(found);
    fputs("x\n", f);
    EXPECT_EQ(dos_output_pipe_close(f), 0);
    EXPECT_EQ(read_file("out.txt"), "X\n");
    for (auto& e : std::filesystem::directory_iterator("."))
        EXPECT_NE(e.path().filename().string().rfind("pip", 0), 0u) << e.path();
}

// A negative length means there are no more records. The text is taken by its length, without
// relying on a terminator.
std::string next_record(IOBUF* reader) {
    char* text;
    long n = get_a_record(&text, reader, '\n', nullptr);
    return n < 0 ? "<end>" : std::string(text, (size_t)n);
}

TEST_F(DosPipeTest, InputCommandRunsOnceIntoAFileThatIsThenRead) {
    Redirect rp{};
    IOBUF* reader = dos_input_pipe_open("lines", &rp);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(rp.reader, reader);
    // The log is read before any record, which proves the command ran during open; the same check
    // after the last record proves reading did not run it again.
    EXPECT_EQ(read_file("log.txt"), "ran\n");
    EXPECT_EQ(next_record(reader), "one");
    EXPECT_EQ(next_record(reader), "two");
    EXPECT_EQ(next_record(reader), "<end>");
    EXPECT_EQ(read_file("log.txt"), "ran\n");
    EXPECT_FALSE(is_empty_dir("tmp"));
    EXPECT_EQ(dos_input_pipe_close(&rp), 0);
    EXPECT_EQ(rp.reader, nullptr);
    EXPECT_TRUE(is_empty_dir("tmp"));
}

TEST_F(DosPipeTest, InputCommandThatWritesNothing) {
    Redirect rp{};
    ASSERT_NE(dos_input_pipe_open("status 3", &rp), nullptr);
    EXPECT_EQ(next_record(rp.reader), "<end>");
    // The command exited with 3, yet closing an input pipe returns 0.
    EXPECT_EQ(dos_input_pipe_close(&rp), 0);
    EXPECT_TRUE(is_empty_dir("tmp"));
}

TEST_F(DosPipeTest, ReadersThatAreNotPipesGiveMinusOne) {
    write_file("plain.txt", "x\n");
    Redirect rp{};
    rp.reader = iop_alloc(open("plain.txt", O_RDONLY));
    EXPECT_EQ(dos_input_pipe_close(&rp), -1);
    EXPECT_EQ(rp.reader, nullptr);
    // The first close cleared the reader, so this one covers a null reader.
    EXPECT_EQ(dos_input_pipe_close(&rp), -1);
}

} // namespace

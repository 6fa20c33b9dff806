// The layer's command pipes: the command line is composed with the
// temporary file's name and run through xsystem.
#include <string>

#include "dos/dos.h"
#include "scratch_dir.h"

namespace {

class DosPipeTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_script("upper.exe", "/usr/bin/tr a-z A-Z");
        write_script("status.exe", "exit $1");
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
    EXPECT_FALSE(exists("out.txt"));
    EXPECT_FALSE(is_empty_dir("tmp"));
    EXPECT_EQ(dos_output_pipe_close(f), 0);
    EXPECT_EQ(read_file("out.txt"), "ONE\nTWO\n");
    EXPECT_TRUE(is_empty_dir("tmp"));
}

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
    fclose(f);
}

TEST_F(DosPipeTest, PipeFilesGoToTheCurrentDirectoryWithoutTmp) {
    unsetenv("TMP");
    FILE* f = dos_output_pipe_open("upper >out.txt", "w");
    ASSERT_NE(f, nullptr);
    bool found = false;
    for (auto& e : std::filesystem::directory_iterator("."))
        found |= e.path().filename().string().rfind("pip", 0) == 0;
    EXPECT_TRUE(found);
    fputs("x\n", f);
    EXPECT_EQ(dos_output_pipe_close(f), 0);
    EXPECT_EQ(read_file("out.txt"), "X\n");
    for (auto& e : std::filesystem::directory_iterator("."))
        EXPECT_NE(e.path().filename().string().rfind("pip", 0), 0u) << e.path();
}

} // namespace

// The command executor against small scripts named like DOS programs in a
// scratch directory, with COMSPEC pointing to a script that reports what it
// was asked to run.
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

#include "dos/dos.h"
#include "scratch_dir.h"

namespace {

// Prints the program's name and each argument in brackets.  The scripts see
// the DOS-style PATH of the test, so they name their own.
const char* const show_args =
    "PATH=/usr/bin:/bin; printf '%s' \"${0##*/}\"; for a; do printf ' [%s]' \"$a\"; done; echo";

class XsystemTest : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        write_script("bin/show.com", show_args);
        write_script("bin/upper.exe", "/usr/bin/tr a-z A-Z");
        write_script("bin/status.exe", "exit $1");
        write_script("bin/both.com", "echo out; echo err >&2");
        write_script("bin/pick.com", "echo com");
        write_script("bin/pick.exe", "echo exe");
        write_script("first/which.exe", "echo first");
        write_script("bin/which.exe", "echo second");
        write_file("bin/batch.bat", "rem never read\n");
        write_script("comspec.sh", std::string(show_args) + "; exit 7");
        write_file("tmp/.keep", "");
        setenv("PATH", "nowhere;first;bin", 1);
        setenv("COMSPEC", (root + "/comspec.sh").c_str(), 1);
        setenv("TMP", "tmp", 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("COMSPEC");
        unsetenv("TMP");
        ScratchDir::TearDown();
    }
    // Runs the line with its output in a file; returns that output.
    std::string output_of(const std::string& line, int expected_status = 0) {
        EXPECT_EQ(xsystem((line + ">out.txt").c_str()), expected_status) << line;
        std::string out = read_file("out.txt");
        remove("out.txt");
        return out;
    }
    size_t count_entries(const std::string& dir) {
        size_t n = 0;
        std::string path = dir[0] == '/' ? dir : root + "/" + dir;
        for (auto& e : std::filesystem::directory_iterator(path)) {
            (void)e;
            ++n;
        }
        return n;
    }

    std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
};

TEST_F(XsystemTest, ProgramsAreFoundAlongPath) {
    EXPECT_EQ(output_of("show a b"), "show.com [a b]\n");
    EXPECT_EQ(output_of("pick"), "com\n");
    EXPECT_EQ(output_of("pick.exe"), "exe\n");
    EXPECT_EQ(output_of("which"), "first\n");
    EXPECT_EQ(output_of("bin\\which"), "second\n");
    EXPECT_EQ(output_of("bin/show.com x"), "show.com [x]\n");
    write_script("which.exe", "echo here");
    EXPECT_EQ(output_of("which"), "here\n");
}

TEST_F(XsystemTest, ShiftJisPairsInPathsAreOneCharacter) {
    // The directory name ends in 0x95 0x5C: that is one character, not a
    // backslash, so a separator is still added before the program name.
    write_script("d\x95\x5c/sj.com", "echo found");
    setenv("PATH", "d\x95\x5c", 1);
    EXPECT_EQ(output_of("sj"), "found\n");
    EXPECT_EQ(output_of("d\x95\x5c\\sj"), "found\n");
}

TEST_F(XsystemTest, StatusEncoding) {
    EXPECT_EQ(xsystem("status 3"), 3 * 256);
    EXPECT_EQ(xsystem("status 4\n"), 4 * 256);
    EXPECT_EQ(xsystem("missing"), 65280);
    EXPECT_EQ(xsystem("bin\\missing"), 65280);
    EXPECT_EQ(xsystem("bin/upper.txt"), 65280);
    EXPECT_EQ(xsystem("dir>out.txt"), 7 * 256);
    unsetenv("COMSPEC");
    EXPECT_EQ(xsystem("echo hi"), 127);
    EXPECT_EQ(xsystem("batch"), 127);
    EXPECT_EQ(xsystem("show>out.txt"), 0);
}

TEST_F(XsystemTest, InterpreterRunsInternalCommandsAndBatchFiles) {
    EXPECT_EQ(output_of("dir /w", 7 * 256), "comspec.sh [/c] [dir] [/w]\n");
    EXPECT_EQ(output_of("DIR", 7 * 256), "comspec.sh [/c] [DIR] []\n");
    EXPECT_EQ(output_of("batch x", 7 * 256), "comspec.sh [/c] [batch] [x]\n");
    EXPECT_EQ(output_of("bin\\batch.bat", 7 * 256), "comspec.sh [/c] [bin\\batch.bat] []\n");
    EXPECT_EQ(output_of("echo \"a|b\"", 7 * 256), "comspec.sh [/c] [echo] [\"a|b\"]\n");
}

TEST(InternalCommand, NamesAndWhatMayFollowThem) {
    for (const char* w : {"dir", "DIR", "Echo", "echo.", "cd\\", "cd/", "type.exe", "shift"})
        EXPECT_TRUE(is_internal_command(w)) << w;
    for (const char* w : {"echoes", "dirx", "cd-", "", "xcopy"})
        EXPECT_FALSE(is_internal_command(w)) << w;
}

TEST_F(XsystemTest, Redirections) {
    write_file("in.txt", "hello\n");
    EXPECT_EQ(output_of("upper < in.txt"), "HELLO\n");
    EXPECT_EQ(xsystem("upper < in.txt > out.txt >> other.txt"), 0);
    EXPECT_EQ(read_file("out.txt"), "HELLO\n");
    EXPECT_FALSE(exists("other.txt"));
    EXPECT_EQ(xsystem("upper <in.txt >>out.txt"), 0);
    EXPECT_EQ(read_file("out.txt"), "HELLO\nHELLO\n");
    remove("out.txt");
    EXPECT_EQ(output_of("both 2>&1"), "out\nerr\n");
    // Redirections leave the argument string; the blanks around them stay.
    EXPECT_EQ(output_of("show a <in.txt b"), "show.com [a  b]\n");
    EXPECT_EQ(xsystem("show a>out.txt\n"), 0);
    EXPECT_EQ(read_file("out.txt"), "show.com [a]\n");
    EXPECT_EQ(xsystem("show a\nb>out.txt"), 0);
    EXPECT_EQ(read_file("out.txt"), "show.com [a\nb]\n");
    EXPECT_EQ(output_of("show \"x > y\""), "show.com [\"x > y\"]\n");
    // A file that cannot be opened is left out.
    EXPECT_EQ(output_of("upper < missing.txt < in.txt"), "");
}

TEST_F(XsystemTest, Pipelines) {
    // The blank before "|" stays in the stage's argument string.
    EXPECT_EQ(output_of("show hi | upper"), "SHOW.COM [HI ]\n");
    EXPECT_EQ(output_of("show a|upper|show b"), "show.com [b]\n");
    EXPECT_EQ(xsystem("show x | status 5"), 5 * 256);
    EXPECT_EQ(xsystem("status 5 | show"), 0);
    // A stage's own ">" wins over the pipe: the next stage reads nothing.
    EXPECT_EQ(xsystem("show x > first.txt | upper > second.txt"), 0);
    EXPECT_EQ(read_file("first.txt"), "show.com [x  ]\n");
    EXPECT_EQ(read_file("second.txt"), "");
    EXPECT_EQ(count_entries("tmp"), 1u);
}

TEST_F(XsystemTest, HandlesAreRestored) {
    struct stat before, after;
    fstat(1, &before);
    size_t open_before = count_entries("/proc/self/fd");
    xsystem("show x | upper > out.txt 2>&1");
    xsystem("upper < missing.txt 3>&1");
    fstat(1, &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
    EXPECT_EQ(count_entries("/proc/self/fd"), open_before); // no saved copy left open
}

TEST_F(XsystemTest, TemporaryFilesGoToTmpOrTheCurrentDirectory) {
    EXPECT_EQ(output_of("show a|upper"), "SHOW.COM [A]\n");
    EXPECT_EQ(count_entries("tmp"), 1u);
    unsetenv("TMP");
    size_t here = count_entries(".");
    EXPECT_EQ(output_of("show a|upper"), "SHOW.COM [A]\n");
    EXPECT_EQ(count_entries("."), here);
}

} // namespace

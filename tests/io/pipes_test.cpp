// Command streams on this host: /bin/sh -c, statuses as exit code x 256, and
// private temporary files that never show up in TMPDIR.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "io/io.h"

namespace {

class HostPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = getenv("TMPDIR");
        saved_tmpdir = base ? base : "";
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pipes-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        if (saved_tmpdir.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    bool tmpdir_empty() const {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir))
            n += e.path().filename() != "out.txt";
        return n == 0;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir;
    std::string saved_tmpdir;
};

TEST_F(HostPipeTest, CommandLineStatus) {
    EXPECT_EQ(run_command_line("exit 0"), 0);
    EXPECT_EQ(run_command_line("exit 3"), 3 * 256);
    EXPECT_EQ(run_command_line("exit 255"), 255 * 256);
    EXPECT_EQ(run_command_line("nosuchcommand-xyz 2>/dev/null"), 127 * 256);
    // Killed by a signal: not a success.
    EXPECT_EQ(run_command_line("kill -9 $$"), (256 + 9) * 256);
}

TEST_F(HostPipeTest, OutputCommandRunsAtCloseWithAllItsInput) {
    FILE* f = output_pipe_open(("tr a-z A-Z > '" + dir + "/out.txt'").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("one\n", f);
    fflush(f);
    fputs("two\n", f);
    EXPECT_TRUE(tmpdir_empty());
    EXPECT_EQ(read_file("out.txt"), "");
    EXPECT_EQ(output_pipe_close(f), 0);
    EXPECT_EQ(read_file("out.txt"), "ONE\nTWO\n");
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(HostPipeTest, OutputCommandStatus) {
    FILE* f = output_pipe_open("cat >/dev/null; exit 1", "w");
    ASSERT_NE(f, nullptr);
    fputs("x\n", f);
    EXPECT_EQ(output_pipe_close(f), 256);
    FILE* plain = tmpfile();
    EXPECT_EQ(output_pipe_close(plain), -1);
    fclose(plain);
}

TEST_F(HostPipeTest, CommandsDoNotInheritOtherPipeFiles) {
    FILE* first = output_pipe_open("cat >/dev/null", "w");
    ASSERT_NE(first, nullptr);
    // The shell lists its own descriptors (the trailing command keeps it from exec'ing ls).
    std::string probe = "ls /proc/$$/fd > '" + dir + "/out.txt'; true";
    EXPECT_EQ(run_command_line(probe.c_str()), 0);
    std::string fds = read_file("out.txt");
    EXPECT_EQ(fds.find(std::to_string(fileno(first)) + "\n"), std::string::npos) << fds;
    EXPECT_EQ(output_pipe_close(first), 0);
}

TEST_F(HostPipeTest, InputCommandRunsToCompletionBeforeItIsRead) {
    Redirect rp{};
    std::string command = "echo one; echo two; echo ran >> '" + dir + "/out.txt'";
    IOBUF* reader = input_pipe_open(command.c_str(), &rp);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(rp.reader, reader);
    EXPECT_EQ(read_file("out.txt"), "ran\n");
    EXPECT_TRUE(tmpdir_empty());
    char* text;
    long n = get_a_record(&text, reader, '\n', nullptr);
    EXPECT_EQ(std::string(text, (size_t)n), "one");
    n = get_a_record(&text, reader, '\n', nullptr);
    EXPECT_EQ(std::string(text, (size_t)n), "two");
    EXPECT_EQ(get_a_record(&text, reader, '\n', nullptr), -1);
    EXPECT_EQ(input_pipe_close(&rp), 0);
    EXPECT_EQ(rp.reader, nullptr);
    EXPECT_EQ(read_file("out.txt"), "ran\n");
    EXPECT_EQ(input_pipe_close(&rp), -1);
}

TEST_F(HostPipeTest, NoTemporaryDirectoryIsAnOpenFailure) {
    setenv("TMPDIR", (dir + "/missing").c_str(), 1);
    EXPECT_EQ(output_pipe_open("cat", "w"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    Redirect rp{};
    EXPECT_EQ(input_pipe_open("echo x", &rp), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace

// Command streams on this host: /bin/sh -c joined by real pipes, statuses as
// exit code x 256, no temporary files, and no child left once a stream is
// closed.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "io/io.h"
#include "test_support.h"

namespace {

void limit_descriptors(rlim_t n) {
    struct rlimit limit = {n, n};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) exit(9);
}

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
            n += e.path().filename() != "out.txt" && e.path().filename() != "first.txt";
        return n == 0;
    }
    std::string read_file(const std::string& name) const { return file_contents(dir + "/" + name); }
    // True when this process has no child, running or finished but not waited for.
    static bool no_child_left() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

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
    EXPECT_TRUE(no_child_left());
}

// The command gets the first line before the stream is closed: it reads it
// through the pipe as soon as it is flushed.
TEST_F(HostPipeTest, OutputCommandReadsWhatIsFlushed) {
    std::string command =
        "read line; echo \"$line\" > '" + dir + "/first.txt'; tr a-z A-Z > '" + dir + "/out.txt'";
    FILE* to = output_pipe_open(command.c_str(), "w");
    ASSERT_NE(to, nullptr);
    fputs("one\n", to);
    fflush(to);
    for (int tries = 0; tries < 500 && read_file("first.txt") != "one\n"; ++tries)
        usleep(10000);
    EXPECT_EQ(read_file("first.txt"), "one\n");
    fputs("two\n", to);
    EXPECT_EQ(output_pipe_close(to), 0);
    EXPECT_EQ(read_file("out.txt"), "TWO\n");
    EXPECT_TRUE(no_child_left());
}

TEST_F(HostPipeTest, OutputCommandStatus) {
    FILE* f = output_pipe_open("cat >/dev/null; exit 1", "w");
    ASSERT_NE(f, nullptr);
    fputs("x\n", f);
    EXPECT_EQ(output_pipe_close(f), 256);
    f = output_pipe_open("kill -9 $$", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(output_pipe_close(f), (256 + 9) * 256);
    FILE* plain = tmpfile();
    EXPECT_EQ(output_pipe_close(plain), -1);
    fclose(plain);
    EXPECT_TRUE(no_child_left());
}

// A command that stops reading ends the writes quietly: no SIGPIPE, no error
// on the stream, and its own status at close.
TEST_F(HostPipeTest, CommandThatStopsReadingEndsWritesQuietly) {
    FILE* f = output_pipe_open("head -1 >/dev/null", "w");
    ASSERT_NE(f, nullptr);
    std::string block(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) {
        fputs(block.c_str(), f);
        fflush(f);
    }
    EXPECT_FALSE(ferror(f));
    EXPECT_EQ(output_pipe_close(f), 0);
    EXPECT_TRUE(no_child_left());
}

// A command sees the same descriptors whether or not other commands are open.
TEST_F(HostPipeTest, CommandsDoNotInheritOtherPipes) {
    // The shell lists its own descriptors (the trailing command keeps it from exec'ing ls).
    std::string probe = "ls /proc/$$/fd > '" + dir + "/out.txt'; true";
    EXPECT_EQ(run_command_line(probe.c_str()), 0);
    std::string alone = read_file("out.txt");
    Redirect rp{};
    FILE* first = output_pipe_open("cat >/dev/null", "w");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(input_pipe_open("cat /dev/null", &rp), nullptr);
    EXPECT_EQ(run_command_line(probe.c_str()), 0);
    EXPECT_EQ(read_file("out.txt"), alone);
    EXPECT_EQ(output_pipe_close(first), 0);
    EXPECT_EQ(input_pipe_close(&rp), 0);
}

// An endless command is read line by line; closing the stream ends it
// (broken pipe) and waits for it.
TEST_F(HostPipeTest, InputCommandIsReadAsItWrites) {
    Redirect rp{};
    IOBUF* reader = input_pipe_open("yes", &rp);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(rp.reader, reader);
    char* text;
    long n = get_a_record(&text, reader, '\n', nullptr);
    EXPECT_EQ(std::string(text, (size_t)n), "y");
    EXPECT_EQ(input_pipe_close(&rp), 0);
    EXPECT_EQ(rp.reader, nullptr);
    EXPECT_TRUE(no_child_left());
    EXPECT_EQ(input_pipe_close(&rp), -1);
    EXPECT_TRUE(tmpdir_empty());
}

// The close of an input command waits for the whole command, even for what
// it does after its output ends.
TEST_F(HostPipeTest, InputCommandCloseWaitsForTheCommand) {
    Redirect rp{};
    std::string command = "echo one; exec >&-; sleep 0.2; echo ran > '" + dir + "/out.txt'";
    IOBUF* reader = input_pipe_open(command.c_str(), &rp);
    ASSERT_NE(reader, nullptr);
    char* text;
    long n = get_a_record(&text, reader, '\n', nullptr);
    EXPECT_EQ(std::string(text, (size_t)n), "one");
    EXPECT_EQ(get_a_record(&text, reader, '\n', nullptr), -1);
    EXPECT_EQ(input_pipe_close(&rp), 0);
    EXPECT_EQ(read_file("out.txt"), "ran\n");
}

// The descriptors are given back before the process ends, since the
// sanitizers' checks at exit need some.
TEST_F(HostPipeTest, NoDescriptorForThePipeIsAnOpenFailure) {
    EXPECT_EXIT(
        {
            limit_descriptors(12);
            while (dup(0) >= 0) {
            }
            Redirect rp{};
            bool refused = output_pipe_open("cat", "w") == nullptr && errno == EMFILE &&
                           input_pipe_open("echo x", &rp) == nullptr && errno == EMFILE;
            for (int fd = 3; fd < 12; ++fd)
                close(fd);
            exit(refused && no_child_left() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// What was flushed reaches a command that is still running at exit, and the
// exit hook waits for it.
TEST_F(HostPipeTest, ExitWaitsForOpenCommands) {
    std::string command = "sleep 0.2; cat > '" + dir + "/out.txt'";
    EXPECT_EXIT(
        {
            FILE* f = output_pipe_open(command.c_str(), "w");
            if (!f) exit(1);
            fputs("kept\n", f);
            fflush(f);
            exit_process(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("out.txt"), "kept\n");
}

} // namespace

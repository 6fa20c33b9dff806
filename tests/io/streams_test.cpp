// The stream table: redirections by name and kind, close, flushing and the
// final close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/io.h"
#include "test_support.h"
#include "values/values.h"

namespace {

// Runs the redirection functions on real files and checks the records they return, the statuses
// and messages they give, and the bytes that end up on disk. The table of open streams and the
// runtime settings belong to the process, so what one test leaves in them is still there for the
// next one in the same run. Cases that end the process or lower the descriptor limit run inside
// EXPECT_EXIT, in a child, and leave the test process as it was. Here the number is read out of
// the node before release_node, since the node may be gone after it.
double close_status(const char* name) {
    Node* r = do_close(CallArgs{str(name)});
    double status = r->num;
    release_node(r);
    return status;
}

// Each test works in a fresh directory, removed afterwards.
class StreamsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // empty_value has to exist first, because the ERRNO variable made next takes it as its
        // left child.
        ensure_empty_value();
        if (!runtime().vars.ERRNO) runtime().vars.ERRNO = tree(NT_VAR, empty_value, nullptr);
    }
    void SetUp() override {
        // Lint mode lives in the shared runtime and LintWarnsAboutNumericNames leaves it on, so it
        // is put back before each test.
        runtime().modes.lint = false;
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // not a literal.
        char pattern[] = "/tmp/streams_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const char* name) const { return dir_ + "/" + name; }
    // Names starting with a slash, such as /dev/stdout, are used as they are; others are put under
    // the test's directory. The error code is dropped, so a test that needs it calls redirect()
    // itself.
    Redirect* open(uint16_t type, const char* name) {
        int errcode = 0;
        std::string full = name[0] == '/' ? name : path(name);
        return redirect(type, str(full.c_str()), &errcode);
    }
    // Builds the same full path as open() does for a relative name, since a stream is found by the
    // name it was opened under.
    double close_named(const char* name) { return close_status(path(name).c_str()); }

    std::string dir_;
};

TEST_F(StreamsTest, ClosingWhatWasNeverOpenedGivesZero) {
    EXPECT_EQ(close_status("never-opened"), 0);
    EXPECT_EQ(close_status(""), 0);
    EXPECT_EQ(close_redirection(nullptr), 0);
    EXPECT_EQ(flush_all_output(), 0);
}

TEST_F(StreamsTest, BadRedirectionsAreFatal) {
    int errcode = 0;
    EXPECT_EXIT(redirect(NT_REDIR_OUT, str(""), &errcode), testing::ExitedWithCode(2),
                "^mbawk: fatal: expression for `>' redirection has null string value\n$");
    EXPECT_EXIT(redirect(NT_REDIR_PIPE_OUT, empty_value, &errcode), testing::ExitedWithCode(2),
                "expression for `\\|' redirection has null string value");
    // NT_PRINT is a node type but not a redirection. The message holds its number, so renumbering
    // the node types changes the expected text.
    EXPECT_EXIT(redirect(NT_PRINT, str("f"), &errcode), testing::ExitedWithCode(2),
                "^mbawk: fatal: invalid tree type 46 in redirect\\(\\)\n$");
}

TEST_F(StreamsTest, LintWarnsAboutNumericNames) {
    runtime().modes.lint = true;
    int errcode = 0;
    // The node has number flags only, with no string flag, which is what the first warning is
    // about.
    Node* one = new_number(1, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    EXPECT_EXIT(
        {
            if (chdir(dir_.c_str()) != 0) exit(9);
            redirect(NT_REDIR_APPEND, one, &errcode);
            exit(0);
        },
        testing::ExitedWithCode(0),
        "^mbawk: warning: expression in `>>' redirection only has numeric value\n"
        "mbawk: warning: filename `1' for `>>' redirection may be result of logical expression\n$");
}

TEST_F(StreamsTest, OneStreamPerFileAndKind) {
    Redirect* out = open(NT_REDIR_OUT, "f");
    ASSERT_TRUE(out && out->out_stream);
    EXPECT_EQ(out->rflags, RF_FILE | RF_WRITE);
    fputs("one\n", out->out_stream);
    // `>' and `>>' on an open name share one record: the second `>' does not truncate, so "one" is
    // still there when "two" is added.
    EXPECT_EQ(open(NT_REDIR_OUT, "f"), out);
    EXPECT_EQ(open(NT_REDIR_APPEND, "f"), out);
    fputs("two\n", out->out_stream);
    // The writer is still open when the file is compared below, so both lines must have left its
    // buffer by then.
    EXPECT_EQ(flush_all_output(), 0);
    Redirect* in = open(NT_REDIR_IN, "f");
    ASSERT_TRUE(in && in->reader);
    EXPECT_NE(in, out);
    EXPECT_EQ(close_named("f"), 0); // the newest record of that name: the reader
    EXPECT_EQ(file_contents(path("f")), "one\ntwo\n");
    // Only the reader was closed, so the writer is still found under the name.
    EXPECT_EQ(open(NT_REDIR_APPEND, "f"), out);
    EXPECT_EQ(close_named("f"), 0);
    // Nothing is open under the name any more, and that also gives 0: a zero status does not prove
    // that a stream was closed.
    EXPECT_EQ(close_named("f"), 0);
}

TEST_F(StreamsTest, GreaterThanAfterCloseStartsAgain) {
    fputs("first\n", open(NT_REDIR_OUT, "f")->out_stream);
    EXPECT_EQ(close_named("f"), 0);
    // After a close, `>' opens the file anew and truncates it, so "first" is lost, while `>>' on g
    // keeps "appended".
    fputs("second\n", open(NT_REDIR_OUT, "f")->out_stream);
    fputs("appended\n", open(NT_REDIR_APPEND, "g")->out_stream);
    EXPECT_EQ(close_named("g"), 0);
    fputs("more\n", open(NT_REDIR_APPEND, "g")->out_stream);
    EXPECT_EQ(close_all_streams(), 0);
    EXPECT_EQ(file_contents(path("f")), "second\n");
    EXPECT_EQ(file_contents(path("g")), "appended\nmore\n");
}

TEST_F(StreamsTest, MissingInputGivesNullWithTheError) {
    int errcode = 0;
    std::string missing = path("missing");
    EXPECT_EQ(redirect(NT_REDIR_IN, str(missing.c_str()), &errcode), nullptr);
    EXPECT_EQ(errcode, ENOENT);
    // A file that can't be opened for output ends the program, while a missing input file is left
    // to the caller to handle.
    EXPECT_EXIT(open(NT_REDIR_OUT, "no/dir/f"), testing::ExitedWithCode(2),
                "fatal: can't redirect to `.*/no/dir/f' \\(No such file or directory\\)\n$");
}

TEST_F(StreamsTest, StandardStreamsAreTheProcessOwn) {
    Redirect* out = open(NT_REDIR_OUT, "/dev/stdout");
    Redirect* err = open(NT_REDIR_APPEND, "/dev/fd/2");
    ASSERT_TRUE(out && err);
    EXPECT_EQ(out->out_stream, stdout);
    EXPECT_EQ(err->out_stream, stderr);
    EXPECT_EQ(close_status("/dev/stdout"), 0);
    // The close reported 0 but left the record in the table. The same pointer comes back, even
    // after close_all_streams() below.
    EXPECT_EQ(open(NT_REDIR_OUT, "/dev/stdout"), out); // still there, still open
    EXPECT_EQ(close_all_streams(), 0);
    EXPECT_EQ(open(NT_REDIR_OUT, "/dev/stdout"), out);
}

TEST_F(StreamsTest, InheritedHandleSurvivesClose) {
    int fd = ::open(path("inherited").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptors 0 to 2 are the standard streams, tested above; this case needs another one.
    ASSERT_GT(fd, 2);
    std::string name = "/dev/fd/" + std::to_string(fd);
    fputs("a\n", open(NT_REDIR_OUT, name.c_str())->out_stream);
    EXPECT_EQ(close_status(name.c_str()), 0);
    // The second open works only if the close left the descriptor itself open, and "a" stays
    // because opening by descriptor does not truncate.
    fputs("b\n", open(NT_REDIR_OUT, name.c_str())->out_stream);
    EXPECT_EQ(close_status(name.c_str()), 0);
    // A direct write shows that the descriptor outlived both closes. It lands after "b" because
    // the file offset has moved on with the earlier output.
    EXPECT_EQ(write(fd, "c\n", 2), 2);
    close(fd);
    EXPECT_EQ(file_contents(path("inherited")), "a\nb\nc\n");
}

TEST_F(StreamsTest, FailedFlushAndCloseAreReported) {
    // (Capturing flushes every stream: it starts before anything is written.)
    Redirect* full = open(NT_REDIR_OUT, "/dev/full");
    testing::internal::CaptureStderr();
    fputs("x\n", full->out_stream);
    // /dev/full refuses data when it is really written, so the buffered fputs shows nothing and
    // the flush is the first to fail. The stream stays open for the second half of the test.
    EXPECT_EQ(flush_all_output(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mbawk: warning: file flush of \"/dev/full\" failed (No space left on device).\n");
    testing::internal::CaptureStderr();
    fputs("x\n", full->out_stream);
    EXPECT_EQ(close_all_streams(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mbawk: warning: failure status (-1) on file close of \"/dev/full\" (No space left "
              "on device).\n");
    EXPECT_STREQ(runtime().vars.ERRNO->left->stptr, "No space left on device");
}

// With fewer descriptors than files, the oldest output file is closed and
// later reopened for appending: every line arrives.
TEST_F(StreamsTest, RunningOutOfDescriptorsLosesNothing) {
    // With a limit of 12 the descriptors run from 0 to 11 and three are the standard streams, so
    // at most nine of the 30 files can be open at once. The exit codes 3, 4 and 5 tell which step
    // failed.
    EXPECT_EXIT(
        {
            limit_resource(RLIMIT_NOFILE, 12);
            const int files = 30;
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < files; ++i) {
                    std::string name = "f" + std::to_string(i);
                    // In rounds 1 and 2 many of these opens find a file that was closed to free a
                    // descriptor. Truncating it, as `>' does after an explicit close, would leave
                    // only the last rounds.
                    Redirect* rp = open(NT_REDIR_OUT, name.c_str());
                    if (!rp || !rp->out_stream) exit(3);
                    fprintf(rp->out_stream, "round %d\n", round);
                }
            if (close_all_streams() != 0) exit(4);
            for (int i = 0; i < files; ++i)
                if (file_contents(path(("f" + std::to_string(i)).c_str())) !=
                    "round 0\nround 1\nround 2\n")
                    exit(5);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(StreamsTest, NoOutputFileToCloseIsFatal) {
    // The descriptors are given back before the process ends, since the
    // sanitizers' checks at exit need some.
    Node* target = str(path("f").c_str());
    EXPECT_EXIT(
        {
            limit_resource(RLIMIT_NOFILE, 12);
            while (dup(0) >= 0) {
            }
            at_process_exit([] {
                // 3 to 11 is the whole range above the standard streams under the limit of 12.
                for (int fd = 3; fd < 12; ++fd)
                    close(fd);
            });
            int errcode = 0;
            redirect(NT_REDIR_OUT, target, &errcode);
            exit(0);
        },
        testing::ExitedWithCode(2), "^mbawk: fatal: too many pipes or input files open\n$");
}

// A statement holding a record while its items close it keeps a valid
// record and gets the reopened stream by name.
TEST_F(StreamsTest, RecordClosedWhileHeldIsReacquired) {
    Redirect* rp = open(NT_REDIR_OUT, "f");
    // The hold keeps rp readable after the close below; without it the checks on rp could touch a
    // freed record.
    hold_redirection(rp);
    fputs("gone\n", rp->out_stream);
    EXPECT_EQ(close_named("f"), 0);
    EXPECT_TRUE(rp->closed);
    EXPECT_EQ(rp->out_stream, nullptr);
    // The file is opened again as `>', so "gone" is truncated away. From here on the returned
    // record is the one to use and to release, not rp.
    Redirect* again = reacquire_redirection(rp);
    ASSERT_TRUE(again && again->out_stream);
    EXPECT_FALSE(again->closed);
    fputs("kept\n", again->out_stream);
    release_redirection(again);
    EXPECT_EQ(close_named("f"), 0);
    EXPECT_EQ(file_contents(path("f")), "kept\n");
}

} // namespace

// The option scanner: require-order, long options, abbreviations, '+'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/startup.h"

namespace {

// Feeds parse_options hand-made command lines and compares the option codes, arguments, stopping
// index and stderr text that come back. The scan helper turns words into an argv, calls the
// scanner until it returns -1 and gathers the outcome in a Scan. The scanner keeps its place in
// runtime().options, so scan resets that state before it starts.
const LongOption table[] = {
    {"compat", false, &Modes::lint, 0}, {"copyleft", false, nullptr, 'C'},
    {"copyright", false, nullptr, 'C'}, {"version", false, nullptr, 'V'},
    {"file", true, nullptr, 'f'},       {nullptr, false, nullptr, 0},
};

struct Scan {
    std::vector<int> results;
    std::vector<std::string> arguments;
    int stopped_at;
    std::string messages;
};

Scan scan(std::vector<std::string> words) {
    std::vector<char*> argv;
    // The pointers lead into words, which scan holds by value, so the strings stay in place and
    // writable until it returns.
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The index outlives a scan, so without this the next command line would start where the last
    // one stopped.
    runtime().options.index = 0;
    // Cleared so that a flag found set afterwards comes from this command line's own +compat.
    runtime().modes.lint = false;
    Scan s;
    testing::internal::CaptureStderr();
    int c;
    while ((c = parse_options(static_cast<int>(words.size()), argv.data(), "+F:f:v:W:", table)) !=
           -1) {
        s.results.push_back(c);
        // An option without an argument adds an empty string, so arguments[i] keeps belonging to
        // results[i].
        s.arguments.push_back(runtime().options.arg ? runtime().options.arg : "");
    }
    s.messages = testing::internal::GetCapturedStderr();
    s.stopped_at = runtime().options.index;
    return s;
}

TEST(Options, RequireOrder) {
    Scan s = scan({"mbawk", "-f", "prog.awk", "file1"});
    EXPECT_EQ(s.results, std::vector<int>{'f'});
    EXPECT_EQ(s.arguments[0], "prog.awk");
    EXPECT_EQ(s.stopped_at, 3);
    s = scan({"mbawk", "file1", "-f", "prog.awk"});
    EXPECT_TRUE(s.results.empty());
    EXPECT_EQ(s.stopped_at, 1);
    // The -- is passed over and ends the options, so the index rests on word 2, -x, which is not
    // scanned.
    s = scan({"mbawk", "--", "-x"});
    EXPECT_TRUE(s.results.empty());
    EXPECT_EQ(s.stopped_at, 2);
}

TEST(Options, ShortOptionGroupsAndArguments) {
    Scan s = scan({"mbawk", "-fprog", "-F:", "x"});
    EXPECT_EQ(s.results, (std::vector<int>{'f', 'F'}));
    EXPECT_EQ(s.arguments, (std::vector<std::string>{"prog", ":"}));
    s = scan({"mbawk", "-v"});
    EXPECT_EQ(s.results, std::vector<int>{'?'});
    EXPECT_EQ(s.messages, "mbawk: option `-v' requires an argument\n");
    s = scan({"mbawk", "-q"});
    EXPECT_EQ(s.messages, "mbawk: unrecognized option `-q'\n");
    s = scan({"mbawk", "-\x01"});
    EXPECT_EQ(s.messages, "mbawk: unrecognized option, character code 01\n");
}

TEST(Options, LongOptions) {
    // The compat row names a Modes member, so it yields 0 and sets that flag, while the
    // abbreviated version yields its 'V'.
    Scan s = scan({"mbawk", "--vers", "+compat", "--file=a", "--file", "b"});
    EXPECT_EQ(s.results, (std::vector<int>{'V', 0, 'f', 'f'}));
    EXPECT_TRUE(runtime().modes.lint);
    EXPECT_EQ(s.arguments[2], "a");
    EXPECT_EQ(s.arguments[3], "b");

    s = scan({"mbawk", "--co"});
    EXPECT_EQ(s.results, std::vector<int>{'?'});
    EXPECT_EQ(s.messages, "mbawk: option `--co' is ambiguous\n");
    s = scan({"mbawk", "--cop"});
    EXPECT_EQ(s.messages, "mbawk: option `--cop' is ambiguous\n");
    s = scan({"mbawk", "--compat=1"});
    EXPECT_EQ(s.messages, "mbawk: option `--compat' doesn't allow an argument\n");
    s = scan({"mbawk", "+compat=1"});
    EXPECT_EQ(s.messages, "mbawk: option `+compat' doesn't allow an argument\n");
    s = scan({"mbawk", "--nope"});
    EXPECT_EQ(s.messages, "mbawk: unrecognized option `--nope'\n");
    s = scan({"mbawk", "+nope"});
    EXPECT_EQ(s.messages, "mbawk: unrecognized option `+nope'\n");
    s = scan({"mbawk", "--file"});
    EXPECT_EQ(s.messages, "mbawk: option `--file' requires an argument\n");
}

TEST(Options, ProgramNameFromArgv0) {
    std::string dos = "C:\\BIN\\X.EXE";
    // The directory and the .EXE go and the rest is lowered.
    EXPECT_STREQ(program_name_from(dos.data()), "x");
    std::string unix_path = "/usr/local/bin/MbAwk";
    EXPECT_STREQ(program_name_from(unix_path.data()), "mbawk");
}

} // namespace

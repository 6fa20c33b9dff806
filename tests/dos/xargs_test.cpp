// The argument builder over real directories: quoting, response files,
// wildcard expansion and the pattern rules.
#include <string>
#include <vector>

#include "dos/dos.h"
#include "scratch_dir.h"

namespace {

// Runs expand_command_line on command tails and compares the argument vector it builds with a list
// of strings, then checks wildcard_match on its own. The outcome depends on the global
// xargs_options, so this value is the common starting point: the fixture restores it around each
// test, and the tests without a fixture assign it themselves. Files that a pattern should find are
// created in the scratch directory before the call.
const XargsOptions defaults = {0x15, 0x72, 0x0070};

class XargsTest : public ScratchDir {
  protected:
    void SetUp() override {
        ScratchDir::SetUp();
        xargs_options = defaults;
    }
    void TearDown() override {
        xargs_options = defaults;
        ScratchDir::TearDown();
    }
    // The arguments after argv[0] for a command tail.
    static std::vector<std::string> args_of(const char* tail) {
        // The program path is fixed because only the tail matters here. The erase relies on
        // argv[0] being present even for an empty tail.
        std::vector<std::string> all = expand("C:\\BIN\\TOOL.EXE", tail);
        all.erase(all.begin());
        return all;
    }
    // The caller owns the result: every string and the array itself are released with free, after
    // the strings have been copied. The vector must also end in a null pointer at argv[argc], as
    // main's does.
    static std::vector<std::string> expand(const char* path, const char* tail) {
        int argc = 0;
        char** argv = nullptr;
        expand_command_line(path, tail, &argc, &argv);
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i)
            out.emplace_back(argv[i]);
        EXPECT_EQ(argv[argc], nullptr);
        for (int i = 0; i < argc; ++i)
            free(argv[i]);
        free(argv);
        return out;
    }
};

using Args = std::vector<std::string>;

TEST_F(XargsTest, ProgramPathIsLoweredSlashedAndStripped) {
    EXPECT_EQ(expand("C:\\BIN\\TOOL.EXE", ""), Args{"c:/bin/tool"});
    EXPECT_EQ(expand(nullptr, ""), Args{"xargs"});
    // Only a dot after the last separator is an extension; a final dot stays.
    EXPECT_EQ(expand("C:\\V1.2\\TOOL", ""), Args{"c:/v1.2/tool"});
    EXPECT_EQ(expand("C:\\TOOL.", ""), Args{"c:/tool."});
    // With no path flags set, lowering, slash conversion and extension removal are all off.
    xargs_options.path_flags = 0;
    EXPECT_EQ(expand("C:\\BIN\\TOOL.EXE", ""), Args{"C:\\BIN\\TOOL.EXE"});
}

TEST_F(XargsTest, QuotingAndBackslashes) {
    EXPECT_EQ(args_of("  a\tb\r\nc"), (Args{"a", "b", "c"}));
    // A doubled quote is not an escape: the first one closes the quoted part, the second opens
    // another, and the pieces join into one word.
    EXPECT_EQ(args_of("'don''t'"), Args{"dont"});
    EXPECT_EQ(args_of("\"a\\\"b\\\"c\""), Args{"a\"b\"c"});
    EXPECT_EQ(args_of("\"it's here\" 'say \"hi\"'"), (Args{"it's here", "say \"hi\""}));
    // A backslash is an escape only before a quote; elsewhere, even at the end of a word, it stays
    // as an ordinary character.
    EXPECT_EQ(args_of("a\\b c\\"), (Args{"a\\b", "c\\"}));
    // Empty quotes still produce an argument, an empty one.
    EXPECT_EQ(args_of("\"\" x"), (Args{"", "x"}));
}

// In the first word 0x95 takes the backslash with it, so the next quote opens a quoted part
// holding x. Read byte by byte, the backslash would have escaped that quote.
TEST_F(XargsTest, ShiftJisPairsAreNeverSpecial) {
    // 0x95 0x5C is one character: its second byte is not a backslash escape,
    // and 0x83 0x22 does not open quotes.
    EXPECT_EQ(args_of("\x95\\\"x\" \x83\"y"), (Args{"\x95\\x", "\x83\"y"}));
}

TEST_F(XargsTest, ResponseFiles) {
    write_file("args", "x y\n\"two words\"\n");
    write_file("inner", "deep");
    write_file("outer", "@inner last");
    EXPECT_EQ(args_of("@args z"), (Args{"x", "y", "two words", "z"}));
    // A response file may name another one, whose words take the place of the reference, ahead of
    // the rest of the line.
    EXPECT_EQ(args_of("@outer"), (Args{"deep", "last"}));
    // A file that cannot be found leaves the word as it was, and so do quotes around it.
    EXPECT_EQ(args_of("@missing"), Args{"@missing"});
    EXPECT_EQ(args_of("\"@args\""), Args{"@args"});
    xargs_options.expansion_flags &= ~XARGS_RESPONSE_FILES;
    EXPECT_EQ(args_of("@args"), Args{"@args"});
}

TEST_F(XargsTest, WildcardWordsExpandSortedAndLowered) {
    write_file("B.TXT", "");
    write_file("A.TXT", "");
    write_file("c.doc", "");
    write_file(".hidden.txt", "");
    // B.TXT was created first, so the order shows the sort. The match ignores case, and
    // .hidden.txt is left out although it ends in .txt.
    EXPECT_EQ(args_of("*.txt"), (Args{"a.txt", "b.txt"}));
    EXPECT_EQ(args_of("\"*.txt\""), Args{"*.txt"});
    EXPECT_EQ(args_of("*.xyz"), Args{"*.xyz"});
    // Sorting works within each word; the words keep their order on the line.
    EXPECT_EQ(args_of("[ab].txt c*"), (Args{"a.txt", "b.txt", "c.doc"}));
    xargs_options.expansion_flags &= ~(XARGS_LOWER_NAMES | XARGS_SORT);
    // Without the sort flag the order is whatever the directory yields, so the test sorts before
    // comparing.
    Args unsorted = args_of("*.txt");
    std::sort(unsorted.begin(), unsorted.end());
    EXPECT_EQ(unsorted, (Args{"A.TXT", "B.TXT"}));
    // Hidden names are listed only when the attributes ask for them.
    xargs_options.search_attributes |= DOS_ATTR_HIDDEN;
    EXPECT_EQ(args_of(".h*"), Args{".hidden.txt"});
}

TEST_F(XargsTest, DirectoryParts) {
    write_file("src/main.c", "");
    write_file("src/util.c", "");
    write_file("src/lib/x.c", "");
    write_file("src/doc/readme", "");
    write_file("sub/y.c", "");
    EXPECT_EQ(args_of("src/*.c"), (Args{"src/main.c", "src/util.c"}));
    // The directory part is copied as typed, backslash included.
    EXPECT_EQ(args_of("src\\m*"), Args{"src\\main.c"});
    // A trailing slash limits the match to directories, and the slash is not part of the result.
    EXPECT_EQ(args_of("src/*/"), (Args{"src/doc", "src/lib"}));
    // Wildcards in a directory part are expanded too, but a star stays within one level:
    // src/lib/x.c is not found here.
    EXPECT_EQ(args_of("s*/*.c"), (Args{"src/main.c", "src/util.c", "sub/y.c"}));
    EXPECT_EQ(args_of("src/*/*.c"), Args{"src/lib/x.c"});
    // A word that is all directory part (it ends in a colon) matches nothing
    // and stays as written.
    EXPECT_EQ(args_of("s*:"), Args{"s*:"});
    EXPECT_EQ(args_of("{a{: s*:/"), (Args{"{a{:", "s*:/"}));
}

TEST_F(XargsTest, CommandLineFromTheEnvironment) {
    setenv("CMDLINE", "prog a 'b c'", 1);
    // CMDLINE is ignored until its flag is set. Then it replaces both the path and the tail, until
    // NOCMDLINE is set as well.
    EXPECT_EQ(expand("C:\\TOOL.EXE", "ignored"), (Args{"c:/tool", "ignored"}));
    xargs_options.path_flags |= XARGS_PATH_CMDLINE;
    EXPECT_EQ(expand("C:\\TOOL.EXE", "ignored"), (Args{"prog", "a", "b c"}));
    setenv("NOCMDLINE", "1", 1);
    EXPECT_EQ(expand("C:\\TOOL.EXE", "ignored"), (Args{"c:/tool", "ignored"}));
    // The fixture does not clean these up, and later tests in the same process would see them.
    unsetenv("CMDLINE");
    unsetenv("NOCMDLINE");
}

struct MatchCase {
    const char* pattern;
    const char* name;
    bool dot_rule;
    bool matches;
};

TEST(WildcardMatch, PatternRules) {
    // Under the dot rule a wildcard or bracket set does not match a dot, so * fails on readme.txt,
    // while a name without a dot counts as having an empty extension, so *.* fits makefile. For
    // braces, the results are those of taking the longest fitting alternative and never going
    // back: {abc,ab}c uses up abc and has nothing left for the final c. An unclosed bracket or
    // brace matches nothing.
    const MatchCase cases[] = {
        {"*", "readme.txt", true, false},
        {"*", "readme.txt", false, true},
        {"*.*", "readme.txt", true, true},
        {"*.*", "makefile", true, true},
        {"*.txt", "README.TXT", true, true},
        {"read?e.*", "readme.txt", true, true},
        {"?", "", false, false},
        {"a?b", "a.b", true, false},
        {"a?b", "a.b", false, true},
        {"*x", "a.x", true, false},
        {"[a-c]*", "B1", false, true},
        {"[A-C]*", "b1", false, true},
        {"[^a-c]*", "b1", false, false},
        {"[]x]", "]", false, true},
        {"[a-]", "-", false, true},
        {"[abc", "a", false, false},
        {"[.]x", ".x", false, true},
        {"a[.]b", "a.b", true, false},
        {"a[^x]b", "a.b", true, false},
        {"{ab,abc}d", "abcd", false, true},
        {"{abc,ab}c", "abc", false, false},
        {"{ab,x}", "AB", false, true},
        {"{,a}", "a", false, true},
        {"{a,b", "a", false, false},
        {"{a.b,c}", "c", true, false},
        {"{a.b,c}", "c", false, true},
        {"x.", "x", true, true},
        {"x.", "x", false, false},
        {"\x82\xA0*", "\x82\xA0z", false, true},
        {"?z", "\x82\xA0z", false, true},
        {"[\x82\xA0-\x82\xA5]", "\x82\xA2", false, true},
        {"\x82\xA0", "\x82\xC0", false, false},
    };
    for (const MatchCase& c : cases) {
        // Starting from the defaults keeps the dot rule of one case from carrying over into the
        // next.
        xargs_options = defaults;
        if (c.dot_rule) xargs_options.expansion_flags |= XARGS_DOT_RULE;
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
    }
    // There is no fixture here to restore the options.
    xargs_options = defaults;
}

// Many stars against a long name that nearly matches: each star would
// otherwise retry every split of the name left to the stars after it.
TEST(WildcardMatch, ManyStarsFinish) {
    // The name holds no b, so a pattern ending in b can be refused only once every split is ruled
    // out. No time limit is set: a slow matcher shows up as a test that does not finish. The name
    // has no dot either, so both settings of the dot rule give the same answers.
    const std::string name(200, 'a');
    for (bool dot_rule : {false, true}) {
        xargs_options = defaults;
        if (dot_rule) xargs_options.expansion_flags |= XARGS_DOT_RULE;
        EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*b", name.c_str()));
        EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*a*a*", name.c_str()));
        EXPECT_FALSE(wildcard_match(std::string(40, '*').append("b").c_str(), name.c_str()));
        // Stars in a row act as one star, so this behaves like *.* even under the dot rule.
        EXPECT_TRUE(wildcard_match("**.**", "x.y"));
    }
    xargs_options = defaults;
}

} // namespace

// Two runs on two threads at once, each in its own context: neither sees the
// other's variables, arrays, streams, printf buffer or regex scratch, and each
// writes its own output.  The sanitizer and thread sanitizer builds report
// any state the two still share.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "interp/interp.h"
#include "io/io.h"
#include "program/program.h"
#include "records/records.h"
#include "startup/startup.h"

namespace {

// Runs the BEGIN rules of text in a context of its own and gives back what
// they wrote to the file named by out.
std::string run_alone(const std::string& text, const std::string& out) {
    {
        FreshRuntime fresh;
        runtime().where.prog_name = "mbawk";
        install_builtin_vars();
        init_fields();
        EXPECT_EQ(parse_program_text(text.c_str()), 0);
        EXPECT_EQ(runtime().program.parse_error_count, 0);
        if (runtime().program.begin_rules) run_statement(runtime().program.begin_rules);
        close_all_streams();
    }
    std::ifstream in(out, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(out.c_str());
    return written;
}

// A program that allocates, formats, searches and substitutes a lot; the
// seed makes the two programs' answers differ.
std::string busy_program(int seed, const std::string& out) {
    return "BEGIN { seed = " + std::to_string(seed) +
           "\n"
           "  for (i = 0; i < 4000; i++) {\n"
           "    s = sprintf(\"%05d-%x-%s\", i * seed, i, substr(\"abcdefghij\", i % 7 + 1, 3))\n"
           "    if (match(s, /[0-9]+-[a-f0-9]+/)) hits += RLENGTH\n"
           "    t = s; n += gsub(/[aeiou]|9+/, \"<&>\", t)\n"
           "    count[substr(t, 1, 3)]++\n"
           "    k = split(t, parts, /-/); total += k\n"
           "    printf \"%s %d %d\\n\", t, hits, n > \"" +
           out +
           "\"\n"
           "  }\n"
           "  for (key in count) keys++\n"
           "  print keys, total > \"" +
           out + "\"\n}\n";
}

TEST(Threads, TwoRunsAtOnceEachWriteTheirOwnOutput) {
    if (!empty_value) init_empty_value();
    // Names of this process's own: test binaries of other builds may run at once.
    const std::string stem = testing::TempDir() + "mbawk_thread_" + std::to_string(getpid());
    const std::string out1 = stem + "_1.txt", out2 = stem + "_2.txt";
    const std::string program1 = busy_program(7, out1), program2 = busy_program(13, out2);
    const std::string expected1 = run_alone(program1, out1);
    const std::string expected2 = run_alone(program2, out2);
    ASSERT_NE(expected1, expected2);
    ASSERT_GT(expected1.size(), 4000u);

    std::string got1, got2;
    std::thread first([&] { got1 = run_alone(program1, out1); });
    std::thread second([&] { got2 = run_alone(program2, out2); });
    first.join();
    second.join();
    EXPECT_EQ(got1, expected1);
    EXPECT_EQ(got2, expected2);
}

} // namespace

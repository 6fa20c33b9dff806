// Helpers the unit tests of several subsystems share: the values every test
// needs, hand-built tree nodes, the character set of one test, a regexp
// search with guard bytes, and small host chores.
#pragma once

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mbchar/mbchar.h"
#include "values/values.h"

// empty_value, which making any value needs.
inline void ensure_empty_value() {
    if (!empty_value) init_empty_value();
}

inline Node* tree(uint16_t type, Node* left, Node* right) {
    Node* n = newnode_from_pool();
    n->type = type;
    n->left = left;
    n->right = right;
    return n;
}

inline Node* str(const char* s) {
    return make_str_node(s, strlen(s), 0);
}

// Selects a character set for one scope; Shift-JIS, the default, after it.
struct CharsetScope {
    explicit CharsetScope(int index) { set_charset_index(index); }
    ~CharsetScope() { set_charset_index(0); }
};

// Searches a copy of text with the two writable bytes behind it that a
// reader's buffer has, and checks that the search leaves them as they were.
// A template, so that only the tests that use it need the regexp header
// (search_regexp is found through the CompiledRegexp argument).
template <typename Regexp>
long guarded_search(Regexp* rp, const std::string& text, size_t start = 0,
                    bool need_position = true) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('#');
    buf.push_back('%');
    long r = search_regexp(rp, buf.data(), start, text.size() - start, need_position);
    EXPECT_EQ(buf[text.size()], '#');
    EXPECT_EQ(buf[text.size() + 1], '%');
    return r;
}

inline std::string file_contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// For a test that runs in a child process: lowers a limit of the process
// (RLIMIT_NOFILE, RLIMIT_AS, ...); the child ends with status 9 if it cannot.
template <typename Resource> void limit_resource(Resource resource, rlim_t value) {
    struct rlimit limit = {value, value};
    if (setrlimit(resource, &limit) != 0) exit(9);
}

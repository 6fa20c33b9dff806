// Helpers the unit tests of several subsystems share: the values every test
// needs, hand-built tree nodes, built-in calls made by hand, the character
// set of one test, a regexp search with guard bytes, and small host chores.
#pragma once

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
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

// ---- built-in calls made by hand -------------------------------------------------
// Argument values in a BuiltinArgs, and printf's arguments as a source that
// hands them out in order.
// printf's arguments after the format, from a list of values.
class ValueSource final : public ArgumentSource {
  public:
    explicit ValueSource(std::vector<Node*> values) : values_(std::move(values)) {}
    Node* next() override { return at_ < values_.size() ? values_[at_++] : nullptr; }
    bool exhausted() const override { return at_ == values_.size(); }

  private:
    std::vector<Node*> values_;
    size_t at_ = 0;
};

// The arguments of one call; converts to the BuiltinArgs a built-in takes.
// For sprintf the first value is the format and the rest come from a source.
class CallArgs {
  public:
    CallArgs(std::initializer_list<Node*> values) : CallArgs(std::vector<Node*>(values)) {}
    explicit CallArgs(std::vector<Node*> values)
        : values_(std::move(values)), regexps_(values_.size() + 1, nullptr),
          rest_(values_.size() > 1 ? std::vector<Node*>(values_.begin() + 1, values_.end())
                                   : std::vector<Node*>()) {}
    operator const BuiltinArgs&() {
        args_ = {values_.data(), regexps_.data(), static_cast<int>(values_.size()),
                 nullptr,        nullptr,         &rest_};
        return args_;
    }

  private:
    std::vector<Node*> values_;
    std::vector<Node*> regexps_;
    ValueSource rest_;
    BuiltinArgs args_{};
};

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

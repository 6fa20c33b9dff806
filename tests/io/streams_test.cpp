// The stream table: redirections by name and kind, close, flushing and the
// final close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "io/io.h"
#include "values/values.h"

namespace {

Node* tree(uint16_t type, Node* left, Node* right) {
    Node* n = newnode_from_pool();
    n->type = type;
    n->left = left;
    n->right = right;
    return n;
}

Node* str(const char* s) { return make_str_node(s, strlen(s), 0); }

Node* close_args(const char* name) { return tree(NT_EXPR_LIST, str(name), nullptr); }

double close_status(const char* name) {
    Node* r = do_close(close_args(name));
    double status = r->num;
    release_node(r);
    return status;
}

class StreamsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!empty_value) init_empty_value();
    }
    void SetUp() override { lint_mode = false; }
};

TEST_F(StreamsTest, ClosingWhatWasNeverOpenedGivesZero) {
    EXPECT_EQ(close_status("never-opened"), 0);
    EXPECT_EQ(close_status(""), 0);
    EXPECT_EQ(close_redirection(nullptr), 0);
    EXPECT_EQ(flush_all_output(), 0);
}

TEST_F(StreamsTest, BadRedirectionsAreFatal) {
    int errcode = 0;
    EXPECT_EXIT(redirect(tree(NT_REDIR_OUT, str(""), nullptr), &errcode), testing::ExitedWithCode(2),
                "^mbawk: fatal: expression for `>' redirection has null string value\n$");
    EXPECT_EXIT(redirect(tree(NT_REDIR_PIPE_OUT, nullptr, nullptr), &errcode), testing::ExitedWithCode(2),
                "expression for `\\|' redirection has null string value");
    EXPECT_EXIT(redirect(tree(NT_PRINT, str("f"), nullptr), &errcode), testing::ExitedWithCode(2),
                "^mbawk: fatal: invalid tree type 46 in redirect\\(\\)\n$");
}

TEST_F(StreamsTest, LintWarnsAboutNumericNames) {
    lint_mode = true;
    int errcode = 0;
    Node* one = new_number(1, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
    auto any_status = [](int) { return true; };
    EXPECT_EXIT(
        {
            char dir[] = "/tmp/streams_test.XXXXXX";
            if (!mkdtemp(dir) || chdir(dir) != 0) exit(9);
            redirect(tree(NT_REDIR_APPEND, one, nullptr), &errcode);
            exit(0);
        },
        any_status,
                "^mbawk: warning: expression in `>>' redirection only has numeric value\n"
                "mbawk: warning: filename `1' for `>>' redirection may be result of logical expression\n");
}

} // namespace

// The evaluator over hand-built trees: operand ownership, the power rule,
// long concatenations, assignment targets and the statement flows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "test_trees.h"

namespace {

// The same constant node may be evaluated many times, as the num(1) condition of the loop in
// StatementFlows is on each pass.
Node* num(double x) {
    return new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM | VF_PINNED);
}
// The length comes from strlen, so a text built here ends at its first NUL.
Node* str(const char* s) {
    Node* v = make_str_node(s, strlen(s), 0);
    v->flags |= VF_PINNED;
    return v;
}

// Evaluates the tree afresh on each call, so side effects such as i++ happen again. The temporary
// holding the result lives until the end of the full expression, after the number has been read.
double number_of(Node* t) {
    return value_number(evaluate(t).get());
}

// value_string runs first so that a numeric result has its text in stptr and str_len; the text is
// copied out while v still holds the node.
std::string string_of(Node* t) {
    Value v = evaluate(t);
    value_string(v.get());
    return std::string(v->stptr, v->str_len);
}

// The target may be a variable or an NT_INDEX tree; the value of the assignment itself is dropped.
void assign(Node* target, Node* value) {
    evaluate(tree(NT_ASSIGN, target, value));
}

class EvalTest : public ::testing::Test {
  protected:
    // Runs once before the tests of this fixture. The EvalDeathTest cases do not use the fixture,
    // so they call set_up_values themselves.
    static void SetUpTestSuite() { set_up_values(); }
};

TEST_F(EvalTest, StoredOperandsKeepTheirValue) {
    Node* i = variable("i");
    assign(i, num(5));
    // The left operand must keep the 5 it had before i++ runs: 5 + 5 is 10, where reading i late
    // would give 6 + 5.
    EXPECT_EQ(number_of(tree(NT_ADD, i, tree(NT_POST_INC, i))), 10);
    EXPECT_EQ(number_of(i), 6);
    EXPECT_EQ(number_of(tree(NT_EQ, i, tree(NT_POST_INC, i))), 1);
    Node* s = variable("s");
    assign(s, str("a"));
    // The left side is still "a" although the right side stores "b" in the same variable; a late
    // read would give "bb".
    EXPECT_EQ(string_of(tree(NT_CONCAT, s, tree(NT_ASSIGN, s, str("b")))), "ab");

    // a[i++] = i stores 7 in a[7]; a[i++] += i resolves a[8] first, then adds 9.
    Node* a = variable("a");
    assign(i, num(7));
    assign(tree(NT_INDEX, a, tree(NT_POST_INC, i)), i);
    EXPECT_EQ((*array_slot(a, "7", 1))->num, 7);
    EXPECT_EQ(number_of(i), 8);
    // a[8] is new and counts as 0, and i is already 9 when the right side is read, so 0 + 9 is
    // stored.
    evaluate(tree(NT_ADD_ASSIGN, tree(NT_INDEX, a, tree(NT_POST_INC, i)), i));
    EXPECT_EQ((*array_slot(a, "8", 1))->num, 9);
}

TEST_F(EvalTest, PowerRule) {
    EXPECT_EQ(power(2, 10), 1024);
    EXPECT_EQ(power(0, 0), 1);
    EXPECT_EQ(power(2, -1), 0.5);
    EXPECT_DOUBLE_EQ(power(2, 0.5), std::sqrt(2.0));
    EXPECT_EQ(power(-2, 3), -8);
    // The exponent is odd and the largest 32-bit signed integer, so the sign must survive.
    EXPECT_EQ(power(-1, 2147483647), -1);
    // Overflow keeps the sign too: an odd power of a negative base goes to minus infinity.
    EXPECT_TRUE(std::isinf(power(-10, 2000000001)) && power(-10, 2000000001) < 0);
    EXPECT_EQ(power(0.5, 2000000000), 0);
    Node* x = variable("x");
    assign(x, num(3));
    evaluate(tree(NT_POW_ASSIGN, x, num(3)));
    EXPECT_EQ(number_of(x), 27);
}

TEST_F(EvalTest, LongConcatenationKeepsOrder) {
    // ((((0 1) 2) 3) ... 39): left-leaning like the parser's chains.
    Node* chain = num(0);
    // The expected text grows along with the tree, giving "0123" and so on up to "39", so a
    // swapped or lost operand shows.
    std::string expected = "0";
    for (int k = 1; k < 40; ++k) {
        chain = tree(NT_CONCAT, chain, num(k));
        expected += std::to_string(k);
    }
    EXPECT_EQ(string_of(chain), expected);
    Node* right_leaning = tree(NT_CONCAT, str("x"), tree(NT_CONCAT, str("y"), str("z")));
    EXPECT_EQ(string_of(right_leaning), "xyz");
}

TEST_F(EvalTest, ConditionsAndTruth) {
    // A non-empty string constant is true even when it reads "0", while the number 0 is false.
    EXPECT_FALSE(test_condition(tree(NT_NOT, str("0"))));
    EXPECT_TRUE(test_condition(tree(NT_NOT, num(0))));
    // Two strings compare as text, so "10" sorts before "9".
    EXPECT_TRUE(test_condition(tree(NT_LT, str("10"), str("9"))));
    // One string operand makes the comparison textual: "" against "0" is unequal, though both
    // would be 0 as numbers.
    EXPECT_FALSE(test_condition(tree(NT_EQ, str(""), num(0))));
    EXPECT_TRUE(test_condition(nullptr));
    // Right side of && and || only when needed.
    Node* n = variable("n");
    // Either right side would increment n if it ran, so the 0 read below shows that both were
    // skipped.
    test_condition(tree(NT_AND, num(0), tree(NT_POST_INC, n)));
    test_condition(tree(NT_OR, num(1), tree(NT_POST_INC, n)));
    EXPECT_EQ(number_of(n), 0);
    Node* in = tree(NT_IN, variable("never"), str("k"));
    EXPECT_EQ(number_of(in), 0);
}

TEST_F(EvalTest, StatementFlows) {
    // while (1) { n++; if (n == 3) break }  ->  n is 3
    Node* n = variable("n");
    // Each NT_BLOCK holds a statement on its left and the rest of the list on its right. The break
    // is the loop's only way out, so a lost break would hang the test.
    Node* body = tree(
        NT_BLOCK, tree(NT_POST_INC, n),
        tree(NT_BLOCK, tree(NT_IF, tree(NT_EQ, n, num(3)), tree(NT_BRANCHES, tree(NT_BREAK)))));
    EXPECT_EQ(run_statement(tree(NT_WHILE, num(1), body)), RUN_DONE);
    EXPECT_EQ(number_of(n), 3);
    // A rule list: next ends the list, exit reports RUN_EXIT with its status.
    Node* second = tree(NT_RULE, nullptr, tree(NT_POST_INC, n));
    // Both rules have a null pattern and so would always run; n staying 3 shows that next kept the
    // second from being reached.
    Node* rules =
        tree(NT_RULE_LIST, tree(NT_RULE, nullptr, tree(NT_NEXT)), tree(NT_RULE_LIST, second));
    EXPECT_EQ(run_statement(rules), RUN_DONE);
    EXPECT_EQ(number_of(n), 3);
    // The status is cut to an integer, so 1.9 becomes 1.
    EXPECT_EQ(run_statement(tree(NT_RULE, nullptr, tree(NT_EXIT, num(1.9)))), RUN_EXIT);
    EXPECT_TRUE(runtime().calls.exit_requested);
    EXPECT_EQ(runtime().calls.exit_status, 1);
    // The runtime state is shared by the whole process, so the exit request is cleared before
    // other tests run.
    runtime().calls.exit_requested = false;
    runtime().calls.exit_status = 0;
}

// A tree whose facts say a storing operand stores nothing (the mistake a
// wrong stores_nothing or settle would make): the operand borrowed before it
// is released under its reader, which the checked build reports.
TEST(EvalDeathTest, BorrowedOperandReleasedByALaterOperand) {
#ifndef MBAWK_CHECKED
    GTEST_SKIP() << "the borrow check is in the checked (sanitizer) build";
#else
    set_up_values();
    Node* s = variable("s");
    // The tree is made by a function so that each case builds it after s has its value, with fresh
    // nodes whose flags can be altered.
    struct Planted {
        const char* what;
        Node* (*make)(Node* s);
        const char* held_result; // with the facts right
    };
    const Planted trees[] = {
        {"concatenation", [](Node* s) { return tree(NT_CONCAT, s, tree(NT_ASSIGN, s, str("cd"))); },
         "abcd"},
        {"comparison", [](Node* s) { return tree(NT_EQ, s, tree(NT_ASSIGN, s, str("ab"))); }, "1"},
    };
    for (const Planted& planted : trees) {
        SCOPED_TRACE(planted.what);
        assign(s, tree(NT_CONCAT, str("a"), str("b"))); // a value of its own, not a constant
        Node* t = planted.make(s);
        EXPECT_EQ(string_of(t), planted.held_result);
        // The evaluation above left the right operand's constant in s, so s gets a value of its
        // own again before the flags are changed.
        assign(s, tree(NT_CONCAT, str("a"), str("b")));
        // The flag is cleared on the node and on its storing operand, so neither tells the
        // evaluator that code runs there.
        t->flags &= static_cast<uint16_t>(~TF_RUNS_CODE);
        t->right->flags &= static_cast<uint16_t>(~TF_RUNS_CODE);
        EXPECT_DEATH(tree_eval(t), "a borrowed value was released while in use");
    }
#endif
}

// Each EXPECT_EXIT statement runs in a child process, so the exit with status 2 leaves this one
// going. The messages are regular expressions matched against stderr, hence the escaped
// parentheses.
TEST(EvalDeathTest, FatalMessages) {
    set_up_values();
    EXPECT_EXIT(tree_eval(tree(NT_DIV, num(7), num(0))), testing::ExitedWithCode(2),
                "fatal: division by zero attempted\n");
    EXPECT_EXIT(tree_eval(tree(NT_MOD, num(7), num(0))), testing::ExitedWithCode(2),
                "fatal: division by zero attempted in mod\n");
    EXPECT_EXIT(tree_eval(tree(NT_DIV_ASSIGN, variable("x"), num(0))), testing::ExitedWithCode(2),
                "division by zero attempted in /=");
    EXPECT_EXIT(tree_eval(tree(NT_MOD_ASSIGN, variable("x"), num(0))), testing::ExitedWithCode(2),
                "division by zero attempted in %=");
    // 44 is the numeric value of NT_BREAK, so renumbering the node types changes this message.
    EXPECT_EXIT(tree_eval(tree(NT_BREAK)), testing::ExitedWithCode(2),
                "illegal type \\(44\\) in tree_eval");
    EXPECT_EXIT(run_statement(tree(NT_BREAK)), testing::ExitedWithCode(2),
                "fatal: unexpected break");
    Node* a = variable("a");
    // Asking for an element turns the untyped variable into an array, which the scalar use below
    // depends on.
    array_slot(a, "1", 1);
    EXPECT_EXIT(evaluate(a), testing::ExitedWithCode(2),
                "attempt to use an array in a scalar context");
    EXPECT_EXIT(tree_eval(tree(NT_FIELD, num(-1))), testing::ExitedWithCode(2),
                "attempt to access field -1");
}

} // namespace

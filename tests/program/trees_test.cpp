// Parses small programs and checks the trees that the evaluator and the
// statement executor rely on: grouping, precedence, print lists, the
// defaults the parser supplies to built-ins, rule lists and functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "program/program.h"
#include "records/records.h"

namespace {

// Parses short programs and compares each resulting tree, rendered as one line of text, with the
// text expected. show() walks a tree recursively, with type_name() and builtin_name() supplying
// its labels, and action_of() joins a parse to the rendering of one rule's action. Four tables of
// program and tree feed a single parameterized test. The later tests look at what a table row
// cannot express: lists of rules, source lines, parameter chains and queued sources. A parse
// leaves its result in runtime().program, so a test reads the tree before it parses again.
const char* type_name(unsigned t) {
    // The node type's number is the index, so the entries stand in the order of the enumeration. A
    // type inserted there without its name here would shift the names after it, and the expected
    // trees would then fail with misleading labels.
    static const char* const names[] = {"NONE",
                                        "MUL",
                                        "DIV",
                                        "MOD",
                                        "ADD",
                                        "SUB",
                                        "RANGE_PAIR",
                                        "INDEX",
                                        "CONCAT",
                                        "POW",
                                        "PRE_INC",
                                        "PRE_DEC",
                                        "POST_INC",
                                        "POST_DEC",
                                        "NEGATE",
                                        "FIELD",
                                        "ASSIGN",
                                        "MUL_ASSIGN",
                                        "DIV_ASSIGN",
                                        "MOD_ASSIGN",
                                        "ADD_ASSIGN",
                                        "SUB_ASSIGN",
                                        "POW_ASSIGN",
                                        "AND",
                                        "OR",
                                        "EQ",
                                        "NE",
                                        "LT",
                                        "GT",
                                        "LE",
                                        "GE",
                                        "MATCH",
                                        "NOMATCH",
                                        "NOT",
                                        "RULE_LIST",
                                        "RULE",
                                        "BLOCK",
                                        "BRANCHES",
                                        "LIST",
                                        "PARAM",
                                        "IF",
                                        "WHILE",
                                        "FOR",
                                        "FOR_IN",
                                        "BREAK",
                                        "CONTINUE",
                                        "PRINT",
                                        "PRINTF",
                                        "NEXT",
                                        "EXIT",
                                        "DO",
                                        "RETURN",
                                        "DELETE",
                                        "GETLINE",
                                        "FUNCTION_KW",
                                        "REDIR_OUT",
                                        "REDIR_APPEND",
                                        "REDIR_PIPE_OUT",
                                        "REDIR_PIPE_IN",
                                        "REDIR_IN",
                                        "VAR",
                                        "ARRAY",
                                        "VALUE",
                                        "BUILTIN",
                                        "RANGE",
                                        "IN",
                                        "FUNC",
                                        "CALL",
                                        "COND",
                                        "REGEXP",
                                        "SYMBOL",
                                        "ELEMENT",
                                        "NF",
                                        "NR",
                                        "FNR",
                                        "FS",
                                        "RS",
                                        "FIELDWIDTHS",
                                        "IGNORECASE",
                                        "OFS",
                                        "ORS",
                                        "OFMT",
                                        "CONVFMT",
                                        "NEXTFILE"};
    // The argument is unsigned, so this one comparison covers every value outside the table.
    return t < sizeof names / sizeof names[0] ? names[t] : "?";
}

// Works backwards from routine to name: looks each candidate up as a keyword and compares the
// routine found there. A candidate has to be a real keyword, because the lookup result is
// dereferenced at once.
const char* builtin_name(BuiltinRoutine r) {
    static const char* const candidates[] = {"length",  "jlength", "sub",    "gsub",
                                             "split",   "match",   "substr", "index",
                                             "sprintf", "close",   "rand"};
    for (const char* name : candidates)
        if (find_keyword(name)->routine == r) return name;
    // A built-in outside the candidate list still renders, but without its name; a new table row
    // for one needs its name added above.
    return "builtin";
}

// A compact rendering: (TYPE left right), variables by name, constants by value.
std::string show(const Node* n) {
    // An absent child is printed rather than skipped, so the expected text shows which side of a
    // node is empty. It also ends the recursion.
    if (!n) return "nil";
    switch (n->type) {
    case NT_VALUE:
        // The string flag is tested before the number is used, so a constant that carries both
        // appears in quotes. Building from the stored length keeps any zero byte inside the text.
        if (n->flags & VF_HAS_STR) return "\"" + std::string(n->stptr, n->str_len) + "\"";
        {
            char buf[32];
            // %g keeps six significant digits: 100000 prints in full, while 1000000 would print as
            // 1e+06.
            snprintf(buf, sizeof buf, "%g", n->num);
            return buf;
        }
    case NT_VAR:
    case NT_SV_FS:
        return n->var_name;
    case NT_PARAM:
        // The index is part of the text because a name alone cannot tell two parameters apart: in
        // dup(p, p) the body must refer to param:p:1.
        return std::string("param:") + n->var_name + ":" + std::to_string(n->param_index);
    case NT_REGEXP:
        // A constant regexp shows its source between slashes with the escapes still in place. For
        // the others the operand is an expression, so it is rendered recursively, and the label
        // tells whether the FS flag is set.
        if (n->rx_flags & RX_CONSTANT) return "/" + std::string(n->rx_source->stptr) + "/";
        return std::string(n->rx_flags & RX_USES_FS ? "(FSRE " : "(DYNRE ") + show(n->rx_source) +
               ")";
    case NT_BUILTIN:
        return std::string("(") + builtin_name(n->routine) + " " + show(n->left) + ")";
    case NT_CALL:
        // The function's name sits in the right child and the arguments in the left, so the
        // rendering swaps them.
        return std::string("(CALL ") + n->right->stptr + " " + show(n->left) + ")";
    case NT_NONE:
        // The header of a loop keeps its parts behind for_loop instead of in left and right. A
        // for-in loop reuses the same three places: the variable comes first, the condition is nil
        // and the array takes the place of the increment, as in (HEADER k nil a).
        return "(HEADER " + show(n->for_loop->init) + " " + show(n->for_loop->condition) + " " +
               show(n->for_loop->increment) + ")";
    case NT_RANGE:
        // The pair of patterns hangs on the left. Whether the range is active is not rendered; the
        // rule test reads that field directly.
        return "(RANGE " + show(n->left) + ")";
    default:
        return std::string("(") + type_name(n->type) + " " + show(n->left) + " " + show(n->right) +
               ")";
    }
}

// The action of the only main rule of a program.
std::string action_of(const char* program) {
    // This is an expectation, not an assertion, so a failed parse is reported with its program and
    // the function still returns a text to compare.
    EXPECT_EQ(parse_program_text(program), 0) << program;
    // One rule stands in main_rules by itself, while two or more are wrapped in a RULE_LIST. A
    // program such as "{ a } { b }" therefore gives the fixed text below, which matches no row.
    if (!runtime().program.main_rules || runtime().program.main_rules->type != NT_RULE)
        return "no single rule";
    // A rule holds its pattern on the left and its action on the right.
    return show(runtime().program.main_rules->right);
}

struct ShapeCase {
    const char* program;
    const char* tree;
};

// The four tables share this fixture, so the prefix given to each instantiation has to be unique.
class ActionShapes : public testing::TestWithParam<ShapeCase> {};

// The program is added to the message because a generated test name ends in the row's index and
// says nothing about the input.
TEST_P(ActionShapes, ParsesInto) {
    EXPECT_EQ(action_of(GetParam().program), GetParam().tree) << GetParam().program;
}

// Rows come in pairs that differ in one detail. The right side of == takes in a concatenation, so
// a == b c compares a with "b c", but a built-in name such as length ends that operand and is
// joined to the result of the comparison. $ binds tighter than ++ and ^, and minus looser than ^.
// A pipe into getline takes the whole concatenation before it, whereas < takes just the first
// string after it. A blank before the parenthesis turns f(1, 2) into a concatenation like h (1).
const ShapeCase grouping_cases[] = {
    {"{ a == b c }", "(EQ a (CONCAT b c))"},
    {"{ a == b length }", "(CONCAT (EQ a b) (length (LIST (FIELD 0 nil) nil)))"},
    {"{ a ~ b c }", "(MATCH a (DYNRE (CONCAT b c)))"},
    {"{ -2^2 }", "(NEGATE (POW 2 2) nil)"},
    {"{ !x^2 }", "(NOT (POW x 2) nil)"},
    {"{ $i++ }", "(POST_INC (FIELD i nil) nil)"},
    {"{ $x^2 }", "(POW (FIELD x nil) 2)"},
    {"{ $-1 }", "(FIELD -1 nil)"},
    {"{ a^b^c }", "(POW a (POW b c))"},
    {"{ a ** 2 }", "(POW a 2)"},
    {"{ a **= 2; a ^= 3 }", "(BLOCK (POW_ASSIGN a 2) (BLOCK (POW_ASSIGN a 3) nil))"},
    {"{ $NF-1 }", "(SUB (FIELD NF nil) 1)"},
    {"{ a - b - c }", "(SUB (SUB a b) c)"},
    {"{ a b + c }", "(CONCAT a (ADD b c))"},
    {"{ x = y = 1 }", "(ASSIGN x (ASSIGN y 1))"},
    {"{ x = a ? b : c }", "(ASSIGN x (COND a (BRANCHES b c)))"},
    {"{ a || b && c }", "(OR a (AND b c))"},
    {"{ a && \"cmd\" | getline }", "(AND a (GETLINE nil (REDIR_PIPE_IN \"cmd\" nil)))"},
    {"{ \"a\" \"b\" | getline x }", "(GETLINE x (REDIR_PIPE_IN (CONCAT \"a\" \"b\") nil))"},
    {"{ getline < \"a\" \"b\" }", "(CONCAT (GETLINE nil (REDIR_IN \"a\" nil)) \"b\")"},
    {"{ getline line < file }", "(GETLINE line (REDIR_IN file nil))"},
    {"{ x == y in arr }", "(IN arr (EQ x y))"},
    {"{ (i, j) in arr }", "(IN arr (LIST i (LIST j nil)))"},
    {"{ k in arr && z }", "(AND (IN arr k) z)"},
    {"{ x++ + ++y }", "(ADD (POST_INC x nil) (PRE_INC y nil))"},
    {"{ f(1, 2) }", "(CALL f (LIST 1 (LIST 2 nil)))"},
    {"{ h (1) }", "(CONCAT h 1)"},
    {"{ a[1] }", "(INDEX a 1)"},
    {"{ a[1, 2] }", "(INDEX a (LIST 1 (LIST 2 nil)))"},
};
// The rows are numbered by position, so inserting one in the middle renames the tests behind it.
INSTANTIATE_TEST_SUITE_P(Grouping, ActionShapes, testing::ValuesIn(grouping_cases));

const ShapeCase constant_cases[] = {
    {"{ x = -5 }", "(ASSIGN x -5)"},
    {"{ x = - - 5 }", "(ASSIGN x 5)"},
    {"{ x = - y }", "(ASSIGN x (NEGATE y nil))"},
    {"{ x = -\"3\" }", "(ASSIGN x -3)"},
    {"{ x = +\"3x\" }", "(ASSIGN x 3)"},
    {"{ x = +y }", "(ASSIGN x (NEGATE (NEGATE y nil) nil))"},
    {"{ x = 1.2.3 }", "(ASSIGN x (CONCAT 1.2 0.3))"},
    {"{ x = 1e5e3 }", "(ASSIGN x (CONCAT 100000 e3))"},
    {"{ x = 1e5.5 }", "(ASSIGN x (CONCAT 100000 0.5))"},
    {"{ x = \"a\\tb\" }", "(ASSIGN x \"a\tb\")"},
};
INSTANTIATE_TEST_SUITE_P(Constants, ActionShapes, testing::ValuesIn(constant_cases));

// A slash is read by what precedes it: after an operand it divides or begins /=, and where an
// operand is due it opens a regexp, which is how /=/ can be one. Inside brackets a slash does not
// close the regexp. A negated bare regexp turns into NOMATCH against $0. The parser also fills in
// arguments: sub without a target gets $0, length without an argument gets $0, and a string or
// variable used as a pattern is wrapped in a DYNRE node.
const ShapeCase regexp_cases[] = {
    {"{ a /= 2 }", "(DIV_ASSIGN a 2)"},
    {"{ x ~ /=/ }", "(MATCH x /=/)"},
    {"{ a = /=/ }", "(ASSIGN a /=/)"},
    {"{ x = 4 / 2 / 1 }", "(ASSIGN x (DIV (DIV 4 2) 1))"},
    {"{ print !/x/ }", "(PRINT (LIST (NOMATCH (FIELD 0 nil) /x/) nil) nil)"},
    {"{ x = /a\\/b[/]/ }", "(ASSIGN x /a\\/b[/]/)"},
    {"{ sub(/a/, \"b\") }", "(sub (LIST /a/ (LIST \"b\" (LIST (FIELD 0 nil) nil))))"},
    {"{ gsub(r, \"b\", s) }", "(gsub (LIST (DYNRE r) (LIST \"b\" (LIST s nil))))"},
    {"{ match(s, \"x\") }", "(match (LIST s (LIST (DYNRE \"x\") nil)))"},
    {"{ split(s, parts, /,/) }", "(split (LIST s (LIST parts (LIST /,/ nil))))"},
    {"{ length }", "(length (LIST (FIELD 0 nil) nil))"},
    {"{ length() }", "(length (LIST (FIELD 0 nil) nil))"},
    {"{ length(s) }", "(length (LIST s nil))"},
};
INSTANTIATE_TEST_SUITE_P(RegexpsAndBuiltins, ActionShapes, testing::ValuesIn(regexp_cases));

// In a print list > starts a redirection, and its target may be a concatenation or a whole
// conditional; inside parentheses the same sign compares. A bare print receives $0 but a bare
// printf receives nothing. An else belongs to the nearest if. The children are not in source order
// for each loop: DO and WHILE hold the condition on the left, FOR and FOR_IN hold the body there.
// One statement needs no BLOCK, yet a leading empty statement keeps a nil entry in the list.
const ShapeCase statement_cases[] = {
    {"{ print a > \"f\" b }", "(PRINT (LIST a nil) (REDIR_OUT (CONCAT \"f\" b) nil))"},
    {"{ print a, b > c ? d : e }",
     "(PRINT (LIST a (LIST b nil)) (REDIR_OUT (COND c (BRANCHES d e)) nil))"},
    {"{ print (a, b) > \"f\" }", "(PRINT (LIST a (LIST b nil)) (REDIR_OUT \"f\" nil))"},
    {"{ print (a)(b) }", "(PRINT (LIST (CONCAT a b) nil) nil)"},
    {"{ print (a > b) }", "(PRINT (LIST (GT a b) nil) nil)"},
    {"{ print a,\n b }", "(PRINT (LIST a (LIST b nil)) nil)"},
    {"{ print }", "(PRINT (LIST (FIELD 0 nil) nil) nil)"},
    {"{ printf }", "(PRINTF nil nil)"},
    {"{ print | \"sort\" }", "(PRINT (LIST (FIELD 0 nil) nil) (REDIR_PIPE_OUT \"sort\" nil))"},
    {"{ print a >> \"f\" }", "(PRINT (LIST a nil) (REDIR_APPEND \"f\" nil))"},
    {"{ next file }", "(NEXTFILE nil nil)"},
    {"{ next 1 }", "(NEXT nil nil)"},
    {"{ exit 3 }", "(EXIT 3 nil)"},
    {"{ delete a[1, 2] }", "(DELETE a (LIST 1 (LIST 2 nil)))"},
    {"{ if (x) y; else z }", "(IF x (BRANCHES y z))"},
    {"{ if (x) if (y) a; else b }", "(IF x (BRANCHES (IF y (BRANCHES a b)) nil))"},
    {"{ while (x) ; }", "(WHILE x nil)"},
    {"{ do x++; while (x < 3) }", "(DO (LT x 3) (POST_INC x nil))"},
    {"{ for (k in a) print k }", "(FOR_IN (PRINT (LIST k nil) nil) (HEADER k nil a))"},
    {"{ for (;;) break }", "(FOR (BREAK nil nil) (HEADER nil nil nil))"},
    {"{ for (i = 0; i < 3; i++) continue }",
     "(FOR (CONTINUE nil nil) (HEADER (ASSIGN i 0) (LT i 3) (POST_INC i nil)))"},
    {"{ a; b; c }", "(BLOCK a (BLOCK b (BLOCK c nil)))"},
    {"{ ; b }", "(BLOCK nil (BLOCK b nil))"},
    {"{ }", "nil"},
};
INSTANTIATE_TEST_SUITE_P(Statements, ActionShapes, testing::ValuesIn(statement_cases));

TEST(Rules, PatternsRangesAndRuleLists) {
    ASSERT_EQ(parse_program_text("$1 == \"x\"\nNR==1, NR==3\n{ a }\n"), 0);
    ASSERT_EQ(runtime().program.main_rules->type, NT_RULE_LIST);
    // The first pattern has no action, so the parser supplies one that prints $0.
    EXPECT_EQ(show(runtime().program.main_rules->left),
              "(RULE (EQ (FIELD 1 nil) \"x\") (PRINT (LIST (FIELD 0 nil) nil) nil))");
    // A list node holds one rule on the left and the rest of the list on the right, so right->left
    // is the second rule.
    EXPECT_EQ(
        show(runtime().program.main_rules->right->left),
        "(RULE (RANGE (RANGE_PAIR (EQ NR 1) (EQ NR 3))) (PRINT (LIST (FIELD 0 nil) nil) nil))");
    // A range starts out inactive; the path leads through the rule to the RANGE node on its left.
    EXPECT_EQ(runtime().program.main_rules->right->left->left->range_active, 0u);
    EXPECT_EQ(show(runtime().program.main_rules->right->right->left), "(RULE nil a)");
    // The last list node ends in null, even though a program of one rule has no list node at all.
    EXPECT_EQ(runtime().program.main_rules->right->right->right, nullptr);
}

TEST(Rules, BeginAndEndActionsKeepProgramOrder) {
    ASSERT_EQ(parse_program_text("BEGIN { a }\nEND { z }\nBEGIN { b }\n"), 0);
    EXPECT_EQ(runtime().program.main_rules, nullptr);
    // The END rule between the two BEGIN rules does not disturb their order: a still precedes b.
    // The single END rule below stands without a list around it.
    EXPECT_EQ(show(runtime().program.begin_rules),
              "(RULE_LIST (RULE nil a) (RULE_LIST (RULE nil b) nil))");
    EXPECT_EQ(show(runtime().program.end_rules), "(RULE nil z)");
}

TEST(Rules, MissingActionIsCountedNotFatal) {
    // The return value stays 0 even though an error is counted, so a caller that must reject such
    // a program has to look at parse_error_count as well. Parsing resumes on the next line, where
    // { a } becomes a main rule and not the action of BEGIN.
    EXPECT_EQ(parse_program_text("BEGIN\n{ a }\n"), 0);
    EXPECT_EQ(runtime().program.parse_error_count, 1);
    EXPECT_EQ(show(runtime().program.main_rules), "(RULE nil a)");
}

TEST(Rules, SourceLineOfNodes) {
    // A node made while the lookahead is the newline ending its line keeps
    // that line, although the lexer has already counted the newline.
    ASSERT_EQ(parse_program_text("{ a }\n\n{ b + c\n}\n{ d - \\\n e }"), 0);
    Node* sum = runtime().program.main_rules->right->left->right;
    EXPECT_EQ(sum->type, NT_ADD);
    EXPECT_EQ(sum->srcline, 3u);
    EXPECT_EQ(sum->srcfile, nullptr);
    Node* difference = runtime().program.main_rules->right->right->left->right;
    EXPECT_EQ(difference->type, NT_SUB);
    EXPECT_EQ(difference->srcline, 6u);
}

TEST(Functions, ParameterChainAndScopes) {
    FreshRuntime context;
    ASSERT_EQ(parse_program_text("function f(a, b) { return a + b + g }\n{ a }\n"), 0);
    Node* f = lookup_symbol("f");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->type, NT_FUNC);
    // The chain starts with a node for the function itself; the parameters follow through right,
    // in order.
    Node* head = f->left;
    EXPECT_EQ(head->type, NT_PARAM);
    EXPECT_STREQ(head->var_name, "f");
    // In the head this field holds the number of parameters, here 2, while in the parameters it is
    // their position from 0.
    EXPECT_EQ(head->param_index, 2u);
    EXPECT_EQ(show(head->right), "param:a:0");
    EXPECT_EQ(show(head->right->right), "param:b:1");
    EXPECT_EQ(head->right->right->right, nullptr);
    // Names of parameters resolve to their positions in the body; g is none of them and stays a
    // global variable.
    EXPECT_EQ(show(f->right), "(RETURN (ADD (ADD param:a:0 param:b:1) g) nil)");
    // After the definition the names are globals again.
    EXPECT_EQ(show(runtime().program.main_rules->right), "a");
    EXPECT_EQ(lookup_symbol("a")->type, NT_VAR);
}

TEST(Functions, LaterParameterOfTheSameNameHidesTheEarlier) {
    FreshRuntime context;
    ASSERT_EQ(parse_program_text("function dup(p, p) { return p }\n"), 0);
    EXPECT_EQ(show(lookup_symbol("dup")->right), "(RETURN param:p:1 nil)");
    // This needs a symbol table in which p was not entered before, and shows that a parameter
    // leaves no global behind.
    EXPECT_EQ(lookup_symbol("p"), nullptr);
}

TEST(Functions, ProgramOfOnlyAFunctionParses) {
    FreshRuntime context;
    // The text also lacks a final newline, so the end of the function has to be recognized at the
    // end of input.
    EXPECT_EQ(parse_program_text("function only(x) { ; }"), 0);
    EXPECT_EQ(runtime().program.main_rules, nullptr);
    EXPECT_EQ(runtime().program.begin_rules, nullptr);
}

TEST(Sources, MissingFinalNewlineIsSupplied) {
    ASSERT_EQ(parse_program_text("BEGIN { x = 1 }"), 0);
    EXPECT_EQ(show(runtime().program.begin_rules), "(RULE nil (ASSIGN x 1))");
    // A slash that opens the program begins a regexp and not the operator /=, and the default
    // action is added even with no newline after the pattern.
    ASSERT_EQ(parse_program_text("/=/"), 0);
    EXPECT_EQ(show(runtime().program.main_rules),
              "(RULE /=/ (PRINT (LIST (FIELD 0 nil) nil) nil))");
}

TEST(Sources, SeveralTextsAreReadInOrderAndNotGlued) {
    // A newline or ';' after an operand is taken before the lexer reads on,
    // so the '/=' that follows starts a regexp.
    reset_parse_state();
    // Sources are queued before parse_program reads them, so the order of these calls is the order
    // of the rules.
    add_source(SRC_TEXT, "{ a }");
    add_source(SRC_TEXT, "x\n");
    add_source(SRC_TEXT, "");
    add_source(SRC_TEXT, "/=/");
    add_source(SRC_TEXT, "y; /=/");
    ASSERT_EQ(parse_program(), 0);
    const std::string print_all = "(PRINT (LIST (FIELD 0 nil) nil) nil)";
    // Five texts give five rules: the empty one adds none and the last adds two.
    EXPECT_EQ(show(runtime().program.main_rules),
              "(RULE_LIST (RULE nil a) (RULE_LIST (RULE x " + print_all +
                  ") (RULE_LIST (RULE /=/ " + print_all + ") (RULE_LIST (RULE y " + print_all +
                  ") (RULE_LIST (RULE /=/ " + print_all + ") nil)))))");
}

} // namespace

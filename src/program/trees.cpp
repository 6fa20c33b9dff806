// The tree builders behind the grammar's rules, the parse-time checks, the
// syntax-error report and the parse entry.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "builtins/builtins.h"
#include "interp/interp.h"
#include "program/parser_state.h"
#include "records/records.h"
#include "regex/regex.h"

namespace {

// The tail of every list list_append has extended, so that a long list (the
// statements of a big action) is not walked again at each append while other
// lists are being built inside its elements.

bool token_is_newline() {
    // The bounds tests come before the read: token_start may be null or lie outside the current
    // source buffer, and src_end itself is not read.
    return parse().src_pos && parse().token_start && parse().token_start >= parse().src_begin &&
           parse().token_start < parse().src_end && *parse().token_start == '\n';
}

// The lexer counts a newline as it reads it: the newlines read from at on
// lie after the line that holds at.
uint32_t newlines_read_from(const char* at) {
    uint32_t n = 0;
    for (const char* p = at; p < parse().src_pos; ++p)
        n += *p == '\n';
    return n;
}

// While one lives, messages name the line of the token the parser has just
// read, not the line after a newline that ended it.
class AtTokenLine {
  public:
    // saved_ first takes the corrected line and is then swapped with the live one. With src_line
    // at 12 and one newline read since the token began, src_line becomes 11 and saved_ keeps 12
    // for the destructor to put back.
    AtTokenLine() : saved_(runtime().where.src_line) {
        const char* at = parse().token_start;
        if (parse().src_pos && at && at >= parse().src_begin) saved_ -= newlines_read_from(at);
        std::swap(saved_, runtime().where.src_line);
    }
    ~AtTokenLine() { runtime().where.src_line = saved_; }
    AtTokenLine(const AtTokenLine&) = delete;
    AtTokenLine& operator=(const AtTokenLine&) = delete;

  private:
    uint32_t saved_;
};

// Only make_regexp_literal sets RX_CONSTANT. A node from make_dynamic_regexp has the same type but
// rx_flags 0, so the type alone does not tell a literal.
bool is_regexp_literal(const Node* n) {
    return n && n->type == NT_REGEXP && (n->rx_flags & RX_CONSTANT);
}

// A list that is not yet of link_type is a bare first element, so it is wrapped in a link of its
// own before the new one is added. A null list is wrapped too, which gives a head link whose left
// is null.
Node* rule_or_block_append(Node* list, Node* element, unsigned link_type) {
    if (!list || list->type != link_type) list = make_tree(list, link_type, nullptr);
    return list_append(list, make_tree(element, link_type, nullptr));
}

} // namespace

Node* make_tree(Node* left, unsigned type, Node* right) {
    Node* n = newnode_from_pool();
    n->type = static_cast<uint16_t>(type);
    n->flags = VF_FREEABLE;
    n->left = left;
    n->right = right;
    n->srcfile = runtime().where.src_file;
    n->srcline = token_is_newline() ? runtime().where.src_line - 1 : runtime().where.src_line;
    return n;
}

Node* list_append(Node* list, Node* link) {
    // The map is keyed by the address of the list's head, and a head seen for the first time gets
    // a null entry. A head that has been appended to must therefore not go back to the pool during
    // the parse, or a node reusing its address would inherit a stale tail.
    Node*& known_tail = parse().list_tails[list];
    Node* tail = known_tail ? known_tail : list;
    // The remembered tail may have gained links since, for instance when the link appended last
    // was itself the head of a chain, so the walk goes on from there to the real end.
    while (tail->right)
        tail = tail->right;
    tail->right = link;
    known_tail = link;
    return list;
}

Node* list_of(Node* element) {
    return make_tree(element, NT_EXPR_LIST, nullptr);
}

Node* append_rule(Node* list, Node* rule) {
    if (!rule) return list;
    // The first rule is returned bare. Only a second one makes rule_or_block_append wrap both in
    // NT_RULE_LIST links, so a program part with one rule has no list node.
    if (!list) return rule;
    return rule_or_block_append(list, rule, NT_RULE_LIST);
}

Node* append_statement(Node* list, Node* statement) {
    return rule_or_block_append(list, statement, NT_BLOCK);
}

Node* make_range(Node* pair) {
    Node* range = make_tree(pair, NT_RANGE, nullptr);
    range->range_active = 0;
    return range;
}

Node* make_for_loop(Node* init, Node* condition, Node* increment) {
    // The three parts do not fit a node's two operands, so they go in a separately allocated
    // header that the NT_NONE holder points to.
    auto* header = static_cast<ForLoop*>(xmalloc(sizeof(ForLoop), "make_for_loop", "r"));
    header->init = init;
    header->condition = condition;
    header->increment = increment;
    Node* holder = make_tree(nullptr, NT_NONE, nullptr);
    holder->for_loop = header;
    return holder;
}

// Builds the tree for $0 afresh at each call, so that no two places in the program share the node.
Node* field_zero() {
    Node* zero = new_number(0, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM | VF_PINNED);
    return make_tree(zero, NT_FIELD, nullptr);
}

// Wraps an expression whose text becomes a pattern at run time: rx_compiled stays null and
// rx_source holds the expression. A node that is already a regexp is returned as it is, so
// wrapping twice does no harm.
Node* make_dynamic_regexp(Node* expression) {
    if (expression && expression->type == NT_REGEXP) return expression;
    Node* r = newnode_from_pool();
    r->type = NT_REGEXP;
    r->flags = VF_FREEABLE;
    r->left = nullptr;
    r->rx_compiled = nullptr;
    r->rx_source = expression;
    r->rx_dfa_budget = 1;
    r->rx_flags = 0;
    return r;
}

Node* make_regexp_literal(Node* text) {
    // The null expression gives an empty regexp node to fill in. The pattern is compiled here,
    // during the parse and without case folding, while its text stays in rx_source.
    Node* r = make_dynamic_regexp(nullptr);
    r->rx_source = text;
    r->rx_compiled = make_regexp(text->stptr, text->str_len, false, true);
    r->rx_flags = RX_CONSTANT;
    return r;
}

void lint_regexp_operand(Node* operand, const char* message) {
    if (!runtime().modes.lint || !is_regexp_literal(operand)) return;
    AtTokenLine here;
    diag_warning("%s", message);
}

Node* make_match(Node* left, int type, Node* right) {
    if (is_regexp_literal(left)) {
        AtTokenLine here;
        diag_warning("Regular expression on left of MATCH operator.");
    }
    return make_tree(left, static_cast<unsigned>(type), make_dynamic_regexp(right));
}

Node* make_getline(Node* target, Node* redirection) {
    // outside_begin_end is false while a BEGIN or END action is being parsed, so this warns just
    // there.
    if (runtime().modes.lint && !redirection && !parse().outside_begin_end) {
        AtTokenLine here;
        diag_warning("non-redirected getline undefined inside BEGIN or END action");
    }
    return make_tree(target, NT_GETLINE, redirection);
}

Node* make_builtin_call(Node* args, int index) {
    const Keyword* k = keyword_at(index);
    Node* call = make_tree(nullptr, NT_BUILTIN, nullptr);
    int count = 0;
    // The count stops at 4, so calls with four or more arguments all test the same bit.
    for (Node* a = args; a && count < 4; a = a->right)
        ++count;
    // Bit n of arg_mask allows n arguments: a call with two tests 1 << 2, which is 4. A mask of 0
    // turns the check off.
    if (k->arg_mask && !(k->arg_mask & (1u << count))) {
        AtTokenLine here;
        diag_fatal("%s() cannot have %d argument%c", k->name, count, count == 1 ? ' ' : 's');
    }
    call->routine = k->routine;
    // The branches below supply omitted arguments and turn pattern operands into regexp nodes.
    // Those for match, sub, gsub and split follow args and args->right without a null test, so
    // they depend on the masks of these routines rejecting shorter lists.
    BuiltinRoutine r = k->routine;
    if (r == do_length || r == do_jlength) {
        if (!args) args = list_of(field_zero());
    } else if (r == do_match) {
        args->right->left = make_dynamic_regexp(args->right->left);
    } else if (r == do_sub || r == do_gsub) {
        args->left = make_dynamic_regexp(args->left);
        // With two arguments the target is $0. With three, the third is the target, and a constant
        // there has nowhere to keep the result, hence the warning.
        if (count == 2)
            list_append(args, list_of(field_zero()));
        else if (runtime().modes.lint && args->right->right->left->type == NT_VALUE) {
            AtTokenLine here;
            diag_warning("string literal as last arg of substitute");
        }
    } else if (r == do_split) {
        // Noted before the append, since the list has three elements either way afterwards.
        // RX_USES_FS then marks a separator that came from FS and not from the program text.
        bool default_fs = count == 2;
        if (default_fs) list_append(args, list_of(runtime().vars.FS));
        Node* third = args->right->right;
        third->left = make_dynamic_regexp(third->left);
        if (default_fs) third->left->rx_flags |= RX_USES_FS;
    }
    call->left = args;
    return call;
}

Node* make_bare_length(int index) {
    // Passing no arguments makes make_builtin_call supply $0, so the bare form gives the same tree
    // as length().
    Node* call = make_builtin_call(nullptr, index);
    AtTokenLine here;
    if (runtime().modes.lint) diag_warning("call of `length' without parentheses is not portable");
    if (runtime().modes.posix)
        diag_warning("call of `length' without parentheses is deprecated by POSIX");
    return call;
}

// Takes ownership of name, which must come from malloc: the string node is made first and the
// original is freed after it.
Node* make_call(char* name, Node* args) {
    Node* fname = make_str_node(name, strlen(name), 0);
    fname->flags |= VF_PINNED;
    free(name);
    return make_tree(args, NT_CALL, fname);
}

Node* make_subscripted(Node* array, Node* subscripts) {
    // Several subscripts, as in a[i, j], stay a list under NT_INDEX. A single one, as in a[i], is
    // stored as the bare expression and its list link is given back.
    if (subscripts->right) return make_tree(array, NT_INDEX, subscripts);
    Node* single = subscripts->left;
    // A list of one element has never been appended to: list_tails does not know it.
    give_back_node(subscripts);
    return make_tree(array, NT_INDEX, single);
}

namespace {

// A constant operand becomes a number constant: unary minus and plus always
// yield numbers.
Node* fold_to_number(Node* constant, double value) {
    // The node is changed in place, and its string is freed only if it has one. Callers work out
    // value before the call, while that string is still there to convert: for -"3" the argument is
    // already -3 here.
    if (constant->flags & VF_HAS_STR) free_string(constant->stptr);
    constant->stptr = nullptr;
    constant->str_len = 0;
    constant->num = value;
    constant->flags = VF_FREEABLE | VF_PINNED | VF_HAS_NUM | VF_IS_NUM;
    return constant;
}

} // namespace

Node* negate_operand(Node* operand) {
    if (operand->type == NT_VALUE) return fold_to_number(operand, -value_number(operand));
    return make_tree(operand, NT_NEGATE, nullptr);
}

Node* plus_operand(Node* operand) {
    if (operand->type == NT_VALUE) return fold_to_number(operand, value_number(operand));
    // The numeric value of a non-constant: -(-x) is x exactly for every number.
    return make_tree(make_tree(operand, NT_NEGATE, nullptr), NT_NEGATE, nullptr);
}

Node* variable_ref(char* name) {
    // The name must not be used after this call: it is freed if the symbol exists and kept by the
    // new entry if not. That is why the message below takes its text from function_head.
    Node* v = lookup_variable(name, true);
    // While a body is being parsed, the function's own name is installed as a parameter node, so
    // using it as a variable finds that very node.
    if (parse().function_head && v == parse().function_head)
        syntax_error("function name `%s' used as a variable", parse().function_head->var_name);
    return v;
}

Node* make_next(Node* expression) {
    // `next file' arrives as next followed by the variable `file', which is recognised by
    // comparing nodes and not text. If no such symbol exists the lookup gives null, and the test
    // on expression keeps that from matching.
    if (expression && expression == lookup_symbol("file")) {
        if (runtime().modes.lint) {
            AtTokenLine here;
            diag_warning("`next file' is a ferlo extension");
        } else if (runtime().modes.compat || runtime().modes.posix)
            syntax_error("`next file' is a ferlo extension");
        else if (!parse().outside_begin_end)
            syntax_error("`next file' used in BEGIN or END action");
        return make_tree(nullptr, NT_NEXTFILE, nullptr);
    }
    if (!parse().outside_begin_end) syntax_error("next used in BEGIN or END action");
    return make_tree(nullptr, NT_NEXT, nullptr);
}

// Remembers where the rule begins. make_rule, print_record and point_at_rule_start read it later,
// when the lexer has moved on.
void note_rule_start() {
    parse().rule_file = runtime().where.src_file;
    parse().rule_line = runtime().where.src_line;
}

Node* make_rule(Node* pattern, Node* action) {
    Node* n = make_tree(pattern, NT_RULE, action);
    // make_tree stamped the place where the action ended; messages about a rule should name its
    // start.
    n->srcfile = parse().rule_file;
    n->srcline = parse().rule_line;
    return n;
}

Node* print_record() {
    Node* n = make_tree(list_of(field_zero()), NT_PRINT, nullptr);
    n->srcfile = parse().rule_file;
    n->srcline = parse().rule_line;
    return n;
}

// Moves the current position without saving it. install_function goes on to a fatal message, while
// missing_action saves the position first and restores it.
void point_at_rule_start() {
    runtime().where.src_file = parse().rule_file;
    runtime().where.src_line = parse().rule_line;
}

void missing_action(const char* message) {
    const char* file = runtime().where.src_file;
    uint32_t line = runtime().where.src_line;
    point_at_rule_start();
    diag_warning("%s", message);
    runtime().where.src_file = file;
    runtime().where.src_line = line;
    // Only a warning is printed and parsing goes on, but the count still records the error.
    ++runtime().program.parse_error_count;
    // The action that would have ended the BEGIN or END state never came, so the flag is set back
    // for the rules that follow.
    parse().outside_begin_end = true;
}

int check_return() {
    if (!parse().in_function_body) syntax_error("return used outside function context");
    return static_cast<int>(runtime().where.src_line);
}

// The statement is made once its end is read, lines past the keyword when
// blank lines or a closing brace follow: it keeps the keyword's line.
Node* make_return(Node* value, int line) {
    Node* n = make_tree(value, NT_RETURN, nullptr);
    n->srcline = static_cast<uint32_t>(line);
    return n;
}

void check_nextfile() {
    if (!parse().outside_begin_end) syntax_error("nextfile used in BEGIN or END action");
}

void builtin_redefined(int index) {
    syntax_error("%s() is a built-in function, it cannot be redefined", keyword_at(index)->name);
}

Node* begin_function(char* name, Node* params) {
    // The name is installed as a parameter for the time of the body, and the real parameters hang
    // from head->right. install_function walks that chain to take the names out again before it
    // installs the NT_FUNC node.
    Node* head = install_param(name);
    head->right = params;
    parse().in_function_body = true;
    parse().function_head = head;
    return head;
}

void end_function() {
    parse().function_head = nullptr;
}

// Prints the source line, then the message with a caret under the token, and ends the program with
// status 2, so callers need no recovery after it.
void syntax_error(const char* format, ...) {
    ++runtime().program.parse_error_count;
    std::string marker;
    const char* message = format;
    if (parse().src_pos) {
        char* at = parse().token_start && parse().token_start >= parse().src_begin &&
                           parse().token_start <= parse().src_end
                       ? parse().token_start
                       : parse().src_pos;
        // A newline token replaces the caller's message. The arguments still go to diag_emit,
        // where the new text has no conversions to use them.
        if (at < parse().src_end && *at == '\n') message = "unexpected newline";
        runtime().where.src_line -= newlines_read_from(at);
        // error_line serves as the start of the line only if it does not lie past the token.
        // Otherwise the start is found by walking back to the previous newline.
        char* line = parse().error_line && parse().error_line <= at ? parse().error_line : at;
        if (line == at)
            while (line > parse().src_begin && line[-1] != '\n')
                --line;
        char* end = at;
        while (end < parse().src_end && *end != '\n' && *end != '\0')
            ++end;
        diag_plain("%.*s", static_cast<int>(end - line), line);
        // The caret goes under the token on a terminal: a tab stays a tab,
        // a character takes the columns it takes there.
        constexpr size_t widest_marker = 96;
        // For the line `a = )' with the token at offset 4, the marker is four spaces and then the
        // caret. On very long lines it stops near 96 bytes, so the caret then stands left of the
        // token.
        for (char* p = line; p < at && marker.size() < widest_marker;) {
            size_t length = mb_char_length(p, static_cast<size_t>(at - p));
            if (*p == '\t')
                marker += '\t';
            else
                marker.append(static_cast<size_t>(mb_char_width(p, length)), ' ');
            p += length;
        }
        marker += "^ ";
    } else {
        // The end of a text that ends in a newline lies on its last line.
        if (parse().last_read_newline && runtime().where.src_line > 1) --runtime().where.src_line;
        diag_plain("%.*s", 13, "(END OF FILE)");
    }
    va_list args;
    va_start(args, format);
    diag_emit(marker.c_str(), message, args);
    va_end(args);
    if (!parse().syntax_error_note.empty()) diag_plain("%s", parse().syntax_error_note.c_str());
    exit_process(2);
}

namespace {

// Looks a name up for settle_tree and gives null for one that is a variable, so that only
// functions count.
Node* function_named(const char* name) {
    Node* f = lookup_symbol(name);
    return f && f->type == NT_FUNC ? f : nullptr;
}

// Settles every rule and function body once parsing has ended.
void settle_program() {
    // This waits for the end of the parse because a call may come before the definition of its
    // function; by now every function is in the symbol table. A function's right operand is its
    // body.
    ParsedProgram& program = runtime().program;
    settle_tree(program.begin_rules, function_named);
    settle_tree(program.main_rules, function_named);
    settle_tree(program.end_rules, function_named);
    for (Node* f : program.functions)
        settle_tree(f->right, function_named);
}

} // namespace

int parse_program() {
    reset_lexer();
    int result = yyparse();
    // The keys are node addresses that mean something only during this parse, so the map is
    // emptied even when parsing failed. Trees are settled only after success.
    parse().list_tails.clear();
    if (result == 0) settle_program();
    return result;
}

void reset_parse_state() {
    parse().list_tails.clear();
    reset_sources();
    reset_lexer();
    runtime().program.begin_rules = runtime().program.main_rules = runtime().program.end_rules =
        nullptr;
    runtime().program.parse_error_count = 0;
    // Parsing starts outside any BEGIN or END action, where next and nextfile are allowed.
    parse().outside_begin_end = true;
    parse().in_function_body = false;
    parse().function_head = nullptr;
}

int parse_program_text(const char* text) {
    // The reset must precede add_source, since it also resets the sources.
    reset_parse_state();
    add_source(SRC_TEXT, text);
    return parse_program();
}

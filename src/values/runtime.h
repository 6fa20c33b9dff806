// runtime: the state of one run in one record, grouped by concern.  Every
// subsystem reaches it through runtime(); the run order makes it before
// anything else (make_runtime), and a test makes a fresh one for each case
// (FreshRuntime in the tests' support header), so that nothing of one run
// leaks into the next.  The current context is per thread, so that runs on
// two threads do not meet.  What stays outside it is one of:
//   - constant once a run has begun, and shared: the character set, the
//     keyword and class tables, the command-line assignment hook, the
//     search switches the tests set between runs;
//   - per thread (thread_local beside its code), because a context would
//     cost a load on the hottest paths or the data is scratch that no run
//     keeps: the node pool, the string buffers and the array element
//     records (their free lists; a record freed on another thread joins
//     that thread's list), the printf buffer, the regex visited set (the
//     small failure stack is on the C stack), and what a run leaves for
//     the exit of the process (the command list, the exit hooks, the DOS host's temporary
//     files and pipe tables, the readers of the generated /dev files);
//   - the process's own: standard output's stdio buffer, the signal
//     dispositions, the version lines the options asked for.
//
// Each group belongs to one subsystem, which alone changes it; the others
// read the few fields the public headers mention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Node;
struct IOBUF;
struct Redirect;
struct CompiledRegexp;
struct FrameChunk;
struct ParseState;
enum Flow : uint8_t;         // interp: how a statement ended
enum SplitterKind : int;     // records: the field splitter in use
enum class FormatKind : int; // values: what an OFMT/CONVFMT text converts

// The switches set by the options; constant once the program runs, but for
// ignore_case, which follows IGNORECASE.
struct Modes {
    bool compat = false;
    bool posix = false; // also sets compat once the options are read
    bool lint = false;
    bool memory = false; // no automata
    bool nostalgia = false;
    bool stdout_interactive = false; // standard output is a terminal
    bool ignore_case = false;        // IGNORECASE in force
    bool csv = false;                // an input mode (-i, --csv): records and fields as CSV
    // The input mode's options: the field separator (a tab for TSV), the
    // byte that begins a comment line (0: none), header names, blank lines
    // kept as records.
    struct CsvInput {
        char separator = ',';
        char comment = 0;
        bool header = false;
        bool blanks = false;
    } csv_in;
    // The output mode (-o): print writes fields of it.
    struct CsvOutput {
        bool on = false;
        char separator = ',';
        bool bom = false; // standard output begins with a UTF-8 byte-order mark
    } csv_out;
    int jobs = 1; // --jobs: processes for the main rules
};

// startup: the option scanner's position in the command line.
struct OptionScan {
    int index = 0;                   // the next argument to look at
    const char* arg = nullptr;       // the argument of the option just returned
    const char* next_char = nullptr; // inside a group of short options
    bool require_order = false;
};

// What messages name: the program, and the source position being compiled
// or run (src_line 0: none).  The input position is input.fnr.
struct Whereabouts {
    const char* prog_name = "mbawk";
    const char* src_file = nullptr;
    uint32_t src_line = 0;
};

// values: the classification of one OFMT/CONVFMT text.
struct FormatCache {
    std::string text;
    FormatKind kind{};
    std::string integer_format;
};

// The built-in variables (their symbol nodes; a variable's value is in
// left) and what their hooks keep at hand.
struct BuiltinVariables {
    Node* NF = nullptr;
    Node* FIELDWIDTHS = nullptr;
    Node* NR = nullptr;
    Node* FNR = nullptr;
    Node* FS = nullptr;
    Node* RS = nullptr;
    Node* IGNORECASE = nullptr;
    Node* FILENAME = nullptr;
    Node* OFS = nullptr;
    Node* ORS = nullptr;
    Node* OFMT = nullptr;
    Node* CONVFMT = nullptr;
    Node* RLENGTH = nullptr;
    Node* RSTART = nullptr;
    Node* SUBSEP = nullptr;
    Node* ARGIND = nullptr;
    Node* ERRNO = nullptr;
    Node* FIELDS = nullptr; // with header names only
    Node* ARGV = nullptr;
    Node* ARGC = nullptr;
    const char* ofs_text = " ";
    size_t ofs_len = 1;
    const char* ors_text = "\n";
    size_t ors_len = 1;
    // OFMT and CONVFMT as indexes into formats (fmt_index) and as texts.
    const char* convfmt_text = "%.6g";
    size_t convfmt_slot = 0;
    const char* ofmt_text = "%.6g";
    size_t ofmt_slot = 0;
    std::vector<Node*> formats;
    FormatCache format_cache[2]; // the classification of the last two formats used
};

// records: $0 and its fields, and the splitter that cuts them.
// Past the first fields (which get value records as they are cut) a field
// is only its place in the text until the program uses it: its slot stays
// null and its span tells where it is.
struct FieldSpan {
    char* start;
    size_t length;
};
struct FieldTable {
    Node** slots = nullptr;     // slots[0] is $0, slots[i] is $i (null: see spans[i])
    FieldSpan* spans = nullptr; // the text of each field cut
    long allocated = -1;        // highest slot index that exists
    Node** nodes = nullptr;     // the table's own value record of a slot, once made
    long nodes_allocated = -1;  // highest index of nodes
    long nodes_ready = -1;      // slots 0..nodes_ready have their own record made
    long assigned_to = 0;       // slots 1..assigned_to may hold values not their own
    long split = 0;             // slots 1..split hold this record's fields
    long count = -1;            // NF; -1 while unknown
    bool record_valid = true;   // $0 agrees with the fields
    char* split_pos = nullptr;  // where splitting stopped
    // The text the fields are cut from, and the value that owns it when it
    // is not in a reader's buffer (after an assignment to $0 or a detach).
    char* record_text = nullptr;
    size_t record_len = 0;
    Node* record_keep = nullptr;
    Node* record_FS = nullptr; // the FS of the last record read
    bool fs_changed = true;
    Node* empty_slot = nullptr; // handed out for fields beyond the end
    char empty_record_text[2] = {};
    bool fs_is_blank = true;
    SplitterKind splitter{};
    CompiledRegexp* fs_pattern = nullptr;
    long* widths = nullptr; // FIELDWIDTHS: 1..k the widths, k + 1 is -1
    size_t widths_capacity = 0;
    int record_separator = '\n'; // the byte of RS, 0 (paragraph mode), RS_PATTERN or RS_CSV
    CompiledRegexp* rs_pattern = nullptr; // RS of more than one byte
    size_t rs_literal_len = 0;            // its length when it is a plain string
    bool rs_fold = false;                 // rs_pattern was compiled ignoring case
    // CSV: the unquoted text of fields that held doubled quotes, and where
    // the next one goes.
    char* csv_text = nullptr;
    size_t csv_capacity = 0;
    char* csv_cursor = nullptr;
    // Header names: those of the current input file, first one wins; how
    // many times names were read (0: never), so that a number found for a
    // constant name stays good while it is the same; the unknown names
    // lint has warned about.
    std::vector<std::string> header_names;
    uint32_t names_read = 0;
    std::vector<std::string> unknown_names_warned;
};

// io: the walk over the input files and the record counters.
struct InputWalk {
    int64_t nr = 0;
    int64_t fnr = 0;
    IOBUF* current = nullptr; // the open main-input reader
    long argv_index = 1;      // the next ARGV index to look at
    long files_opened = 0;    // main-input files opened (standard input included)
};

// io: the stream table, newest first, with an index by name beside it.
struct StreamTable {
    static constexpr size_t bucket_count = 256;
    Redirect* list = nullptr; // newest record first; the tail is the oldest
    Redirect* buckets[bucket_count] = {};
};

// interp: what the running function body (or the rules, outside any call)
// has of its own; a call saves its caller's and puts it back when it ends.
struct Activation {
    Node* frame = nullptr; // the function's parameter entries, in place
    Node* return_value = nullptr;
    int loop_depth = 0; // loops running in the current rule or function body
};

// interp: the call frames, the flow in transit and the exit request.
struct CallState {
    Activation active;
    FrameChunk* top_chunk = nullptr;
    FrameChunk* spare_chunk = nullptr;
    Node* discarded_slot = nullptr; // what an assignment whose subscript left the rule writes
    // A function call whose frame lies below this address nests too deeply
    // (the stack grows down); null when the run's stack is not watched.
    const char* stack_limit = nullptr;
    Flow pending_flow{};
    bool exit_requested = false;
    int exit_status = 0;
    bool record_loop_running = false;

    // A next, next file or exit raised inside a function call is leaving
    // the expression that made the call: nothing more is stored or written.
    bool leaving_expression() const { return pending_flow != Flow{}; }
};

// builtins: rand and srand, the additive generator of the BSD random family.
struct RandomState {
    // The generator's position in its current array.
    struct Position {
        int type = 3;
        int degree = 31;
        int separation = 3;
        int front = 3; // indexes into the state words
        int rear = 0;
    };
    Position pos;
    int32_t* current = nullptr;   // the array in use (word 0: saved type and position)
    int32_t start_array[32] = {}; // the array in use before the first initstate
    int32_t rand_state[64] = {};  // rand and srand: the interpreter's own 256-byte array
    int32_t saved_seed = 0;
    bool first_use = true;
};

// program: the rule lists the parser built, and the symbol table.
struct ParsedProgram {
    static constexpr unsigned symbol_buckets = 127;
    Node* symbols[symbol_buckets] = {}; // chains of NT_SYMBOL entries by hash_string
    bool environ_loaded = false;        // ENVIRON is made when first named
    Node* begin_rules = nullptr;
    Node* main_rules = nullptr;
    Node* end_rules = nullptr;
    std::vector<Node*> functions; // the NT_FUNC definitions
    int parse_error_count = 0;
};

// values: failures the end of the run must know of.
struct RunFailures {
    bool output = false; // a write or flush of an output stream failed (and was reported)
};

// Warnings given at most once a run.
struct WarnedOnce {
    bool hex_escape = false;
    bool continue_outside_loop = false;
    bool ignorecase = false;
    bool fieldwidths = false;
    bool strftime_v = false;
};

struct Runtime {
    Modes modes;
    OptionScan options;
    Whereabouts where;
    BuiltinVariables vars;
    FieldTable fields;
    InputWalk input;
    StreamTable streams;
    CallState calls;
    RandomState random;
    ParsedProgram program;
    ParseState* parse = nullptr; // program: the reader, lexer and parser of the sources
    WarnedOnce warned;
    RunFailures failures;
    bool time_zone_applied = false;
};

// The context of the run in progress on this thread.  The program is one
// executable: the local-exec model reads it in one instruction.
extern thread_local constinit Runtime* current_runtime [[gnu::tls_model("local-exec")]];
inline Runtime& runtime() {
    return *current_runtime;
}

// Makes a new context current; the one before it is returned (the caller
// may delete it, or make it current again).
Runtime* make_runtime();

// A fresh run-time context for the life of a scope (a unit test, a fuzz
// input); the context before it is current again at the end.  The values
// the scope made stay in the node pool, as at the end of a run.
class FreshRuntime {
  public:
    FreshRuntime() : previous_(make_runtime()) {}
    ~FreshRuntime() {
        delete current_runtime;
        current_runtime = previous_;
    }
    FreshRuntime(const FreshRuntime&) = delete;
    FreshRuntime& operator=(const FreshRuntime&) = delete;

  private:
    Runtime* previous_;
};

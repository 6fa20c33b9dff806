// startup: the entry point and order of the run, the option scanner, and
// the built-in variables with the command-line assignments.
#pragma once

#include <cstddef>

#include "interp/interp.h"
#include "values/values.h"

// ---- options --------------------------------------------------------------------
struct LongOption {
    const char* name;
    bool takes_argument;
    bool Modes::*flag; // the mode the scanner sets (it then returns 0), or null
    int value;         // returned when flag is null
};
int parse_options(int argc, char** argv, const char* optstring, const LongOption* longopts);
void parse_w_argument(const char* text);
// --jobs=N: N processes for the main rules; 0 or "auto": one per online processor.
void set_jobs_option(const char* text);
[[noreturn]] void usage(int status);
void print_notice();
void print_version();
// The set in force before any option: the one the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty names, else Shift-JIS.
void select_charset_from_locale();
// A set option: the set the index names is in force, chosen.
void choose_charset(int index);
// Under -W lint, after the options: a warning, naming the set in force, when
// neither an option nor the locale chose it.
void lint_unchosen_charset();
// The version options: their lines are held until the command line shows
// whether a program follows (then they go to standard error); alone, one
// version line goes to standard output and the run ends with status 0.
void request_version();
void settle_version_requests(bool program_follows);
// -i (and --csv), -o, -H: the text is the mode's name and its options.  The
// bytes chosen are checked once the options are over (settle_modes), when
// the character set is known.
void set_input_mode(const char* text);
void set_output_mode(const char* text);
void request_header();
void settle_modes();

// ---- built-in variables ------------------------------------------------------------
// The current OFS and ORS texts (kept by their hooks).

void install_builtin_vars();
void install_argv(int first, int argc, char** argv);
// Performs text as var=value when the text before its first "=" is a name;
// returns the position of the "=", or null (nothing done) for any other text.
char* cmdline_assign(char* text);
void set_fs_option(const char* text);

// ---- the run ------------------------------------------------------------------------
void process_input();

// ---- start-up helpers -------------------------------------------------------------
// The program's own name from argv[0]: the base name without its extension,
// lower-cased.
const char* program_name_from(char* argv0);
void install_signal_handlers();
[[noreturn]] void nostalgia_bail_out();
// The whole run of main() on a thread with a large stack; returns the exit
// status.  run_program is the run itself.
int run_mbawk(int argc, char** argv);
int run_program(int argc, char** argv);

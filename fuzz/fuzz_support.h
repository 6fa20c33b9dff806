// Shared set-up of the fuzz targets: the run-time state a target needs and a
// trap for the fatal errors that end the process by design.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "values/runtime.h"
#include "values/values.h"

namespace fuzz {

// Start-up as main() does it: empty_value, the built-in variables (FS, RS,
// CONVFMT, ... with their hooks), the regexp dialect and the field table.
void start_runtime();

// Puts FS, RS and IGNORECASE back to their start-up values: a fatal error
// caught by the trap may have left FS half set (the old pattern freed, the
// new one never compiled), a state a run never goes on from.
void reset_separators();

// A fresh run-time context for one input, started as main() starts one (the
// built-in variables with their hooks, the field table), in place of the
// context before it until the end of the scope: nothing of an earlier input
// (symbol table, arrays, frames, fields, separators, modes) reaches the next.
// The values an input made stay in the node pool.
class InputRuntime {
  public:
    InputRuntime();

  private:
    // The program's own context is started first, once.
    struct Started {
        Started() { start_runtime(); }
    } started_;
    FreshRuntime fresh_;
};

// A fatal error (bad regexp, too few printf arguments, syntax error) ends the
// run through exit_process, which runs the exit hooks first.  The trap's hook
// jumps back here instead, so one bad input does not end the fuzzing.
// Whatever the interrupted routine had allocated is lost; the fuzz builds run
// without leak detection.
extern sigjmp_buf fatal_trap;
extern bool fatal_trap_armed;
void arm_fatal_trap();

// Runs body; false when it ended through a fatal error.
template <typename Body> bool survives_fatal(Body&& body) {
    arm_fatal_trap();
    if (sigsetjmp(fatal_trap, 0) != 0) return false;
    body();
    fatal_trap_armed = false;
    return true;
}

// Reads the input front to back: fixed-size settings, then the rest.
struct InputReader {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
};

} // namespace fuzz

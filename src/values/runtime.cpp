// The run-time context: the one that is current, and making a fresh one.
#include "values/runtime.h"

namespace {

// The context until the run order or a test makes one.
Runtime initial_runtime;

} // namespace

thread_local constinit Runtime* current_runtime [[gnu::tls_model("local-exec")]] = &initial_runtime;

Runtime* make_runtime() {
    Runtime* previous = current_runtime;
    current_runtime = new Runtime();
    return previous;
}

// The run-time context: the one that is current, and making a fresh one.
#include "values/runtime.h"

Runtime* current_runtime = new Runtime();

Runtime* make_runtime() {
    Runtime* previous = current_runtime;
    current_runtime = new Runtime();
    return previous;
}

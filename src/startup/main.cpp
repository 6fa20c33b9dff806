// mbawk: an AWK interpreter for multi-byte text.
#include "startup/startup.h"

int main(int argc, char** argv) {
    exit_process(run_mbawk(argc, argv));
}

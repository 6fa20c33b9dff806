// jobs: the main rules on several cores.  The input files are cut into
// chunks at record ends; worker processes, each a copy of the run as BEGIN
// left it, run the main rules over the chunks; their output is written in
// chunk order and their sums, per-key sums and last values are merged into
// this process before END, so that the run writes what the serial one would.
#pragma once

// Runs the record loop with up to `jobs` workers when the program and the
// input allow it; false when they do not (nothing has been done: the serial
// loop runs).  Under -W lint the reason is given.
bool run_main_rules_in_chunks(int jobs);

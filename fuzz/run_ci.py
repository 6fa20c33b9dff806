#!/usr/bin/env python3
"""Runs every fuzz target for a fixed budget on a scratch copy of its seeds.

    fuzz/run_ci.py [--build build-fuzz] [--seconds N] [--jobs N] [--timeout S] [TARGET...]

Each target starts from a scratch copy of fuzz/corpus/<target>/ and
fuzz/regressions/<target>/ (the checked-in directories are only read) and
fuzzes for --seconds (default: $FUZZ_SECONDS, else 20); up to --jobs targets
(default: the number of cores) run at once.  A crash, a sanitizer report, an
out-of-memory report or an input slower than --timeout seconds (default 5)
fails the run, unless it is one of the EXPECTED findings below; an expected
finding is reported and fuzzing goes on for the rest of the budget.  The
inputs of every finding are copied to <build>/findings/<target>/.
"""
import argparse
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

FUZZ_DIR = os.path.dirname(os.path.abspath(__file__))


@dataclass
class Expected:
    """A finding that is known and tracked elsewhere.  Remove the entry when
    the fault it stands for is mended."""

    targets: tuple  # target names, empty for every target
    kind: str  # "timeout", "crash" or "oom" (artifact prefix)
    reason: str
    input_match: bytes = None  # regex searched in the input, if given
    report_match: str = None  # regex searched in the fuzzer's report, if given


EXPECTED = [
    Expected(
        (), "timeout", input_match=rb"\\[89]",
        reason="a back-reference: a pattern with one is searched exhaustively, "
        "which is exponential on nested repetition",
    ),
    Expected(
        ("interp",), "timeout",
        reason="an AWK program may loop for ever; the target cannot tell that from a hang",
    ),
    Expected(
        ("interp",), "oom",
        reason="an AWK program may allocate without end",
    ),
    Expected(
        ("assign", "records"), "oom", report_match=r"update_NF|set_field",
        reason="NF assigned a count in the hundreds of millions asks for a field table that "
        "size, which is honoured",
    ),
    Expected(
        ("interp",), "crash", report_match=r"stack-overflow",
        reason="recursion without end overflows the stack: the target runs programs on "
        "libFuzzer's own small stack, without the depth budget a run sets on its 1 GiB "
        "program stack (where such a program ends with 'function call nesting too deep')",
    ),
]


# Every timeout of these targets is expected (above): a shorter timeout leaves
# more of the budget to the other inputs.
SHORT_TIMEOUT = {"interp": 2}


def expected_reason(target, kind, data, report):
    for e in EXPECTED:
        if e.targets and target not in e.targets:
            continue
        if e.kind != kind:
            continue
        if e.input_match is not None and not re.search(e.input_match, data):
            continue
        if e.report_match is not None and not re.search(e.report_match, report):
            continue
        return e.reason
    return None


def report_excerpt(report, lines=40):
    """The report from its first error line on."""
    text = report.strip().splitlines()
    for i, line in enumerate(text):
        if re.search(r"==\d+==ERROR|runtime error|ALARM|out-of-memory|deadly signal", line):
            return text[i:i + lines]
    return text[-lines:]


def sanitizer_env():
    env = dict(os.environ)
    # Leaks stay off: a fatal error caught by the targets' trap abandons what
    # the interrupted routine had allocated (fuzz/README.md).
    env["ASAN_OPTIONS"] = "detect_leaks=0" + (":" + env["ASAN_OPTIONS"] if env.get("ASAN_OPTIONS") else "")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    return env


class TargetRun:
    def __init__(self, name, binary, scratch, args):
        self.name = name
        self.binary = binary
        self.scratch = scratch
        self.args = args
        self.corpus = os.path.join(scratch, "corpus")
        self.artifacts = os.path.join(scratch, "artifacts")
        self.log = os.path.join(scratch, "log")
        self.expected = {}  # artifact name: reason
        self.notes = []
        self.failures = []  # (artifact path or None, what)
        self.runs = 0
        self.timeout = min(args.timeout, SHORT_TIMEOUT.get(name, args.timeout))

    def prepare(self):
        os.makedirs(self.artifacts)
        self.copy_seeds()

    def copy_seeds(self):
        shutil.rmtree(self.corpus, ignore_errors=True)
        os.makedirs(self.corpus)
        for kind in ("corpus", "regressions"):
            source = os.path.join(FUZZ_DIR, kind, self.name)
            if not os.path.isdir(source):
                continue
            for entry in sorted(os.listdir(source)):
                shutil.copyfile(os.path.join(source, entry), os.path.join(self.corpus, f"{kind}-{entry}"))

    def fuzz(self):
        self.prepare()
        deadline = time.monotonic() + self.args.seconds
        seeds_again = False
        for round_number in range(1000):
            left = int(deadline - time.monotonic())
            if left < 1:
                return
            start = os.path.getsize(self.log) if os.path.exists(self.log) else 0
            artifacts = os.path.join(self.artifacts, str(round_number))
            os.makedirs(artifacts)
            with open(self.log, "ab") as log:
                r = subprocess.run(
                    [self.binary, self.corpus, f"-max_total_time={left}",
                     f"-timeout={self.timeout}", "-max_len=4096", "-rss_limit_mb=2048",
                     "-print_final_stats=1", f"-artifact_prefix={artifacts}/"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                    env=sanitizer_env())
            with open(self.log, "rb") as log:
                log.seek(start)
                report = log.read().decode("latin-1")
            self.runs += sum(int(n) for n in re.findall(r"stat::number_of_executed_units: *(\d+)", report))
            found = [os.path.join(artifacts, a) for a in sorted(os.listdir(artifacts))]
            if r.returncode == 0 and not found:
                return
            if not found:
                self.failures.append((None, f"the fuzzer ended with status {r.returncode} and left no input"))
                return
            recurring = any(os.path.basename(a) in self.expected for a in found)
            for artifact in found:
                self.classify(artifact, report)
            if self.failures:
                return
            if recurring and seeds_again:
                self.notes.append("stopped early: an expected finding came back a second time")
                return
            if recurring:
                # The inputs found so far lead back to the same finding at
                # once (the state an earlier input leaves behind): start
                # over from the seeds.
                self.notes.append("an expected finding came back: started over from the seeds")
                self.copy_seeds()
                seeds_again = True

    def classify(self, path, report):
        artifact = os.path.basename(path)
        kind = artifact.split("-", 1)[0]
        with open(path, "rb") as f:
            data = f.read()
        reason = expected_reason(self.name, kind, data, report)
        keep = os.path.join(self.args.build, "findings", self.name)
        os.makedirs(keep, exist_ok=True)
        shutil.copyfile(path, os.path.join(keep, artifact))
        if reason:
            self.expected[artifact] = reason
        else:
            self.failures.append((path, report))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default="build-fuzz", help="the fuzz build tree (default build-fuzz)")
    p.add_argument("--seconds", type=int, default=int(os.environ.get("FUZZ_SECONDS", "20")),
                   help="budget per target (default $FUZZ_SECONDS, else 20)")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)), help="targets run at once")
    p.add_argument("--timeout", type=int, default=5, help="seconds one input may take (default 5)")
    p.add_argument("targets", nargs="*", help="target names (default: every one with a corpus)")
    args = p.parse_args()

    names = args.targets or sorted(os.listdir(os.path.join(FUZZ_DIR, "corpus")))
    scratch = tempfile.mkdtemp(prefix="mbawk-fuzz-")
    runs = []
    for name in names:
        binary = os.path.join(args.build, "fuzz", f"fuzz_{name}")
        if not os.access(binary, os.X_OK):
            sys.exit(f"run_ci.py: {binary} is missing (build with -DMBAWK_FUZZ=ON)")
        runs.append(TargetRun(name, os.path.abspath(binary), os.path.join(scratch, name), args))
    try:
        with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            list(pool.map(TargetRun.fuzz, runs))
        failed = sum(1 for run in runs if run.failures)
        for run in runs:
            status = "FAILED" if run.failures else "ok"
            print(f"fuzz_{run.name}: {status}, {run.runs} inputs in {args.seconds} s")
            for artifact, reason in run.expected.items():
                print(f"    expected {artifact}: {reason}")
            for note in run.notes:
                print(f"    {note}")
            for path, what in run.failures:
                if path:
                    with open(path, "rb") as f:
                        data = f.read()
                    print(f"    {os.path.basename(path)} (kept in {args.build}/findings/{run.name}/)")
                    print(f"    input (base64): {base64.b64encode(data[:2048]).decode()}")
                print("    " + "\n    ".join(report_excerpt(what)))
        print(f"fuzz: {len(runs) - failed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

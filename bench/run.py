#!/usr/bin/env python3
"""Benchmark runner: mbawk side by side with the AWK peers.

    python3 bench/run.py [--size 100M] [--reps 5] [--impls mbawk,mawk,...]
                         [--programs print,regex,...] [--mbawk build/mbawk]

Every program in bench/programs/*.awk runs on the generated input with every
implementation.  A first, untimed run of each checks the answers: the output is
hashed (sorted first where the program says "# output: sorted") and compared
with the peers' majority; a peer that disagrees is reported, a wrong mbawk
answer makes the run fail (exit status 1).  Then the timed runs alternate the
implementations, rotating their order from one repetition to the next.  The
table gives the median wall time of each, the ratio mbawk / peer per program
and the geometric means of those ratios, peak memory (max RSS) for the
programs marked "# memory: yes", and `cat FILE >/dev/null` as the I/O floor.

With --jobs 1,2,4,8,15 (and --copies 20 for 20 copies of the input) it times
instead five programs that run on several cores with mbawk --jobs=N, beside
mbawk on one core and mawk, and notes the load average: the answers must be
mbawk's on one core.

The Shift-JIS program ("# input: sjis") runs with mbawk only, under the default
character set and under -W lang-latin; both answers are checked against a
reference computed here in Python.  With --utf8, every program that reads the
word input also runs with mbawk on a UTF-8 input (Japanese and accented
words), under -W lang-utf8 and under -W lang-latin: the ratio of the two shows
what reading the bytes as UTF-8 characters costs.  Programs marked "# input: none" get no
input file; "# input: long" and "# input: mega" read the word lines cut into
paragraphs (RS = "") of about 10 KB and 1 MB.  Programs marked "# input: csv" read a generated
CSV file of five fields a line, with the options of "# modes:" (-i csv, -o
csv, -H), and run with mbawk and goawk alone.  "# input: utf8" reads the UTF-8
words and "# input: line" a file of one line; "# mbawk: OPTIONS" gives options
to mbawk alone; a program marked "# repeat: N" is timed as N runs one after the
other (started by bench/repeat.c, without a shell): its start-up is measured.

Missing peers are installed with apt-get (not when CI is set, nor with
--no-install).  Input goes to bench/data/, results to bench/results/ (a
markdown table and a JSON file per run).  This is a benchmark, not a test.
"""

import argparse
import datetime
import hashlib
import json
import math
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
DATA = os.path.join(BENCH, "data")
RESULTS = os.path.join(BENCH, "results")
PROGRAMS = os.path.join(BENCH, "programs")

PEERS = {
    "mawk": (["mawk"], "mawk"),
    "original-awk": (["original-awk"], "original-awk"),
    "busybox": (["busybox", "awk"], "busybox"),
    # No Debian package: found as GOAWK or on the PATH, skipped when missing.
    "goawk": ([os.environ.get("GOAWK", "goawk")], None),
}
MBAWK = "mbawk"
LATIN = "mbawk-latin"
UTF8 = "mbawk-utf8"
UTF8_TARGET = 1.25
# The speed and memory goals (ratios mbawk / mawk).  Start-up programs (a
# "# repeat:" header) have a goal of their own.
GEOMEAN_TARGET = 0.45
WORST_TARGET = 0.80
STARTUP_TARGET = 1.00
MEMORY_TARGET = 1.10
MEMORY_FLOOR_KIB = 10 * 1024  # memory goal for the programs holding more than this
TARGET_MARKS = {True: "met", False: "MISSED"}
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def parse_size(text):
    units = {"k": 10**3, "m": 10**6, "g": 10**9}
    text = text.strip().lower()
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- programs

class Program:
    def __init__(self, path):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.input = "words"
        self.sorted = False
        self.memory = False
        self.repeat = 1
        self.mbawk_options = []
        self.mode_options = []
        self.title = ""
        with open(path, encoding="ascii") as f:
            for line in f:
                if not line.startswith("#"):
                    break
                text = line[1:].strip()
                key, _, value = text.partition(":")
                if key == "input":
                    self.input = value.strip()
                elif key == "output":
                    self.sorted = value.strip() == "sorted"
                elif key == "memory":
                    self.memory = value.strip() == "yes"
                elif key == "repeat":
                    self.repeat = int(value)
                elif key == "mbawk":
                    self.mbawk_options = value.split()
                elif key == "modes":
                    self.mode_options = value.split()
                elif not self.title:
                    self.title = text


def load_programs(selected):
    names = sorted(f for f in os.listdir(PROGRAMS) if f.endswith(".awk"))
    programs = [Program(os.path.join(PROGRAMS, n)) for n in names]
    if selected:
        wanted = set(selected)
        unknown = wanted - {p.name for p in programs}
        if unknown:
            sys.exit("run.py: unknown programs: " + ", ".join(sorted(unknown)))
        programs = [p for p in programs if p.name in wanted]
    return programs


# ---------------------------------------------------------------- peers

def runs_ok(argv):
    try:
        r = subprocess.run(argv + ["BEGIN { print 1 }"], capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0 and r.stdout.strip() == b"1"


def ensure_peers(names, may_install):
    missing = [n for n in names if not runs_ok(PEERS[n][0])]
    if not missing:
        return []
    if not may_install or os.environ.get("CI"):
        return missing
    packages = sorted({PEERS[n][1] for n in missing if PEERS[n][1]})
    if not packages:
        return missing
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    install = prefix + ["apt-get", "install", "-y"] + packages
    log("installing", " ".join(packages))
    if subprocess.run(install, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(prefix + ["apt-get", "update"], stdout=subprocess.DEVNULL)
        subprocess.run(install, stdout=subprocess.DEVNULL)
    return [n for n in names if not runs_ok(PEERS[n][0])]


# ---------------------------------------------------------------- input

def helper(name):
    """Builds bench/NAME.cpp or NAME.c into bench/data/NAME when it is missing or older."""
    os.makedirs(DATA, exist_ok=True)
    source = os.path.join(BENCH, name + ".cpp")
    flags = ["-std=c++17"]
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if not os.path.exists(source):
        source = os.path.join(BENCH, name + ".c")
        flags = []
        compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    binary = os.path.join(DATA, name)
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        if not compiler:
            sys.exit("run.py: a C or C++ compiler is needed to build bench/%s" % name)
        subprocess.run([compiler, "-O2"] + flags + ["-o", binary, source], check=True)
    return binary


def generator():
    return helper("gen")


# Inputs of the word lines cut into paragraphs (RS = "") of about this many bytes.
PARAGRAPHS = {"long": 10000, "mega": 1000000}


def input_file(kind, size):
    os.makedirs(DATA, exist_ok=True)
    if kind == "line":
        path = os.path.join(DATA, "line.txt")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write("one line of 7 fields and 42 bytes in all\n")
        return path
    path = os.path.join(DATA, "%s-%d.txt" % (kind, size))
    gen = generator()
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(gen):
        log("generating", path)
        flags = ["--" + kind] if kind in ("sjis", "utf8", "csv") else []
        if kind in PARAGRAPHS:
            flags = ["--paragraphs", str(PARAGRAPHS[kind])]
        subprocess.run([gen] + flags + [str(size), path + ".tmp"], check=True)
        os.replace(path + ".tmp", path)
    return path


# What programs/sjis.awk prints, computed in Python.  Under Shift-JIS a
# character is a decoded character; under Latin every byte is one.
def sjis_reference(path, encoding):
    separator = b"\x81\x41".decode(encoding)
    needle = b"\x95\x5c".decode(encoding)
    chars = fields = pieces = hits = where = 0
    out = hashlib.sha256()
    with open(path, "rb") as f:
        for nr, raw in enumerate(f, 1):
            line = raw.rstrip(b"\n").decode(encoding)
            parts = line.split(separator) if line else []
            chars += len(line)
            fields += len(parts)
            piece = parts[1][1:4] if len(parts) > 1 else ""
            pieces += len(piece)
            at = line.find(needle) + 1
            if at > 0:
                hits += 1
                where += at
            if nr % 5000 == 0:
                first = parts[0][:4] if parts else ""
                last = parts[-1] if parts else line
                text = "%d %s %d %s\n" % (nr, first, len(last), piece)
                out.update(text.encode(encoding))
    out.update(("%d %d %d %d %d\n" % (chars, fields, pieces, hits, where)).encode())
    return out.hexdigest()


def cached_reference(path, encoding):
    cache = "%s.%s.sha256" % (path, encoding)
    if os.path.exists(cache) and os.path.getmtime(cache) >= os.path.getmtime(path):
        with open(cache) as f:
            return f.read().strip()
    log("computing the reference answer for", os.path.basename(path), encoding)
    digest = sjis_reference(path, encoding)
    with open(cache, "w") as f:
        f.write(digest + "\n")
    return digest


# ---------------------------------------------------------------- running

class Outcome:
    def __init__(self, ok, digest=None, error=None, saved=None):
        self.ok, self.digest, self.error, self.saved = ok, digest, error, saved


def command(impl, argv, program, data):
    extra = {LATIN: ["-W", "lang-latin"], UTF8: ["-W", "lang-utf8"]}.get(impl, [])
    if impl == MBAWK:
        extra = program.mbawk_options + program.mode_options
    elif impl == "goawk":
        extra = program.mode_options
    return argv + extra + ["-f", program.path] + ([data] if data else [])


def timed_command(impl, argv, program, data):
    """The command a timed run starts: a repeated program runs through bench/repeat."""
    cmd = command(impl, argv, program, data)
    if program.repeat > 1:
        cmd = [helper("repeat"), str(program.repeat)] + cmd
    return cmd


class Watchdog:
    """Kills a run (its own process group) that takes longer than the timeout."""

    def __init__(self, proc, timeout):
        self.fired = False
        self.timer = threading.Timer(timeout, self._kill, (proc,))
        self.timer.start()

    def _kill(self, proc):
        self.fired = True
        os.killpg(proc.pid, signal.SIGKILL)

    def stop(self):
        self.timer.cancel()
        return self.fired


def check_run(impl, cmd, program, timeout, outdir):
    """Run once, hash the output (saved to a file for a later diff)."""
    saved = os.path.join(outdir, "%s.%s.out" % (program.name, impl))
    errfile = saved + ".err"
    digest = hashlib.sha256()
    lines = []
    with open(saved, "wb") as out, open(errfile, "wb") as err:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err,
                                start_new_session=True)
        watchdog = Watchdog(proc, timeout)
        while True:
            chunk = proc.stdout.read(1 << 20)
            if not chunk:
                break
            if program.sorted:
                lines.append(chunk)
            else:
                digest.update(chunk)
                out.write(chunk)
        proc.stdout.close()
        status = proc.wait()
        timed_out = watchdog.stop()
        if program.sorted:
            text = b"".join(lines)
            ordered = b"".join(sorted(text.splitlines(keepends=True)))
            digest.update(ordered)
            out.write(ordered)
    with open(errfile, "rb") as f:
        message = f.read().decode("utf-8", "replace").strip()
    os.remove(errfile)
    if timed_out:
        return Outcome(False, error="timed out after %ds" % timeout, saved=saved)
    if status != 0:
        first = message.splitlines()[0] if message else ""
        return Outcome(False, error="status %d: %s" % (status, first), saved=saved)
    return Outcome(True, digest.hexdigest(), saved=saved)


def timed_run(cmd, timeout, memfile):
    """Wall time and CPU time (user + system) in seconds and peak RSS in KiB,
    or None on failure.

    The peak RSS comes from GNU time: a child forked from this (large) Python
    process would report the parent's RSS as its own maximum."""
    wrapped = [TIME, "-f", "%U %S %M", "-o", memfile] + cmd if TIME else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(wrapped, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    watchdog = Watchdog(proc, timeout)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if watchdog.stop() or proc.returncode != 0:
        return None
    cpu = usage.ru_utime + usage.ru_stime
    peak = None
    if TIME:
        with open(memfile) as f:
            user, system, peak = f.read().split()[-3:]
        cpu = float(user) + float(system)
        peak = int(peak)
    return elapsed, cpu, peak


def first_difference(path_a, path_b):
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        for number, (la, lb) in enumerate(zip(a, b), 1):
            if la != lb:
                return "line %d: %r vs %r" % (number, la[:80], lb[:80])
        rest_a, rest_b = a.readline(), b.readline()
        if rest_a or rest_b:
            return "one output is longer (%r vs %r)" % (rest_a[:80], rest_b[:80])
    return "same lines"


# ---------------------------------------------------------------- report

def fmt_time(t):
    return "-" if t is None else "%.3f" % t


def fmt_ratio(r):
    return "-" if r is None else "%.2f" % r


def geomean(values):
    values = [v for v in values if v]
    if not values:
        return None
    return math.exp(sum(math.log(v) for v in values) / len(values))


def median(samples):
    return statistics.median(samples) if samples else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", default="100M", help="input size (default 100M)")
    parser.add_argument("--reps", type=int, default=3, help="timed runs per implementation (default 3)")
    parser.add_argument("--impls", default="mbawk,mawk,original-awk,busybox,goawk",
                        help="comma-separated implementations (default all five)")
    parser.add_argument("--programs", default="", help="comma-separated program names")
    parser.add_argument("--mbawk", default=os.path.join(ROOT, "build", "mbawk"),
                        help="the mbawk binary (default build/mbawk)")
    parser.add_argument("--timeout", type=int, default=300, help="seconds per run")
    parser.add_argument("--no-install", action="store_true", help="never run apt-get")
    parser.add_argument("--check-only", action="store_true",
                        help="check the answers, time nothing")
    parser.add_argument("--label", default="", help="tag for the result files")
    parser.add_argument("--jobs", default="",
                        help="comma-separated job counts: time the --jobs programs on "
                             "--copies copies of the word input with mbawk --jobs=N for each N, "
                             "beside mbawk on one core and mawk, instead of the main table")
    parser.add_argument("--copies", type=int, default=1,
                        help="copies of the --size word input that --jobs reads (default 1)")
    parser.add_argument("--utf8", action="store_true",
                        help="also run the word programs on UTF-8 input, -W lang-utf8 "
                             "against -W lang-latin")
    args = parser.parse_args()

    size = parse_size(args.size)
    if args.jobs:
        return run_jobs(args, size)
    impls = [i for i in args.impls.split(",") if i]
    for impl in impls:
        if impl != MBAWK and impl not in PEERS:
            sys.exit("run.py: unknown implementation %s" % impl)
    peers = [i for i in impls if i != MBAWK]
    unavailable = ensure_peers(peers, not args.no_install)
    for name in unavailable:
        log("skipping %s: not installed" % name)
    peers = [p for p in peers if p not in unavailable]
    argv = {p: PEERS[p][0] for p in peers}
    with_mbawk = MBAWK in impls
    if with_mbawk:
        argv[MBAWK] = [os.path.abspath(args.mbawk)]
        argv[LATIN] = argv[MBAWK]
        if not os.access(argv[MBAWK][0], os.X_OK):
            sys.exit("run.py: %s is not built (./build.sh)" % args.mbawk)
    order = ([MBAWK] if with_mbawk else []) + peers

    programs = load_programs([p for p in args.programs.split(",") if p])
    os.environ["LC_ALL"] = "C"
    os.makedirs(RESULTS, exist_ok=True)
    outdir = os.path.join(RESULTS, "out")
    os.makedirs(outdir, exist_ok=True)
    memfile = os.path.join(outdir, "peak-rss")
    if not TIME:
        log("no /usr/bin/time (package time): peak memory is not measured")
    inputs = {}
    for kind in sorted({p.input for p in programs} - {"none"}):
        inputs[kind] = input_file(kind, size)

    rows = []
    failures = []
    notes = []
    for program in programs:
        data = inputs.get(program.input)
        if program.input == "sjis":
            if not with_mbawk:
                continue
            runners = [MBAWK, LATIN]
        elif program.input == "csv":
            # The CSV modes are mbawk's and goawk's alone.
            runners = [i for i in order if i in (MBAWK, "goawk")]
        else:
            runners = order
        expected = {}
        if program.input == "sjis":
            expected = {MBAWK: cached_reference(data, "shift_jis"),
                        LATIN: cached_reference(data, "latin-1")}
        log("==", program.name)
        outcomes = {}
        for impl in runners:
            outcomes[impl] = check_run(impl, command(impl, argv[impl], program, data), program,
                                       args.timeout, outdir)
        # The peers' majority answer is the reference (mawk's when they all differ).
        digests = [outcomes[p].digest for p in peers if p in outcomes and outcomes[p].ok]
        reference = None
        if digests:
            counts = {d: digests.count(d) for d in digests}
            best = max(counts.values())
            leaders = [d for d in counts if counts[d] == best]
            if len(leaders) == 1:
                reference = leaders[0]
            elif "mawk" in outcomes and outcomes["mawk"].ok:
                reference = outcomes["mawk"].digest
            else:
                reference = leaders[0]
        status = {}
        for impl in runners:
            out = outcomes[impl]
            want = expected.get(impl, reference)
            if not out.ok:
                status[impl] = "fails"
                notes.append("%s: %s %s" % (program.name, impl, out.error))
                if impl in (MBAWK, LATIN):
                    failures.append("%s: %s %s" % (program.name, impl, out.error))
            elif want is not None and out.digest != want:
                status[impl] = "wrong" if impl in (MBAWK, LATIN) else "differs"
                where = ""
                ref_impl = next((p for p in peers if p in outcomes and outcomes[p].ok
                                 and outcomes[p].digest == want), None)
                if ref_impl:
                    where = " (vs %s, %s)" % (ref_impl, first_difference(out.saved,
                                                                     outcomes[ref_impl].saved))
                text = "%s: %s output differs from the reference%s" % (program.name, impl, where)
                notes.append(text)
                if impl in (MBAWK, LATIN):
                    failures.append(text)
            else:
                status[impl] = "ok"
        if all(s == "ok" for s in status.values()):
            for impl in runners:
                os.remove(outcomes[impl].saved)

        samples = {impl: [] for impl in runners}
        cpu = {impl: [] for impl in runners}
        memory = {impl: [] for impl in runners}
        timed = [i for i in runners if status[i] in ("ok", "differs")]
        for rep in range(0 if args.check_only else args.reps):
            shift = rep % len(timed) if timed else 0
            for impl in timed[shift:] + timed[:shift]:
                result = timed_run(timed_command(impl, argv[impl], program, data), args.timeout,
                                   memfile)
                if result is None:
                    continue
                samples[impl].append(result[0])
                cpu[impl].append(result[1])
                if result[2] is not None:
                    memory[impl].append(result[2])
        row = {"program": program.name, "title": program.title, "input": program.input,
               "memory_program": program.memory, "repeat": program.repeat, "status": status,
               "time": {i: median(samples[i]) for i in runners},
               "samples": samples, "cpu": cpu,
               "rss_kib": {i: (max(memory[i]) if memory[i] else None) for i in runners}}
        rows.append(row)
        log("   " + "  ".join("%s %s %s" % (i, fmt_time(row["time"][i]), status[i])
                              for i in runners))

    utf8_rows = []
    if args.utf8 and with_mbawk:
        utf8_rows = run_utf8(programs, argv[MBAWK], size, args, outdir, memfile, failures)

    # cat is quick and its time varies a lot: take more samples.
    cat_times = []
    if "words" in inputs:
        for _ in range(0 if args.check_only else 5 * args.reps):
            result = timed_run(["cat", inputs["words"]], args.timeout, memfile)
            if result:
                cat_times.append(result[0])
    cat_time = median(cat_times)

    report = render(rows, order, peers, with_mbawk, cat_time, size, args, notes, failures,
                    utf8_rows)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    base = os.path.join(RESULTS, stamp + ("-" + args.label if args.label else ""))
    with open(base + ".md", "w") as f:
        f.write(report)
    with open(base + ".json", "w") as f:
        json.dump({"size": size, "reps": args.reps, "implementations": order,
                   "cat": cat_time, "rows": rows, "utf8_rows": utf8_rows, "notes": notes,
                   "failures": failures},
                  f, indent=1)
    print(report)
    log("written", base + ".md")
    return 1 if failures else 0


def run_utf8(programs, mbawk, size, args, outdir, memfile, failures):
    """The word programs on the UTF-8 input, under -W lang-utf8 and under
    -W lang-latin.  Both must run; their answers differ only where a program
    depends on characters (a printf precision, tolower of an accented letter)."""
    data = input_file("utf8", size)
    rows = []
    for program in programs:
        if program.input != "words":
            continue
        log("== utf8", program.name)
        outcomes = {impl: check_run(impl, command(impl, mbawk, program, data), program,
                                    args.timeout, outdir) for impl in (UTF8, LATIN)}
        bad = ["%s %s" % (impl, o.error) for impl, o in outcomes.items() if not o.ok]
        failures.extend("%s on UTF-8 input: %s" % (program.name, b) for b in bad)
        if bad:
            answers = "fails"
        elif outcomes[UTF8].digest == outcomes[LATIN].digest:
            answers = "same"
        else:
            answers = "differ (%s)" % first_difference(outcomes[UTF8].saved,
                                                       outcomes[LATIN].saved)
        if answers == "same":
            for o in outcomes.values():
                os.remove(o.saved)
        samples = {UTF8: [], LATIN: []}
        for rep in range(0 if args.check_only or bad else args.reps):
            for impl in ([UTF8, LATIN] if rep % 2 == 0 else [LATIN, UTF8]):
                result = timed_run(command(impl, mbawk, program, data), args.timeout, memfile)
                if result is not None:
                    samples[impl].append(result[0])
        row = {"program": program.name, "answers": answers, "samples": samples,
               "time": {impl: median(samples[impl]) for impl in samples}}
        rows.append(row)
        log("   utf8 %s  latin %s  %s" % (fmt_time(row["time"][UTF8]),
                                         fmt_time(row["time"][LATIN]), answers))
    return rows


# The programs of the --jobs table: what runs on several cores.
JOBS_PROGRAMS = [
    ("sum", "{ s += $5 } END { print s }", False),
    ("count", "{ n[$1]++ } END { for (k in n) print k, n[k] }", True),
    ("regex", "/error|warn/", False),
    ("fields", "{ print $1, $3 }", False),
    ("words", "{ for (i = 1; i <= NF; i++) w[$i]++ } END { for (k in w) print k, w[k] }", True),
]
# The goals: with 8 jobs at least 5 times mbawk on one core and 8 times mawk.
JOBS_SERIAL_TARGET = 5.0
JOBS_MAWK_TARGET = 8.0


class InlineProgram:
    def __init__(self, name, text, sorted_output):
        self.name = "jobs_" + name
        self.text = text
        self.path = os.path.join(DATA, self.name + ".awk")
        with open(self.path, "w") as f:
            f.write(text + "\n")
        self.sorted = sorted_output
        self.repeat = 1
        self.mbawk_options = []
        self.mode_options = []


def process_tree(pid):
    """The process and its descendants (the workers of --jobs)."""
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return tree


def unmapped_memfd_kib(pid):
    """The memory of the files in memory a process holds open but has not
    mapped (the workers' output waiting to be written), which no Pss shows."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            mapped = {line.split()[4] for line in f if len(line.split()) > 5}
        total = 0
        for fd in os.listdir("/proc/%d/fd" % pid):
            path = "/proc/%d/fd/%s" % (pid, fd)
            if not os.readlink(path).startswith("/memfd:"):
                continue
            st = os.stat(path)
            if str(st.st_ino) not in mapped:
                total += st.st_blocks // 2
        return total
    except OSError:
        return 0


def tree_pss_kib(pid):
    """The proportional set size of a process tree (pages shared by several
    of its processes, copy-on-write after fork, counted once in all) and
    the files in memory held but not mapped."""
    total = 0
    for p in process_tree(pid):
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    # The workers' files in memory are all held open by the first process.
    return total + unmapped_memfd_kib(pid)


def peak_tree_pss(cmd, timeout):
    """The largest total Pss of the run's process tree, sampled every
    millisecond or so (a run of its own: the sampling slows it), or None."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    watchdog = Watchdog(proc, timeout)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, tree_pss_kib(proc.pid))
        time.sleep(0.001)
    if watchdog.stop() or proc.returncode != 0:
        return None
    return peak


def jobs_input(size, copies):
    single = input_file("words", size)
    if copies <= 1:
        return single
    path = os.path.join(DATA, "words-%d-x%d.txt" % (size, copies))
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(single):
        log("writing", path)
        with open(path + ".tmp", "wb") as out, open(single, "rb") as one:
            data = one.read()
            for _ in range(copies):
                out.write(data)
        os.replace(path + ".tmp", path)
    return path


def run_jobs(args, size):
    """mbawk --jobs=N for each N against mbawk on one core and mawk, on the
    programs of JOBS_PROGRAMS; every answer must be mbawk's on one core."""
    counts = [int(n) for n in args.jobs.split(",") if n]
    mbawk = [os.path.abspath(args.mbawk)]
    os.environ["LC_ALL"] = "C"
    os.makedirs(DATA, exist_ok=True)
    outdir = os.path.join(RESULTS, "out")
    os.makedirs(outdir, exist_ok=True)
    memfile = os.path.join(outdir, "peak-rss")
    data = jobs_input(size, args.copies)
    with_mawk = not ensure_peers(["mawk"], not args.no_install)
    runners = [("mbawk", mbawk)] + ([("mawk", PEERS["mawk"][0])] if with_mawk else [])
    runners += [("jobs=%d" % n, mbawk + ["--jobs=%d" % n]) for n in counts]
    rows, failures = [], []
    load_before = os.getloadavg()
    for program in (InlineProgram(*p) for p in JOBS_PROGRAMS):
        log("== jobs", program.name)
        outcomes = {name: check_run(name.replace("=", ""), cmd + ["-f", program.path, data],
                                    program, args.timeout, outdir) for name, cmd in runners}
        for name, outcome in outcomes.items():
            if not outcome.ok:
                failures.append("%s: %s %s" % (program.name, name, outcome.error))
            elif name != "mawk" and outcome.digest != outcomes["mbawk"].digest:
                failures.append("%s: %s differs from mbawk on one core" % (program.name, name))
        for outcome in outcomes.values():
            if outcome.saved and os.path.exists(outcome.saved):
                os.remove(outcome.saved)
        samples = {name: [] for name, _ in runners}
        cpu = {name: [] for name, _ in runners}
        peak = {name: [] for name, _ in runners}
        for rep in range(0 if args.check_only else args.reps):
            shift = rep % len(runners)
            for name, cmd in runners[shift:] + runners[:shift]:
                result = timed_run(cmd + ["-f", program.path, data], args.timeout, memfile)
                if result is not None:
                    samples[name].append(result[0])
                    cpu[name].append(result[1])
                    if result[2] is not None:
                        peak[name].append(result[2])
        pss = {name: (None if args.check_only else
                      peak_tree_pss(cmd + ["-f", program.path, data], args.timeout))
               for name, cmd in runners}
        row = {"program": program.name, "text": program.text,
               "time": {n: median(samples[n]) for n in samples}, "samples": samples,
               "cpu": {n: median(cpu[n]) for n in cpu},
               "rss_kib": {n: (max(peak[n]) if peak[n] else None) for n in peak},
               "pss_kib": pss}
        rows.append(row)
        log("   " + "  ".join("%s %s" % (n, fmt_time(row["time"][n])) for n, _ in runners))
    load_after = os.getloadavg()
    names = [n for n, _ in runners]
    lines = ["mbawk --jobs on %s (%d copies of %d bytes), median of %d runs; load average "
             "%.1f before, %.1f after, on %d processors" % (
                 os.path.basename(data), args.copies, size, args.reps, load_before[0],
                 load_after[0], os.cpu_count()), "",
             "| program | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for r in rows:
        t = r["time"]
        cells = []
        for n in names:
            text = fmt_time(t[n])
            if n.startswith("jobs=") and t[n] and t["mbawk"]:
                text += " (%sx" % fmt_ratio(t["mbawk"] / t[n])
                if t.get("mawk"):
                    text += ", %sx mawk" % fmt_ratio(t["mawk"] / t[n])
                text += ")"
            cells.append(text)
        lines.append("| `%s` | %s |" % (r["text"], " | ".join(cells)))
    lines.append("")
    lines.append("CPU seconds (user + system) and peak RSS of the largest process:")
    lines.append("")
    lines.append("| program | " + " | ".join(names) + " |")
    lines.append("|---|" + "---|" * len(names))
    for r in rows:
        cells = ["%s s, %s KiB" % (fmt_time(r["cpu"][n]), r["rss_kib"][n]) for n in names]
        lines.append("| `%s` | %s |" % (r["text"], " | ".join(cells)))
    lines.append("")
    lines.append("Peak total memory of the process tree (Pss summed over the processes, "
                 "sampled), against (jobs + 2) x mbawk's on one core:")
    lines.append("")
    lines.append("| program | " + " | ".join(names) + " |")
    lines.append("|---|" + "---|" * len(names))
    for r in rows:
        cells = []
        serial = r["pss_kib"].get("mbawk")
        for n in names:
            pss = r["pss_kib"][n]
            text = "-" if pss is None else "%d KiB" % pss
            if pss is not None and serial and n.startswith("jobs="):
                bound = (int(n[5:]) + 2) * serial
                text += " (%.2f of %d)" % (pss / bound, bound)
            cells.append(text)
        lines.append("| `%s` | %s |" % (r["text"], " | ".join(cells)))
    lines.append("")
    if "jobs=8" in names:
        for r in rows:
            t = r["time"]
            if not (t["jobs=8"] and t["mbawk"]):
                continue
            serial = t["mbawk"] / t["jobs=8"]
            text = "- %s: jobs=8 %.1fx mbawk on one core (target %.0fx: %s)" % (
                r["program"], serial, JOBS_SERIAL_TARGET, TARGET_MARKS[serial >= JOBS_SERIAL_TARGET])
            if t.get("mawk"):
                over = t["mawk"] / t["jobs=8"]
                text += ", %.1fx mawk (target %.0fx: %s)" % (over, JOBS_MAWK_TARGET,
                                                            TARGET_MARKS[over >= JOBS_MAWK_TARGET])
            lines.append(text)
        lines.append("")
    lines.extend("- FAILED " + f for f in failures)
    report = "\n".join(lines) + "\n"
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    base = os.path.join(RESULTS, stamp + "-jobs" + ("-" + args.label if args.label else ""))
    os.makedirs(RESULTS, exist_ok=True)
    with open(base + ".md", "w") as f:
        f.write(report)
    with open(base + ".json", "w") as f:
        json.dump({"size": size, "copies": args.copies, "reps": args.reps, "rows": rows,
                   "load": [load_before, load_after], "failures": failures}, f, indent=1)
    print(report)
    log("written", base + ".md")
    return 1 if failures else 0


def render_utf8(rows):
    lines = ["UTF-8 input, mbawk under -W lang-utf8 and -W lang-latin (the same bytes):", "",
             "| program | lang-utf8 | lang-latin | utf8/latin | answers |",
             "|---|---|---|---|---|"]
    worst = (0.0, None)
    for r in rows:
        t = r["time"]
        ratio = t[UTF8] / t[LATIN] if t.get(UTF8) and t.get(LATIN) else None
        if ratio is not None and ratio > worst[0]:
            worst = (ratio, r["program"])
        text = fmt_ratio(ratio)
        if ratio is not None and ratio > UTF8_TARGET:
            text = "**%s**" % text
        lines.append("| %s | %s | %s | %s | %s |" % (r["program"], fmt_time(t.get(UTF8)),
                                                     fmt_time(t.get(LATIN)), text,
                                                     r["answers"]))
    lines.append("")
    if worst[1]:
        lines.append("- worst lang-utf8/lang-latin %.2f (%s), target <= %.2f: %s"
                     % (worst[0], worst[1], UTF8_TARGET, TARGET_MARKS[worst[0] <= UTF8_TARGET]))
        lines.append("")
    return lines


def source_revision():
    try:
        r = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %cd", "--date=iso"],
                           capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    return r.stdout.strip() or "unknown"


def render(rows, order, peers, with_mbawk, cat_time, size, args, notes, failures, utf8_rows):
    lines = []
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines.append("Run of %s on %s (%s, %d cores); input %d MB, %d timed runs each, "
                 "median wall seconds." % (now, platform.node(), platform.machine(),
                                          os.cpu_count(), size // 10**6, args.reps))
    if with_mbawk:
        lines.append("")
        lines.append("mbawk: %s; the tree is at %s." % (args.mbawk, source_revision()))
    lines.append("")
    main_rows = [r for r in rows if r["input"] != "sjis"]
    header = ["program"] + order
    if with_mbawk:
        header += ["mbawk/" + p for p in peers]
    header.append("check")
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    ratios = {p: [] for p in peers}
    worst = {p: (0.0, None) for p in peers}
    for r in main_rows:
        t = r["time"]
        cells = [r["program"]] + [fmt_time(t.get(i)) for i in order]
        if with_mbawk:
            for p in peers:
                ratio = None
                if t.get(MBAWK) and t.get(p) and r["status"][MBAWK] == "ok":
                    ratio = t[MBAWK] / t[p]
                    ratios[p].append(ratio)
                    if ratio > worst[p][0]:
                        worst[p] = (ratio, r["program"])
                # A ratio that misses its target is shown in bold.
                limit = 1.0
                if p == "mawk":
                    limit = WORST_TARGET if r["repeat"] == 1 else STARTUP_TARGET
                text = fmt_ratio(ratio)
                cells.append("**%s**" % text if ratio is not None and ratio > limit else text)
        bad = ["%s %s" % (i, s) for i, s in r["status"].items() if s != "ok"]
        cells.append(", ".join(bad) if bad else "ok")
        lines.append("| " + " | ".join(cells) + " |")
    if with_mbawk:
        cells = ["geometric mean"] + [""] * len(order)
        cells += [fmt_ratio(geomean(ratios[p])) for p in peers] + [""]
        lines.append("| " + " | ".join(cells) + " |")
    if cat_time is not None:
        cells = ["cat FILE >/dev/null", fmt_time(cat_time)] + [""] * (len(header) - 2)
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")

    mem_rows = [r for r in main_rows if r["memory_program"] or holds_memory(r)]
    if mem_rows:
        lines.append("Peak memory (max RSS, MB):")
        lines.append("")
        mheader = ["program"] + order + (["mbawk/mawk"] if with_mbawk and "mawk" in peers else [])
        lines.append("| " + " | ".join(mheader) + " |")
        lines.append("|" + "---|" * len(mheader))
        for r in mem_rows:
            rss = r["rss_kib"]
            cells = [r["program"]] + ["-" if rss.get(i) is None else "%.1f" % (rss[i] / 1024)
                                      for i in order]
            if len(mheader) > len(order) + 1:
                ratio = rss[MBAWK] / rss["mawk"] if rss.get(MBAWK) and rss.get("mawk") else None
                cells.append(fmt_ratio(ratio))
            lines.append("| " + " | ".join(cells) + " |")
        lines.append("")

    sjis_rows = [r for r in rows if r["input"] == "sjis"]
    for r in sjis_rows:
        t = r["time"]
        ratio = t[MBAWK] / t[LATIN] if t.get(MBAWK) and t.get(LATIN) else None
        lines.append("Shift-JIS program `%s`: default set %s s (%s), -W lang-latin %s s (%s), "
                     "ratio %s." % (r["program"], fmt_time(t.get(MBAWK)), r["status"][MBAWK],
                                    fmt_time(t.get(LATIN)), r["status"][LATIN], fmt_ratio(ratio)))
        lines.append("")

    if utf8_rows:
        lines.extend(render_utf8(utf8_rows))

    if with_mbawk:
        lines.append("Targets:")
        lines.append("")
        lines.extend(targets(main_rows, sjis_rows, peers, ratios, worst, cat_time))
        lines.append("")
    if notes:
        lines.append("Notes:")
        lines.append("")
        lines.extend("- " + n for n in notes)
        lines.append("")
    if failures:
        lines.append("FAILED: %d wrong or failing mbawk runs." % len(failures))
        lines.append("")
    return "\n".join(lines)


def holds_memory(row):
    rss = row["rss_kib"].get(MBAWK)
    return rss is not None and rss > MEMORY_FLOOR_KIB


def mawk_ratio(row):
    t = row["time"]
    if t.get(MBAWK) and t.get("mawk") and row["status"][MBAWK] == "ok":
        return t[MBAWK] / t["mawk"]
    return None


def targets(main_rows, sjis_rows, peers, ratios, worst, cat_time):
    out = []
    complete = all(r["status"].get(MBAWK) == "ok" for r in main_rows)
    suffix = "" if complete else " (over the programs mbawk ran correctly)"
    if "mawk" in peers:
        g = geomean(ratios["mawk"])
        if g is not None:
            out.append("- geometric mean mbawk/mawk %.2f, target <= %.2f: %s%s"
                       % (g, GEOMEAN_TARGET, TARGET_MARKS[g <= GEOMEAN_TARGET], suffix))
        timed = [(mawk_ratio(r), r) for r in main_rows if mawk_ratio(r) is not None]
        steady = [(x, r["program"]) for x, r in timed if r["repeat"] == 1]
        if steady:
            w, name = max(steady)
            out.append("- worst mbawk/mawk %.2f (%s), target <= %.2f: %s%s"
                       % (w, name, WORST_TARGET, TARGET_MARKS[w <= WORST_TARGET], suffix))
        for x, r in timed:
            if r["repeat"] > 1:
                out.append("- start-up %s (%d runs) mbawk/mawk %.2f, target <= %.2f: %s"
                           % (r["program"], r["repeat"], x, STARTUP_TARGET,
                              TARGET_MARKS[x <= STARTUP_TARGET]))
        for r in main_rows:
            rss = r["rss_kib"]
            if holds_memory(r) and rss.get("mawk"):
                ratio = rss[MBAWK] / rss["mawk"]
                out.append("- %s peak memory %.1f MB, mbawk/mawk %.2f, target <= %.2f: %s"
                           % (r["program"], rss[MBAWK] / 1024, ratio, MEMORY_TARGET,
                              TARGET_MARKS[ratio <= MEMORY_TARGET]))
    for peer in ("original-awk", "busybox"):
        if peer in peers and ratios[peer]:
            w, name = worst[peer]
            slower = sum(1 for r in ratios[peer] if r >= 1.0)
            out.append("- faster than %s on every program: worst ratio %.2f (%s), %d slower: %s%s"
                       % (peer, w, name, slower, TARGET_MARKS[slower == 0], suffix))
    for r in main_rows:
        if r["program"] == "print" and cat_time and r["time"].get(MBAWK):
            ratio = r["time"][MBAWK] / cat_time
            out.append("- `{ print }` / cat %.2f, target <= 3.00: %s"
                       % (ratio, TARGET_MARKS[ratio <= 3.0]))
    for r in sjis_rows:
        t = r["time"]
        if t.get(MBAWK) and t.get(LATIN):
            ratio = t[MBAWK] / t[LATIN]
            out.append("- Shift-JIS default / lang-latin %.2f, target <= 1.25: %s"
                       % (ratio, TARGET_MARKS[ratio <= 1.25]))
    if not out:
        out.append("- no target could be measured: mbawk ran no program correctly")
    return out


if __name__ == "__main__":
    sys.exit(main())

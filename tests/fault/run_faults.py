#!/usr/bin/env python3
"""Fault injection: mbawk on a full filesystem, under a descriptor limit,
under an address-space limit and with interrupted system calls.

    run_faults.py --mbawk PATH [--shim PATH] KIND

KIND is one of:
  enospc  writes fail with ENOSPC: a 64 KiB tmpfs mounted in a private mount
          namespace (the test is skipped, status 77, where none can be made)
  emfile  opens fail with EMFILE: RLIMIT_NOFILE of 16
  enomem  allocations fail with ENOMEM: RLIMIT_AS of 256 MiB (not under
          AddressSanitizer, whose shadow memory alone exceeds that)
  eintr   every read and write of the program's own is interrupted once
          (--shim: the interrupt_shim library, preloaded)

Each case checks the status, the messages and that what was written before
the fault is all there: an output file holds every record before the failure.
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


def records(first, last, form="record {}"):
    return "".join(form.format(i) + "\n" for i in range(first, last + 1)).encode()


class Checker:
    def __init__(self):
        self.failures = 0
        self.passed = 0

    def check(self, title, ok, detail):
        if ok:
            self.passed += 1
        else:
            self.failures += 1
            print(f"FAIL: {title}: {detail}")

    def result(self, title, r, status, stderr=None, stderr_match=None, stdout=None):
        self.check(title, r.returncode == status, f"status {r.returncode}, expected {status}; stderr {r.stderr!r}")
        if stderr is not None:
            self.check(title, r.stderr == stderr, f"stderr {r.stderr!r}, expected {stderr!r}")
        if stderr_match is not None:
            self.check(title, re.fullmatch(stderr_match, r.stderr) is not None,
                       f"stderr {r.stderr!r} does not match {stderr_match!r}")
        if stdout is not None:
            self.check(title, r.stdout == stdout, f"stdout {r.stdout[:200]!r}..., expected {stdout[:200]!r}...")

    def file(self, title, path, expected):
        try:
            with open(path, "rb") as f:
                got = f.read()
        except OSError as e:
            self.check(title, False, str(e))
            return
        self.check(title, got == expected,
                   f"{os.path.basename(path)} holds {len(got)} bytes ending {got[-40:]!r}; "
                   f"expected {len(expected)} ending {expected[-40:]!r}")


# ---- ENOSPC ---------------------------------------------------------------

SMALL_FS_KIB = 64
# $1 the mount point, $2 where the files are copied to before the namespace
# goes, $3 the file standard output goes to ("-": none); then the command.
SMALL_FS_SCRIPT = f"""
dir=$1 keep=$2 out=$3
shift 3
mount -t tmpfs -o size={SMALL_FS_KIB}k mbawk-fault "$dir" || exit 125
cd "$dir" || exit 125
if [ "$out" = - ]; then "$@"; else "$@" >"$out"; fi
status=$?
cp ./* "$keep"/ 2>/dev/null
exit $status
"""


def private_mount_command(scratch):
    """The unshare invocation that may mount a tmpfs here, or None."""
    probe = os.path.join(scratch, "probe")
    os.mkdir(probe)
    for command in (["unshare", "--mount"], ["unshare", "--user", "--map-root-user", "--mount"]):
        try:
            r = subprocess.run(command + ["sh", "-c", 'mount -t tmpfs mbawk-fault "$1"', "sh", probe],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError:
            return None
        if r.returncode == 0:
            return command
    return None


def enospc(mbawk, checker, scratch):
    unshare = private_mount_command(scratch)
    if not unshare:
        print("skipped: no private mount namespace for a small filesystem here")
        return SKIPPED
    full = SMALL_FS_KIB * 1024
    many = records(1, 100000)
    cases = [
        # title, program, file standard output goes to, expected status, stderr, file, content
        ("print to a file", 'BEGIN { for (i = 1; i <= 100000; i++) print "record " i > "out" }',
         "-", 2, 'fatal: print to "out" failed (No space left on device)', "out", many[:full]),
        ("printf to a file", 'BEGIN { for (i = 1; i <= 100000; i++) printf "record %d\\n", i > "out" }',
         "-", 2, 'fatal: printf to "out" failed (No space left on device)', "out", many[:full]),
        ("print to standard output", 'BEGIN { for (i = 1; i <= 100000; i++) print "record " i }',
         "stdout", 2, 'fatal: print to "standard output" failed (No space left on device)', "stdout",
         many[:full]),
        # 6600 records are a little more than the filesystem holds: the last
        # block fails when the stream is flushed at exit.
        ("the flush at exit", 'BEGIN { for (i = 1; i <= 6600; i++) print "record " i > "out" }',
         "-", 1, 'warning: failure status (-1) on file close of "out" (No space left on device).', "out",
         records(1, 6600)[:full]),
    ]
    for title, program, out, status, message, name, content in cases:
        mount_point = tempfile.mkdtemp(dir=scratch)
        keep = tempfile.mkdtemp(dir=scratch)
        r = subprocess.run(unshare + ["sh", "-c", SMALL_FS_SCRIPT, "sh", mount_point, keep, out, mbawk, program],
                           stdin=subprocess.DEVNULL, capture_output=True)
        checker.result(f"ENOSPC, {title}", r, status, stderr=f"mbawk: cmd. line:1: {message}\n".encode())
        checker.file(f"ENOSPC, {title}", os.path.join(keep, name), content)
    return 0


# ---- EMFILE ---------------------------------------------------------------


def limit(kind, value):
    return lambda: resource.setrlimit(kind, (value, value))


def emfile(mbawk, checker, scratch):
    descriptors = limit(resource.RLIMIT_NOFILE, 16)
    # Output files beyond the limit: the oldest are closed and reopened for
    # appending, so every file gets all its records.
    r = subprocess.run([mbawk, '{ print "record " NR > ("out" NR % 50) }'], cwd=scratch, input=records(1, 300),
                       capture_output=True, preexec_fn=descriptors)
    checker.result("EMFILE, 50 output files", r, 0, stderr=b"")
    for k in range(50):
        numbers = [i for i in range(1, 301) if i % 50 == k]
        checker.file("EMFILE, 50 output files", os.path.join(scratch, f"out{k}"),
                     "".join(f"record {i}\n" for i in numbers).encode())

    # Input files are not closed for the program: opening one too many is fatal.
    for i in range(1, 41):
        with open(os.path.join(scratch, f"in{i}"), "w") as f:
            f.write(f"a{i}\nb{i}\n")
    program = ('BEGIN { for (i = 1; i <= 100; i++) print "record " i > "before"\n'
               'for (i = 1; i <= 40; i++) getline line < ("in" i) }')
    r = subprocess.run([mbawk, program], cwd=scratch, stdin=subprocess.DEVNULL, capture_output=True,
                       preexec_fn=descriptors)
    checker.result("EMFILE, 40 input files", r, 2, stderr=b"mbawk: cmd. line:2: fatal: too many pipes or input files open\n")
    checker.file("EMFILE, 40 input files", os.path.join(scratch, "before"), records(1, 100))
    return 0


# ---- ENOMEM ---------------------------------------------------------------


def enomem(mbawk, checker, scratch):
    address_space = limit(resource.RLIMIT_AS, 256 << 20)
    out_of_memory = rb"mbawk: cmd\. line:1: fatal: [^\n]*can't allocate memory \(Cannot allocate memory\)\n"
    r = subprocess.run(
        [mbawk, 'BEGIN { for (i = 1; i <= 1000; i++) print "record " i > "out"; s = "x"; while (1) s = s s }'],
        cwd=scratch, stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=address_space)
    checker.result("ENOMEM, a string without end", r, 2, stderr_match=out_of_memory)
    checker.file("ENOMEM, a string without end", os.path.join(scratch, "out"), records(1, 1000))

    with open(os.path.join(scratch, "stdout"), "wb") as stdout:
        r = subprocess.run([mbawk, 'BEGIN { for (i = 1; i <= 1000; i++) print "record " i; while (1) a[n++] = n }'],
                           cwd=scratch, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                           preexec_fn=address_space)
    checker.result("ENOMEM, an array without end", r, 2, stderr_match=out_of_memory)
    checker.file("ENOMEM, an array without end", os.path.join(scratch, "stdout"), records(1, 1000))
    return 0


# ---- EINTR ----------------------------------------------------------------


def eintr(mbawk, shim, checker, scratch):
    report = os.path.join(scratch, "report")
    env = dict(os.environ, LD_PRELOAD=shim, INTERRUPT_SHIM_REPORT=report)
    # AddressSanitizer wants its runtime first; the shim passes each call on to it.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0" + (":" + env["ASAN_OPTIONS"] if env.get("ASAN_OPTIONS") else "")

    def interrupted():
        with open(report) as f:
            reads, writes = (int(n) for n in f.read().split())
        os.remove(report)
        return reads, writes

    # Enough lines for many blocks of the reader.
    lines = records(1, 50000, "line {}")
    numbered = records(1, 50000, "{0}: line {0}")
    data = os.path.join(scratch, "data")
    with open(data, "wb") as f:
        f.write(lines)

    r = subprocess.run([mbawk, '{ print NR ": " $0 }', data], env=env, stdin=subprocess.DEVNULL, capture_output=True)
    checker.result("EINTR, records from a file", r, 0, stderr=b"", stdout=numbered)
    reads, _ = interrupted()
    checker.check("EINTR, records from a file", reads >= 3, f"only {reads} reads interrupted")

    r = subprocess.run([mbawk, '{ print NR ": " $0 }'], env=env, input=lines, capture_output=True)
    checker.result("EINTR, records from a pipe", r, 0, stderr=b"", stdout=numbered)
    reads, _ = interrupted()
    checker.check("EINTR, records from a pipe", reads >= 3, f"only {reads} reads interrupted")

    # A program file, getline from a file and from a command, and output to
    # a command (the program writes to its pipe itself, not through the C
    # library).
    program = os.path.join(scratch, "program.awk")
    with open(program, "w") as f:
        f.write('BEGIN {\n'
                '    while ((getline line < ARGV[1]) > 0) n++\n'
                '    while (("cat " ARGV[1]) | getline line) m++\n'
                '    for (i = 1; i <= 50000; i++) print "record " i | "cat"\n'
                '    close("cat")\n'
                '    print n, m\n'
                '}\n')
    r = subprocess.run([mbawk, "-f", program, data], env=env, stdin=subprocess.DEVNULL, capture_output=True)
    checker.result("EINTR, program file, getline and a command", r, 0, stderr=b"",
                   stdout=records(1, 50000) + b"50000 50000\n")
    reads, writes = interrupted()
    checker.check("EINTR, program file, getline and a command", reads >= 3 and writes > 0,
                  f"only {reads} reads and {writes} writes interrupted")
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--mbawk", required=True)
    p.add_argument("--shim", help="the interrupt_shim library (for eintr)")
    p.add_argument("kind", choices=["enospc", "emfile", "enomem", "eintr"])
    args = p.parse_args()
    mbawk = os.path.abspath(args.mbawk)
    checker = Checker()
    scratch = tempfile.mkdtemp(prefix="mbawk-fault-")
    try:
        if args.kind == "enospc":
            status = enospc(mbawk, checker, scratch)
        elif args.kind == "emfile":
            status = emfile(mbawk, checker, scratch)
        elif args.kind == "enomem":
            status = enomem(mbawk, checker, scratch)
        else:
            if not args.shim:
                p.error("eintr needs --shim")
            status = eintr(mbawk, os.path.abspath(args.shim), checker, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if status == SKIPPED:
        return SKIPPED
    print(f"{args.kind}: {checker.passed} passed, {checker.failures} failed")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Whole-program case runner.

Each .cases file holds many cases.  A case starts with a line "=== title" and
consists of header lines and sections:

    === print a field
    args: -F: @prog data.txt      shell-like words; @prog is the program text,
                                  @dir the case's directory; default "@prog"
    sh: printf 'a\\n' | "$MBAWK" @prog     instead of args: a /bin/sh command line;
                                  $MBAWK is the interpreter under test
    env: NAME=value               set a variable (repeatable); "env: -NAME" unsets
    status: 2                     expected exit status (default 0; "signal" for
                                  any death by signal)
    timeout: 20                   seconds (default 20)
    keep-tmp: yes                 do not demand an empty $TMPDIR afterwards
    --- prog                      the program text (its final newline is dropped)
    --- file NAME                 an input file in the case's directory
    --- stdin                     standard input (default: empty)
    --- stdout                    expected standard output (default: empty)
    --- stderr                    expected standard error, exact (default: empty)
    --- stderr-match              a regular expression searched in standard error
    --- stdout-match              the same for standard output
    --- outfile NAME              expected content of a file the program writes

A section runs up to the next "---" or "===" line; blank lines at its end only
separate cases (write an output that ends in empty lines with "esc" and \\n).  Words after a section name
modify it: "esc" decodes \\xHH, \\t, \\n, \\r, \\0 and \\\\ (for bytes that are
awkward in a text file, such as Shift-JIS), "noeol" drops the final newline,
"eol" keeps the final newline of a prog section.  Lines starting with "#"
outside sections are comments.

Every case runs in a fresh temporary directory with TMPDIR pointing at an
empty directory of its own, which must be empty again when the case ends.

With --jobs N every case runs with --jobs=N (added after "$MBAWK" in sh:
lines) and its input cut into chunks of a few bytes, and must give what it
gives on one core: the expected output and status (lint's lines saying why a
program stays on one core aside).
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

LOCALE_VARIABLES = ("LC_ALL", "LC_CTYPE", "LANG")
ESCAPES = re.compile(rb"\\(x[0-9a-fA-F]{2}|[tnr0\\])")


def decode_escapes(data):
    def repl(m):
        e = m.group(1)
        if e[:1] == b"x":
            return bytes([int(e[1:], 16)])
        return {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"0": b"\0", b"\\": b"\\"}[e]

    return ESCAPES.sub(repl, data)


class Case:
    def __init__(self, title, source, line):
        self.title = title
        self.where = f"{source}:{line}"
        self.args = None
        self.sh = None
        self.env = []
        self.status = "0"
        self.timeout = 20.0
        self.keep_tmp = False
        self.prog = None
        self.files = []
        self.stdin = b""
        self.stdout = b""
        self.stdout_match = None
        self.stderr = b""
        self.stderr_match = None
        self.outfiles = []


def finish_section(case, section, lines):
    words = section.split()
    kind, rest = words[0], words[1:]
    name = None
    if kind in ("file", "outfile"):
        if not rest:
            raise SyntaxError(f"{case.where}: '{kind}' needs a file name")
        name, rest = rest[0], rest[1:]
    while lines and lines[-1].strip() == b"":
        lines = lines[:-1]
    data = b"".join(lines)
    if kind == "prog":
        if "eol" not in rest and data.endswith(b"\n"):
            data = data[:-1]
    elif "noeol" in rest and data.endswith(b"\n"):
        data = data[:-1]
    if "esc" in rest:
        data = decode_escapes(data)
    if kind == "prog":
        case.prog = data
    elif kind == "file":
        case.files.append((name, data))
    elif kind == "outfile":
        case.outfiles.append((name, data))
    elif kind in ("stdin", "stdout", "stderr"):
        setattr(case, kind, data)
    elif kind == "stderr-match":
        case.stderr_match = data.rstrip(b"\n")
    elif kind == "stdout-match":
        case.stdout_match = data.rstrip(b"\n")
    else:
        raise SyntaxError(f"{case.where}: unknown section '{kind}'")


def parse_cases(path):
    cases = []
    case = None
    section = None
    lines = []
    with open(path, "rb") as f:
        raw_lines = f.readlines()
    for number, raw in enumerate(raw_lines, 1):
        if raw.startswith(b"===") or (raw.startswith(b"---") and case is not None):
            if section is not None:
                finish_section(case, section, lines)
                section, lines = None, []
            if raw.startswith(b"==="):
                case = Case(raw[3:].strip().decode("latin-1"), path, number)
                cases.append(case)
            else:
                section = raw[3:].strip().decode("latin-1")
            continue
        if section is not None:
            lines.append(raw)
            continue
        text = raw.decode("latin-1").rstrip("\n")
        if not text.strip() or text.lstrip().startswith("#"):
            continue
        if case is None:
            raise SyntaxError(f"{path}:{number}: text before the first case")
        key, sep, value = text.partition(":")
        if not sep:
            raise SyntaxError(f"{path}:{number}: expected 'key: value'")
        key, value = key.strip(), value.strip()
        if key == "args":
            case.args = value
        elif key == "sh":
            case.sh = value
        elif key == "env":
            case.env.append(value)
        elif key == "status":
            case.status = value
        elif key == "timeout":
            case.timeout = float(value)
        elif key == "keep-tmp":
            case.keep_tmp = value == "yes"
        else:
            raise SyntaxError(f"{path}:{number}: unknown header '{key}'")
    if section is not None:
        finish_section(case, section, lines)
    return cases


def show(data):
    return data.decode("latin-1")


# The chunk size of the parallel mode: a few records per chunk, so that even
# the small inputs of the cases are cut.
PARALLEL_CHUNK_BYTES = "5"


def run_case(case, mbawk, keep, jobs=None):
    top = tempfile.mkdtemp(prefix="mbawk-case-")
    work = os.path.join(top, "work")
    tmp = os.path.join(top, "tmp")
    os.mkdir(work)
    os.mkdir(tmp)
    problems = []
    try:
        for name, data in case.files:
            full = os.path.join(work, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        env = dict(os.environ)
        env["TMPDIR"] = tmp
        env["MBAWK"] = mbawk
        if jobs is not None:
            env["MBAWK_JOBS_CHUNK_BYTES"] = PARALLEL_CHUNK_BYTES
        # The character set follows the locale: every case starts from the C
        # locale, whatever the caller's, and sets its own with env: lines.
        for name in LOCALE_VARIABLES:
            env.pop(name, None)
        env["LC_ALL"] = "C"
        for item in case.env:
            if item.startswith("-"):
                env.pop(item[1:], None)
            else:
                k, _, v = item.partition("=")
                env[k] = v
        prog = case.prog if case.prog is not None else b""
        if case.sh is not None:
            command = case.sh.replace("@prog", shlex.quote(prog.decode("latin-1")))
            command = command.replace("@dir", shlex.quote(work))
            if jobs is not None:
                command = command.replace('"$MBAWK"', f'"$MBAWK" --jobs={jobs}')
            argv = ["/bin/sh", "-c", command]
            argv = [a.encode("latin-1") for a in argv]
        else:
            words = shlex.split(case.args if case.args is not None else "@prog")
            argv = [mbawk.encode()]
            if jobs is not None:
                argv.append(f"--jobs={jobs}".encode())
            for w in words:
                if w == "@prog":
                    argv.append(prog)
                else:
                    argv.append(w.replace("@dir", work).encode("latin-1"))
        try:
            proc = subprocess.run(argv, input=case.stdin, cwd=work, env=env,
                                  capture_output=True, timeout=case.timeout)
        except subprocess.TimeoutExpired:
            return [f"timed out after {case.timeout:g}s"]
        status = proc.returncode
        if jobs is not None and case.stderr_match is None:
            # Lint says why a program stays on one core.
            proc.stderr = re.sub(rb"(?m)^[^\n]*warning: running on one core: [^\n]*\n", b"", proc.stderr)
        if case.status == "signal":
            if status >= 0:
                problems.append(f"status {status}, expected death by a signal")
        elif status != int(case.status):
            what = f"signal {-status}" if status < 0 else f"status {status}"
            problems.append(f"{what}, expected {case.status}")
        if case.stdout_match is not None:
            if not re.search(case.stdout_match, proc.stdout, re.M):
                problems.append(f"stdout does not match /{show(case.stdout_match)}/:\n{show(proc.stdout)}")
        elif proc.stdout != case.stdout:
            problems.append(f"stdout differs\n--- expected\n{show(case.stdout)}--- got\n{show(proc.stdout)}")
        if case.stderr_match is not None:
            if not re.search(case.stderr_match, proc.stderr, re.M):
                problems.append(f"stderr does not match /{show(case.stderr_match)}/:\n{show(proc.stderr)}")
        elif proc.stderr != case.stderr:
            problems.append(f"stderr differs\n--- expected\n{show(case.stderr)}--- got\n{show(proc.stderr)}")
        for name, data in case.outfiles:
            full = os.path.join(work, name)
            try:
                with open(full, "rb") as f:
                    got = f.read()
            except OSError as e:
                problems.append(f"output file {name}: {e.strerror}")
                continue
            if got != data:
                problems.append(f"output file {name} differs\n--- expected\n{show(data)}--- got\n{show(got)}")
        if not case.keep_tmp:
            left = os.listdir(tmp)
            if left:
                problems.append(f"temporary files left behind: {left}")
    finally:
        if keep:
            print(f"  (kept {top})")
        else:
            shutil.rmtree(top, ignore_errors=True)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mbawk", required=True, help="interpreter to run")
    parser.add_argument("--filter", help="run only cases whose title contains this text")
    parser.add_argument("--keep", action="store_true", help="keep the case directories")
    parser.add_argument("--jobs", type=int, help="run every case with --jobs=N")
    parser.add_argument("files", nargs="+")
    opts = parser.parse_args()
    mbawk = os.path.abspath(opts.mbawk) if os.sep in opts.mbawk else shutil.which(opts.mbawk)
    passed = failed = 0
    for path in opts.files:
        for case in parse_cases(path):
            if opts.filter and opts.filter not in case.title:
                continue
            problems = run_case(case, mbawk, opts.keep, opts.jobs)
            if problems:
                failed += 1
                print(f"FAIL {case.where}: {case.title}")
                for p in problems:
                    print("  " + p.replace("\n", "\n  "))
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

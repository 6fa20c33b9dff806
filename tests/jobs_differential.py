#!/usr/bin/env python3
"""Generated programs over generated files: with --jobs=4 and input cut into
chunks of a few bytes, each must give exactly what it gives on one core
(standard output, standard error and status).

    python3 tests/jobs_differential.py --mbawk build/mbawk [--seed 1] [--count 200]

The programs mix what runs in chunks (sums, per-key sums, record-local and
last values, prints, patterns, NR and FNR) with what keeps a run serial, and
now and then fail in the middle of the input.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

FIELDS = ["$1", "$2", "$3", "NF", "length($0)", "$NF", "($2 % 5)"]
KEYS = ["$1", "$2 % 7", "substr($1, 1, 2)", "NR % 3", "$1 SUBSEP $2", "toupper($1)"]


def expression(rng, depth=0):
    if depth > 1 or rng.random() < 0.4:
        return rng.choice(FIELDS + ["x", "NR", "FNR", "1.5", '"s"'])
    op = rng.choice(["+", "-", "*", " ", "<", "=="])
    return f"({expression(rng, depth + 1)} {op} {expression(rng, depth + 1)})"


STATEMENTS = [
    lambda rng: f"total += {expression(rng)}",
    lambda rng: f"count[{rng.choice(KEYS)}]++",
    lambda rng: f"sums[{rng.choice(KEYS)}] += {rng.choice(FIELDS)}",
    lambda rng: f"x = {expression(rng)}; print x",
    lambda rng: f"last = {expression(rng)}",
    lambda rng: f"print {expression(rng)}, {expression(rng)}",
    lambda rng: f'printf "%s|%d\\n", {rng.choice(FIELDS)}, {rng.choice(FIELDS)}',
    lambda rng: "if (match($0, /[aeiou]+/)) print RSTART, RLENGTH",
    lambda rng: "n = split($0, parts, /[ae]/); print n, parts[1]",
    lambda rng: f"if ({expression(rng)}) next",
    lambda rng: '$2 = "<" $2 ">"; print',
    lambda rng: f"print fmt({rng.choice(FIELDS)}, {rng.choice(FIELDS)})",
    lambda rng: f"y = bump({rng.choice(KEYS)}, {rng.choice(FIELDS)}); print y",
    lambda rng: "print first($0), twice(NF)",
    lambda rng: "total += twice($2)",
    # These keep the run serial.
    lambda rng: rng.choice(["seen[$1]++ || c++", "s = s $1", "if ($2 > m) m = $2", "y++; print y",
                            "print keep($1)", "print deep(3)"]),
]


def statement(rng):
    return rng.choice(STATEMENTS)(rng)


def program(rng):
    rules = []
    for _ in range(rng.randint(1, 3)):
        pattern = rng.choice(["", "", "/a/ ", "NR % 2 ", "$2 > 20 ", "!/e/ "])
        body = "; ".join(statement(rng) for _ in range(rng.randint(1, 3)))
        rules.append(f"{pattern}{{ {body} }}")
    if rng.random() < 0.15:
        rules.append("$2 == 37 { print 1 / 0 }")
    begin = rng.choice(["", 'BEGIN { total = "4z"; count["a1"] = 2; OFS = "-" }\n', "BEGIN { x = 9 }\n"])
    end = ("END { print total, x, last, NR, FNR, FILENAME, RSTART, n, length(count)\n"
           "  for (k in count) print k, count[k]\n  for (k in sums) print k, sums[k] }")
    return begin + "\n".join(rules) + "\n" + end + "\n" + FUNCTIONS


FUNCTIONS = """function fmt(a, b) { return a "-" b }
function bump(k, v,   t) { t = v * 2; count[k] += t; return t }
function first(s,   parts, n) { n = split(s, parts, /[ae]/); return n ? parts[1] : "none" }
function twice(n) { if (n > 3) return n * 2; return n }
function keep(s) { kept = kept s; return length(kept) }
function deep(n) { return n > 0 ? deep(n - 1) + 1 : 0 }
"""

WORDS = ["ab", "ce", "dai", "ka", "meu", "xyz", "oo", "e", "ta"]


def input_text(rng):
    lines = []
    for _ in range(rng.randint(0, 60)):
        n = rng.randint(0, 5)
        lines.append(" ".join(rng.choice(WORDS) if rng.random() < 0.5 else str(rng.randint(0, 50))
                              for _ in range(n)))
    text = "\n".join(lines)
    if lines and rng.random() < 0.8:
        text += "\n"
    return text


def run(argv, env, cwd):
    p = subprocess.run(argv, env=env, cwd=cwd, capture_output=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mbawk", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=200)
    opts = parser.parse_args()
    mbawk = os.path.abspath(opts.mbawk)
    rng = random.Random(opts.seed)
    work = tempfile.mkdtemp(prefix="mbawk-jobs-")
    failures = 0
    parallel_runs = 0
    try:
        for i in range(opts.count):
            prog = program(rng)
            names = []
            for f in range(rng.randint(1, 3)):
                name = f"in{f}.txt"
                with open(os.path.join(work, name), "w") as out:
                    out.write(input_text(rng))
                names.append(name)
            env = dict(os.environ, LC_ALL="C")
            serial = run([mbawk, prog] + names, env, work)
            env["MBAWK_JOBS_CHUNK_BYTES"] = str(rng.randint(1, 40))
            parallel = run([mbawk, "--jobs=4", prog] + names, env, work)
            lint = run([mbawk, "-W", "lint", "-W", "lang-latin", "--jobs=4", prog] + names, env, work)
            if b"running on one core" not in lint[2]:
                parallel_runs += 1
            if serial != parallel:
                failures += 1
                print(f"DIFFERENT (program {i}, chunk bytes {env['MBAWK_JOBS_CHUNK_BYTES']}):\n{prog}")
                for what, a, b in zip(("status", "stdout", "stderr"), serial, parallel):
                    if a != b:
                        print(f"  {what}: serial {a!r}\n  {what}: jobs   {b!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{opts.count} programs, {parallel_runs} of them in chunks, {failures} different")
    if parallel_runs < opts.count // 4:
        print("too few programs ran in chunks to tell anything")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs every example program on its data and compares the output with the
expected one; checks first that make_data.py still writes the committed data.

    run_examples.py --mbawk build/mbawk              the examples
    run_examples.py --mbawk build/mbawk --parallel   the GNU parallel recipe
                                                     (status 77: parallel missing)
    run_examples.py --mbawk build/mbawk --tour       the README's short tour: each
                                                     "$ " command prints what follows it
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ITEM = "表計算ソフト".encode("shift_jis")
# The character set follows the locale: the examples run in the C locale
# (Shift-JIS unless an option names another set), whatever the caller's.
C_LOCALE = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_CTYPE", "LANG")}
C_LOCALE["LC_ALL"] = "C"

# (expected output, mbawk arguments); paths are relative to the examples folder.
EXAMPLES = [
    ("sum_column.out", ["-f", "sum_column.awk", "data/sales-sjis.csv"]),
    ("quantity_of.out", [b"-v", b"item=" + ITEM, "-f", "quantity_of.awk", "data/sales-sjis.txt"]),
    ("cut_chars.out", ["-W", "lang-euc", "-f", "cut_chars.awk", "data/people-euc.txt"]),
    ("name_lengths-euc.out", ["-W", "lang-euc", "-f", "name_lengths.awk", "data/people-euc.txt"]),
    ("name_lengths-utf8.out",
     ["-W", "lang-utf8", "-f", "name_lengths.awk", "data/people-utf8.txt"]),
    ("full_width_fields.out", ["-f", "full_width_fields.awk", "data/addresses-sjis.txt"]),
    ("fixed_width.out", ["-f", "fixed_width.awk", "data/stock-sjis.txt"]),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def data_is_current(failures):
    with tempfile.TemporaryDirectory() as fresh:
        subprocess.run([sys.executable, os.path.join(HERE, "make_data.py"), fresh], check=True)
        for folder in ("data", "expected"):
            for name in sorted(os.listdir(os.path.join(fresh, folder))):
                made = read(os.path.join(fresh, folder, name))
                committed = os.path.join(HERE, folder, name)
                if not os.path.exists(committed) or read(committed) != made:
                    failures.append(f"{folder}/{name} differs from what make_data.py writes")


def run_examples(mbawk):
    failures = []
    data_is_current(failures)
    for expected, args in EXAMPLES:
        got = subprocess.run([mbawk] + args, cwd=HERE, env=C_LOCALE, capture_output=True,
                             timeout=30)
        want = read(os.path.join(HERE, "expected", expected))
        if got.returncode != 0 or got.stderr or got.stdout != want:
            failures.append(f"{expected}: status {got.returncode}, stderr {got.stderr!r},\n"
                            f"  got  {got.stdout!r}\n  want {want!r}")
    for f in failures:
        print("FAIL", f)
    print(f"examples: {len(EXAMPLES) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


def run_parallel_recipe(mbawk):
    if not shutil.which("parallel"):
        print("skipped: GNU parallel is not installed (apt-get install parallel)")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        # A file large enough for many parts: the sales repeated, header once.
        lines = read(os.path.join(HERE, "data", "sales-sjis.csv")).splitlines(keepends=True)
        big = os.path.join(tmp, "sales.csv")
        with open(big, "wb") as f:
            f.write(lines[0])
            for _ in range(2000):
                f.writelines(lines[1:])
        env = dict(C_LOCALE, MBAWK=mbawk, EXAMPLES=HERE)
        recipe = ('parallel --will-cite --pipepart -a "$1" --block 8k '
                  '"$MBAWK" -f "$EXAMPLES/partial_sums.awk" '
                  '| "$MBAWK" -f "$EXAMPLES/merge_sums.awk"')
        spread = subprocess.run(["sh", "-c", recipe, "sh", big], env=env, capture_output=True,
                                timeout=120)
        whole = subprocess.run([mbawk, "-f", os.path.join(HERE, "sum_column.awk"), big],
                               env=C_LOCALE, capture_output=True, timeout=120)
    if spread.returncode != 0 or spread.stdout != whole.stdout or not whole.stdout:
        print(f"FAIL parallel recipe: status {spread.returncode}, stderr {spread.stderr!r}\n"
              f"  got  {spread.stdout!r}\n  want {whole.stdout!r}")
        print("parallel: 0 passed, 1 failed")
        return 1
    print("parallel: 1 passed, 0 failed")
    return 0


# The files the tour reads, as the README shows them.
TOUR_FILES = {
    "sales.txt": b"tokyo 120\nosaka 80\ntokyo 45\nnagoya 60\nosaka 30\ntokyo 15\n",
    "dept-sjis.csv": "営業部,表計算,5\n開発部,ソフト開発,12\n総務部,表の整理,3\n".encode("shift_jis"),
    "places.txt": "東京都千代田区\n大阪府大阪市\nhello, world\n".encode("utf-8"),
    "people.csv": b'name,city,age\n"Suzuki, Ichiro",Tokyo,42\n"Tanaka ""Ken""",Osaka,37\n',
}


def tour_examples():
    """(commands, expected output) of each indented block of the tour that
    holds "$ " lines: the commands are those lines, the output the rest."""
    text = read(os.path.join(HERE, "..", "README.md")).decode("utf-8")
    tour = text.split("\n## A short tour\n", 1)[1].split("\n## ", 1)[0]
    examples = []
    for block in tour.split("\n\n"):
        lines = block.strip("\n").split("\n")
        if not all(line.startswith("    ") for line in lines):
            continue
        lines = [line[4:] for line in lines]
        commands = [line[2:] for line in lines if line.startswith("$ ")]
        if commands:
            output = "".join(line + "\n" for line in lines[len(commands):])
            examples.append(("\n".join(commands), output.encode("utf-8")))
    return examples


def run_tour(mbawk):
    failures = []
    examples = tour_examples()
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in TOUR_FILES.items():
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        os.symlink(mbawk, os.path.join(bin_dir, "mbawk"))
        env = dict(C_LOCALE, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        for commands, want in examples:
            got = subprocess.run(["sh", "-c", commands], cwd=tmp, env=env, capture_output=True,
                                 timeout=30)
            if got.returncode != 0 or got.stderr or got.stdout != want:
                failures.append(f"{commands}: status {got.returncode}, stderr {got.stderr!r},\n"
                                f"  got  {got.stdout!r}\n  want {want!r}")
    if not examples:
        failures.append("README.md has no tour commands")
    for f in failures:
        print("FAIL", f)
    print(f"tour: {len(examples) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mbawk", required=True)
    parser.add_argument("--parallel", action="store_true")
    parser.add_argument("--tour", action="store_true")
    args = parser.parse_args()
    mbawk = os.path.abspath(args.mbawk)
    if args.tour:
        sys.exit(run_tour(mbawk))
    sys.exit(run_parallel_recipe(mbawk) if args.parallel else run_examples(mbawk))


if __name__ == "__main__":
    main()

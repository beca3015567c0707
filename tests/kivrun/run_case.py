#!/usr/bin/env python3
# Runs kivrun once and checks what it did: the exit code, patterns that must
# (or must not) appear on stdout and stderr, and, for --json runs, that stdout
# is one JSON document for which a Python expression over it (named d) holds.
# --stdin EXPR gives standard input the text of a Python expression.
#   run_case.py [--exit N] [--out RE] [--err RE] [--no-err RE] [--json EXPR] [--stdin EXPR]... -- kivrun args...
import argparse
import json
import re
import subprocess
import sys

p = argparse.ArgumentParser()
p.add_argument("--exit", type=int, default=0)
p.add_argument("--out", action="append", default=[])
p.add_argument("--err", action="append", default=[])
p.add_argument("--no-err", action="append", default=[])
p.add_argument("--json", action="append", default=[])
p.add_argument("--stdin", default=None)
p.add_argument("command", nargs=argparse.REMAINDER)
a = p.parse_args()
command = a.command[1:] if a.command[:1] == ["--"] else a.command

try:
    given = eval(a.stdin, {}, {}) if a.stdin is not None else None
    r = subprocess.run(command, capture_output=True, text=True, timeout=120, input=given,
                       stdin=None if given is not None else subprocess.DEVNULL)
except subprocess.TimeoutExpired:
    sys.exit("kivrun did not end within 120 seconds")
failures = []
if r.returncode != a.exit:
    failures.append(f"exit code {r.returncode}, expected {a.exit}")
for pattern in a.out:
    if not re.search(pattern, r.stdout, re.M):
        failures.append(f"stdout lacks /{pattern}/")
for pattern in a.err:
    if not re.search(pattern, r.stderr, re.M):
        failures.append(f"stderr lacks /{pattern}/")
for pattern in a.no_err:
    if re.search(pattern, r.stderr, re.M):
        failures.append(f"stderr has /{pattern}/")
if a.json:
    try:
        d = json.loads(r.stdout)
    except ValueError as e:
        failures.append(f"stdout is not one JSON document: {e}")
    else:
        for expr in a.json:
            if not eval(expr, {}, {"d": d}):
                failures.append(f"JSON check failed: {expr}")
if failures:
    print("command:", " ".join(command))
    print("--- stdout\n" + r.stdout + "--- stderr\n" + r.stderr)
    sys.exit("\n".join(failures))

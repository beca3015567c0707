#!/usr/bin/env python3
# The differential run of VX4: random well-typed programs, each published and
# called through the service (vx4diff_driver) and compared, output by output,
# with what vx4model.py expects from the language documents. A program whose
# answers differ is reduced to a small one and printed.
#
#   vx4diff.py --driver PATH [--seed S] [--count N] [--jobs N] [--keep DIR]
#              [--avoid AREA,...|known|open|all|none] [--enable AREA,...]
#              [--no-reduce] [--reduce-max N] [--show N] [--index I,...]
#   vx4diff.py --driver PATH --list-areas | --print INDEX
# Program I of seed S is the same program on every run, so --index reruns one.
import argparse
import copy
import json
import os
import random
import select
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vx4ast import (Lit, Elem, Unary, In, Call, UCall, Assign, SumAssign, SubstrAssign, If,
                    Select, DoRange, DoWhile, Block, Return, CallStmt, T, show_program, retype, walk_exprs, sq)
from vx4gen import Gen
from vx4model import AREAS, FOUND_FAULTS, KNOWN_FAULTS, OPEN_POINTS, Model, Skip


class DriverError(Exception):
    def __init__(self, kind, text=""):
        super().__init__(kind)
        self.kind, self.text = kind, text


class Driver:
    """One vx4diff_driver process; restarted after a crash or a timeout."""

    def __init__(self, path, timeout):
        self.path, self.timeout, self.p = path, timeout, None
        self.exits = []  # (status, stderr's end) of each process that ended otherwise than cleanly

    def start(self):
        # stderr goes to a file: the service's log, and what a sanitizer says
        self.err = tempfile.TemporaryFile()
        self.p = subprocess.Popen([self.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err)
        self.buf = b""

    def stderr_end(self, n=4000):
        self.err.seek(0, os.SEEK_END)
        size = self.err.tell()
        self.err.seek(max(0, size - n))
        return self.err.read().decode("utf-8", "replace")

    def stop(self):
        """Ends the process at the end of its input; a status other than 0
        (a sanitizer's leak report, say) is kept in exits."""
        if self.p:
            try:
                self.p.stdin.close()
            except OSError:
                pass
            try:
                status = self.p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.p.kill()
                status = self.p.wait()
            self.err.seek(0)
            said = self.err.read().decode("utf-8", "replace")
            # A sanitizer's report fails the run even where it let the process go on.
            marks = [k for k in ("runtime error:", "Sanitizer") if k in said]
            if status != 0 or marks:
                at = min(said.find(k) for k in marks) if marks else max(0, len(said) - 4000)
                self.exits.append((status, said[at:at + 4000]))
            self.p = None
            self.err.close()

    def kill(self):
        if self.p:
            self.p.kill()
            self.p.wait()
            self.p = None
            self.err.close()

    def crash(self):
        """The driver died during a case: what it said last, and a fresh start next time."""
        self.p.wait()
        text = self.stderr_end(2000)
        self.p = None
        self.err.close()
        return DriverError("crash", text)

    def run(self, source, calls):
        """calls: [[(kind, text), ...], ...]. The driver's JSON answer."""
        if self.p is None:
            self.start()
        req = bytearray()
        src = source.encode()
        req += b"case %d %d\n" % (len(calls), len(src)) + src
        for inputs in calls:
            req += b"call %d %d\nfz_main" % (len("fz_main"), len(inputs))
            for kind, text in inputs:
                data = text.encode()
                req += b"%s %d\n" % (kind.encode(), len(data)) + data
        try:
            self.p.stdin.write(bytes(req))
            self.p.stdin.flush()
        except OSError:
            raise self.crash()
        deadline = time.monotonic() + self.timeout
        fd = self.p.stdout.fileno()
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                self.kill()
                raise DriverError("timeout", f"no answer within {self.timeout:.0f} s")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise self.crash()
                self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line.decode("utf-8", "surrogateescape"))


def host_inputs(prog, values, k):
    """The driver's inputs of call k; every other call also sets each output
    slot missing, the others leave them unset (a number reads 0 there)."""
    out = []
    ins = [p for p in prog.entry.params if not p.inout]
    for p, v in zip(ins, values):
        if v is None:
            out.append(("m", ""))
        elif p.ty.is_str:
            out.append(("s", v))
        elif p.ty.is_float:
            out.append(("d", repr(v)))
        else:
            out.append(("b" if p.ty.k == "bigint" else "i", str(v)))
    if k % 2 == 1:
        out += [("m", "")] * len([p for p in prog.entry.params if p.inout])
    return out


def expected_of(prog, calls, avoid):
    """The model's answers, or raises Skip."""
    m = Model(prog, avoid)
    return [m.call(values, outputs_missing=k % 2 == 1) for k, values in enumerate(calls)]


def same_value(want, got):
    if want is None or got is None:
        return want is None and got is None
    if isinstance(want, str) or isinstance(got, str):
        return want == got
    return float(want) == float(got) if isinstance(want, float) or isinstance(got, float) else want == got


def compare(prog, expected, answer):
    """The first divergence: None, or (kind, text, signature); the reducer
    keeps a program while it diverges with the same signature."""
    if answer.get("rev", 0) == 0:
        return ("compile", "publishing failed: " + " | ".join(answer.get("messages", [])), "compile")
    outs = [p for p in prog.entry.params if p.inout]
    for k, (want, got) in enumerate(zip(expected, answer["calls"])):
        if "error" in got:
            return ("driver", got["error"], "driver")
        status = got["status"]
        if want[0] == "error":
            if status == 0:
                return ("status", f"call {k + 1}: expected a run-time error ({want[1]}), the call succeeded",
                        "status-ok")
            continue
        if status != 0:
            return ("status", f"call {k + 1}: expected success, got status 0x{status:08X}", "status-error")
        for p, w, g in zip(outs, want[1], got["outputs"]):
            if not same_value(w, g):
                return ("output", f"call {k + 1}: {p.name} expected {w!r}, got {g!r}", "output-" + p.name)
    return None


def describe(prog, calls, expected, answer, div):
    lines = [show_program(prog).rstrip()]
    for k, values in enumerate(calls):
        ins = [p.name + "=" + ("(missing)" if v is None else repr(v))
               for p, v in zip([p for p in prog.entry.params if not p.inout], values)]
        lines.append(f"-- call {k + 1}: " + (", ".join(ins) or "(no inputs)"))
        lines.append(f"   expected: {expected[k]}")
        if answer and k < len(answer.get("calls", [])):
            lines.append(f"   service:  {answer['calls'][k]}")
    if answer and answer.get("messages"):
        lines.append("   messages: " + " | ".join(answer["messages"][:6]))
    lines.append(f"-- {div[0]}: {div[1]}")
    return "\n".join(lines)


# ---- reduction ------------------------------------------------------------------------

def stmt_lists(prog):
    """Every statement list of the program."""
    out = []

    def visit(stmts):
        out.append(stmts)
        for s in stmts:
            if isinstance(s, If):
                for _, b in s.arms:
                    visit(b)
                if s.other is not None:
                    visit(s.other)
            elif isinstance(s, Select):
                for _, b in s.whens:
                    visit(b)
                visit(s.other)
            elif isinstance(s, (DoRange, DoWhile, Block)):
                visit(s.body)

    for m in prog.methods:
        visit(m.body)
    return out


def expr_slots(prog):
    """(holder, key, expr) for every expression that may be replaced."""
    slots = []

    def add(holder, key, e, exact=False):
        slots.append((holder, key, e, exact))
        for attr in ("a", "b", "e", "c", "index", "pattern"):
            if hasattr(e, attr) and not isinstance(getattr(e, attr), (str, type(None))):
                child = getattr(e, attr)
                if hasattr(child, "ty"):
                    add(e, attr, child)
        if isinstance(e, (Call, UCall, In)):
            lst = e.args if not isinstance(e, In) else e.items
            overload = isinstance(e, UCall) and getattr(e.method, "overload", False)
            for k, a in enumerate(lst):
                add(lst, k, a, exact=overload)

    for lst in stmt_lists(prog):
        for s in lst:
            if isinstance(s, (Assign, SumAssign)):
                if hasattr(s.e, "ty"):
                    add(s, "e", s.e)
                if isinstance(s.target, Elem):
                    add(s.target, "index", s.target.index)
            elif isinstance(s, SubstrAssign):
                for attr in ("pos", "length", "e"):
                    add(s, attr, getattr(s, attr))
            elif isinstance(s, If):
                for k, (c, b) in enumerate(s.arms):
                    add(ArmHolder(s.arms, k), "c", c)
            elif isinstance(s, Select):
                if s.subject is not None:
                    add(s, "subject", s.subject)
                for vals, _ in s.whens:
                    for k, v in enumerate(vals):
                        add(vals, k, v)
            elif isinstance(s, DoWhile):
                add(s, "cond", s.cond)
            elif isinstance(s, Return) and s.e is not None:
                add(s, "e", s.e)
            elif isinstance(s, CallStmt):
                for k, (p, a) in enumerate(zip(s.method.params, s.args)):
                    if not p.inout:
                        add(s.args, k, a)
    return slots


class ArmHolder:
    """An if arm's condition as a settable attribute."""

    def __init__(self, arms, k):
        self.arms, self.k = arms, k

    @property
    def c(self):
        return self.arms[self.k][0]

    @c.setter
    def c(self, v):
        self.arms[self.k] = (v, self.arms[self.k][1])


def get(holder, key):
    return holder[key] if isinstance(holder, list) else getattr(holder, key)


def put(holder, key, v):
    if isinstance(holder, list):
        holder[key] = v
    else:
        setattr(holder, key, v)


def family(t):
    return "int" if t.is_int else "dbl" if t.is_float else "dec" if t.is_dec else "str"


def simple_lit(t):
    f = family(t)
    if f == "int":
        return Lit(T("int"), 1, "1")
    if f == "dbl":
        return Lit(T("double"), 0.5, "0.5")
    if f == "dec":
        return Lit(T("decimal", p=1, s=0), __import__("decimal").Decimal(1), "1n")
    return Lit(T("varchar", n=1), "a", sq("a"))


def names_used(prog):
    used = set()
    for lst in stmt_lists(prog):
        for s in lst:
            for attr in ("target", "var"):
                if hasattr(s, attr):
                    used.add(getattr(s, attr).name)
            if isinstance(s, DoRange):
                used.add(s.var.name)
    for holder, key, e, _ in expr_slots(prog):
        for x in walk_exprs(e):
            if hasattr(x, "name") and isinstance(x.name, str):
                used.add(x.name)
    for lst in stmt_lists(prog):
        for s in lst:
            if isinstance(s, CallStmt):
                for a in s.args:
                    if hasattr(a, "name"):
                        used.add(a.name)
    return used


def methods_used(prog):
    used = set()
    for lst in stmt_lists(prog):
        for s in lst:
            if isinstance(s, CallStmt):
                used.add(s.method.key)
    for _, _, e, _ in expr_slots(prog):
        for x in walk_exprs(e):
            if isinstance(x, UCall):
                used.add(x.method.key)
    return used


def edits(prog, calls):
    """Candidate simplifications as (apply, undo) pairs, bigger ones first."""
    out = []
    if len(calls) > 1:
        for k in range(len(calls)):
            def apply(k=k):
                saved = calls[k]
                del calls[k]
                return lambda: calls.insert(k, saved)
            out.append(apply)
    used = methods_used(prog)
    for k, m in enumerate(prog.methods):
        if m is not prog.entry and m.key not in used:
            def apply(k=k):
                m = prog.methods.pop(k)
                return lambda: prog.methods.insert(k, m)
            out.append(apply)
    for lst in stmt_lists(prog):
        for k in range(len(lst)):
            def apply(lst=lst, k=k):
                s = lst.pop(k)
                return lambda: lst.insert(k, s)
            out.append(apply)
            s = lst[k]
            inner = s.blocks() if not isinstance(s, Block) or not s.decls else []
            for b in inner:
                def apply(lst=lst, k=k, b=b):
                    s = lst[k]
                    lst[k:k + 1] = b
                    n = len(b)
                    return lambda: lst.__setitem__(slice(k, k + n), [s])
                out.append(apply)
            if isinstance(s, If) and (len(s.arms) > 1 or s.other is not None):
                for j in range(len(s.arms)):
                    def apply(s=s, j=j):
                        arm = s.arms.pop(j)
                        return lambda: s.arms.insert(j, arm)
                    if len(s.arms) > 1:
                        out.append(apply)
                if s.other is not None:
                    def apply(s=s):
                        o, s.other = s.other, None
                        return lambda: setattr(s, "other", o)
                    out.append(apply)
    for holder, key, e, exact in expr_slots(prog):
        cands = [c for c in e.children() if hasattr(c, "ty") and c.ty.k == e.ty.k]
        if not exact:
            cands += [c for c in e.children() if hasattr(c, "ty") and family(c.ty) == family(e.ty)
                      and c.ty.k != e.ty.k]
            if not isinstance(e, Lit) and not (isinstance(e, Unary) and isinstance(e.e, Lit)):
                cands.append(simple_lit(e.ty))
        for c in cands:
            def apply(holder=holder, key=key, e=e, c=c):
                put(holder, key, c)
                return lambda: put(holder, key, e)
            out.append(apply)
    names = names_used(prog)
    for m in prog.methods:
        for k, d in enumerate(m.decls):
            if d.name not in names:
                def apply(m=m, k=k):
                    d = m.decls.pop(k)
                    return lambda: m.decls.insert(k, d)
                out.append(apply)
    for lst in stmt_lists(prog):
        for s in lst:
            if isinstance(s, Block):
                for k, d in enumerate(s.decls):
                    if d.name not in names:
                        def apply(s=s, k=k):
                            d = s.decls.pop(k)
                            return lambda: s.decls.insert(k, d)
                        out.append(apply)
    for k, d in enumerate(prog.globals):
        if d.name not in names:
            def apply(k=k):
                d = prog.globals.pop(k)
                return lambda: prog.globals.insert(k, d)
            out.append(apply)
    return out


def retype_all(prog):
    for _, _, e, _ in expr_slots(prog):
        retype(e)


def reduce_case(prog, calls, avoid, driver, kind, budget=600):
    """Shrinks prog while it still diverges in the same way (kind)."""
    prog, calls = copy.deepcopy((prog, calls))
    tries = 0

    def still_fails():
        retype_all(prog)
        try:
            expected = expected_of(prog, calls, avoid)
        except Exception:
            return False  # Skip, or a tree the reducer made that no longer means a program
        try:
            answer = driver.run(show_program(prog), [host_inputs(prog, c, k) for k, c in enumerate(calls)])
        except DriverError as e:
            return kind == "driver-" + e.kind
        div = compare(prog, expected, answer)
        return div is not None and div[2] == kind

    progress = True
    while progress and tries < budget:
        progress = False
        for apply in edits(prog, calls):
            undo = apply()
            tries += 1
            if still_fails():
                progress = True
                break
            undo()
            if tries >= budget:
                break
    retype_all(prog)
    return prog, calls


# ---- the run ------------------------------------------------------------------------

def parse_areas(text):
    out = set()
    for item in filter(None, (text or "").split(",")):
        if item == "known":
            out |= set(KNOWN_FAULTS)
        elif item == "open":
            out |= set(OPEN_POINTS)
        elif item == "all":
            out |= set(AREAS)
        elif item == "none":
            pass
        elif item in AREAS:
            out.add(item)
        else:
            sys.exit(f"vx4diff: unknown area {item}; the areas: {', '.join(AREAS)}")
    return out


def make_case(seed, index, avoid, tries=40):
    """A program the model can answer, generated from (seed, index); with the
    areas the discarded attempts reached."""
    skipped = Counter()
    for attempt in range(tries):
        rng = random.Random(f"{seed}:{index}:{attempt}")
        prog, calls = Gen(rng, avoid).program()
        try:
            expected = expected_of(prog, calls, avoid)
        except Skip as s:
            skipped[s.area] += 1
            continue
        except RecursionError:
            skipped["too-long"] += 1
            continue
        return prog, calls, expected, skipped
    return None, None, None, skipped


def main():
    ap = argparse.ArgumentParser(description="differential run of VX4 programs against the language documents")
    ap.add_argument("--driver", required=True, help="the vx4diff_driver program")
    ap.add_argument("--seed", default="1")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--avoid", default="known,open",
                    help="areas kept out: names, or known (the known faults), open (the open points), all, none")
    ap.add_argument("--enable", default="", help="areas taken out of --avoid")
    ap.add_argument("--jobs", type=int, default=1, help="driver processes at once")
    ap.add_argument("--timeout", type=float, default=60, help="seconds a program may take in the service")
    ap.add_argument("--keep", help="a folder for the programs that diverge (source and reduced source)")
    ap.add_argument("--no-reduce", action="store_true")
    ap.add_argument("--reduce-max", type=int, default=12, help="diverging programs reduced, at most")
    ap.add_argument("--show", type=int, default=3, help="divergences printed in full")
    ap.add_argument("--list-areas", action="store_true")
    ap.add_argument("--print", type=int, metavar="INDEX", help="print the program of one index and exit")
    ap.add_argument("--index", default="", help="run only these program indices (comma separated)")
    a = ap.parse_args()
    if a.list_areas:
        for k, v in AREAS.items():
            kind = 'known fault' if k in KNOWN_FAULTS else 'fixed fault' if k in FOUND_FAULTS else 'open point'
            print(f"{k:22} {kind:12} {v}")
        return 0
    avoid = parse_areas(a.avoid) - parse_areas(a.enable)
    if not os.access(a.driver, os.X_OK):
        sys.exit(f"vx4diff: no driver program at {a.driver}")
    if a.print is not None:
        prog, calls, expected, _ = make_case(a.seed, a.print, avoid)
        print(show_program(prog))
        print("calls:", calls)
        print("expected:", expected)
        return 0

    lock = threading.Lock()
    stats = Counter()
    skipped = Counter()
    failures = []
    drivers = [Driver(a.driver, a.timeout) for _ in range(max(1, a.jobs))]
    next_index = [0]
    only = [int(x) for x in a.index.split(",") if x]
    if only:
        a.count = len(only)
    started = time.monotonic()

    def worker(driver):
        while True:
            with lock:
                if next_index[0] >= a.count:
                    return
                index = only[next_index[0]] if only else next_index[0]
                next_index[0] += 1
            try:
                prog, calls, expected, sk = make_case(a.seed, index, avoid)
            except Exception:
                # a fault of the generator or the evaluator: said once, and counted
                with lock:
                    stats["model errors"] += 1
                    if stats["model errors"] == 1:
                        traceback.print_exc()
                continue
            with lock:
                skipped.update(sk)
            if prog is None:
                with lock:
                    stats["unanswerable"] += 1
                continue
            source = show_program(prog)
            try:
                answer = driver.run(source, [host_inputs(prog, c, k) for k, c in enumerate(calls)])
                div = compare(prog, expected, answer)
            except DriverError as e:
                answer, div = None, ("driver-" + e.kind, f"the driver's {e.kind}: {e.text}", "driver-" + e.kind)
            with lock:
                stats["programs"] += 1
                stats["calls"] += len(calls)
            if div is None:
                with lock:
                    stats["passed"] += 1
                continue
            text = describe(prog, calls, expected, answer, div)
            reduced = None
            with lock:
                stats["reduced"] += 1
                reduce_this = not a.no_reduce and stats["reduced"] <= a.reduce_max
            if reduce_this:
                try:
                    rp, rc = reduce_case(prog, calls, avoid, driver, div[2])
                    rexp = expected_of(rp, rc, avoid)
                    ranswer = driver.run(show_program(rp), [host_inputs(rp, c, k) for k, c in enumerate(rc)])
                    rdiv = compare(rp, rexp, ranswer) or div
                    reduced = describe(rp, rc, rexp, ranswer, rdiv)
                except Exception:
                    reduced = None  # the reduced program no longer answers; the whole one is shown
            with lock:
                stats["failed"] += 1
                failures.append((index, div, text, reduced))
                if a.keep:
                    os.makedirs(a.keep, exist_ok=True)
                    with open(os.path.join(a.keep, f"case-{a.seed}-{index}.txt"), "w") as f:
                        f.write(text + "\n")
                        if reduced:
                            f.write("\n==== reduced\n" + reduced + "\n")

    threads = [threading.Thread(target=worker, args=(d,)) for d in drivers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    exits = []
    for d in drivers:
        d.stop()
        exits += d.exits
    for status, text in exits:
        print(f"vx4diff: a driver ended with status {status}; the end of what it wrote:\n{text}")

    took = time.monotonic() - started
    failures.sort(key=lambda f: f[0])
    for index, div, text, reduced in failures[:a.show]:
        print(f"==== program {index} diverges ({div[0]})")
        print(reduced if reduced else text)
        print()
    kinds = Counter(f[1][0] for f in failures)
    print(f"vx4diff: seed {a.seed}: {stats['passed']} of {stats['programs']} programs agree "
          f"({stats['calls']} calls), {stats['failed']} diverge"
          + (" (" + ", ".join(f"{n} {k}" for k, n in sorted(kinds.items())) + ")" if kinds else "")
          + (f", {stats['unanswerable']} not generated" if stats["unanswerable"] else "")
          + (f", {stats['model errors']} failed in the evaluator" if stats["model errors"] else "")
          + f", in {took:.0f} s")
    if failures:
        print("vx4diff: diverging programs: " + " ".join(str(f[0]) for f in failures))
    if skipped:
        print("vx4diff: programs discarded by area: " +
              ", ".join(f"{k} {n}" for k, n in skipped.most_common()))
    return 1 if failures or stats["model errors"] or exits else 0


if __name__ == "__main__":
    sys.exit(main())

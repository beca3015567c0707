# The expected answers of the differential run: an evaluator of VX4 program
# trees written from the language contract and the module author's guide
# (docs/vx4-language.md), never from the compiler.
#
# Where the documents leave a point open, or where a known fault of the
# service is being avoided, the evaluator raises Skip(area) instead of
# guessing, and the program is not compared; the areas are listed in AREAS.
#
# Where the documents are silent and a choice is safe to make, it assumes
# (each also marked ASSUMED where it is made):
# - tinyint and smallint compute as int; int with int gives int (an overflow
#   past 32 bits), with a bigint a bigint. Comparisons, and, or, not give 0/1.
# - int / int converts both to double first. A decimal sum has the larger
#   scale, a product the sum of the scales (the guide: 1.5n * 2 is '3.0'); a
#   decimal quotient is only compared where it needs at most 16 decimals.
# - Decimals compared with doubles widen to double. min, max, sum, coalesce
#   give the widened type of their arguments, sum adds doubles left to right,
#   and with nothing present give null.
# - in evaluates every item; a missing subscript is an error as one out of
#   range; -= on a null target leaves the operand's negation.
# - Default mode: a null char reads as blanks, and null assigned to a char
#   makes blanks; a char output never assigned comes back missing.
# - Blank text is not missing; length('') is 0; repeat(s, n) is n copies;
#   translate takes the first place of a character in from; like's % is any
#   run of characters and _ one, the operand's trailing blanks kept.
# - Text read as a number may have blanks around it; 'abc' reads as null.
# - Weeks start on Sunday: intck('week') counts the Sundays crossed; intnx
#   answers the first day (or second) of the interval it lands in.
# - An array parameter without in_out is a copy; the lowest int and bigint
#   reach the host as missing (the table's missing values), and the host never
#   gives them.
# The embedding guide settles what an output slot holds before the method
# writes it: null when the host set it missing; when never set, 0 for a number
# and null for a text.
import datetime
import math
import re
import struct
import decimal
from decimal import Decimal, localcontext

from vx4ast import (INT_RANGE, MAX_DEC, T, Lit, MissLit, NullLit, Var, Elem, Unary, Bin, In, Like, Cond,
                    Call, UCall, Dim, Assign, SumAssign, SubstrAssign, If, Select, DoRange, DoWhile, Block, Leave,
                    Continue, Stop, Return, CallStmt, dec_text, DATE_FNS)

# Areas a run can avoid. The first group are faults this run found in the
# service (KNOWN_FAULTS: those it still has, avoided by default); the second,
# points the documents leave open. While an area is avoided the
# generator keeps away from it and the evaluator refuses a program that
# still reaches it; once enabled, the evaluator expects the answer given here.
AREAS = {
    # faults found in the service
    "missing-text-compare": "comparing a text input left missing (expected: a null comparison, false in if)",
    "decimal-cond": "a decimal as a condition (expected: false only for zero and null)",
    "sum-assign": "x += e / x -= e with e of another type than x (expected: x = x + e, a null e absent)",
    "decimal-to-int": "a decimal of more than 15 digits to an integer (expected: exact, cut toward zero)",
    "int-builtins": "abs, round, int, floor, ceil, mod, sign of integers past 2**53 (expected: exact)",
    "null-dot": "null() of a double that is null or '.' after an operation (expected: 1 in the default mode)",
    "decimal-wide": "decimal results whose nominal precision passes 52 digits (expected: exact while it fits)",
    "mod-precision": "mod of doubles whose quotient is too large for x - y * int(x / y) (expected: the exact "
                     "remainder, as fmod gives)",
    "host-char": "a char parameter the host set, assigned whole or joined by ||: unpadded, and null "
                 "where the default mode reads blanks (expected: as a char variable)",
    # points the documents leave open (the expected answer is the one recommended)
    "builtin-types": "result types of abs, round, int, floor, ceil, mod, sign, min, max, sum of non-doubles",
    "nonfinite": "a double result that is not finite (recommended: a missing value)",
    "special-missing": "what arithmetic and negation make of .A-.Z and ._ (recommended: themselves)",
    "domain-missing": "the missing value of log/sqrt of a bad argument and of mod by zero in ansimode",
    "logic-missing": "and/or/not of a missing value in the default mode (taken as false)",
    "null-text": "null text read as text outside || and comparisons, which the language guide settles "
                 "(|| leaves it out; by default a comparison reads it as empty text)",
    "cat-nulls": "cat, catt, cats, catx of nothing but nulls (recommended: null)",
    "index-trailing": "index(s, t) where t has trailing blanks (recommended: they are ignored)",
    "text-order": "ordering of text that is not ASCII (recommended: by character code)",
    "substr-range": "substr outside its string",
    "trim-blank": "trim or strip of text that is all blanks",
    "libm": "sqrt, exp, log correctly rounded (today one unit in the last place off)",
    "double-text-form": "text of a double that needs an exponent, or of -0",
}
# Areas no run can enable: the documents settle nothing an evaluator could follow.
ALWAYS_AVOIDED = {
    "missing-text": "a missing number assigned to text",
    "null-char": "a null char read outside a comparison in the default mode",
    "decimal-div": "a decimal quotient that needs more than 16 decimals",
    "decimal-round": "a decimal assigned to a smaller scale or precision",
    "real-text": "the text of a real",
    "text-number": "text read as a number that is not plainly one",
    "do-null-bound": "the loop variable after a loop skipped for a null bound or zero step",
    "too-long": "a program that runs too long for the evaluator",
    "init-error": "a run-time error in init()",
    "round-fuzz": "round of a double within a few units in the last place of a half",
    "double-mod": "mod of doubles whose exact remainder differs from that of their shortest texts",
    "date-invalid": "mdy of a day that does not exist",
    "date-range": "a date outside the years 1 to 9999, or a time before the epoch",
    "date-fraction": "a date with a fraction of a day",
    "substr-null": "substr(s, p, n) = t with s, p, n or t null",
    "index-empty": "index(s, t) of a t that is empty or blank",
    "special-mix": "which missing value an operation on two different ones gives",
    "date-text": "the text of a date or time function's value",
    "intck-range": "an intck count past 32 bits",
    "date-kind": "a date where seconds are counted, or a time where days are",
    "double-round": "round of a double to a unit that does not divide it exactly",
}

# Decimals of up to 52 digits, their products and quotients, computed exactly.
decimal.DefaultContext.prec = 400
decimal.setcontext(decimal.Context(prec=400))

FOUND_FAULTS = ["missing-text-compare", "decimal-cond", "sum-assign", "decimal-to-int", "int-builtins", "null-dot",
                "decimal-wide", "mod-precision", "host-char"]
KNOWN_FAULTS = []  # the found faults the service still has
OPEN_POINTS = [a for a in AREAS if a not in FOUND_FAULTS]


class Skip(Exception):
    def __init__(self, area):
        super().__init__(area)
        self.area = area


class VxError(Exception):
    """A run-time error: the call ends with a failure status."""


class _Null:
    def __repr__(self):
        return "null"


NULL = _Null()


class Missing:
    """A special missing value: code '_' or 'A'..'Z'; code None: one of them,
    the documents do not say which."""

    def __init__(self, code):
        self.code = code

    def __repr__(self):
        return "." + (self.code or "?")


class Poison:
    """A value the documents do not fix: reading it skips the program."""

    def __init__(self, area):
        self.area = area


def is_missing(v):
    return v is NULL or isinstance(v, Missing)


# Control flow inside the evaluator.
class _Leave(Exception):
    pass


class _Continue(Exception):
    pass


class _Return(Exception):
    def __init__(self, value):
        self.value = value


class _Stop(Exception):
    pass


class Cell:
    __slots__ = ("ty", "value", "host")

    def __init__(self, ty, value=NULL, host=False):
        self.ty, self.value, self.host = ty, value, host


class ArrayCell:
    __slots__ = ("ty", "items")

    def __init__(self, ty, size):
        self.ty, self.items = ty, [Cell(ty) for _ in range(size)]


def f32(x, area):
    """x rounded to a real (32-bit float)."""
    try:
        r = struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        r = math.inf
    if math.isinf(r) and not math.isinf(x):
        area("nonfinite")
        return NULL
    return r


NUMBER_TEXT = re.compile(r"^-?[0-9]+(\.[0-9]+)?$")
INT_TEXT = re.compile(r"^-?[0-9]+$")
WORD_TEXT = re.compile(r"^[A-Za-z]+$")


class Model:
    """One instance of a program: globals live across calls, as in the service."""

    def __init__(self, prog, avoid):
        self.prog = prog
        self.ansi = prog.ansi
        self.avoid = set(avoid)
        self.reset()

    def reset(self):
        self.globals = {}
        for d in self.prog.globals:
            self.globals[d.name] = ArrayCell(d.ty, d.size) if d.size else Cell(d.ty)
        for m in self.prog.methods:
            if m.name == "init":
                # init() runs once for each instance, after its variables are set up
                self.steps = 0
                try:
                    self.run_method(m, {})
                except (VxError, _Stop, _Leave, _Continue):
                    raise Skip("init-error")

    def area(self, name):
        """Reaching an area: skips the program while it is avoided."""
        if name in self.avoid or name in ALWAYS_AVOIDED:
            raise Skip(name)

    # ---- calls from the host -------------------------------------------------------

    def call(self, inputs, outputs_missing=False):
        """Runs the entry point with host inputs; ('ok', outputs) or ('error', what).
        outputs_missing: the host set every output slot missing, else it left
        them unset. A run-time error rebuilds the instance, as the service does."""
        m = self.prog.entry
        self.steps = 0
        frame = {}
        ins = [p for p in m.params if not p.inout]
        outs = [p for p in m.params if p.inout]
        for p, v in zip(ins, inputs):
            # host: a char the host gave shorter than declared, or not at all
            short = p.ty.k in ("char", "nchar") and (v is None or len(v) < p.ty.n)
            frame[p.name] = Cell(p.ty, self.from_host(v, p.ty), host=short)
        for p in outs:
            # the host gave no value: a number slot never set holds 0, a text one null
            unset = NULL if outputs_missing or p.ty.is_str else (0.0 if p.ty.is_float else 0)
            frame[p.name] = Cell(p.ty, unset, host=p.ty.k in ("char", "nchar"))
        try:
            self.run_method(m, frame)
        except _Stop:
            pass
        except VxError as e:
            self.reset()
            return ("error", str(e))
        return ("ok", [self.to_host(self.left_missing(frame[p.name].value, p.ty), p.ty) for p in outs])

    def left_missing(self, v, ty):
        """By default (not ansimode) an in_out char the host left missing goes back missing while it
        is blank: there a null char and blanks are one value, and the host learns whether the method
        set it."""
        if ty.k in ("char", "nchar") and not self.ansi and isinstance(v, str) and v.strip(" ") == "":
            return NULL
        return v

    def from_host(self, v, ty):
        if v is None:
            return NULL
        if ty.is_str:
            return v.ljust(ty.n) if ty.k in ("char", "nchar") else v
        if ty.k == "real":
            return f32(v, self.area)
        return v

    def to_host(self, v, ty):
        if isinstance(v, Poison):
            raise Skip(v.area)
        if is_missing(v):
            return None  # a null char too: it reads as blanks in the program, not to the host
        if ty.k in ("int", "bigint") and v == INT_RANGE[ty.k][0]:
            return None  # the lowest int and bigint are the table's missing values (SF_MISSING_INT ...)
        return v

    # ---- methods and statements ----------------------------------------------------

    def run_method(self, m, frame):
        scopes = [frame]
        for d in m.decls:
            frame[d.name] = ArrayCell(d.ty, d.size) if d.size else Cell(d.ty)
        try:
            self.exec_list(m.body, scopes)
        except _Return as r:
            return r.value
        return NULL

    def lookup(self, name, scopes):
        for s in reversed(scopes):
            if name in s:
                return s[name]
        return self.globals[name]

    def tick(self):
        self.steps += 1
        if self.steps > 200000:
            raise Skip("too-long")

    def exec_list(self, stmts, scopes):
        for s in stmts:
            self.exec(s, scopes)

    def exec(self, s, scopes):
        self.tick()
        if isinstance(s, Assign):
            cell = self.target(s.target, scopes)
            if isinstance(s.e, NullLit):
                cell.value = self.convert(NULL, s.e.ty, cell.ty)
            else:
                if isinstance(s.e, Var) and self.is_host_char(s.e, scopes):
                    self.area("host-char")
                cell.value = self.convert(self.eval(s.e, scopes), s.e.ty, cell.ty)
        elif isinstance(s, SumAssign):
            self.sum_assign(s, scopes)
        elif isinstance(s, SubstrAssign):
            self.substr_assign(s, scopes)
        elif isinstance(s, If):
            for c, body in s.arms:
                if self.truth(c, scopes, "if") is True:
                    self.exec_list(body, scopes)
                    return
            if s.other is not None:
                self.exec_list(s.other, scopes)
        elif isinstance(s, Select):
            self.select(s, scopes)
        elif isinstance(s, DoRange):
            self.do_range(s, scopes)
        elif isinstance(s, DoWhile):
            self.do_while(s, scopes)
        elif isinstance(s, Block):
            inner = {}
            for d in s.decls:
                inner[d.name] = ArrayCell(d.ty, d.size) if d.size else Cell(d.ty)
            self.exec_list(s.body, scopes + [inner])
        elif isinstance(s, Leave):
            raise _Leave()
        elif isinstance(s, Continue):
            raise _Continue()
        elif isinstance(s, Stop):
            raise _Stop()
        elif isinstance(s, Return):
            raise _Return(None if s.e is None else (self.eval(s.e, scopes), s.e.ty))
        elif isinstance(s, CallStmt):
            self.call_method(s.method, s.args, scopes)
        else:
            raise TypeError(s)

    def is_host_char(self, e, scopes):
        return isinstance(e, Var) and e.ty.k in ("char", "nchar") and self.lookup(e.name, scopes).host

    def target(self, t, scopes):
        if isinstance(t, Var):
            return self.lookup(t.name, scopes)
        arr = self.lookup(t.name, scopes)
        return arr.items[self.subscript(t, scopes) - 1]

    def subscript(self, e, scopes):
        k = self.eval(e.index, scopes)
        if is_missing(k):
            raise VxError("subscript is missing")  # ASSUMED: a missing subscript is out of range
        if not (1 <= k <= len(self.lookup(e.name, scopes).items)):
            raise VxError("subscript out of range")
        return k

    def sum_assign(self, s, scopes):
        cell = self.target(s.target, scopes)
        tt, et = cell.ty, s.e.ty
        v = self.eval(s.e, scopes)
        if not (tt.same(et) or (tt.k == "double" and (et.is_int or et.k == "double"))):
            self.area("sum-assign")
        if is_missing(v):
            return  # a null operand counts as absent
        cur = cell.value
        if isinstance(cur, Poison):
            raise Skip(cur.area)
        if is_missing(cur):
            # a sum over present values: the operand alone (ASSUMED: -= gives its negation)
            cur_ty = et
            if s.op == "-":
                v = self.neg(v, et)
            cell.value = self.convert(v, et, tt)
            return
        rt = self.arith_ty("+", tt, et)
        r = self.arith(s.op, cur, v, tt, et, rt)
        cell.value = self.convert(r, rt, tt)

    def substr_assign(self, s, scopes):
        cell = self.lookup(s.var.name, scopes)
        text = cell.value
        pos, length = self.eval(s.pos, scopes), self.eval(s.length, scopes)
        v = self.eval(s.e, scopes)
        if text is NULL or is_missing(pos) or is_missing(length) or v is NULL:
            self.area("substr-null")
        v = self.to_text(v, s.e.ty)
        if pos < 1 or length < 0 or pos - 1 + length > len(text):
            self.area("substr-range")
        if len(v) != length:
            self.area("substr-range")  # ASSUMED only when the piece fits exactly
        cell.value = self.convert(text[:pos - 1] + v + text[pos - 1 + length:], T("varchar", n=len(text)), cell.ty)

    def select(self, s, scopes):
        if s.subject is not None:
            subject = self.eval(s.subject, scopes)
            for values, body in s.whens:
                for ve in values:
                    r = self.compare("=", subject, self.eval(ve, scopes), s.subject.ty, ve.ty)
                    if r == 1:
                        self.exec_list(body, scopes)
                        return
        else:
            for (c,), body in s.whens:
                if self.truth(c, scopes, "if") is True:
                    self.exec_list(body, scopes)
                    return
        self.exec_list(s.other, scopes)

    def do_range(self, s, scopes):
        cell = self.lookup(s.var.name, scopes)
        start = self.eval(s.start, scopes)
        stop = self.eval(s.stop, scopes)
        step = self.eval(s.step, scopes) if s.step is not None else 1
        if is_missing(start) or is_missing(stop) or is_missing(step) or step == 0:
            cell.value = Poison("do-null-bound")  # the loop is skipped; the variable is not described
            return
        cell.value = self.convert(start, s.start.ty, cell.ty)
        stop_v = self.numval(stop, s.stop.ty)
        step_v = self.convert(step, s.step.ty if s.step is not None else T("int"), cell.ty)
        while True:
            self.tick()
            cur = cell.value
            if is_missing(cur):
                return
            if (step_v > 0 and cur > stop_v) or (step_v < 0 and cur < stop_v):
                return
            try:
                self.exec_list(s.body, scopes)
            except _Leave:
                return
            except _Continue:
                pass
            cur = cell.value
            if is_missing(cur):
                return
            nxt = cur + step_v
            if cell.ty.is_int:
                lo, hi = INT_RANGE[cell.ty.k]
                if not (lo <= nxt <= hi):
                    return
            cell.value = nxt

    def do_while(self, s, scopes):
        while True:
            self.tick()
            if not s.until and self.truth(s.cond, scopes, "if") is not True:
                return
            try:
                self.exec_list(s.body, scopes)
            except _Leave:
                return
            except _Continue:
                pass
            if s.until and self.truth(s.cond, scopes, "if") is True:
                return

    def call_method(self, m, args, scopes):
        frame = {}
        for p, a in zip(m.params, args):
            if p.array:
                arr = self.lookup(a.name, scopes)
                if p.inout:
                    frame[p.name] = arr
                else:
                    # by value: the method works on a copy (ASSUMED; it never writes one)
                    copy = ArrayCell(p.ty, 0)
                    copy.items = [Cell(p.ty, c.value) for c in arr.items]
                    frame[p.name] = copy
            elif p.inout:
                frame[p.name] = self.target(a, scopes)
            else:
                frame[p.name] = Cell(p.ty, self.convert(self.eval(a, scopes), a.ty, p.ty))
        r = self.run_method(m, frame)
        if m.returns is None or r is None or r is NULL:
            return NULL  # a method that reaches its end answers null there
        value, ty = r
        return self.convert(value, ty, m.returns)

    # ---- expressions ---------------------------------------------------------------

    def eval(self, e, scopes):
        v = self._eval(e, scopes)
        if isinstance(v, Poison):
            raise Skip(v.area)
        return v

    def _eval(self, e, scopes):
        if isinstance(e, Lit):
            return e.value
        if isinstance(e, MissLit):
            return NULL if e.code == "." else Missing(e.code)
        if isinstance(e, Var):
            return self.read(self.lookup(e.name, scopes), scopes)
        if isinstance(e, Elem):
            arr = self.lookup(e.name, scopes)
            return self.read(arr.items[self.subscript(e, scopes) - 1], scopes)
        if isinstance(e, Dim):
            return len(self.lookup(e.name, scopes).items)
        if isinstance(e, Unary):
            if e.op == "not":
                t = self.truth(e.e, scopes, "logic")
                return NULL if t is None else int(not t)
            return self.neg(self.eval(e.e, scopes), e.e.ty)
        if isinstance(e, Bin):
            return self.binary(e, scopes)
        if isinstance(e, In):
            v = self.eval(e.e, scopes)
            items = [self.eval(item, scopes) for item in e.items]  # ASSUMED: every item is evaluated
            unknown = False
            for item, iv in zip(e.items, items):
                r = self.compare("=", v, iv, e.e.ty, item.ty)
                if r == 1:
                    return 1
                if r is NULL:
                    unknown = True
            return NULL if unknown else 0
        if isinstance(e, Like):
            return self.like(e, scopes)
        if isinstance(e, Cond):
            t = self.truth(e.c, scopes, "if")
            arm = e.a if t is True else e.b
            return self.convert(self.eval(arm, scopes), arm.ty, e.ty)
        if isinstance(e, Call):
            return self.builtin(e, scopes)
        if isinstance(e, UCall):
            return self.call_method(e.method, e.args, scopes)
        raise TypeError(e)

    def read(self, cell, scopes):
        v = cell.value
        if v is NULL and not self.ansi and cell.ty.k in ("char", "nchar"):
            if cell.host:
                self.area("host-char")
            return " " * cell.ty.n  # the default mode: a null char reads as blanks
        return v

    def truth(self, c, scopes, where):
        """True, False, or None (null in ansimode). where: 'if' (if, while,
        until, the if expression) or 'logic' (and, or, not)."""
        if c.ty.is_dec:
            self.area("decimal-cond")
        v = self.eval(c, scopes)
        if is_missing(v):
            if self.ansi:
                return None
            if where == "logic":
                self.area("logic-missing")
            return False  # "if treats null as false"; ASSUMED the same for and/or/not
        return v != 0

    def numval(self, v, ty):
        """A number operand as a Python number (text read as a double)."""
        if ty.is_str:
            return self.text_to_double(v)
        return v

    def neg(self, v, ty):
        if isinstance(v, Missing):
            self.area("special-missing")
            return v  # recommended: a special missing value stays itself
        if v is NULL:
            return NULL
        if ty.is_int:
            k = "bigint" if ty.k == "bigint" else "int"
            return self.check_int(-v, k)
        if ty.is_dec:
            return self.dec_norm(-v)
        if ty.is_str:
            v = self.text_to_double(v)
            if is_missing(v):
                return v
        return -v

    def check_int(self, v, k):
        lo, hi = INT_RANGE[k]
        if not (lo <= v <= hi):
            raise VxError("integer overflow")
        return v

    @staticmethod
    def dec_norm(v):
        return abs(v) if v == 0 else v

    def missing_of(self, a, b):
        """The missing result of an operation with a missing operand."""
        if self.ansi:
            return NULL
        specials = [x for x in (a, b) if isinstance(x, Missing)]
        if not specials:
            return NULL
        self.area("special-missing")
        if len(specials) == 1 and not is_missing(a if specials[0] is b else b):
            return specials[0]  # recommended: passes through as itself
        self.area("special-mix")  # two missing values meet: which one comes out is open
        return Missing(None)

    def arith_ty(self, op, ta, tb):
        from vx4ast import arith_type
        return arith_type(op, ta, tb)

    def binary(self, e, scopes):
        op = e.op
        if op in ("and", "or"):
            ta = self.truth(e.a, scopes, "logic")
            if op == "and" and ta is False:
                return 0
            if op == "or" and ta is True:
                return 1
            tb = self.truth(e.b, scopes, "logic")
            if op == "and":
                if tb is False:
                    return 0
                return NULL if (ta is None or tb is None) else 1
            if tb is True:
                return 1
            return NULL if (ta is None or tb is None) else 0
        a = self.eval(e.a, scopes)
        b = self.eval(e.b, scopes)
        if op in ("=", "^=", "<", "<=", ">", ">="):
            return self.compare(op, a, b, e.a.ty, e.b.ty)
        if op == "||":
            if self.is_host_char(e.a, scopes) or self.is_host_char(e.b, scopes):
                self.area("host-char")
            return self.concat(a, b, e.a.ty, e.b.ty)
        return self.arith(op, a, b, e.a.ty, e.b.ty, e.ty)

    def arith(self, op, a, b, ta, tb, rt):
        if rt.loose:
            self.area("builtin-types")
        if ta.is_str:
            a = self.text_to_double(a)
        if tb.is_str:
            b = self.text_to_double(b)
        if is_missing(a) or is_missing(b):
            return self.missing_of(a, b)
        if op == "**":
            return self.finite(lambda: math.pow(float(a), float(b)))
        if op == "/":
            if b == 0:
                return NULL  # division by zero: null and a message
            if rt.is_dec:
                return self.dec_quotient(Decimal(a), Decimal(b))
            return self.finite(lambda: self.to_float(a) / self.to_float(b))
        if rt.is_float:
            fa, fb = self.to_float(a), self.to_float(b)
            return self.finite(lambda: fa + fb if op == "+" else fa - fb if op == "-" else fa * fb)
        if rt.is_dec:
            if rt.p > MAX_DEC:
                self.area("decimal-wide")
            da, db = Decimal(a), Decimal(b)
            with localcontext() as c:
                c.prec = 200
                r = da + db if op == "+" else da - db if op == "-" else da * db
            if rt.p > MAX_DEC:
                # expected: the result keeps its integer digits and gives up scale
                digits = self.int_digits(r)
                if digits > MAX_DEC:
                    return NULL  # the guide: an integer part past 52 digits is null, with a message
                exp = r.normalize().as_tuple().exponent if r != 0 else 0
                if -exp > MAX_DEC - digits:
                    self.area("decimal-round")
            return self.dec_norm(r)
        r = a + b if op == "+" else a - b if op == "-" else a * b
        return self.check_int(r, rt.k)

    @staticmethod
    def int_digits(d):
        d = abs(d)
        return len(str(int(d))) if d >= 1 else 0

    def dec_quotient(self, a, b):
        with localcontext() as c:
            c.prec = 200
            q = a / b
            if q.quantize(Decimal(1).scaleb(-16)) != q:
                self.area("decimal-div")
        if self.int_digits(q) + 16 > MAX_DEC:
            self.area("decimal-wide")
        return self.dec_norm(q)

    def finite(self, f):
        try:
            r = f()
        except (OverflowError, ValueError, ZeroDivisionError):
            r = math.nan
        if math.isfinite(r):
            return r
        self.area("nonfinite")
        return NULL  # recommended: a missing value with a message

    def to_float(self, v):
        if isinstance(v, float):
            return v
        return float(v)  # an integer or a decimal: the nearest double

    # ---- comparisons ----------------------------------------------------------------

    def compare(self, op, a, b, ta, tb):
        if ta.is_str:
            return self.compare_text(op, a, b, ta, tb)
        if is_missing(a) or is_missing(b):
            if self.ansi:
                return NULL
            c = self.order_missing(a, b)
        else:
            if ta.is_dec and tb.is_dec or ta.is_dec and tb.is_int or ta.is_int and tb.is_dec:
                x, y = Decimal(a), Decimal(b)
            elif ta.is_int and tb.is_int:
                x, y = a, b
            else:
                x, y = self.to_float(a), self.to_float(b)  # widened to double, decimals too
            c = (x > y) - (x < y)
        return int({"=": c == 0, "^=": c != 0, "<": c < 0, "<=": c <= 0, ">": c > 0, ">=": c >= 0}[op])

    def order_missing(self, a, b):
        """Missing values order ._ below . (null) below .A ... .Z below every number."""

        def rank(v):
            if v is NULL:
                return (0, 1)
            if isinstance(v, Missing):
                if v.code is None:
                    return None
                return (0, 0) if v.code == "_" else (0, 2 + ord(v.code) - ord("A"))
            return (1, 0)

        ra, rb = rank(a), rank(b)
        if ra is None or rb is None:
            # an unknown special is below every number and unknown among missing values
            if (ra is None and rb == (1, 0)) or (rb is None and ra == (1, 0)):
                return -1 if ra is None else 1
            self.area("special-mix")
        if ra == (1, 0) and rb == (1, 0):
            raise AssertionError("not missing")
        return (ra > rb) - (ra < rb)

    def text_operand(self, v, ty):
        """A text operand of a comparison. The language guide: by default null
        text of every string type reads as empty text there (a null char as
        blanks, which padding makes any length)."""
        if v is NULL and not self.ansi:
            return ""
        return v

    def compare_text(self, op, a, b, ta, tb):
        a, b = self.text_operand(a, ta), self.text_operand(b, tb)
        if a is NULL or b is NULL:
            return NULL
        n = max(len(a), len(b))
        a, b = a.ljust(n), b.ljust(n)
        if op not in ("=", "^=") and a != b and not (a.isascii() and b.isascii()):
            self.area("text-order")
        c = (a > b) - (a < b)
        return int({"=": c == 0, "^=": c != 0, "<": c < 0, "<=": c <= 0, ">": c > 0, ">=": c >= 0}[op])

    def concat(self, a, b, ta, tb):
        if a is NULL or b is NULL:
            # The language guide: in both modes || leaves null text out and
            # joins two nulls into null.
            if not self.ansi and ((a is NULL and ta.k in ("char", "nchar")) or
                                  (b is NULL and tb.k in ("char", "nchar"))):
                self.area("null-char")
            return b if a is NULL else a
        return a + b

    def like(self, e, scopes):
        v = self.text_operand(self.eval(e.e, scopes), e.e.ty)
        p = self.text_operand(self.eval(e.pattern, scopes), e.pattern.ty)
        if v is NULL or p is NULL:
            return NULL
        rx = "".join(".*" if ch == "%" else "." if ch == "_" else re.escape(ch) for ch in p)
        return int(re.fullmatch(rx, v, re.S) is not None)

    # ---- conversions ------------------------------------------------------------------

    def convert(self, v, src, dst):
        """Assignment's conversion of a value of type src to type dst."""
        if isinstance(v, Poison):
            raise Skip(v.area)
        if dst.is_str:
            if v is NULL:
                if src.is_num:
                    self.area("missing-text")
                if dst.k in ("char", "nchar") and not self.ansi:
                    return " " * dst.n  # ASSUMED: padding a null gives blanks (a null char reads so)
                return NULL
            text = self.to_text(v, src)
            text = text[:dst.n]  # cut at a character boundary
            return text.ljust(dst.n) if dst.k in ("char", "nchar") else text
        if src.is_str:
            if v is NULL:
                return NULL
            v = self.text_to_number(v, dst)
            if is_missing(v):
                return v
            src = T("double") if isinstance(v, float) else T("bigint") if isinstance(v, int) else T("decimal", p=52, s=20)
        if is_missing(v):
            if dst.is_float:
                return v  # the missing value itself (a null is '.')
            return NULL  # "a missing value becomes null"
        if src.loose and (src.is_dec or dst.is_dec):
            self.area("builtin-types")
        if dst.is_int:
            if src.is_float:
                if not math.isfinite(v):
                    self.area("nonfinite")
                r = int(v)  # cut toward zero
            elif src.is_dec:
                if len(v.normalize().as_tuple().digits) > 15:
                    self.area("decimal-to-int")
                r = int(v)
            else:
                r = v
            return self.check_int(r, dst.k)
        if dst.k == "double":
            return self.to_float(v)
        if dst.k == "real":
            return f32(self.to_float(v), self.area)
        # a decimal(p, s)
        d = Decimal(v)  # a double's exact value
        if d != d.quantize(Decimal(1).scaleb(-dst.s)) if dst.s else d != d.to_integral_value():
            self.area("decimal-round")
        if self.int_digits(d) > dst.p - dst.s:
            self.area("decimal-round")  # ASSUMED an error, but the documents do not say
        return self.dec_norm(d.quantize(Decimal(1).scaleb(-dst.s)) if dst.s else d.to_integral_value())

    def to_text(self, v, ty):
        """A value as text: an integer in plain digits, a decimal with exactly
        its scale, a double in its shortest form that reads back the same."""
        if ty.is_str:
            if v is NULL:
                self.area("null-text")
            return v
        if is_missing(v):
            self.area("missing-text")
        if ty.is_int:
            if ty.loose and abs(v) >= 10 ** 15:
                self.area("builtin-types")
            return str(v)
        if ty.is_dec:
            if ty.loose:
                self.area("builtin-types")
            return dec_text(v, ty.s)
        if ty.k == "real":
            self.area("real-text")
        if ty.loose in ("day", "second"):
            self.area("date-text")  # a date or time function's value as text: its form is open
        return self.double_text(v)

    def double_text(self, x):
        if x == 0 and math.copysign(1, x) < 0:
            self.area("double-text-form")
        r = repr(float(x))
        if "e" in r or "n" in r:
            self.area("double-text-form")  # an exponent, inf or nan: the form is open
        return r[:-2] if r.endswith(".0") else r

    def text_to_double(self, text):
        if text is NULL:
            return NULL
        s = text.strip(" ")
        if s == "":
            return NULL  # blank text is null, silently
        if NUMBER_TEXT.match(s):
            return float(s)
        if WORD_TEXT.match(s):
            return NULL  # not a number: null and a message
        self.area("text-number")
        return NULL

    def text_to_number(self, text, dst):
        v = self.text_to_double(text)
        if is_missing(v):
            return v
        s = text.strip(" ")
        if dst.is_int:
            if not INT_TEXT.match(s):
                self.area("text-number")
            return int(s)
        if dst.is_dec:
            return Decimal(s)
        return v

    # ---- built-in functions -----------------------------------------------------------

    def builtin(self, e, scopes):
        fn = e.fn
        if fn in ("sum", "min", "max", "coalesce"):
            return self.aggregate(e, scopes)
        if fn in ("cat", "catt", "cats", "catx"):
            return self.cat(e, scopes)
        args = [self.eval(a, scopes) for a in e.args]
        tys = [a.ty for a in e.args]
        if fn == "missing":
            v = args[0]
            if tys[0].is_str:
                return int(v is NULL)  # blank text is not null
            return int(is_missing(v))
        if fn == "null":
            v = args[0]
            if isinstance(v, Missing):
                if v.code is None:
                    self.area("special-missing")
                return 0
            if v is NULL and not tys[0].is_int and not self.ansi:
                self.area("null-dot")
            return int(v is NULL)
        if fn in DATE_FNS:
            return self.date_fn(fn, args, tys)
        if fn in ("length", "lengthc", "trim", "strip", "left", "right", "upcase", "lowcase", "reverse", "substr",
                  "index", "repeat", "translate"):
            return self.text_fn(fn, args, tys)
        return self.number_fn(fn, args, tys, e.ty)

    def aggregate(self, e, scopes):
        vals = []
        for a in e.args:
            v = self.eval(a, scopes)
            v = self.numval(v, a.ty)
            if not is_missing(v):
                vals.append(self.convert(v, a.ty if not a.ty.is_str else T("double"), e.ty))
        if not vals:
            if any(isinstance(self.eval(a, scopes), Missing) for a in e.args):
                self.area("special-missing")
            return NULL  # ASSUMED: nothing present gives null
        if e.ty.loose:
            self.area("builtin-types")
        if e.fn == "min":
            return min(vals)
        if e.fn == "max":
            return max(vals)
        if e.fn == "coalesce":
            return vals[0]
        if e.ty.is_float:
            return self.finite(lambda: self.sum_doubles(vals))
        r = sum(vals)
        if e.ty.is_int:
            return self.check_int(r, e.ty.k)
        return self.dec_norm(r)

    @staticmethod
    def sum_doubles(vals):
        # ASSUMED: sum adds left to right in doubles
        r = 0.0
        for v in vals:
            r += v
        return r

    def cat(self, e, scopes):
        items = []
        sep = None
        args = e.args
        if e.fn == "catx":
            sep = self.eval(args[0], scopes)
            args = args[1:]
            if sep is NULL:
                self.area("cat-nulls")
        for a in args:
            v = self.eval(a, scopes)
            if is_missing(v):
                if v is NULL and a.ty.k in ("char", "nchar") and not self.ansi:
                    self.area("null-char")
                continue  # nulls are skipped
            t = self.to_text(v, a.ty)
            if e.fn == "catt":
                t = t.rstrip(" ")
            elif e.fn in ("cats", "catx"):
                t = t.strip(" ")
            if e.fn == "catx" and t == "":
                continue
            items.append(t)
        if not items:
            self.area("cat-nulls")
            return NULL
        r = (sep if e.fn == "catx" else "").join(items)
        return r

    def text_fn(self, fn, args, tys):
        s = args[0]
        if s is NULL:
            if tys[0].k in ("char", "nchar") and not self.ansi:
                self.area("null-char")
            return NULL
        if any(a is NULL or isinstance(a, Missing) for a in args[1:]):
            return NULL
        if fn == "length":
            return len(s.rstrip(" "))
        if fn == "lengthc":
            return len(s)
        if fn in ("trim", "strip"):
            if s.strip(" ") == "":
                self.area("trim-blank")
            return s.rstrip(" ") if fn == "trim" else s.strip(" ")
        if fn == "left":
            t = s.lstrip(" ")
            return t + " " * (len(s) - len(t))
        if fn == "right":
            t = s.rstrip(" ")
            return " " * (len(s) - len(t)) + t
        if fn == "upcase":
            return "".join(c.upper() if len(c.upper()) == 1 else c for c in s)
        if fn == "lowcase":
            return "".join(c.lower() if len(c.lower()) == 1 else c for c in s)
        if fn == "reverse":
            return s[::-1]
        if fn == "substr":
            pos = int(args[1])
            end = len(s) if len(args) == 2 else pos - 1 + int(args[2])
            if pos < 1 or pos > len(s) or end < pos - 1 or end > len(s):
                self.area("substr-range")
            return s[max(pos, 1) - 1:max(end, max(pos, 1) - 1)]  # what lies inside the string
        if fn == "index":
            t = args[1]
            if t != t.rstrip(" "):
                self.area("index-trailing")
                t = t.rstrip(" ")  # recommended: the trailing blanks of t are ignored
            if t == "":
                self.area("index-empty")
            return s.find(t) + 1
        if fn == "repeat":
            n = args[1]
            if n < 1:
                self.area("substr-range")
            return s * n
        if fn == "translate":
            to, frm = args[1], args[2]
            table = {}
            for k, ch in enumerate(frm):
                if ch not in table:
                    table[ch] = to[k] if k < len(to) else " "
            return "".join(table.get(ch, ch) for ch in s)
        raise TypeError(fn)

    def number_fn(self, fn, args, tys, rt):
        x = args[0]
        if tys[0].is_str:
            x = self.text_to_double(x)
        if fn in ("sqrt", "exp", "log"):
            self.area("libm")
            if is_missing(x):
                return self.missing_of(x, 0)
            fx = self.to_float(x)
            if fn == "sqrt":
                if fx < 0:
                    return self.domain_missing()
                return math.sqrt(fx)
            if fn == "log":
                if fx <= 0:
                    return self.domain_missing()
                return math.log(fx)
            return self.finite(lambda: math.exp(fx))
        if any(is_missing(a) for a in args):
            miss = [a for a in args if is_missing(a)]
            return self.missing_of(miss[0], miss[1] if len(miss) > 1 else 0)
        if rt.loose:
            self.area("builtin-types")
        exact = tys[0].is_int or tys[0].is_dec
        if tys[0].is_int and any(abs(a) > 2 ** 53 for a in args if isinstance(a, int)):
            self.area("int-builtins")
        if fn == "abs":
            r = abs(x)
            return self.check_int(r, rt.k) if rt.is_int else self.dec_norm(r) if rt.is_dec else r
        if fn == "sign":
            return (x > 0) - (x < 0)
        if fn in ("int", "floor", "ceil"):
            if not exact:
                r = float(math.trunc(x) if fn == "int" else math.floor(x) if fn == "floor" else math.ceil(x))
                return math.copysign(r, x) if r == 0 else r
            r = int(x) if fn == "int" else math.floor(x) if fn == "floor" else math.ceil(x)
            return self.to_type(r, rt)
        if fn == "round":
            unit = args[1] if len(args) > 1 else 1
            if unit == 0 or unit < 0:
                self.area("substr-range")
            if exact and (len(args) == 1 or tys[1].is_int or tys[1].is_dec):
                q = Decimal(x) / Decimal(unit)
                n = int(q.to_integral_value(rounding="ROUND_HALF_UP"))
                return self.to_type(Decimal(n) * Decimal(unit), rt)
            # a double: the nearest multiple of the unit, halves away from zero
            fx, fu = self.to_float(x), self.to_float(unit)
            q = fx / fu
            if Decimal(q) * Decimal(fu) != Decimal(fx):
                self.area("double-round")  # only units that divide exactly are generated
            n = math.floor(abs(q))
            frac = abs(q) - n
            if frac != 0.5 and abs(frac - 0.5) <= 1e-15 * max(1.0, abs(q)):
                # within a few units in the last place of a half: the service
                # may take it for one (it absorbs the error of x / unit)
                self.area("round-fuzz")
            if frac >= 0.5:
                n += 1
            return math.copysign(n, q) * fu
        if fn == "mod":
            y = args[1]
            if y == 0:
                return self.domain_missing()
            if exact and (tys[1].is_int or tys[1].is_dec):
                r = abs(x) % abs(y)
                r = r if x >= 0 else -r
                return self.to_type(r, rt)
            fx, fy = self.to_float(x), self.to_float(y)
            r = math.fmod(fx, fy)
            q = fx / fy
            if not math.isfinite(q) or fx - fy * float(math.trunc(q)) != r:
                self.area("mod-precision")
            if Decimal(repr(fx)) % Decimal(repr(fy)) != Decimal(r):
                # the exact remainder of the doubles and that of the numbers
                # written differ: which one mod gives is not described
                self.area("double-mod")
            return r
        raise TypeError(fn)

    # Days and seconds on the 1960 epoch; weeks start on Sunday.
    EPOCH = datetime.date(1960, 1, 1)

    def day_of(self, x):
        if x != math.floor(x):
            self.area("date-fraction")
        try:
            return self.EPOCH + datetime.timedelta(days=int(x))
        except OverflowError:
            self.area("date-range")

    def days(self, dt):
        return float((dt - self.EPOCH).days)

    def date_fn(self, fn, args, tys):
        # a date where seconds are counted, or a time where days are: converted? open
        seconds_at = {"hour": [0], "minute": [0], "second": [0], "datepart": [0], "timepart": [0]}.get(fn, [])
        days_at = {"year": [0], "month": [0], "day": [0], "weekday": [0], "qtr": [0], "dhms": [0]}.get(fn, [])
        if fn in ("intnx", "intck"):
            (seconds_at if args[0].strip(" ") in ("hour", "minute", "second") else days_at).extend([1, 2])
        for k in seconds_at:
            if k < len(tys) and tys[k].loose == "day":
                self.area("date-kind")
        for k in days_at:
            if k < len(tys) and tys[k].loose == "second":
                self.area("date-kind")
        if any(is_missing(a) for a in args):
            return NULL if not any(isinstance(a, Missing) for a in args) else self.missing_of(Missing(None), 0)
        vals = [a if isinstance(a, str) else self.to_float(a) for a in args]
        if fn == "mdy":
            m, d, y = (int(v) for v in vals)
            try:
                return self.days(datetime.date(y, m, d))
            except ValueError:
                self.area("date-invalid")  # a day that does not exist: a missing value, and which?
        if fn in ("year", "month", "day", "weekday", "qtr"):
            dt = self.day_of(vals[0])
            return float({"year": dt.year, "month": dt.month, "day": dt.day, "weekday": dt.isoweekday() % 7 + 1,
                          "qtr": (dt.month - 1) // 3 + 1}[fn])
        if fn == "hms":
            return vals[0] * 3600 + vals[1] * 60 + vals[2]
        if fn == "dhms":
            return vals[0] * 86400 + vals[1] * 3600 + vals[2] * 60 + vals[3]
        t = vals[0] if fn not in ("intnx", "intck") else vals[1]
        if fn in ("hour", "minute", "second", "datepart", "timepart"):
            if t < 0:
                self.area("date-range")
            day = math.floor(t / 86400)
            tod = t - day * 86400
            return {"hour": float(math.floor(tod / 3600)), "minute": float(math.floor(tod % 3600 / 60)),
                    "second": tod % 60, "datepart": float(day), "timepart": tod}[fn]
        unit = args[0].strip(" ")
        if unit in ("hour", "minute", "second"):
            size = {"hour": 3600, "minute": 60, "second": 1}[unit]
            if fn == "intnx":
                return float((math.floor(t / size) + int(vals[2])) * size)
            return self.count(math.floor(vals[2] / size) - math.floor(t / size))
        if fn == "intnx":
            dt, n = self.day_of(t), int(vals[2])
            if unit == "day":
                return float(t + n)
            if unit == "week":
                return self.days(dt) - (dt.isoweekday() % 7) + 7 * n
            step = {"month": 1, "qtr": 3, "year": 12}[unit]
            k = (dt.year * 12 + dt.month - 1) // step + n
            y, mo = divmod(k * step, 12)
            try:
                return self.days(datetime.date(y, mo + 1, 1))
            except ValueError:
                self.area("date-range")
        a, b = self.day_of(t), self.day_of(vals[2])
        if unit == "day":
            return self.count((b - a).days)
        if unit == "week":
            return self.count((self.days(b) - (b.isoweekday() % 7) - (self.days(a) - (a.isoweekday() % 7))) // 7)
        step = {"month": 1, "qtr": 3, "year": 12}[unit]
        return self.count((b.year * 12 + b.month - 1) // step - (a.year * 12 + a.month - 1) // step)

    def count(self, n):
        """intck's count; past 32 bits the service ends the call (an open point)."""
        if abs(n) >= 2 ** 31:
            self.area("intck-range")
        return float(n)

    def to_type(self, r, rt):
        if rt.is_int:
            return self.check_int(int(r), rt.k)
        if rt.is_dec:
            return self.dec_norm(Decimal(r))
        return float(r)

    def domain_missing(self):
        if self.ansi:
            self.area("domain-missing")
        return NULL  # "a missing value and a message"; the default mode's null is '.'

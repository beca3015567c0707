# The programs of the differential run as trees: VX4 types, expressions,
# statements and methods, the static typing rules of the language guide, and
# the printer that turns a tree into VX4 source.
from decimal import Decimal

INT_KINDS = ("tinyint", "smallint", "int", "bigint")
FLOAT_KINDS = ("real", "double")
STR_KINDS = ("char", "varchar", "nchar", "nvarchar")
INT_RANGE = {
    "tinyint": (-(2 ** 7), 2 ** 7 - 1),
    "smallint": (-(2 ** 15), 2 ** 15 - 1),
    "int": (-(2 ** 31), 2 ** 31 - 1),
    "bigint": (-(2 ** 63), 2 ** 63 - 1),
}
# The decimal a value of an integer type is when it meets a decimal.
INT_DIGITS = {"tinyint": 3, "smallint": 5, "int": 10, "bigint": 19}
MAX_DEC = 52
MAX_STR = 32767


class Ty:
    """A static type. n: characters of a string type; p, s: a decimal's
    precision and scale. loose: a result type the documents leave open (the
    evaluator refuses to let anything depend on it while that point is
    avoided)."""

    __slots__ = ("k", "n", "p", "s", "loose")

    def __init__(self, k, n=0, p=0, s=0, loose=False):
        self.k, self.n, self.p, self.s, self.loose = k, n, p, s, loose

    @property
    def is_int(self):
        return self.k in INT_KINDS

    @property
    def is_float(self):
        return self.k in FLOAT_KINDS

    @property
    def is_dec(self):
        return self.k == "decimal"

    @property
    def is_num(self):
        return self.k in INT_KINDS or self.k in FLOAT_KINDS or self.k == "decimal"

    @property
    def is_str(self):
        return self.k in STR_KINDS

    @property
    def national(self):
        return self.k in ("nchar", "nvarchar")

    def decl(self):
        if self.k == "decimal":
            return f"decimal({self.p},{self.s})"
        if self.is_str:
            return f"{self.k}({self.n})"
        return self.k

    def same(self, other):
        return (self.k, self.n, self.p, self.s) == (other.k, other.n, other.p, other.s)

    def __repr__(self):
        return self.decl() + ("~" if self.loose else "")


def T(k, n=0, p=0, s=0, loose=False):
    return Ty(k, n, p, s, loose)


INT, BIGINT, DOUBLE = T("int"), T("bigint"), T("double")


def as_dec(t):
    """(precision, scale) of a number type met by a decimal."""
    if t.is_dec:
        return t.p, t.s
    return INT_DIGITS[t.k], 0


def int_result(ta, tb):
    # Assumed (the guide is silent): tinyint and smallint compute as int.
    return T("bigint") if "bigint" in (ta.k, tb.k) else T("int")


def arith_type(op, ta, tb):
    """+ - * of two numbers (text counts as a double)."""
    loose = ta.loose or tb.loose
    if ta.is_str or tb.is_str or ta.is_float or tb.is_float:
        return T("double", loose=loose)
    if ta.is_dec or tb.is_dec:
        (pa, sa), (pb, sb) = as_dec(ta), as_dec(tb)
        if op == "*":
            p, s = pa + pb, sa + sb
        else:
            s = max(sa, sb)
            p = max(pa - sa, pb - sb) + s + 1
        return T("decimal", p=p, s=s, loose=loose)
    t = int_result(ta, tb)
    t.loose = loose
    return t


def div_type(ta, tb):
    loose = ta.loose or tb.loose
    if ta.is_dec or tb.is_dec:
        if not (ta.is_float or tb.is_float or ta.is_str or tb.is_str):
            # "a decimal (scale at least 16)": the scale itself is open, so
            # the type is loose for text and the value is kept exact.
            return T("decimal", p=MAX_DEC, s=16, loose=True)
    return T("double", loose=loose)


def widen(types):
    """The common type of min, max, sum, coalesce and the arms of an if."""
    loose = any(t.loose for t in types)
    if any(t.is_float for t in types):
        return T("double", loose=loose)
    if any(t.is_dec for t in types):
        digits = max(as_dec(t)[0] - as_dec(t)[1] for t in types)
        s = max(as_dec(t)[1] for t in types)
        return T("decimal", p=min(MAX_DEC, digits + s), s=s, loose=True)
    if any(t.k == "bigint" for t in types):
        return T("bigint", loose=loose)
    return T("int", loose=loose)


# ---- expressions ---------------------------------------------------------------


class Expr:
    ty = None

    def children(self):
        return []


class Lit(Expr):
    """A literal: value is what it means (int, float, Decimal, str), text its source."""

    def __init__(self, ty, value, text=None):
        if text is None:
            text = repr(value).replace("e+", "e") if isinstance(value, float) else str(value)
        self.ty, self.value, self.text = ty, value, text

    def fix(self):
        return self


class MissLit(Expr):
    """A missing value literal: code '.', '_' or 'A'..'Z'."""

    def __init__(self, code):
        self.ty, self.code = T("double"), code


class NullLit(Expr):
    def __init__(self, ty):
        self.ty = ty


class Var(Expr):
    def __init__(self, name, ty):
        self.name, self.ty = name, ty


class Elem(Expr):
    def __init__(self, name, ty, index, size):
        self.name, self.ty, self.index, self.size = name, ty, index, size

    def children(self):
        return [self.index]


class Unary(Expr):
    def __init__(self, op, e, ty):
        self.op, self.e, self.ty = op, e, ty

    def children(self):
        return [self.e]


class Bin(Expr):
    def __init__(self, op, a, b, ty):
        self.op, self.a, self.b, self.ty = op, a, b, ty

    def children(self):
        return [self.a, self.b]


class In(Expr):
    def __init__(self, e, items):
        self.e, self.items, self.ty = e, items, T("int")

    def children(self):
        return [self.e] + list(self.items)


class Like(Expr):
    def __init__(self, e, pattern):
        self.e, self.pattern, self.ty = e, pattern, T("int")

    def children(self):
        return [self.e, self.pattern]


class Cond(Expr):
    def __init__(self, c, a, b, ty):
        self.c, self.a, self.b, self.ty = c, a, b, ty

    def children(self):
        return [self.c, self.a, self.b]


class Call(Expr):
    """A built-in function."""

    def __init__(self, fn, args, ty):
        self.fn, self.args, self.ty = fn, args, ty

    def children(self):
        return list(self.args)


class UCall(Expr):
    """A call of a method of the program that returns a value."""

    def __init__(self, method, args, ty):
        self.method, self.args, self.ty = method, args, ty

    def children(self):
        return list(self.args)


class Dim(Expr):
    def __init__(self, name):
        self.name, self.ty = name, T("int")


# ---- statements ------------------------------------------------------------------


class Stmt:
    def blocks(self):
        """The statement lists it holds (for the reducer)."""
        return []


class Assign(Stmt):
    def __init__(self, target, e):
        self.target, self.e = target, e


class SumAssign(Stmt):
    def __init__(self, target, op, e):
        self.target, self.op, self.e = target, op, e


class SubstrAssign(Stmt):
    def __init__(self, var, pos, length, e):
        self.var, self.pos, self.length, self.e = var, pos, length, e


class If(Stmt):
    def __init__(self, arms, other):
        self.arms, self.other = arms, other  # arms: [(cond, [stmts])]; other: [stmts] or None

    def blocks(self):
        return [b for _, b in self.arms] + ([self.other] if self.other is not None else [])


class Select(Stmt):
    def __init__(self, subject, whens, other):
        # subject None: each when holds one condition
        self.subject, self.whens, self.other = subject, whens, other

    def blocks(self):
        return [b for _, b in self.whens] + [self.other]


class DoRange(Stmt):
    def __init__(self, var, start, stop, step, body):
        self.var, self.start, self.stop, self.step, self.body = var, start, stop, step, body

    def blocks(self):
        return [self.body]


class DoWhile(Stmt):
    def __init__(self, cond, body, until):
        self.cond, self.body, self.until = cond, body, until

    def blocks(self):
        return [self.body]


class Block(Stmt):
    def __init__(self, decls, body):
        self.decls, self.body = decls, body

    def blocks(self):
        return [self.body]


class Leave(Stmt):
    pass


class Continue(Stmt):
    pass


class Stop(Stmt):
    pass


class Return(Stmt):
    def __init__(self, e=None):
        self.e = e


class CallStmt(Stmt):
    def __init__(self, method, args):
        self.method, self.args = method, args


class Decl:
    def __init__(self, name, ty, size=0):
        self.name, self.ty, self.size = name, ty, size  # size > 0: an array


class Param:
    def __init__(self, name, ty, inout=False, array=False):
        self.name, self.ty, self.inout, self.array = name, ty, inout, array  # array: a v[*] parameter


class Method:
    def __init__(self, name, params, returns, decls, body, private=True, key=None):
        self.name, self.params, self.returns = name, params, returns
        self.decls, self.body, self.private = decls, body, private
        self.key = key or name  # unique among overloads


class Program:
    def __init__(self, ansi, globals_, methods, entry):
        self.ansi, self.globals, self.methods, self.entry = ansi, globals_, methods, entry

    def method(self, key):
        for m in self.methods:
            if m.key == key:
                return m
        raise KeyError(key)


# ---- the printer -----------------------------------------------------------------


def sq(text, national=False):
    return ("N" if national else "") + "'" + text.replace("'", "''") + "'"


def show(e):
    if isinstance(e, Lit):
        return e.text
    if isinstance(e, MissLit):
        return "." if e.code == "." else "." + e.code
    if isinstance(e, NullLit):
        return "null"
    if isinstance(e, Var):
        return e.name
    if isinstance(e, Elem):
        return f"{e.name}[{show(e.index)}]"
    if isinstance(e, Unary):
        return f"({e.op} {show(e.e)})" if e.op == "not" else f"(-{show(e.e)})"
    if isinstance(e, Bin):
        return f"({show(e.a)} {e.op} {show(e.b)})"
    if isinstance(e, In):
        return f"({show(e.e)} in ({', '.join(show(i) for i in e.items)}))"
    if isinstance(e, Like):
        return f"({show(e.e)} like {show(e.pattern)})"
    if isinstance(e, Cond):
        return f"(if {show(e.c)} then {show(e.a)} else {show(e.b)})"
    if isinstance(e, Call):
        return f"{e.fn}({', '.join(show(a) for a in e.args)})"
    if isinstance(e, UCall):
        return f"{e.method.name}({', '.join(show(a) for a in e.args)})"
    if isinstance(e, Dim):
        return f"dim({e.name})"
    raise TypeError(e)


def show_decl(d):
    return f"declare {d.ty.decl()} {d.name}" + (f"[{d.size}]" if d.size else "") + ";"


def show_stmts(stmts, ind, out):
    for s in stmts:
        show_stmt(s, ind, out)


def show_body(stmts, ind, out, head):
    """head then a do; block of stmts."""
    out.append(ind + head + " do;")
    show_stmts(stmts, ind + "   ", out)
    out.append(ind + "end;")


def show_stmt(s, ind, out):
    if isinstance(s, Assign):
        out.append(f"{ind}{show(s.target)} = {show(s.e)};")
    elif isinstance(s, SumAssign):
        out.append(f"{ind}{show(s.target)} {s.op}= {show(s.e)};")
    elif isinstance(s, SubstrAssign):
        out.append(f"{ind}substr({s.var.name}, {show(s.pos)}, {show(s.length)}) = {show(s.e)};")
    elif isinstance(s, If):
        for k, (c, body) in enumerate(s.arms):
            show_body(body, ind, out, ("if " if k == 0 else "elif ") + show(c) + " then")
        if s.other is not None:
            show_body(s.other, ind, out, "else")
    elif isinstance(s, Select):
        out.append(ind + (f"select ({show(s.subject)});" if s.subject is not None else "select;"))
        for vals, body in s.whens:
            show_body(body, ind + "   ", out, "when (" + ", ".join(show(v) for v in vals) + ")")
        show_body(s.other, ind + "   ", out, "otherwise")
        out.append(ind + "end;")
    elif isinstance(s, DoRange):
        step = f" by {show(s.step)}" if s.step is not None else ""
        out.append(f"{ind}do {s.var.name} = {show(s.start)} to {show(s.stop)}{step};")
        show_stmts(s.body, ind + "   ", out)
        out.append(ind + "end;")
    elif isinstance(s, DoWhile):
        out.append(f"{ind}do {'until' if s.until else 'while'} ({show(s.cond)});")
        show_stmts(s.body, ind + "   ", out)
        out.append(ind + "end;")
    elif isinstance(s, Block):
        out.append(ind + "do;")
        for d in s.decls:
            out.append(ind + "   " + show_decl(d))
        show_stmts(s.body, ind + "   ", out)
        out.append(ind + "end;")
    elif isinstance(s, Leave):
        out.append(ind + "leave;")
    elif isinstance(s, Continue):
        out.append(ind + "continue;")
    elif isinstance(s, Stop):
        out.append(ind + "stop;")
    elif isinstance(s, Return):
        out.append(ind + ("return;" if s.e is None else f"return {show(s.e)};"))
    elif isinstance(s, CallStmt):
        out.append(f"{ind}{s.method.name}({', '.join(show(a) for a in s.args)});")
    else:
        raise TypeError(s)


def show_param(p):
    return ("in_out " if p.inout else "") + p.ty.decl() + " " + p.name + ("[*]" if p.array else "")


def show_program(prog):
    out = []
    if prog.ansi:
        out.append("vx4_options ansimode;")
    out.append("data _null_;")
    for d in prog.globals:
        out.append("   " + show_decl(d))
    for m in prog.methods:
        head = ("private " if m.private else "") + f"method {m.name}(" + ", ".join(show_param(p) for p in m.params) + ")"
        if m.returns is not None:
            head += " returns " + m.returns.decl()
        out.append("   " + head + ";")
        for d in m.decls:
            out.append("      " + show_decl(d))
        show_stmts(m.body, "      ", out)
        out.append("   end;")
    out.append("enddata;")
    return "\n".join(out) + "\n"


def walk_exprs(e):
    yield e
    for c in e.children():
        yield from walk_exprs(c)


def dec_text(value, scale):
    """A decimal written with exactly its scale."""
    q = value.quantize(Decimal(1).scaleb(-scale)) if scale else value.to_integral_value()
    text = format(q, "f")
    return "0" if text == "-0" else text


# ---- static types of composite expressions -------------------------------------

COMPARE_OPS = ("=", "^=", "<", "<=", ">", ">=")
DATE_FNS = ("mdy", "year", "month", "day", "weekday", "qtr", "hms", "hour", "minute", "second", "dhms", "datepart",
            "timepart", "intnx", "intck")
NUMBER_FNS = ("abs", "sign", "int", "floor", "ceil", "round", "mod")
TEXT_SAME_FNS = ("trim", "strip", "left", "right", "upcase", "lowcase", "reverse", "substr", "translate")


def text_result(n, national=False):
    return T("nvarchar" if national else "varchar", n=max(0, min(MAX_STR, n)))


def text_width(t):
    """Characters a value of type t takes as text (a number joined as text)."""
    if t.is_str:
        return t.n
    return {"int": 11, "tinyint": 11, "smallint": 11, "bigint": 20}.get(t.k, t.p + 2 if t.is_dec else 32)


def type_of(e):
    """The static type of a composite expression from its children's."""
    if isinstance(e, Unary):
        if e.op == "not":
            return T("int")
        t = e.e.ty
        if t.is_str:
            return T("double")
        if t.is_int:
            return T("bigint" if t.k == "bigint" else "int", loose=t.loose)
        if t.k == "real":
            return T("double", loose=True)  # -r of a real: a real or a double?
        return T(t.k, p=t.p, s=t.s, loose=t.loose)
    if isinstance(e, Bin):
        op, ta, tb = e.op, e.a.ty, e.b.ty
        if op in COMPARE_OPS or op in ("and", "or"):
            return T("int")
        if op == "||":
            return text_result(ta.n + tb.n, ta.national or tb.national)
        if op == "**":
            return T("double", loose=ta.loose or tb.loose)
        if op == "/":
            return div_type(ta, tb)
        return arith_type(op, ta, tb)
    if isinstance(e, Cond):
        ta, tb = e.a.ty, e.b.ty
        if ta.is_str:
            return text_result(max(ta.n, tb.n), ta.national or tb.national)
        return widen([ta, tb])
    if isinstance(e, Call):
        fn, args = e.fn, e.args
        ta = args[0].ty if args else None
        if fn in ("length", "lengthc", "index", "missing", "null"):
            return T("int")
        if fn in ("sqrt", "exp", "log"):
            return T("double")
        if fn in DATE_FNS:
            # The result's type is open: a date (days), a time or timestamp
            # (seconds), or a plain count; days and seconds are kept apart.
            unit = args[0].value.strip() if fn == "intnx" and isinstance(args[0], Lit) else ""
            if fn in ("mdy", "datepart") or (fn == "intnx" and unit not in ("hour", "minute", "second")):
                return T("double", loose="day")
            if fn in ("dhms", "hms", "timepart", "intnx"):
                return T("double", loose="second")
            return T("double", loose=True)
        if fn in ("min", "max", "sum", "coalesce"):
            return widen([a.ty for a in args])
        if fn in NUMBER_FNS:
            # The result types of these are open for integers and decimals:
            # as recommended, integers stay integers and decimals decimals.
            if fn == "round" and len(args) > 1 and (args[1].ty.is_float or ta.is_float):
                return T("double", loose=not ta.is_float)
            if fn == "mod" and (ta.is_float or args[1].ty.is_float):
                return T("double", loose=not ta.is_float)
            if fn == "sign":
                return T("int", loose=True)  # -1, 0 or 1, of an integer type or not: open
            if ta.is_float or ta.is_str:
                return T("double", loose=ta.k == "real")  # of a real: a real or a double?
            if ta.is_int:
                big = ta.k == "bigint" or (fn == "mod" and args[1].ty.k == "bigint")
                return T("bigint" if big else "int", loose=True)
            if fn in ("abs", "mod"):
                return T("decimal", p=ta.p, s=ta.s, loose=True)
            return T("decimal", p=min(MAX_DEC, ta.p - ta.s + 1), s=0, loose=True)
        if fn in TEXT_SAME_FNS:
            return text_result(ta.n, ta.national)
        if fn == "repeat":
            return text_result(ta.n * 10, ta.national)
        national = any(a.ty.national for a in args)
        if fn in ("cat", "catt", "cats"):
            return text_result(sum(text_width(a.ty) for a in args), national)
        if fn == "catx":
            return text_result(sum(text_width(a.ty) for a in args[1:]) + args[0].ty.n * (len(args) - 2), national)
    raise TypeError(e)


def retype(e):
    """Types a tree again from its leaves (after the reducer changed it)."""
    for c in e.children():
        retype(c)
    if isinstance(e, (Unary, Bin, Cond, Call)):
        e.ty = type_of(e)
    return e

# Random well-typed VX4 programs for the differential run: a data program
# with package variables, private functions (recursive ones and overloads
# among them), procedures with in_out parameters, and one entry point whose
# inputs come from the host and whose in_out parameters are its outputs.
from decimal import Decimal

from vx4ast import (INT_RANGE, T, Lit, MissLit, NullLit, Var, Elem, Unary, Bin, In, Like, Cond,
                    Call, UCall, Dim, Assign, SumAssign, SubstrAssign, If, Select, DoRange, DoWhile, Block, Leave,
                    Continue, Stop, Return, CallStmt, Decl, Param, Method, Program, type_of, sq)

# Text: ASCII, accented Latin, Greek, Cyrillic, CJK and a character outside
# the basic plane, each with a one-to-one upper and lower case or none. The
# wildcards of like (% and _) are not among them.
ALPHABET = list("abcxyzABQ  ") + list("éüÖñçÄ") + list("жДαΩ") + list("日本") + ["😀", "€"]
WORDS = ["a", "b", "ab", "abc", "Grüße"[0:3], "héllo", "naïve", "Ωmega", "日本語", "x😀y", "€5", "  pad", "pad  ",
         " ", "", "ABC", "aBc", "12", "-7", "3.25", "0", "abc def"]
NUMBER_TEXTS = ["12", "-7", "3.25", "0", "100", "  42  ", "abc", "", " ", "7.5"]

INT_LITS = [0, 1, 2, 3, 5, 7, 10, 12, 100, 127, 128, 255, 1000, 32767, 32768, 65535, 99999, 2147483647,
            123456789, 9000000000, 9007199254740993, 9223372036854775807, 9007199254740995, 6402373705728000,
            9223372036854775806, 4611686018427387904, 39916800]
DBL_LITS = [0.5, 1.5, 2.25, 0.1, 3.0, 1e-3, 0.2, 2.5e10, 123.456, 1e300, 7.0, 0.75, 1e15, 4.5, 100.0, 0.3]
DEC_LITS = ["12.50", "0.1", "7", "1.5", "123456789.123", "0.001", "99.99", "2", "3.14159", "1000000", "0.25",
            "12345678901234567890.5", "123456789012345678.25", "9007199254740993.5", "0.00000000000000000001",
            "39916800", "2.99999999999999999", "0.5"]


def dbl_text(x):
    r = repr(x)
    return r.replace("e+", "e")


class VarInfo:
    def __init__(self, name, ty, size=0, where="local"):
        self.name, self.ty, self.size, self.where = name, ty, size, where


class Ctx:
    """What a method body sees while it is generated."""

    def __init__(self, method, vars_, pure, entry=False):
        self.method = method
        self.vars = list(vars_)
        self.readonly = set()
        self.pure = pure          # a function: writes no package variable, calls no procedure
        self.entry = entry
        self.loop = 0
        self.decls = []           # locals the body needs (loop variables, counters)
        self.method_ansi = False


class Gen:
    def __init__(self, rng, avoid):
        self.r = rng
        self.avoid = set(avoid)
        self.serial = 0

    def fresh(self, prefix):
        self.serial += 1
        return f"{prefix}{self.serial}"

    def chance(self, p):
        return self.r.random() < p

    # ---- types and values --------------------------------------------------------------

    def rand_type(self, host=False):
        r = self.r.random()
        if r < 0.35:
            return T(self.r.choice(["int", "int", "bigint", "tinyint", "smallint"]))
        if r < 0.55:
            return T("real") if self.chance(0.1) else T("double")
        if r < 0.65 and not host:
            if self.chance(0.2):
                p, s = self.r.choice([(52, 20), (40, 10), (18, 2), (52, 0), (30, 25)])
                return T("decimal", p=p, s=s)
            s = self.r.choice([0, 1, 2, 2, 3, 5])
            return T("decimal", p=self.r.choice([s + 3, s + 5, s + 10, 20, 30]), s=s)
        k = self.r.choice(["varchar", "varchar", "char", "nvarchar", "nchar"])
        return T(k, n=self.r.choice([1, 3, 5, 8, 12, 20, 40]))

    def rand_text(self, n=8):
        if self.chance(0.5):
            w = self.r.choice(WORDS)
        else:
            w = "".join(self.r.choice(ALPHABET) for _ in range(self.r.randint(0, 6)))
        return w[:n]

    def host_value(self, ty):
        """A host input value for a parameter of type ty (None: missing)."""
        if self.chance(0.12) and not (ty.is_str and "missing-text-compare" in self.avoid):
            return None
        if ty.is_int:
            lo, hi = INT_RANGE[ty.k]
            if ty.k in ("int", "bigint"):
                lo += 1  # the host's missing value (SF_MISSING_INT, SF_MISSING_BIGINT) is the lowest
            v = self.r.choice([0, 1, -1, 2, 5, 7, 10, 42, -13, 100, lo, hi, self.r.randint(-1000, 1000),
                               self.r.randint(lo, hi)])
            return max(lo, min(hi, v))
        if ty.k == "real":
            return self.r.choice([0.5, 1.25, -3.0, 1024.0, 0.0, 7.75, -0.125, 3.0])
        if ty.is_float:
            return self.r.choice([0.5, -3.25, 1e10, 0.1, 12345.678, 0.0, 2.0, -7.0, 1.5, 100.0,
                                  round(self.r.uniform(-1000, 1000), 3)])
        text = self.rand_text(ty.n)
        if ty.k in ("char", "nchar") and "host-char" in self.avoid:
            text = text.ljust(ty.n)  # a char given whole: nothing for the service to pad
        return text

    # ---- leaves ------------------------------------------------------------------------

    def int_lit(self, small=False):
        if small or self.chance(0.75):
            v = self.r.choice([0, 1, 2, 3, 4, 5, 7, 10, -1, -2, 12, 100, self.r.randint(-50, 50)])
        else:
            v = self.r.choice(INT_LITS) * self.r.choice([1, 1, -1])
        return self.signed_lit(v)

    def signed_lit(self, v):
        mag = abs(v)
        lit = Lit(T("int") if mag <= 2 ** 31 - 1 else T("bigint"), mag, str(mag))
        return self.neg(lit) if v < 0 else lit

    def neg(self, e):
        u = Unary("-", e, None)
        u.ty = type_of(u)
        return u

    def dbl_lit(self):
        v = self.r.choice(DBL_LITS + [round(self.r.uniform(-100, 100), 2)])
        lit = Lit(T("double"), abs(v), dbl_text(abs(v)))
        return self.neg(lit) if v < 0 else lit

    def dec_lit(self):
        text = self.r.choice(DEC_LITS)
        digits = text.replace(".", "")
        s = len(text.split(".")[1]) if "." in text else 0
        lit = Lit(T("decimal", p=len(digits), s=s), Decimal(text), text + "n")
        return self.neg(lit) if self.chance(0.3) else lit

    def str_lit(self):
        text = self.rand_text(12)
        national = self.chance(0.2)
        return Lit(T("nvarchar" if national else "varchar", n=len(text)), text, sq(text, national))

    def vars_of(self, ctx, pred, writable=False):
        out = []
        for v in ctx.vars:
            if not pred(v.ty):
                continue
            if writable and (v.name in ctx.readonly or (ctx.pure and v.where == "global")):
                continue
            out.append(v)
        return out

    def ref(self, ctx, v):
        if v.size:
            return Elem(v.name, v.ty, self.subscript(ctx, v), v.size)
        return Var(v.name, v.ty)

    def subscript(self, ctx, v):
        if v.size < 0:
            # a v[*] parameter: its first or last element
            return Lit(T("int"), 1) if self.chance(0.5) else Dim(v.name)
        if self.chance(0.85):
            return Lit(T("int"), self.r.randint(1, v.size), None)
        # a computed subscript, now and then out of range
        e = self.gen(ctx, "int", 1)
        return e

    def leaf(self, ctx, fam):
        pred = {"int": lambda t: t.is_int, "dbl": lambda t: t.is_float, "dec": lambda t: t.is_dec,
                "str": lambda t: t.is_str}[fam]
        vs = self.vars_of(ctx, pred)
        if vs and self.chance(0.65):
            return self.ref(ctx, self.r.choice(vs))
        if fam == "int":
            return self.int_lit()
        if fam == "dbl":
            if not ctx.method_ansi and self.chance(0.1):
                return MissLit(self.r.choice([".", ".", "A", "Z", "_"]))
            return self.dbl_lit()
        if fam == "dec":
            return self.dec_lit()
        return self.str_lit()

    # ---- expressions -------------------------------------------------------------------

    def bin(self, op, a, b):
        e = Bin(op, a, b, None)
        e.ty = type_of(e)
        return e

    def call(self, fn, *args):
        e = Call(fn, list(args), None)
        e.ty = type_of(e)
        return e

    def gen(self, ctx, fam, d, top=False):
        """An expression of a family: int, dbl, dec or str."""
        if d <= 0 or self.chance(0.3):
            return self.leaf(ctx, fam)
        return getattr(self, "gen_" + fam)(ctx, d - 1, top)

    def gen_num(self, ctx, d, fams=("int", "int", "dbl", "dec")):
        return self.gen(ctx, self.r.choice(fams), d)

    def gen_int(self, ctx, d, top):
        r = self.r.random()
        if r < 0.25:
            return self.bin(self.r.choice("+-*"), self.gen(ctx, "int", d), self.gen(ctx, "int", d))
        if r < 0.3:
            return self.neg(self.gen(ctx, "int", d))
        if r < 0.45:
            return self.gen_cond(ctx, d)
        if r < 0.55:
            s = self.gen(ctx, "str", d)
            fn = self.r.choice(["length", "lengthc", "index"])
            if fn == "index":
                return self.call(fn, s, self.gen(ctx, "str", d))
            return self.call(fn, s)
        if r < 0.62:
            fn = self.r.choice(["min", "max", "sum", "coalesce"])
            return self.call(fn, *[self.gen(ctx, "int", d) for _ in range(self.r.randint(1, 3))])
        if r < 0.7:
            return self.user_call(ctx, "int", d) or self.leaf(ctx, "int")
        if r < 0.76:
            c = self.gen_cond(ctx, d)
            e = Cond(c, self.gen(ctx, "int", d), self.gen(ctx, "int", d), None)
            e.ty = type_of(e)
            return e
        if r < 0.82:
            return self.call(self.r.choice(["missing", "missing", "null"]), self.gen_num(ctx, d))
        if r < 0.9 and (top or "builtin-types" not in self.avoid):
            return self.number_fn(ctx, self.r.choice(["int", "dec"] if top else ["int"]), d)
        arrays = [v for v in ctx.vars if v.size]
        if arrays and self.chance(0.3):
            return Dim(self.r.choice(arrays).name)
        return self.leaf(ctx, "int")

    def number_fn(self, ctx, fam, d):
        fn = self.r.choice(["abs", "sign", "int", "floor", "ceil", "round", "mod"])
        x = self.gen(ctx, fam, d)
        if fn == "round" and self.chance(0.5):
            unit = self.r.choice([1, 2, 5, 10, 100]) if fam != "dbl" else None
            u = self.signed_lit(unit) if unit is not None else \
                Lit(T("double"), self.r.choice([0.25, 0.5, 1.0, 2.0, 4.0]), None)
            if u.ty.is_float:
                u.text = dbl_text(u.value)
            return self.call("round", x, u)
        if fn == "mod":
            y = self.gen(ctx, fam, d) if self.chance(0.3) else (
                self.int_lit(small=True) if fam != "dbl" else self.dbl_lit())
            return self.call("mod", x, y)
        return self.call(fn, x)

    def gen_date(self, ctx, d):
        """A date or time function; its result type is open, so it stands
        alone on the right of an assignment."""
        days = self.r.choice([self.date_value(ctx, d), self.signed_lit(self.r.randint(-40000, 40000))])
        secs = self.call("dhms", days, *[self.int_lit(small=True) for _ in range(3)]) if self.chance(0.3) else \
            self.signed_lit(self.r.randint(0, 3000000000))
        r = self.r.random()
        if r < 0.3:
            return self.call(self.r.choice(["year", "month", "day", "weekday", "qtr"]), days)
        if r < 0.45:
            return self.call(self.r.choice(["hour", "minute", "second", "datepart", "timepart"]), secs)
        if r < 0.55:
            return self.call("hms", *[self.signed_lit(self.r.randint(0, 70)) for _ in range(3)])
        if r < 0.65:
            return self.date_value(ctx, d)
        fn = self.r.choice(["intnx", "intck"])
        unit = self.r.choice(["day", "week", "month", "qtr", "year", "hour", "minute", "second"])
        lit = Lit(T("varchar", n=len(unit)), unit, sq(unit))
        seconds = unit in ("hour", "minute", "second")
        a = secs if seconds else days
        if fn == "intnx":
            return self.call(fn, lit, a, self.signed_lit(self.r.randint(-30, 30)))
        b = self.signed_lit(self.r.randint(0, 3000000000)) if seconds else self.date_value(ctx, d)
        return self.call(fn, lit, a, b)

    def date_value(self, ctx, d):
        """mdy(m, d, y) of a day that exists, now and then of one that does not."""
        day = self.r.choice([1, 15, 28, 29, 30, 31]) if self.chance(0.3) else self.r.randint(1, 28)
        return self.call("mdy", self.signed_lit(self.r.randint(1, 12)), self.signed_lit(day),
                         self.signed_lit(self.r.choice([1960, 1959, 2000, 2024, 2023, 1900, 2100,
                                                        self.r.randint(1600, 2400)])))

    def gen_dbl(self, ctx, d, top):
        r = self.r.random()
        if top and r < 0.08:
            return self.gen_date(ctx, d)
        if r < 0.3:
            a = self.gen(ctx, "dbl", d)
            b = self.gen_num(ctx, d, ("int", "dbl", "dbl"))
            if self.chance(0.5):
                a, b = b, a
            return self.bin(self.r.choice("+-*"), a, b)
        if r < 0.4:
            return self.bin("/", self.gen_num(ctx, d, ("int", "dbl")), self.gen_num(ctx, d, ("int", "dbl")))
        if r < 0.45:
            base = self.gen(ctx, "dbl", d) if self.chance(0.5) else self.dbl_lit()
            ex = self.r.choice([self.int_lit(small=True), Lit(T("double"), 0.5, "0.5")])
            return self.bin("**", base, ex)
        if r < 0.5:
            return self.neg(self.gen(ctx, "dbl", d))
        if r < 0.62:
            return self.number_fn(ctx, "dbl", d)
        if r < 0.67:
            return self.call(self.r.choice(["sqrt", "exp", "log"]), self.gen(ctx, "dbl", d))
        if r < 0.75:
            fn = self.r.choice(["min", "max", "sum", "coalesce"])
            args = [self.gen_num(ctx, d, ("dbl", "int")) for _ in range(self.r.randint(1, 3))]
            args[0] = self.gen(ctx, "dbl", d)
            self.r.shuffle(args)
            return self.call(fn, *args)
        if r < 0.83:
            return self.user_call(ctx, "dbl", d) or self.leaf(ctx, "dbl")
        if r < 0.88:
            c = self.gen_cond(ctx, d)
            e = Cond(c, self.gen(ctx, "dbl", d), self.gen_num(ctx, d, ("int", "dbl")), None)
            e.ty = type_of(e)
            return e
        if r < 0.92:
            # text read as a number in arithmetic
            text = self.r.choice(NUMBER_TEXTS)
            return self.bin("+", Lit(T("varchar", n=len(text)), text, sq(text)), self.gen(ctx, "dbl", d))
        return self.leaf(ctx, "dbl")

    def gen_dec(self, ctx, d, top):
        r = self.r.random()
        if r < 0.4:
            a = self.gen(ctx, "dec", d)
            b = self.gen_num(ctx, d, ("int", "dec", "dec"))
            if self.chance(0.5):
                a, b = b, a
            return self.bin(self.r.choice("+-*"), a, b)
        if r < 0.48:
            return self.bin("/", self.gen(ctx, "dec", d), self.r.choice(
                [self.signed_lit(self.r.choice([2, 4, 5, 8, 10, -4])), self.gen_num(ctx, d, ("int", "dec"))]))
        if r < 0.55:
            return self.neg(self.gen(ctx, "dec", d))
        if r < 0.65:
            return self.user_call(ctx, "dec", d) or self.leaf(ctx, "dec")
        if r < 0.7:
            c = self.gen_cond(ctx, d)
            e = Cond(c, self.gen(ctx, "dec", d), self.gen(ctx, "dec", d), None)
            e.ty = type_of(e)
            return e
        return self.leaf(ctx, "dec")

    def gen_str(self, ctx, d, top):
        r = self.r.random()
        if r < 0.25:
            return self.bin("||", self.gen(ctx, "str", d), self.gen(ctx, "str", d))
        if r < 0.5:
            fn = self.r.choice(["trim", "strip", "left", "right", "upcase", "lowcase", "reverse", "substr",
                                "repeat", "translate"])
            s = self.gen(ctx, "str", d)
            if fn == "substr":
                pos = self.int_lit(small=True) if self.chance(0.7) else self.gen(ctx, "int", d)
                if self.chance(0.5):
                    return self.call(fn, s, pos)
                return self.call(fn, s, pos, self.int_lit(small=True))
            if fn == "repeat":
                return self.call(fn, s, Lit(T("int"), self.r.randint(1, 3), None).fix())
            if fn == "translate":
                return self.call(fn, s, self.str_lit(), self.str_lit())
            return self.call(fn, s)
        if r < 0.62:
            fn = self.r.choice(["cat", "catt", "cats", "catx"])
            args = [self.gen(ctx, "str", d) if self.chance(0.7) else self.gen(ctx, "int", d)
                    for _ in range(self.r.randint(1, 3))]
            if fn == "catx":
                args.insert(0, self.str_lit())
            return self.call(fn, *args)
        if r < 0.72:
            return self.user_call(ctx, "str", d) or self.leaf(ctx, "str")
        if r < 0.77:
            c = self.gen_cond(ctx, d)
            e = Cond(c, self.gen(ctx, "str", d), self.gen(ctx, "str", d), None)
            e.ty = type_of(e)
            return e
        return self.leaf(ctx, "str")

    def gen_cond(self, ctx, d):
        """A condition: a comparison, a logical operation, or a number."""
        r = self.r.random()
        if r < 0.45 or d <= 0:
            fam = self.r.choice(["int", "int", "dbl", "dec", "str"])
            a = self.gen(ctx, fam, d)
            if fam == "str":
                b = self.gen(ctx, "str", d)
            else:
                b = self.gen_num(ctx, d, ("int", "dbl", "dec") if fam != "dec" else ("int", "dec", "dec"))
            return self.bin(self.r.choice(["=", "^=", "<", "<=", ">", ">="]), a, b)
        if r < 0.65:
            return self.bin(self.r.choice(["and", "or"]), self.gen_cond(ctx, d - 1), self.gen_cond(ctx, d - 1))
        if r < 0.72:
            u = Unary("not", self.gen_cond(ctx, d - 1), None)
            u.ty = type_of(u)
            return u
        if r < 0.8:
            fam = self.r.choice(["int", "str"])
            e = self.gen(ctx, fam, d)
            items = [self.leaf(ctx, fam) if fam == "str" else self.int_lit(small=True)
                     for _ in range(self.r.randint(1, 3))]
            return In(e, items)
        if r < 0.85:
            pat = self.rand_text(4)
            pat = "".join(c if self.chance(0.6) else self.r.choice("%_") for c in pat) or "%"
            return Like(self.gen(ctx, "str", d), Lit(T("varchar", n=len(pat)), pat, sq(pat)))
        # a plain number as a condition
        fams = ["int", "dbl"] + ([] if "decimal-cond" in self.avoid else ["dec"])
        return self.gen(ctx, self.r.choice(fams), d)

    # ---- calls of the program's own methods ------------------------------------------

    def user_call(self, ctx, fam, d):
        pred = {"int": lambda t: t.is_int, "dbl": lambda t: t.is_float, "dec": lambda t: t.is_dec,
                "str": lambda t: t.is_str}[fam]
        fns = [m for m in self.funcs if pred(m.returns) and m is not ctx.method]
        if not fns:
            return None
        m = self.r.choice(fns)
        args = self.args_for(ctx, m, d)
        if args is None:
            return None
        return UCall(m, args, m.returns)

    def array_arg(self, ctx, p, used=()):
        cands = [v for v in ctx.vars if v.size and v.ty.same(p.ty) and v.name not in used and
                 (not p.inout or (v.name not in ctx.readonly and v.where != "global"))]
        if not cands:
            return None
        v = self.r.choice(cands)
        return Var(v.name, v.ty)

    def args_for(self, ctx, m, d):
        args = []
        for k, p in enumerate(m.params):
            if p.array:
                a = self.array_arg(ctx, p)
                if a is None:
                    return None
                args.append(a)
            elif getattr(m, "depth_param", False) and k == 0:
                args.append(Lit(T("int"), self.r.randint(0, 4), None).fix())
            elif getattr(m, "overload", False):
                a = self.exact_arg(ctx, p.ty, d)
                if a is None:
                    return None
                args.append(a)
            else:
                args.append(self.arg_for(ctx, p.ty, d))
        return args

    def fam_of(self, ty):
        return "int" if ty.is_int else "dbl" if ty.is_float else "dec" if ty.is_dec else "str"

    def arg_for(self, ctx, ty, d):
        return self.gen(ctx, self.fam_of(ty), max(0, d - 1))

    def exact_arg(self, ctx, ty, d):
        """An argument whose type is exactly the parameter's kind (overloads)."""
        for _ in range(6):
            a = self.gen(ctx, self.fam_of(ty), max(0, d - 1))
            if a.ty.k == ty.k and not a.ty.loose:
                return a
        if ty.k == "int":
            return self.int_lit(small=True)
        if ty.k == "double":
            return self.dbl_lit()
        if ty.k == "varchar":
            return Lit(T("varchar", n=2), "ab", "'ab'")  # a national literal would not match
        return None

    # ---- statements ------------------------------------------------------------------

    def targets(self, ctx):
        return self.vars_of(ctx, lambda t: True, writable=True)

    def gen_stmts(self, ctx, n, d):
        out = []
        for _ in range(n):
            out.extend(self.gen_stmt(ctx, d))
        return out

    def rhs_family(self, ty):
        fam = self.fam_of(ty)
        if self.chance(0.15):
            # a conversion: number to text, text to number, between numbers
            if ty.is_str:
                return self.r.choice(["int", "dbl", "dec"])
            if self.chance(0.3):
                return "numtext"
            return self.r.choice(["int", "dbl", "dec"])
        return fam

    def gen_assign(self, ctx, d):
        ts = self.targets(ctx)
        if not ts:
            return []
        v = self.r.choice(ts)
        target = self.ref(ctx, v)
        if self.chance(0.04):
            return [Assign(target, NullLit(v.ty))]
        fam = self.rhs_family(v.ty)
        if fam == "numtext":
            text = self.r.choice(NUMBER_TEXTS)
            e = Lit(T("varchar", n=len(text)), text, sq(text))
        else:
            e = self.gen(ctx, fam, d, top=True)
        return [Assign(target, e)]

    def gen_sum_assign(self, ctx, d):
        ts = [v for v in self.targets(ctx) if v.ty.is_num]
        if not ts:
            return []
        v = self.r.choice(ts)
        for _ in range(5):
            fam = self.fam_of(v.ty) if self.chance(0.6) else self.r.choice(["int", "dbl", "dec"])
            e = self.gen(ctx, fam, d)
            if "sum-assign" not in self.avoid or e.ty.same(v.ty) or (
                    v.ty.k == "double" and (e.ty.is_int or e.ty.k == "double")):
                return [SumAssign(self.ref(ctx, v), self.r.choice("+-"), e)]
        return []

    def local_int(self, ctx, prefix):
        return self.local_var(ctx, prefix, T("int"))

    def local_var(self, ctx, prefix, ty):
        """A local the body reads but never writes: a loop's variable or counter."""
        name = self.fresh(prefix)
        ctx.decls.append(Decl(name, ty))
        ctx.vars.append(VarInfo(name, ty))
        ctx.readonly.add(name)
        return Var(name, ty)

    def gen_stmt(self, ctx, d):
        r = self.r.random()
        if d <= 0 or r < 0.45:
            if self.chance(0.18):
                return self.gen_sum_assign(ctx, d)
            return self.gen_assign(ctx, max(d, 1) + 1)
        if r < 0.6:
            arms = [(self.gen_cond(ctx, 2), self.gen_stmts(ctx, self.r.randint(1, 3), d - 1))
                    for _ in range(self.r.randint(1, 3))]
            other = self.gen_stmts(ctx, self.r.randint(1, 2), d - 1) if self.chance(0.5) else None
            return [If(arms, other)]
        if r < 0.67:
            return [self.gen_select(ctx, d)]
        if r < 0.77:
            return self.gen_do_range(ctx, d)
        if r < 0.84:
            return self.gen_do_while(ctx, d)
        if r < 0.88:
            decls = []
            inner = Ctx(ctx.method, ctx.vars, ctx.pure, ctx.entry)
            inner.readonly, inner.loop, inner.decls = ctx.readonly, ctx.loop, ctx.decls
            inner.method_ansi = ctx.method_ansi
            for _ in range(self.r.randint(1, 2)):
                name = self.fresh("b")
                ty = self.rand_type()
                decls.append(Decl(name, ty))
                inner.vars.append(VarInfo(name, ty))
            return [Block(decls, self.gen_stmts(inner, self.r.randint(1, 3), d - 1))]
        if r < 0.94 and not ctx.pure:
            s = self.proc_call(ctx, d)
            if s:
                return [s]
        if ctx.loop and self.chance(0.5):
            return [If([(self.gen_cond(ctx, 1), [self.r.choice([Leave(), Continue()])])], None)]
        if not ctx.pure and self.chance(0.15):
            return [If([(self.gen_cond(ctx, 1), [Stop()])], None)]
        if not ctx.entry and ctx.method.returns is None and self.chance(0.3):
            return [If([(self.gen_cond(ctx, 1), [Return()])], None)]
        strs = [v for v in self.targets(ctx) if v.ty.is_str and not v.size]
        if strs and self.chance(0.3):
            v = self.r.choice(strs)
            n = self.r.randint(0, 3)
            text = self.rand_text(n).ljust(n)[:n]
            return [SubstrAssign(Var(v.name, v.ty), self.int_lit(small=True), Lit(T("int"), n, str(n)),
                                 Lit(T("varchar", n=len(text)), text, sq(text)))]
        return self.gen_assign(ctx, d)

    def gen_select(self, ctx, d):
        other = self.gen_stmts(ctx, self.r.randint(0, 2), d - 1)
        if self.chance(0.6):
            fam = self.r.choice(["int", "int", "str", "dbl"])
            subject = self.gen(ctx, fam, 2)
            whens = []
            for _ in range(self.r.randint(1, 3)):
                vals = [self.leaf(ctx, fam) if fam != "int" else self.int_lit(small=True)
                        for _ in range(self.r.randint(1, 2))]
                whens.append((vals, self.gen_stmts(ctx, self.r.randint(1, 2), d - 1)))
            return Select(subject, whens, other)
        whens = [([self.gen_cond(ctx, 2)], self.gen_stmts(ctx, self.r.randint(1, 2), d - 1))
                 for _ in range(self.r.randint(1, 3))]
        return Select(None, whens, other)

    def gen_do_range(self, ctx, d):
        r = self.r.random()
        step = None
        if r < 0.12:
            # an integer variable stepping to the end of its type's range
            k = self.r.choice(["tinyint", "smallint", "int"])
            lo, hi = INT_RANGE[k]
            var = self.local_var(ctx, "i", T(k))
            if self.chance(0.5):
                start, stop = self.signed_lit(hi - 3), self.signed_lit(hi + self.r.choice([0, 2]))
                step = self.signed_lit(self.r.choice([1, 2]))
            else:
                start, stop = self.signed_lit(lo + 3), self.signed_lit(lo - self.r.choice([0, 2]))
                step = self.signed_lit(self.r.choice([-1, -2]))
        elif r < 0.22:
            # a double variable in steps that add exactly
            var = self.local_var(ctx, "x", T("double"))
            start = Lit(T("double"), self.r.choice([0.0, 0.5, -1.0]))
            stop = Lit(T("double"), self.r.choice([2.0, 1.75, 3.5]))
            step = Lit(T("double"), self.r.choice([0.5, 0.25, 0.75]))
        else:
            var = self.local_int(ctx, "i")
            start = self.int_lit(small=True)
            stop = self.int_lit(small=True) if self.chance(0.7) else self.gen(ctx, "int", 1)
            if not stop.ty.is_int or stop.ty.k == "bigint":
                stop = self.int_lit(small=True)
            if self.chance(0.5):
                step = self.signed_lit(self.r.choice([1, 2, 3, -1, -2]))
        ctx.loop += 1
        body = self.gen_stmts(ctx, self.r.randint(1, 3), d - 1)
        ctx.loop -= 1
        return [DoRange(var, start, stop, step, body)]

    def gen_do_while(self, ctx, d):
        k = self.local_int(ctx, "k")
        limit = self.r.randint(0, 5)
        until = self.chance(0.5)
        guard = self.bin(">=" if until else "<", k, self.signed_lit(limit))
        cond = guard
        if self.chance(0.4):
            cond = self.bin("or" if until else "and", guard, self.gen_cond(ctx, 1))
        ctx.loop += 1
        body = [Assign(Var(k.name, k.ty), self.bin("+", Var(k.name, k.ty), Lit(T("int"), 1, "1")))]
        body += self.gen_stmts(ctx, self.r.randint(1, 3), d - 1)
        ctx.loop -= 1
        return [Assign(Var(k.name, k.ty), Lit(T("int"), 0, "0")), DoWhile(cond, body, until)]

    def proc_call(self, ctx, d):
        if not self.procs:
            return None
        m = self.r.choice(self.procs)
        if m is ctx.method:
            return None
        args, used = [], set()
        for p in m.params:
            if p.array:
                a = self.array_arg(ctx, p, used)
                if a is None:
                    return None
                used.add(a.name)
                args.append(a)
            elif p.inout:
                cands = [v for v in self.targets(ctx) if not v.size and v.ty.same(p.ty) and v.where != "global"
                         and v.name not in used]
                if not cands:
                    return None
                v = self.r.choice(cands)
                used.add(v.name)
                args.append(Var(v.name, v.ty))
            else:
                args.append(self.arg_for(ctx, p.ty, d))
        return CallStmt(m, args)

    # ---- methods ---------------------------------------------------------------------

    def gen_function(self, kind):
        name = self.fresh("f")
        ret = self.rand_type()
        if ret.is_str:
            ret = T("varchar", n=ret.n)
        params = [Param(self.fresh("x"), self.rand_type()) for _ in range(self.r.randint(0, 2))]
        if self.chance(0.2):
            params.append(Param(self.fresh("w"), self.array_type(), array=True))
        m = Method(name, params, ret, [], [])
        self.body_of(m, pure=True, recursive=kind == "rec")
        return [m]

    def gen_overloads(self):
        name = self.fresh("ov")
        ret = self.r.choice([T("int"), T("double"), T("varchar", n=20)])
        out = []
        kinds = self.r.sample([T("int"), T("double"), T("varchar", n=10)], self.r.randint(2, 3))
        for k, ty in enumerate(kinds):
            m = Method(name, [Param(self.fresh("x"), ty)], ret, [], [], key=f"{name}#{k}")
            m.overload = True
            self.body_of(m, pure=True, recursive=False)
            out.append(m)
        return out

    def gen_procedure(self):
        name = self.fresh("q")
        params = [Param(self.fresh("x"), self.rand_type()) for _ in range(self.r.randint(0, 2))]
        params += [Param(self.fresh("y"), self.rand_type(), inout=True) for _ in range(self.r.randint(1, 2))]
        if self.chance(0.25):
            params.append(Param(self.fresh("w"), self.array_type(), inout=self.chance(0.7), array=True))
        m = Method(name, params, None, [], [])
        self.body_of(m, pure=False, recursive=False)
        return [m]

    def gen_init(self):
        """init(): sets package variables once for each instance."""
        m = Method("init", [], None, [], [], private=False)
        vars_ = [VarInfo(g.name, g.ty, g.size, "global") for g in self.globals]
        ctx = Ctx(m, vars_, pure=False)
        ctx.method_ansi = self.ansi
        m.body = [s for _ in range(self.r.randint(1, 3)) for s in self.gen_assign(ctx, 2)]
        m.decls = ctx.decls
        return m

    def array_type(self):
        """An element type arrays of the program share, so calls find arguments."""
        return self.r.choice(self.array_types)

    def body_of(self, m, pure, recursive):
        vars_ = [VarInfo(p.name, p.ty, -1 if p.array else 0, where="param") for p in m.params]
        vars_ += [VarInfo(g.name, g.ty, g.size, "global") for g in self.globals]
        if recursive:
            dp = Param(self.fresh("d"), T("int"))
            m.params.insert(0, dp)
            m.depth_param = True
            vars_.append(VarInfo(dp.name, dp.ty, where="param"))
        ctx = Ctx(m, vars_, pure)
        ctx.method_ansi = self.ansi
        if recursive:
            ctx.readonly.add(dp.name)
        for p in m.params:
            if p.array and not p.inout:
                ctx.readonly.add(p.name)  # an array passed by value is only read
        for _ in range(self.r.randint(0, 2)):
            ty = self.rand_type()
            name = self.fresh("a")
            m.decls.append(Decl(name, ty))
            ctx.vars.append(VarInfo(name, ty))
        body = self.gen_stmts(ctx, self.r.randint(1, 4), 2)
        if m.returns is not None:
            if recursive:
                base = self.gen(ctx, self.fam_of(m.returns), 1)
                body.insert(0, If([(self.bin("<=", Var(dp.name, dp.ty), Lit(T("int"), 0, "0")), [Return(base)])],
                                  None))
                self.funcs.append(m)  # the recursive call sees itself
                rec = UCall(m, [self.bin("-", Var(dp.name, dp.ty), Lit(T("int"), 1, "1"))] +
                            [Var(p.name, p.ty) if p.array else self.arg_for(ctx, p.ty, 1)
                             for p in m.params[1:]], m.returns)
                self.funcs.remove(m)
                fam = self.fam_of(m.returns)
                if fam == "str":
                    final = self.bin("||", self.gen(ctx, "str", 1), rec)
                elif fam == "dec":
                    final = self.bin(self.r.choice("+-"), rec, self.gen(ctx, "dec", 1))
                else:
                    final = self.bin(self.r.choice("+-*"), rec, self.gen(ctx, fam, 1))
                body.append(Return(final))
            else:
                body.append(Return(self.gen(ctx, self.fam_of(m.returns), 2)))
        m.decls += ctx.decls
        m.body = body

    # ---- programs --------------------------------------------------------------------

    def program(self):
        self.ansi = self.chance(0.3)
        self.globals = []
        self.array_types = [self.rand_type() for _ in range(2)]
        for _ in range(self.r.randint(0, 3)):
            size = self.r.choice([0, 0, 0, 3, 5])
            ty = self.array_type() if size and self.chance(0.7) else self.rand_type()
            self.globals.append(Decl(self.fresh("g"), ty, size))
        self.funcs, self.procs = [], []
        methods = []
        for _ in range(self.r.randint(0, 4)):
            kind = self.r.choice(["fn", "fn", "rec", "ov", "proc", "proc"])
            if kind == "ov":
                ms = self.gen_overloads()
                self.funcs.extend(ms)
            elif kind == "proc":
                ms = self.gen_procedure()
                self.procs.extend(ms)
            else:
                ms = self.gen_function(kind)
                self.funcs.extend(ms)
            methods.extend(ms)
        if self.globals and self.chance(0.3):
            methods.append(self.gen_init())
        inputs = [Param(self.fresh("p"), self.rand_type(host=True)) for _ in range(self.r.randint(0, 4))]
        outputs = [Param(self.fresh("o"), self.rand_type(host=True), inout=True) for _ in range(self.r.randint(1, 5))]
        entry = Method("fz_main", inputs + outputs, None, [], [], private=False)
        vars_ = [VarInfo(p.name, p.ty, where="param") for p in inputs]
        vars_ += [VarInfo(p.name, p.ty, where="out") for p in outputs]
        vars_ += [VarInfo(g.name, g.ty, g.size, "global") for g in self.globals]
        ctx = Ctx(entry, vars_, pure=False, entry=True)
        ctx.method_ansi = self.ansi
        for _ in range(self.r.randint(0, 4)):
            size = self.r.choice([0, 0, 0, 0, 4])
            ty = self.array_type() if size and self.chance(0.8) else self.rand_type()
            name = self.fresh("a" if not size else "v")
            entry.decls.append(Decl(name, ty, size))
            ctx.vars.append(VarInfo(name, ty, size))
        body = self.gen_stmts(ctx, self.r.randint(2, 8), 3)
        # every output gets a value at the end now and then, so each is seen
        for p in outputs:
            if self.chance(0.5):
                body.extend(self.assign_to(ctx, p))
        entry.decls += ctx.decls
        entry.body = body
        methods.append(entry)
        prog = Program(self.ansi, self.globals, methods, entry)
        calls = [[self.host_value(p.ty) for p in inputs] for _ in range(self.r.choice([1, 1, 2]))]
        return prog, calls

    def assign_to(self, ctx, p):
        fam = self.rhs_family(p.ty)
        if fam == "numtext":
            fam = self.fam_of(p.ty)
        return [Assign(Var(p.name, p.ty), self.gen(ctx, fam, 3, top=True))]

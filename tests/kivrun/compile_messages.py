#!/usr/bin/env python3
# VX4 compile messages as kivrun prints them: for each small wrong program, the
# exact first message (file:line:col: error: text), the source line and caret
# under it, and the number of messages, one per mistake.
#   compile_messages.py KIVRUN
import os
import re
import subprocess
import sys
import tempfile

# name: (source, first message after "NAME.vx4:", messages in all)
CASES = {
    # Sorted by position: the signatures (init on line 5) are checked before
    # the bodies (m1 on line 3), and the message of line 3 still comes first.
    "in_order": ("""data _null_;
  method m1();
    x = 1;
  end;
  method init(int a);
  end;
enddata;
""", "3:5: error: undeclared name x", 2),
    # A missing ';' belongs to the line the statement ended on.
    "missing_semicolon": ("""data _null_;
  method twice(int x, in_out int y);
    y = x * 2
    y = y + 1;
  end;
enddata;
""", "3:14: error: expected ';' at the end of the line", 1),
    # An undeclared name: once per method, with the declared name it is closest to.
    "near_variable": ("""data _null_;
  method sum3(int a, int b, int c) returns int;
    declare int total;
    total = a + b + c;
    totl = totl + 1;
    return totl;
  end;
enddata;
""", "5:5: error: undeclared name totl; did you mean 'total'?", 1),
    # A name nothing is close to gets no hint.
    "far_variable": ("""data _null_;
  method m(in_out int count);
    count = zebra;
  end;
enddata;
""", "3:13: error: undeclared name zebra", 1),
    # An unknown method: the program's own methods and the built-in functions.
    "near_method": ("""data _null_;
  method double_it(int x) returns int;
    return x * 2;
  end;
  method m(in_out int y);
    y = doubel_it(3);
  end;
enddata;
""", "6:9: error: undeclared method doubel_it; did you mean 'double_it'?", 1),
    "near_builtin": ("""data _null_;
  method m(varchar(10) s, in_out int n);
    n = lenght(s);
  end;
enddata;
""", "3:9: error: undeclared method lenght; did you mean 'length'?", 1),
    # A package method: the hint, then every method the package has.
    "near_package_method": ("""data _null_;
  method m(in_out int n);
    declare package hash h();
    h.putt(1, 2);
    n = 1;
  end;
enddata;
""", "4:7: error: package hash has no method putt; did you mean 'put'? "
     "(its methods: put, get, contains, remove, count, clear)", 1),
    # A package: the native ones and those of the repository (the built-in packages).
    "near_package": ("""data _null_;
  method m(in_out int n);
    declare package tap_datetime_utilites u();
    n = 1;
  end;
enddata;
""", "3:13: error: unknown package tap_datetime_utilites; did you mean 'tap_datetime_utilities'?", 1),
    # A reserved word used as a name: one message, and the rest reads it as that name.
    "reserved_word": ("""data _null_;
  method m(in_out int n);
    declare int stop;
    stop = 5;
    n = stop * 2;
  end;
enddata;
""", "3:17: error: keyword 'stop' cannot name a variable unless quoted (\"stop\")", 1),
    # Each mistake its own message, in order, none following from another.
    "two_mistakes": ("""data _null_;
  method m(in_out int n);
    n = nn + 1;
    n = lenght('abc');
    n = nn;
  end;
enddata;
""", "3:9: error: undeclared name nn", 2),
}

MESSAGE = re.compile(r"^(\S+\.vx4):(\d+):(\d+): error: (.*)$")


def main():
    kivrun = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, (source, first, count) in CASES.items():
            path = os.path.join(folder, name + ".vx4")
            with open(path, "w") as f:
                f.write(source)
            r = subprocess.run([kivrun, path, "m"], capture_output=True, text=True, timeout=120,
                               stdin=subprocess.DEVNULL)
            lines = r.stderr.splitlines()
            found = [k for k, line in enumerate(lines) if MESSAGE.match(line)]
            problems = []
            if r.returncode != 1:
                problems.append(f"exit code {r.returncode}, expected 1")
            if not found:
                problems.append("no message in the file:line:col form")
            else:
                k = found[0]
                if lines[k] != f"{name}.vx4:{first}":
                    problems.append(f"first message\n    {lines[k]}\nexpected\n    {name}.vx4:{first}")
                # The source line, then a caret under the column.
                line, col = int(MESSAGE.match(lines[k]).group(2)), int(MESSAGE.match(lines[k]).group(3))
                want = [source.splitlines()[line - 1], " " * (col - 1) + "^"]
                if lines[k + 1:k + 3] != want:
                    problems.append(f"context {lines[k + 1:k + 3]}, expected {want}")
            if len(found) != count:
                problems.append(f"{len(found)} messages, expected {count}")
            if problems:
                failures.append(f"{name}:\n  " + "\n  ".join(problems) + "\n--- stderr\n" + r.stderr)
    if failures:
        sys.exit("\n".join(failures))


main()

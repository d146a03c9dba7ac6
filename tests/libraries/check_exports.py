#!/usr/bin/env python3
"""Compares a shared library's dynamic exports with its interface list.

Usage: check_exports.py LIBRARY LIST        fails on an extra or a missing symbol, naming it
       check_exports.py --write LIBRARY LIST writes LIST from LIBRARY (after a deliberate change)
       check_exports.py --self-test LIBRARY LIST   shows that an extra and a missing symbol fail

LIST holds one mangled symbol name a line; lines starting with '#' are comments. Left out are
what the compiler, not the interface, decides: weak symbols (inline functions and template
instances emitted out of line, and the vtables and type information of classes without a key
function, which an optimised and a debug build emit in different libraries), instances of the
standard library's templates, and a sanitizer's own symbols.
"""
import re
import subprocess
import sys

STANDARD_LIBRARY = re.compile(r"^_Z(?:T[VIS]|GV|Z)?N?K?(?:S[tabsiod]|9__gnu_cxx)")
SANITIZER = re.compile(r"^(?:__odr_asan|___asan|__asan|__ubsan|__sancov|__tsan)")


def exports(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        kind, name = parts[1], parts[2].split("@")[0]
        if kind in ("W", "w", "V", "v"):
            continue
        if STANDARD_LIBRARY.match(name) or SANITIZER.match(name):
            continue
        names.add(name)
    return names


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return {l.strip() for l in f if l.strip() and not l.startswith("#")}


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return out


def compare(actual, wanted):
    """The lines that tell what differs; none when the two agree."""
    problems = []
    for kind, names in (("extra export (not in the interface list)", sorted(actual - wanted)),
                        ("missing export (in the interface list)", sorted(wanted - actual))):
        for name, readable in zip(names, demangle(names)):
            problems.append(f"{kind}: {name}" + (f"  [{readable}]" if readable != name else ""))
    return problems


def main(argv):
    if len(argv) == 4 and argv[1] == "--write":
        names = sorted(exports(argv[2]))
        with open(argv[3], "w", encoding="utf-8") as f:
            f.write("# Dynamic exports of the library: its interface. Checked by tests/libraries/check_exports.py;\n"
                    "# after a deliberate change of the interface, rewrite with its --write.\n")
            for name in names:
                f.write(name + "\n")
        print(f"{argv[3]}: {len(names)} symbols")
        return 0
    if len(argv) == 4 and argv[1] == "--self-test":
        actual = exports(argv[2])
        wanted = read_list(argv[3])
        if compare(actual, wanted):
            print("the library does not match its list to begin with")
            return 1
        dropped = sorted(wanted)[0]
        report = compare(actual, (wanted - {dropped}) | {"_Z17NotAnExportOfOursv"})
        ok = (any(l.startswith("extra export") and dropped in l for l in report) and
              any(l.startswith("missing export") and "_Z17NotAnExportOfOursv" in l for l in report))
        print("\n".join(report))
        print("self-test", "passed" if ok else "FAILED")
        return 0 if ok else 1
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    actual = exports(argv[1])
    problems = compare(actual, read_list(argv[2]))
    for line in problems:
        print(f"{argv[1]}: {line}")
    if problems:
        print(f"{len(problems)} difference(s) from {argv[2]}")
        return 1
    print(f"{argv[1]}: {len(actual)} exports, as listed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

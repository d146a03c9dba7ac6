#!/usr/bin/env python3
"""Fails when a file of one device-module subsystem includes a subsystem it may not use.

The subsystems and the ones each may include are listed once, below, as in
docs/architecture.md. The table must stay acyclic and name every directory
of device/ that holds code.
"""
import argparse
import os
import re
import sys
import tempfile

# Each subsystem and the subsystems its files may include (its own is implied).
ALLOWED = {
    "config": set(),
    "core": {"config"},
    "serial": {"core", "config"},
    "detect": {"core", "config"},
    "delivery": {"core", "config"},
    "link": {"detect", "serial", "core", "config"},
    "ui": {"delivery", "serial", "core", "config"},
    "interface": {"ui", "link", "delivery", "detect", "serial", "core", "config"},
}
# Directories of device/ that hold no subsystem code.
NOT_SUBSYSTEMS = {"include", "resources"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)


def table_problems(allowed):
    problems = []
    for sub, uses in allowed.items():
        for used in uses:
            if used not in allowed:
                problems.append(f"table: {sub} may use {used}, which is not a subsystem")
    state = {}

    def visit(sub, path):
        if state.get(sub) == "done":
            return
        if state.get(sub) == "open":
            problems.append("table: cycle " + " -> ".join(path + [sub]))
            return
        state[sub] = "open"
        for used in sorted(allowed.get(sub, ())):
            visit(used, path + [sub])
        state[sub] = "done"

    for sub in sorted(allowed):
        visit(sub, [])
    return problems


def tree_problems(device_dir, allowed):
    problems = []
    for entry in sorted(os.listdir(device_dir)):
        path = os.path.join(device_dir, entry)
        if not os.path.isdir(path) or entry in NOT_SUBSYSTEMS:
            continue
        if entry not in allowed:
            problems.append(f"{entry}/: a directory the layering table does not place")
            continue
        for root, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                file_path = os.path.join(root, name)
                with open(file_path, encoding="utf-8") as source:
                    text = source.read()
                for match in INCLUDE.finditer(text):
                    used = match.group(1)
                    if used == entry or used not in allowed:
                        continue
                    if used not in allowed[entry]:
                        line = text.count("\n", 0, match.start()) + 1
                        rel = os.path.relpath(file_path, device_dir)
                        problems.append(f"{rel}:{line}: {entry} includes {used}/, which it may not use")
    return problems


def self_test():
    """The check must catch an upward include, a cycle and an unplaced directory."""
    failures = []
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, "config"))
        os.makedirs(os.path.join(tree, "ui"))
        with open(os.path.join(tree, "config", "a.h"), "w", encoding="utf-8") as f:
            f.write('#include "ui/b.h"\n')
        with open(os.path.join(tree, "ui", "b.h"), "w", encoding="utf-8") as f:
            f.write('#include "config/a.h"\n')
        found = tree_problems(tree, {"config": set(), "ui": {"config"}})
        if len(found) != 1 or "config includes ui/" not in found[0]:
            failures.append(f"upward include not reported as one problem: {found}")
        os.makedirs(os.path.join(tree, "extra"))
        if not any("extra/" in p for p in tree_problems(tree, {"config": set(), "ui": {"config"}})):
            failures.append("unplaced directory not reported")
    if not table_problems({"a": {"b"}, "b": {"a"}}):
        failures.append("cycle in the table not reported")
    if table_problems(ALLOWED):
        failures.append("the real table has problems")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("device_dir", nargs="?", help="the device/ directory to check")
    parser.add_argument("--self-test", action="store_true", help="check that the check catches what it should")
    args = parser.parse_args()
    if args.self_test:
        problems = self_test()
    elif args.device_dir:
        problems = table_problems(ALLOWED) + tree_problems(args.device_dir, ALLOWED)
    else:
        parser.error("give the device directory or --self-test")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes a tool's man page from its --help, at build time, so the two never disagree.

Usage: help_to_man.py PROGRAM NAME VERSION OUTPUT
The page's NAME line is the tool's summary below; SYNOPSIS is the usage line(s) of --help;
DESCRIPTION is the rest of --help as the program prints it.
"""
import os
import subprocess
import sys

SUMMARIES = {
    "rxmon": "the sample client: receives paging messages through the device module and prints or forwards them",
    "rxemu": "the receiver emulator, served as an RFC 2217 network serial port",
    "pagedecode": "runs packet logs through the paging stack and prints every message",
    "pktgen": "builds packet logs from message descriptions or generated traffic",
    "pktdump": "prints a packet log word by word with every field named",
    "rxreg": "reads, writes, imports and exports the registry file",
    "rxdetect": "runs the receiver detection on a port and prints the result",
    "rxsetup": "installs the receiver the way setup and Device Manager do",
}


def roff(line):
    line = line.replace("\\", "\\e").replace("-", "\\-")
    if line.startswith((".", "'")):
        line = "\\&" + line
    return line


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    program, name, version, output = argv[1:]
    if name not in SUMMARIES:
        print(f"help_to_man.py: no summary for {name}: add one", file=sys.stderr)
        return 1
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0 or not run.stdout.strip():
        print(f"help_to_man.py: {program} --help failed ({run.returncode}): {run.stderr.strip()}", file=sys.stderr)
        return 1
    lines = run.stdout.rstrip("\n").split("\n")
    usage = []
    while lines and (lines[0].lower().startswith("usage:") or (usage and lines[0].startswith(" ") and lines[0].strip())):
        text = lines.pop(0)
        usage.append(text.split(":", 1)[1].strip() if text.lower().startswith("usage:") else text.strip())
    out = [f'.TH {name.upper()} 1 "" "recvdev {version}" "User Commands"', ".SH NAME", f"{name} \\- {roff(SUMMARIES[name])}"]
    if usage:
        out.append(".SH SYNOPSIS")
        for u in usage:
            out += [".nf", roff(u), ".fi"]
    out += [".SH DESCRIPTION", ".nf"]
    out += [roff(l) for l in lines]
    out += [".fi"]
    os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

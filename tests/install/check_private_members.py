#!/usr/bin/env python3
"""check_private_members.py LIBRARY HEADER CLASS [HEADER CLASS ...]

Checks that LIBRARY exports no member of CLASS (a qualified name such as
tarnwick::transaction::Transaction) other than those HEADER declares in the
class's public part: what a class keeps private lives behind its pointer to
the implementation, so that changing the implementation changes neither the
installed header nor the exported symbols.

Prints the exported members of each class.
"""

import re
import subprocess
import sys


def public_members(header, class_name):
    """The names of the members declared in the public part of the class."""
    header_text = open(header).read()
    match = re.search(r"^class\s+(?:TARNWICK_EXPORT\s+)?" + class_name + r"\s*\{", header_text, re.M)
    if not match:
        raise SystemExit(f"{header} defines no class {class_name}")
    body = header_text[match.end():]
    end = re.search(r"^\};", body, re.M)
    body = body[: end.start()]
    names = set()
    access = "private"
    for line in body.splitlines():
        stripped = line.strip()
        label = re.fullmatch(r"(public|protected|private):", stripped)
        if label:
            access = label.group(1)
            continue
        if access != "public" or stripped.startswith("//"):
            continue
        for name in re.findall(r"(~?\w+)\s*\(", stripped):
            names.add(name)
        operator = re.search(r"\b(operator\s*\S+?)\s*\(", stripped)
        if operator:
            names.add(operator.group(1).replace(" ", ""))
    names.add(class_name)
    names.add("~" + class_name)
    return names


def main():
    library = sys.argv[1]
    pairs = sys.argv[2:]
    if not pairs or len(pairs) % 2:
        raise SystemExit(__doc__)
    output = subprocess.run(
        ["nm", "-D", "--defined-only", "-C", library], check=True, capture_output=True, text=True
    ).stdout
    symbols = [line.split(" ", 2)[2] for line in output.splitlines() if line.count(" ") >= 2]
    failures = []
    for header, qualified in zip(pairs[::2], pairs[1::2]):
        class_name = qualified.rsplit("::", 1)[-1]
        allowed = public_members(header, class_name)
        member = re.compile(r"^" + re.escape(qualified) + r"::(~?\w+|operator\S+?)(?:\(|<|$)")
        exported = sorted({m.group(1) for m in map(member.match, symbols) if m})
        print(f"{qualified}: exported members {', '.join(exported)}")
        failures += [f"{qualified}::{name}" for name in exported if name not in allowed]
    if failures:
        print("exported members that are not public:", *failures, sep="\n  ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

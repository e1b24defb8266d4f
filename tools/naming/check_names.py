#!/usr/bin/env python3
"""Lists the identifiers of our code (src/, apps/) that carry Polish words but are neither the
system's own names (system_names.txt) nor allowed for a reason (allowed.txt). HACKING.md: the
device's and the system's names stay as they are, every other identifier of ours is English.
Exit status 0 when there are none, 1 otherwise (each one printed with where it is first seen).
Usage: check_names.py [ROOT]   (ROOT: the checkout, default the one this script is in)"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDERS = ("src", "apps")
PREFIXES = ("F", "Set", "On", "p")


def read_list(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return [line.split("#", 1)[0].split()[0] for line in f if line.split("#", 1)[0].strip()]


def code_only(text):
    """The text without comments, string and character literals (their words are not names)."""
    text = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', text, flags=re.S)
    text = re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\\n])*'", "''", text)


# The program's own name is the system's, wherever it stands in an identifier.
PROGRAM_NAME = re.compile(r"KLV05_?Konfig", re.I)
# Include guards follow their file's path.
INCLUDE_GUARD = re.compile(r"^KLV05_[A-Z0-9_]+_H$")


def words(identifier):
    identifier = PROGRAM_NAME.sub("KLV05", identifier)
    found = []
    for part in identifier.split("_"):
        found += re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z0-9]+", part)
    return [w.lower() for w in found]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(HERE))
    stems = read_list("polish_stems.txt")
    system = set(read_list("system_names.txt"))
    allowed = set(read_list("allowed.txt"))

    def polish(identifier):
        return any(w.startswith(s) for w in words(identifier) for s in stems)

    def permitted(identifier):
        if identifier in system or identifier in allowed:
            return True
        return any(identifier.startswith(p) and identifier[len(p):] in system for p in PREFIXES)

    seen = {}
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = code_only(f.read())
                for number, line in enumerate(text.split("\n"), 1):
                    for identifier in re.findall(r"\b[A-Za-z_]\w*\b", line):
                        if INCLUDE_GUARD.match(identifier) or identifier in seen:
                            continue
                        if polish(identifier) and not permitted(identifier):
                            seen[identifier] = f"{os.path.relpath(path, root)}:{number}"
    for identifier, where in sorted(seen.items(), key=lambda item: item[1]):
        print(f"{where}: {identifier}")
    if seen:
        print(f"{len(seen)} identifiers with Polish words: give them English names, or list them in "
              f"tools/naming/allowed.txt with the reason", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

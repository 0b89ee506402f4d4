#!/usr/bin/env python3
"""Fails on an include that reaches upward or sideways across the layers.

The rules are the README's Layout table: each row names a folder of src/ and
the folders it may use. A source under src/<folder>/ may include headers of
its own folder and of the folders its row lists; a test under tests/<folder>/
may include the same, plus the shared test helpers ("support/..."). Prints
"<file>:<line>: ..." for each include against the table and exits 1."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
ROW = re.compile(r"^\|\s*`src/([a-z_]+)/`\s*\|.*\|([^|]*)\|\s*$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def read_table(readme):
    """{folder: set of folders it may use}, from the README's Layout table."""
    allowed = {}
    for line in readme.read_text(encoding="utf-8").splitlines():
        row = ROW.match(line)
        if row:
            folder, uses = row.group(1), row.group(2)
            allowed[folder] = {folder} | set(re.findall(r"`([a-z_]+)`", uses))
    return allowed


def violations(top, allowed, extra):
    for path in sorted(top.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        folder = path.relative_to(top).parts[0]
        if folder not in allowed:
            continue
        permitted = allowed[folder] | extra
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) in allowed.keys() | {"support"} and match.group(1) not in permitted:
                yield (f"{path.relative_to(ROOT)}:{number}: {folder} may not include "
                       f"\"{match.group(1)}/...\" (README, Layout)")


def main():
    allowed = read_table(ROOT / "README.md")
    if "foundation" not in allowed:
        print("check_layering: no Layout table with a `src/foundation/` row in README.md")
        return 1
    found = list(violations(ROOT / "src", allowed, set()))
    found += violations(ROOT / "tests", allowed, {"support"})
    for line in found:
        print(line)
    if found:
        print(f"check_layering: {len(found)} include(s) against the layering")
        return 1
    print(f"check_layering: {len(allowed)} layers, no include against the table")
    return 0


if __name__ == "__main__":
    sys.exit(main())

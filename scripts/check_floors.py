#!/usr/bin/env python3
"""Fails, naming the file, when a source folder includes a folder that
scripts/floors.txt does not let it include, or when the floors themselves
form a loop. Usage: scripts/check_floors.py [ROOT]"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/')


def read_floors(path):
    allowed = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        folder, _, below = line.partition(":")
        allowed[folder.strip()] = (number, below.split())
    return allowed


def floor_loops(allowed):
    """Each folder must include only folders declared on earlier lines."""
    problems = []
    for folder, (number, below) in allowed.items():
        for other in below:
            if other not in allowed:
                problems.append(f"floors.txt:{number}: {folder} names an unknown folder {other}")
            elif allowed[other][0] >= number:
                problems.append(f"floors.txt:{number}: {folder} includes {other}, "
                                f"which is not on a floor below it")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    allowed = read_floors(root / "scripts" / "floors.txt")
    problems = floor_loops(allowed)
    folders = {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}
    for folder in sorted(allowed):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match or match.group(1) not in folders:
                    continue
                target = match.group(1)
                if target != folder and target not in allowed[folder][1]:
                    problems.append(f"{path.relative_to(root)}:{number}: {folder}/ may not include "
                                    f"{target}/ (scripts/floors.txt)")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

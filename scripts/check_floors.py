#!/usr/bin/env python3
"""Fails, naming the file, when a source folder includes a folder that
scripts/floors.txt does not let it include, or when the floors themselves
form a loop. Usage: scripts/check_floors.py [ROOT]"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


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


def floor_of(path, allowed):
    """The floor a path in the tree belongs to: the longest folder of
    floors.txt that holds it (a room such as line/host before line/)."""
    best = None
    for folder in allowed:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    allowed = read_floors(root / "scripts" / "floors.txt")
    problems = floor_loops(allowed)
    folders = {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}
    for top in sorted({folder.split("/", 1)[0] for folder in allowed}):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            name = path.relative_to(root).as_posix()
            folder = floor_of(name, allowed)
            if folder is None:
                problems.append(f"{name}: in no folder of scripts/floors.txt")
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match or match.group(1).split("/", 1)[0] not in folders:
                    continue
                target = floor_of(match.group(1), allowed) or match.group(1).split("/", 1)[0]
                if target != folder and target not in allowed[folder][1]:
                    problems.append(f"{name}:{number}: {folder}/ may not include "
                                    f"{target}/ (scripts/floors.txt)")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

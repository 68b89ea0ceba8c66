#!/usr/bin/env python3
"""The layer check: every #include "..." of src/ and platform/ stays in its own
unit or reaches a unit below it through USES (see cmake/layers.cmake).

usage: check_layers.py SOURCE_DIR LAYERS_TABLE
The table (written by CMake) has one line per unit, lowest first:
unit <TAB> uses;uses <TAB> file;file   (the folder's own sources and headers)
"""
import os
import re
import sys

LIST = "cmake/layers.cmake"
ROOTS = ("src", "platform")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_table(path):
    units, uses, claims = [], {}, {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            unit, u, files = (line.split("\t") + ["", ""])[:3]
            units.append(unit)
            uses[unit] = [x for x in u.split(";") if x]
            for fn in files.split(";"):
                if fn:
                    claims[fn] = unit
    return units, uses, claims


def reach(unit, uses, memo):
    if unit not in memo:
        memo[unit] = set()
        for u in uses.get(unit, []):
            memo[unit] |= {u} | reach(u, uses, memo)
    return memo[unit]


def main():
    top, table = sys.argv[1], sys.argv[2]
    units, uses, claims = read_table(table)
    rank = {u: i for i, u in enumerate(units)}
    folders = {u for u in units if os.path.isdir(os.path.join(top, u))}

    def unit_of(rel):
        return claims.get(rel) or (os.path.dirname(rel) if os.path.dirname(rel) in folders else None)

    errors, memo, missing = [], {}, set()
    files = []
    for root in ROOTS:
        for d, _, names in os.walk(os.path.join(top, root)):
            files += [os.path.relpath(os.path.join(d, n), top) for n in names if n.endswith((".cpp", ".c", ".h"))]
    for rel in sorted(files):
        unit = unit_of(rel)
        if unit is None:
            folder = os.path.dirname(rel)
            if folder not in missing:
                missing.add(folder)
                errors.append(f"{folder}: a folder with sources that is not in the layer list. Add a line\n"
                              f"    voip_layer({folder} USES <units it uses>)\n"
                              f"  to {LIST}, above every unit it uses and below every unit that uses it.")
            continue
        with open(os.path.join(top, rel), errors="replace") as f:
            for no, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                cands = [os.path.join(os.path.dirname(rel), name)] + [os.path.join(r, name) for r in ROOTS]
                target = next((os.path.normpath(c) for c in cands if os.path.isfile(os.path.join(top, c))), None)
                if target is None:
                    continue  # generated or outside the tree
                to = unit_of(target)
                if to is None or to == unit:
                    continue
                where = f"{rel}:{no}: includes \"{name}\" of {to}"
                if rank[to] > rank[unit]:
                    errors.append(f"{where}, a layer above {unit} in {LIST}. A lower layer calls up only "
                                  f"through a struct of function pointers that the higher one fills at start "
                                  f"(src/RTOS/oss/vos/start/start_wiring.cpp).")
                elif to not in reach(unit, uses, memo):
                    errors.append(f"{where}, which {unit} does not reach through its USES: add {to} to the USES "
                                  f"of {unit} in {LIST}.")
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())

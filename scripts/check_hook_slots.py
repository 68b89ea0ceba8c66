#!/usr/bin/env python3
"""Every late-bound call is in the start log's report of empty slots.

A struct made only of function pointers, with a global instance, must be
declared by its slot list (HOOK_TABLE), so the list it is reported by is the
one it is made of; its instance must be reported (HOOK_TABLE_REPORT, or
HOOK_TABLE_REPORT_AS beside the getter of a table kept inside its unit). A
global function pointer outside a table (declared in a header, written out or
through an alias of a pointer type) is refused: it belongs in its module's
table. (The pointers kept behind a setter, static in their unit, report
themselves with HOOK_LOOSE_REPORT.) A table instance is filled in the wiring
unit only: elsewhere in the program it is defined (with its unit's defaults)
and put back empty, never given a slot or a whole table, nor bound to a
writable reference. Prints each miss; exit 1 on any."""
import pathlib
import re
import sys


DATA = re.compile(r"(const\s+)?(int|bool|char|unsigned|short|long|float|double|size_t|std::|u?int\d+_t|WORD|BYTE|DWORD)\b")


def sources(root):
    for top in ("src", "platform"):
        for p in sorted((root / top).rglob("*")):
            if p.suffix in (".h", ".cpp"):
                yield p, p.read_text(errors="replace")


def struct_body(text, start):
    depth, i = 1, start
    while depth and i < len(text):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        i += 1
    return text[start:i - 1]


WIRING = "src/RTOS/oss/vos/start/start_wiring.cpp"

# Tables a unit fills itself, and why.
SELF_FILLED = {
    ("src/iNet/ftpc/ftpc.cpp", "gFtpcHooks"): "ftpTransientFatalInstall, the client's install call",
    ("src/Media/engine_double.cpp", "gMediaEngine"): "the test engine installs itself",
    ("src/Media/media_if.cpp", "gMediaEngine"): "the test reset puts the absent engine back",
}

EMPTY = re.compile(r"^\s*(\w+\s*)?\{\s*\}\s*$")


def code(text):
    """The text without comments and string literals (line breaks kept)."""
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', text)


def fills(where, text, instances):
    """Each write to a table instance in text that is not a definition or an
    empty reset."""
    text = code(text)
    out = []
    for inst in instances:
        if (where, inst) in SELF_FILLED:
            continue
        lines = text.split("\n")
        for no, line in enumerate(lines, 1):
            slot = re.search(r"\b%s\s*\.\s*\w+(\s*\[[^\]]*\])?\s*=(?!=)" % inst, line)
            whole = re.match(r"\s*%s\s*=(?!=)(.*)" % inst, line)
            ref = re.search(r"(?<!const)\s[\w:]+\s*&\s*\w+\s*=\s*%s\s*;" % inst, " " + line)
            if whole:
                rhs = whole.group(1)
                if ";" not in rhs:  # the table goes on past the line
                    rhs += " " + " ".join(lines[no:no + 40])
                if EMPTY.match(rhs.split(";")[0]):
                    whole = None
            if slot or whole or ref:
                out.append("%s:%d: %s is filled outside the wiring (%s)" % (where, no, inst, WIRING))
    return out


def reported(inst, everything):
    return re.search(r"HOOK_TABLE_REPORT(_AS)?\(%s\b" % inst, everything) is not None


def main(root):
    root = pathlib.Path(root)
    files = list(sources(root))
    everything = "\n".join(t for _, t in files)
    by_path = {p: t for p, t in files}
    misses = []
    for path, text in files:
        if path.suffix != ".h":
            continue
        where = path.relative_to(root)
        # Tables declared by their slot list.
        for m in re.finditer(r"^HOOK_TABLE\((\w+),\s*(\w+)\)", text, re.M):
            name = m.group(1)
            instances = re.findall(r"^extern\s+%s\s+(\w+)\s*;" % name, everything, re.M)
            for inst in instances:
                if not reported(inst, everything):
                    misses.append("%s: %s is not reported (HOOK_TABLE_REPORT)" % (where, inst))
            unit = by_path.get(path.with_suffix(".cpp"), "")
            if not instances and "HOOK_TABLE_REPORT_AS(" not in unit:
                misses.append("%s: no instance of %s is reported" % (where, name))
        # A struct of calls written by hand.
        for m in re.finditer(r"^struct\s+(\w+)\s*\{", text, re.M):
            name = m.group(1)
            body = re.sub(r"//[^\n]*", "", struct_body(text, m.end()))
            decls = [d.strip() for d in body.split(";") if d.strip() and not d.strip().startswith("using ")]
            pointers = [d for d in decls if re.search(r"\(\s*\*\s*\w+\s*(\[\d+\])?\s*\)\s*\(", d)]
            data = [d for d in decls if d not in pointers and DATA.match(d)]
            instances = re.findall(r"^extern\s+%s\s+(\w+)\s*;" % name, text, re.M)
            # Only tables of calls: a record with data members (a driver's
            # ops record, a state row) is filled by its owner, not wired.
            if instances and pointers and not data:
                misses.append("%s: struct %s is not declared by its slot list (HOOK_TABLE)" % (where, name))
        loose = re.findall(r"^extern\s[^;(]*\(\s*\*\s*(\w+)\s*\)\s*\(", text, re.M)
        for alias in re.findall(r"^using\s+(\w+)\s*=[^;]*\(\s*\*\s*\)\s*\(", everything, re.M):
            loose += re.findall(r"^extern\s+(?:const\s+)?%s\s+(\w+)\s*;" % alias, text, re.M)
        for name in loose:
            misses.append("%s: %s is a loose function pointer (move it into its module's table)" % (where, name))
    tables = set()
    for _, text in files:
        tables.update(re.findall(r"^HOOK_TABLE\((\w+),", text, re.M))
    instances = sorted({i for t in tables for i in re.findall(r"^extern\s+%s\s+(\w+)\s*;" % t, everything, re.M)})
    for path, text in files:
        where = path.relative_to(root).as_posix()
        if where != WIRING:
            misses.extend(fills(where, text, [i for i in instances if i in text]))
    for line in misses:
        print(line)
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent))

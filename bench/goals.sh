#!/usr/bin/env bash
# Runs the benchmarks of the six performance goals once from a Release build
# folder (it builds nothing) and prints one markdown table: measure, ours,
# peer or floor, ratio, goal. Each benchmark runs under a time-out; one that
# is missing, times out or skips gives its row the reason instead of figures.
#
#   bench/goals.sh BUILD_DIR [OUT_DIR]
#
# OUT_DIR (default: a fresh temporary folder) keeps each benchmark's JSON
# and its error output.
set -u

if [ $# -lt 1 ] || [ ! -d "$1/bench" ]; then
    echo "usage: $0 BUILD_DIR [OUT_DIR]  (BUILD_DIR holds bench/bench_*)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
out=${2:-$(mktemp -d /tmp/goals.XXXXXX)}
mkdir -p "$out"
if ! grep -qs '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
    echo "goals: $build is not a Release build; the figures will not compare" >&2
fi

# run NAME SECONDS FILTER: bench_NAME's JSON into $out/NAME.json.
run() {
    local name=$1 limit=$2 filter=$3 bin="$build/bench/bench_$1"
    if [ ! -x "$bin" ]; then
        echo "missing: $bin" >"$out/$name.err"
        return
    fi
    echo "goals: bench_$name (at most ${limit} s)" >&2
    (cd "$out" && timeout --kill-after=10 "$limit" "$bin" --benchmark_filter="$filter" \
        --benchmark_format=json --benchmark_out="$out/$name.json" \
        --benchmark_out_format=json >/dev/null 2>"$out/$name.err")
    local rc=$?
    [ $rc -eq 124 ] || [ $rc -eq 137 ] && echo "timed out after ${limit} s" >>"$out/$name.err"
}

run idle 240 'idle/voip_vs_floor'
run sip_parser 300 'sip_vs_peers/|sip_print_vs_sofia/|sip_print/hostile'
run siptx_transactions 120 'BM_siptx_(lookup|receive|options_answer)/'
run kernel_msg 120 'BM_APMsg_vs_Semaphore_RoundTrip'

python3 - "$out" <<'EOF'
import json, os, sys

out = sys.argv[1]

def load(name):
    """Benchmarks by name, or the reason there are none."""
    path = os.path.join(out, name + ".json")
    err = os.path.join(out, name + ".err")
    why = ""
    if os.path.exists(err):
        lines = [l.strip() for l in open(err, errors="replace") if l.strip()]
        why = lines[-1] if lines else ""
    try:
        runs = json.load(open(path))["benchmarks"]
    except (OSError, ValueError, KeyError):
        return None, why or "no result"
    return {r["name"]: r for r in runs if r.get("run_type", "iteration") == "iteration"}, why

def num(v, digits=2):
    return f"{v:,.{digits}f}"

def verdict(ratio, limit):
    return "met" if ratio <= limit else "not met"

rows = []

def row(goal, measure, ours, peer, ratio, target):
    rows.append((goal, measure, ours, peer, ratio, target))

def missing(goal, measure, target, why):
    row(goal, measure, "-", "-", "-", f"{target}: not measured ({why})")

def result(runs, name):
    r = runs.get(name) if runs else None
    if r is None:
        return None, "not run"
    if r.get("error_occurred"):
        return None, r.get("error_message", "error")
    return r, ""

# 1 and 2: idle CPU and memory.
runs, why = load("idle")
r, e = result(runs, "idle/voip_vs_floor/iterations:5/manual_time") if runs else (None, why)
if r is None and runs:
    r, e = next(((v, "") for k, v in runs.items() if k.startswith("idle/") and not v.get("error_occurred")),
                (None, e))
if r:
    row("1 idle", "CPU of a core", num(r["voip_cpu_pct"]) + " %",
        num(r["floor_cpu_pct"]) + " % (three 100 Hz threads)", num(r["cpu_over_floor"]),
        "<= 1.5: " + verdict(r["cpu_over_floor"], 1.5))
    row("1 idle", "wake-ups/s", num(r["voip_wakes_per_s"], 0), num(r["floor_wakes_per_s"], 0),
        num(r["wakes_over_floor"]), "-")
    priv = r["voip_private_kB"] / 1024
    row("2 memory", "private memory idle", f"{num(priv, 1)} MB ({num(r['voip_private_dirty_kB'] / 1024, 1)} dirty, "
        f"RSS {num(r['voip_rss_kB'] / 1024, 1)} MB)", num(r["floor_private_kB"] / 1024, 1) + " MB (floor program)",
        "-", "<= 6 MB: " + ("met" if priv <= 6 else "not met"))
else:
    missing("1 idle", "CPU of a core", "<= 1.5", e or why)
    missing("2 memory", "private memory idle", "<= 6 MB", e or why)

# 3 and 4: printing and hostile messages.
runs, why = load("sip_parser")
prints = {k.split("/")[1]: v for k, v in (runs or {}).items() if k.startswith("sip_print_vs_sofia/")}
good = {k: v for k, v in prints.items() if not v.get("error_occurred")}
if good:
    ratios = [v["ours_over_sofia"] for v in good.values()]
    bad = sorted(k for k, v in prints.items() if v.get("error_occurred"))
    row("3 printing", f"print, ours/sofia msg_as_string ({len(good)} messages)",
        f"{num(min(v['ours_ns'] for v in good.values()), 0)}-{num(max(v['ours_ns'] for v in good.values()), 0)} ns",
        f"{num(min(v['sofia_ns'] for v in good.values()), 0)}-{num(max(v['sofia_ns'] for v in good.values()), 0)} ns",
        f"{num(min(ratios))}-{num(max(ratios))}",
        "<= 0.7 each: " + ("met" if max(ratios) <= 0.7 and not bad else "not met") +
        (f" (not printed: {', '.join(bad)})" if bad else ""))
else:
    missing("3 printing", "print, ours/sofia msg_as_string", "<= 0.7", why or "no result")
for size in ("16k", "32k", "64k"):
    r, e = result(runs, f"sip_vs_peers/hostile_{size}") if runs else (None, why)
    if r:
        row("4 hostile", f"parse {size.upper()}B vs libre", num(r["ours_ns"] / 1000, 1) + " us",
            num(r["libre_ns"] / 1000, 1) + " us", num(r["ours_over_libre"]),
            "<= 1.5: " + verdict(r["ours_over_libre"], 1.5))
    else:
        missing("4 hostile", f"parse {size.upper()}B vs libre", "<= 1.5", e)
if runs:
    printed = {k.split("/")[1]: not v.get("error_occurred") for k, v in runs.items() if k.startswith("sip_print/hostile")}
    if printed:
        fails = sorted(k for k, ok in printed.items() if not ok)
        row("4 hostile", "a parsed hostile message prints again",
            "yes" if not fails else "no: " + ", ".join(fails), "-", "-",
            "every one: " + ("met" if not fails else "not met"))
else:
    missing("4 hostile", "a parsed hostile message prints again", "every one", why)

# 5: transactions.
runs, why = load("siptx_transactions")
def tx(kind):
    got = {}
    for n in (0, 100, 1000):
        r, _ = result(runs, f"BM_siptx_{kind}/{n}") if runs else (None, why)
        if r:
            got[n] = r["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}.get(r.get("time_unit", "ns"), 1)
    return got
for kind, measure, goal in (("receive", "received answer (parse and match), 0/100/1,000 live", "<= 2"),
                            ("lookup", "match alone, 0/100/1,000 live (none: an empty list)", "-"),
                            ("options_answer", "OPTIONS answered by a new server transaction", "-")):
    t = tx(kind)
    if len(t) == 3:
        ratio = t[1000] / t[0] if t[0] > 0 else 0
        row("5 transactions", measure, f"{num(t[100], 0)} / {num(t[1000], 0)} ns (100 / 1,000 live)",
            f"{num(t[0], 0)} ns (none live)", num(ratio) + " (1,000 vs none)",
            goal + (": " + verdict(ratio, 2) if goal != "-" else ""))
    else:
        missing("5 transactions", measure, goal, why or "incomplete")

# 6: kernel message.
runs, why = load("kernel_msg")
r = next((v for k, v in (runs or {}).items() if k.startswith("BM_APMsg_vs_Semaphore_RoundTrip")), None)
if r and not r.get("error_occurred"):
    ratio = r.get("apmsg_over_sem_median", r["apmsg_over_sem"])
    row("6 kernel", "APMsg round trip / semaphore round trip (median of paired batches)",
        num(r["apmsg_trip_us"], 1) + " us", num(r["sem_trip_us"], 1) + " us",
        f"{num(ratio)} (totals {num(r['apmsg_over_sem'])})", "<= 1.3: " + verdict(ratio, 1.3))
else:
    missing("6 kernel", "APMsg round trip / semaphore round trip", "<= 1.3",
            (r or {}).get("error_message", why or "no result"))

print("| measure | ours | peer or floor | ratio | goal |")
print("|---|---|---|---|---|")
for goal, *cells in rows:
    cells[0] = f"{goal}: {cells[0]}"
    print("| " + " | ".join(c.replace("|", "/") for c in cells) + " |")
print(f"\nRaw results: {out}")
EOF

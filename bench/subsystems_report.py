#!/usr/bin/env python3
"""The table of bench/subsystems.sh's runs (markdown): each measure at one thread and at all, against
its target.

Usage: subsystems_report.py OUT_DIR REPEATS PROCESSORS
OUT_DIR holds header.txt and, per executable and round, NAME-rR.json (Google Benchmark JSON) and
NAME-rR.load (the one-minute load average before the run). A case missing from the JSON (an
executable without it, a failed or skipped run) reads "n/a".
"""
import json
import os
import re
import statistics
import sys

out, repeats, procs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

# (executable, measure, case: a regex on the run's name, value, unit, target).
# value: a counter's name (times `scale`), "ns/item" (from items_per_second) or "time" (the run's
# real time in `unit`). Threads: "threads:N" in the name, else the first argument for the cases
# marked "arg" (the second for "arg1"), else the caller's thread (one).
NS = 1e9  # seconds (an inverted rate counter) to nanoseconds
MEASURES = [
    ("mesher", "whole `buildSurfaceMesh`, 512 k-particle dam break", r"^BM_SurfaceMeshDamBreak/", "arg",
     ("build_ms", 1), "ms", "400 ms"),
    ("whitewater", "`kWWEmit` per liquid particle", r"^BM_WhitewaterDamBreak/", "arg",
     ("ns_per_particle_emit", 1), "ns", "8 ns"),
    ("whitewater", "`kWWUpdate` per live slot", r"^BM_WhitewaterDamBreak/", "arg",
     ("ns_per_slot_update", 1), "ns", "60 ns"),
    ("foam", "`kClassifyTag` per liquid particle", r"^BM_FoamDamBreak/", "arg",
     ("ns_per_particle_classify", 1), "ns", "4 ns"),
    ("foam", "cohesion pass per foam/fringe particle", r"^BM_FoamDamBreak/", "arg",
     ("ns_per_foam_cohesion", 1), "ns", "25 ns"),
    ("cluster", "cluster pass per particle", r"^BM_ClusterPass/", "arg", ("ns/item", 1), "ns", "20 ns"),
    ("cluster", "`kDefFStat` per particle", r"^BM_DefFStat/", "arg", ("ns/item", 1), "ns", "2 ns"),
    ("substance", "heat exchange per particle", r"^BM_HeatExchange/", "arg", ("ns/item", 1), "ns", "8 ns"),
    ("substance", "density separation per particle", r"^BM_DensitySeparation/", "arg", ("ns/item", 1), "ns",
     "8 ns"),
    ("substance", "`readMaterialMap`", r"^BM_ReadMaterialMap/", "arg", ("time", 1), "ms", "4.3 ms"),
    ("sand_avalanche", "sand step per grain", r"^BM_SandStep/", "arg", ("ns/item", 1), "ns", "6 ns"),
    ("sand_avalanche", "avalanche sub-step per wet cell", r"^BM_AvalancheSubstep/.*wet:1", "arg",
     ("ns/item", 1), "ns", "8 ns"),
    ("sand_avalanche", "avalanche sub-step per dry cell", r"^BM_AvalancheSubstep/.*wet:0", "arg",
     ("ns/item", 1), "ns", "1 ns"),
    ("floaters", "per body", r"^BM_FloatingBodies/", "arg", ("us_per_body", 1), "us", "150 us"),
    ("voxelise", "unchanged collider call", r"^BM_CollidersUnchanged", None, ("time", 1), "us", "5 us"),
    ("voxelise", "moving-collider stamping", r"^BM_CollidersMoving/", "arg", ("time", 1), "ms",
     "at least 4x from 1 to all threads"),
    ("render_geometry", "dot mesh per particle", r"^BM_DotMeshIcosahedra/", "arg1", ("ns_per_particle", NS), "ns",
     "80 ns"),
    ("render_geometry", "largest ocean ring", r"^BM_LargestOceanRing/", "arg", ("time", 1), "ms", "150 ms"),
    ("legacy_display", "coloured draw per particle (one thread)", r"^BM_LegacyDisplayColoured/", None,
     ("ns_per_particle", NS), "ns", "6 ns"),
    ("cache_playback", "playback evaluation per file particle", r"^BM_PlaybackEvaluation/", "arg",
     ("per_file_particle", NS), "ns", "20 ns"),
    ("cache_playback", "staging per particle", r"^BM_StageParticles/", "arg", ("per_particle", NS), "ns", "25 ns"),
]
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def runs_of(name):
    """Every round's (runs, load) of one executable; runs: the iteration runs without an error."""
    rounds = []
    for r in range(1, repeats + 1):
        base = os.path.join(out, f"{name}-r{r}")
        runs, load = [], None
        try:
            with open(base + ".json") as f:
                runs = [b for b in json.load(f)["benchmarks"]
                        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")]
        except (OSError, ValueError, KeyError):
            pass
        try:
            with open(base + ".load") as f:
                load = f.read().strip()
        except OSError:
            pass
        rounds.append((runs, load))
    return rounds


def threads_of(run, arg):
    name = run.get("run_name") or run["name"]
    m = re.search(r"/threads:(\d+)", name)
    if m:
        t = int(m.group(1))
    elif arg:
        args = re.findall(r"/(\d+)(?=/|$)", name)
        index = 1 if arg == "arg1" else 0
        if len(args) <= index:
            return 1
        t = int(args[index])
    else:
        return 1
    return procs if t == 0 else t


def value_of(run, value, unit):
    key, scale = value
    if key == "time":
        return run["real_time"] * TIME_UNITS[run.get("time_unit", "ns")] / TIME_UNITS[unit]
    if key == "ns/item":
        ips = run.get("items_per_second")
        return 1e9 / ips if ips else None
    v = run.get(key)
    return None if v is None else v * scale


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, unit=""):
    if v is None:
        return "n/a"
    digits = 2 if abs(v) < 10 else 1 if abs(v) < 100 else 0
    return f"{v:,.{digits}f}{(' ' + unit) if unit else ''}"


with open(os.path.join(out, "header.txt")) as f:
    print("\n".join("    " + line.rstrip() for line in f))
print()
print(f"Medians of {repeats} round(s); load: the one-minute load average before each round's run.")
print()
print("| benchmark | measure | one thread | all threads | target | load |")
print("|---|---|---|---|---|---|")

# The step: today's ns per particle-substep over the baseline's, per round, at one thread and at all.
step, base = runs_of("step"), runs_of("baseline")
if any(r for r, _ in step):
    ratios = {1: [], procs: []}
    for (today, _), (old, _) in zip(step, base):
        for t in ratios:
            d = next((x.get("ns_per_particle_substep") for x in today if threads_of(x, True) == t), None)
            b = next((x.get("ns_per_particle_substep") for x in old if threads_of(x, True) == t), None)
            ratios[t].append(d / b if d and b else None)
    cells = [("n/a" if med(ratios[t]) is None else f"{med(ratios[t]):.2f}x") for t in (1, procs)]
    loads = ", ".join(l for _, l in step if l)
    print(f"| bench_step (bench/baseline.sh) | the dam-break step per particle-substep, against the baseline step "
          f"| {cells[0]} | {cells[1]} | 0.20x at one thread (all threads at or below 0.30x) | {loads} |")
else:
    print("| bench_step (bench/baseline.sh) | the dam-break step per particle-substep, against the baseline step "
          "| n/a | n/a | 0.20x at one thread (all threads at or below 0.30x) | |")

cache = {}
for exe, measure, case, arg, value, unit, target in MEASURES:
    rounds = cache.setdefault(exe, runs_of(exe))
    per = {"one": [], "all": []}
    for runs, _ in rounds:
        mine = [x for x in runs if re.search(case, x.get("run_name") or x["name"])]
        by = {}
        for x in mine:
            by.setdefault(threads_of(x, arg), x)
        one = by.get(1)
        top = max(by) if by else None
        per["one"].append(value_of(one, value, unit) if one else None)
        per["all"].append(value_of(by[top], value, unit) if top and top > 1 else None)
    one, top = med(per["one"]), med(per["all"])
    loads = ", ".join(l for runs, l in rounds if l)
    label = "bench_" + exe
    if not arg and top is None:  # a measure of the caller's thread alone
        print(f"| {label} | {measure} | {fmt(one, unit)} | — | {target} | {loads} |")
    elif exe == "voxelise" and case.startswith("^BM_CollidersMoving"):
        scaling = f" ({one / top:.1f}x)" if one and top else ""
        print(f"| {label} | {measure} | {fmt(one, unit)} | {fmt(top, unit)}{scaling} | {target} | {loads} |")
    else:
        print(f"| {label} | {measure} | {fmt(one, unit)} | {fmt(top, unit)} | {target} | {loads} |")
print()
print(f"All threads: {procs} workers (or the benchmark's largest thread count); a measure taken on the "
      "caller's thread alone reads under one thread (all threads: —).")

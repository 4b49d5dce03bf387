#!/usr/bin/env python3
"""Tables of bench/baseline.sh's runs (markdown): baseline against today's step.

Usage: baseline_report.py OUT_DIR REPEATS
OUT_DIR holds header.txt, base-t{1,0}-r{n}.json, today-t{1,0}-r{n}.json, yardstick.json and,
when the size sweep ran, sizes.json (Google Benchmark JSON).
"""
import json
import os
import statistics
import sys

out, repeats = sys.argv[1], int(sys.argv[2])


def load(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [b for b in json.load(f)["benchmarks"] if b.get("run_type") == "iteration"]


def first(name):
    runs = load(name)
    return runs[0] if runs else None


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v, digits=0):
    return "-" if v is None else f"{v:,.{digits}f}"


def gbps(run):  # the byte model's bytes over the passes' own time
    if not run or not run.get("ms_per_substep"):
        return None
    return run["MB_per_substep"] * 1e6 / (run["ms_per_substep"] * 1e-3) / 1e9


with open(os.path.join(out, "header.txt")) as f:
    print("\n".join("    " + line.rstrip() for line in f))
print()

runs = {(who, t): [first(f"{who}-t{t}-r{r}") for r in range(1, repeats + 1)]
        for who in ("base", "today") for t in (1, 0)}
threads = {t: int((next((x for x in runs[("today", t)] if x), None) or {}).get("threads", 0)) for t in (1, 0)}

yard = {}
for b in load("yardstick"):
    t = int(b["threads"])
    yard.setdefault(t, []).append(b["bytes_per_second"] / 1e9)
yard = {t: statistics.median(v) for t, v in yard.items()}

print("| threads | baseline ns/particle-substep | today ns/particle-substep | today / baseline | rounds (baseline -> today) |")
print("|---|---|---|---|---|")
for t in (1, 0):
    b = [x["ns_per_particle_substep"] if x else None for x in runs[("base", t)]]
    d = [x["ns_per_particle_substep"] if x else None for x in runs[("today", t)]]
    ratios = [dd / bb for bb, dd in zip(b, d) if bb and dd]
    rounds = ", ".join(f"{fmt(bb)} -> {fmt(dd)}" for bb, dd in zip(b, d))
    print(f"| {threads[t]} | {fmt(med(b))} | {fmt(med(d))} | **{fmt(med(ratios), 2)}x** | {rounds} |")
print()

# Per-pass split: median ms per substep by pass.
passes = sorted({k for v in runs.values() for x in v if x for k in x if k.startswith("ms_") and k != "ms_per_substep"},
                key=lambda k: -(med([x.get(k) for x in runs[("base", 1)] if x]) or 0))
print("Per pass, ms per substep (median of the rounds); scaling = one thread / all threads:")
print()
print(f"| pass | baseline 1 | baseline {threads[0]} | today 1 | today {threads[0]} | today / baseline at 1 | at {threads[0]} | today's scaling |")
print("|---|---|---|---|---|---|---|---|")
for k in passes + ["ms_per_substep"]:
    v = {key: med([x.get(k) for x in runs[key] if x]) for key in runs}
    r1 = v[("today", 1)] / v[("base", 1)] if v[("today", 1)] and v[("base", 1)] else None
    r0 = v[("today", 0)] / v[("base", 0)] if v[("today", 0)] and v[("base", 0)] else None
    sc = v[("today", 1)] / v[("today", 0)] if v[("today", 1)] and v[("today", 0)] else None
    name = "whole substep" if k == "ms_per_substep" else k[3:]
    print(f"| {name} | {fmt(v[('base', 1)], 1)} | {fmt(v[('base', 0)], 1)} | {fmt(v[('today', 1)], 1)} | "
          f"{fmt(v[('today', 0)], 1)} | {fmt(r1, 2)} | {fmt(r0, 2)} | {fmt(sc, 1)}x |")
print()

print("Bytes by the step's model over the passes' time, against the copy yardstick (BM_CopyLauncher, median of 3):")
print()
print("| threads | copy yardstick GB/s | baseline GB/s | fraction | today GB/s | fraction | today MB per substep |")
print("|---|---|---|---|---|---|---|")
for t in (1, 0):
    y = yard.get(threads[t])
    bb = med([gbps(x) for x in runs[("base", t)]])
    dd = med([gbps(x) for x in runs[("today", t)]])
    mb = med([x.get("MB_per_substep") for x in runs[("today", t)] if x])
    print(f"| {threads[t]} | {fmt(y, 1)} | {fmt(bb, 2)} | {fmt(bb / y * 100 if bb and y else None, 1)} % | "
          f"{fmt(dd, 2)} | {fmt(dd / y * 100 if dd and y else None, 1)} % | {fmt(mb)} |")
print()

sizes = load("sizes")
if sizes:
    print("Today's step by domain size (water in a corner block of 40/64 of each side, 8 per cell):")
    print()
    print("| grid | threads | particles | ns/particle-substep | substeps | solve iterations (last substep of a frame) | "
          "ms pressure per substep | engine MB held (grid + pool) | bytes per particle | bytes per cell | host peak RSS MB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for b in sizes:
        grid = f"{int(b['nx'])}x{int(b['ny'])}x{int(b['nz'])}"
        print(f"| {grid} | {int(b['threads'])} | {fmt(b.get('particles'))} | {fmt(b.get('ns_per_particle_substep'))} | "
              f"{fmt(b.get('substeps'))} | {fmt(b.get('solve_iterations'), 1)} | {fmt(b.get('ms_pressure'), 1)} | "
              f"{fmt(b.get('engine_MB'))} ({fmt(b.get('engine_grid_MB'))} + {fmt(b.get('engine_pool_MB'))}) | {fmt(b.get('bytes_per_particle'))} | {fmt(b.get('bytes_per_cell'))} | "
              f"{fmt(b.get('host_peak_rss_MB'))} |")
    print()

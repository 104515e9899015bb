#!/usr/bin/env python3
"""Ratios from one velk_bench run: python3 bench/ratios.py run.json

Reads the medians of a run made with --benchmark_repetitions and prints, for each layout and scenario, the
engine's realtime factor and how many times faster it is than the frame-by-frame reference and the
juce::dsp::DelayLine equivalent, and how many times slower than the copy bound (also with the block refill,
which every contender pays, taken off both)."""

import json
import sys

SCENARIOS = {0: "settled", 1: "delay time gliding", 2: "all ramps running"}


def medians(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times = {}
    for run in runs:
        if run.get("aggregate_name", "median") != "median":
            continue
        name = run["run_name"] if "run_name" in run else run["name"]
        times[name] = run
    return times


def main(path):
    runs = medians(path)
    cpu = lambda name: runs[name]["cpu_time"]
    realtime = lambda name: runs[name]["realtime"]
    print("| layout | scenario | engine realtime | vs reference | vs DelayLine | engine / copy bound "
          "| same, refill taken off |")
    print("|---|---|---|---|---|---|---|")
    for channels in (2, 1):
        layout = "stereo" if channels == 2 else "mono"
        copy = cpu(f"CopyBound/channels:{channels}")
        refill = cpu(f"HarnessRefill/channels:{channels}")
        for scenario, label in SCENARIOS.items():
            suffix = f"channels:{channels}/scenario:{scenario}"
            engine = cpu(f"Engine/{suffix}")
            print(f"| {layout} | {label} | {realtime('Engine/' + suffix):,.0f}x "
                  f"| {cpu('Reference/' + suffix) / engine:.1f}x faster "
                  f"| {cpu('DelayLine/' + suffix) / engine:.1f}x faster "
                  f"| {engine / copy:.1f}x | {(engine - refill) / (copy - refill):.1f}x |")
    for scenario in (0, 2):
        suffix = f"channels:2/scenario:{scenario}"
        if f"EnginePingPong/{suffix}" in runs:
            engine = cpu(f"EnginePingPong/{suffix}")
            print(f"| stereo ping-pong | {SCENARIOS[scenario]} | {realtime('EnginePingPong/' + suffix):,.0f}x "
                  f"| {cpu('ReferencePingPong/' + suffix) / engine:.1f}x faster | | "
                  f"{engine / cpu('CopyBound/channels:2'):.1f}x | |")
    print()
    print("| window | median |")
    print("|---|---|")
    for name, run in runs.items():
        if name.startswith(("VisualiserPaint", "EditorPaint", "EditorOpen")):
            print(f"| {name} | {run['cpu_time']:.1f} {run['time_unit']} |")


if __name__ == "__main__":
    main(sys.argv[1])

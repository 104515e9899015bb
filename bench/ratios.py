#!/usr/bin/env python3
"""Tables from one velk_bench run: python3 bench/ratios.py run.json

Reads the medians of a run made with --benchmark_repetitions and prints, as Markdown, for each layout and
scenario: the realtime factors of the engine, the frame-by-frame reference, the juce::dsp::DelayLine
equivalent and the copy bound; then how many times faster the engine is than the reference and the
DelayLine equivalent, and how many times slower than the copy bound (also with the block refill, which every
contender pays, taken off both); then the engine's run loops per instruction set, and the window's costs."""

import json
import sys

SCENARIOS = {0: "settled", 1: "delay time gliding", 2: "all ramps running", 3: "ping-pong switch toggling"}


def medians(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    times = {}
    for run in runs:
        if run.get("aggregate_name", "median") != "median" or run.get("error_occurred"):
            continue
        name = run["run_name"] if "run_name" in run else run["name"]
        times[name] = run
    return times


def rows():
    """(layout, channels, scenario, engine, reference, delay line) benchmark name prefixes."""
    for channels in (2, 1):
        layout = "stereo" if channels == 2 else "mono"
        for scenario in (0, 1, 2):
            yield layout, channels, scenario, "Engine", "Reference", "DelayLine"
    for scenario in (0, 1, 2, 3):
        yield "stereo, ping-pong on", 2, scenario, "EnginePingPong", "ReferencePingPong", "DelayLinePingPong"


def main(path):
    runs = medians(path)
    cpu = lambda name: runs[name]["cpu_time"]
    realtime = lambda name: f"{runs[name]['realtime']:,.0f}x".replace(",", " ")

    print("| Layout | Scenario | Engine | Reference | DelayLine | Copy bound |")
    print("|---|---|---|---|---|---|")
    for layout, channels, scenario, engine, reference, delay_line in rows():
        suffix = f"channels:{channels}/scenario:{scenario}"
        if f"{engine}/{suffix}" not in runs:
            continue
        copy = realtime(f"CopyBound/channels:{channels}") if scenario == 0 else ""
        print(f"| {layout} | {SCENARIOS[scenario]} | {realtime(f'{engine}/{suffix}')} "
              f"| {realtime(f'{reference}/{suffix}')} | {realtime(f'{delay_line}/{suffix}')} | {copy} |")

    print()
    print("| Layout | Scenario | Engine vs Reference | Engine vs DelayLine | Engine time / copy bound time "
          "| same, refill taken off |")
    print("|---|---|---|---|---|---|")
    for layout, channels, scenario, engine, reference, delay_line in rows():
        suffix = f"channels:{channels}/scenario:{scenario}"
        if f"{engine}/{suffix}" not in runs:
            continue
        own = cpu(f"{engine}/{suffix}")
        copy = cpu(f"CopyBound/channels:{channels}")
        refill = cpu(f"HarnessRefill/channels:{channels}")
        print(f"| {layout} | {SCENARIOS[scenario]} | {cpu(f'{reference}/{suffix}') / own:.1f}x faster "
              f"| {cpu(f'{delay_line}/{suffix}') / own:.1f}x faster | {own / copy:.1f}x "
              f"| {(own - refill) / (copy - refill):.1f}x |")

    print()
    print("| Run loops (engine class alone, settled stereo) | ns per block | realtime |")
    print("|---|---|---|")
    for isa, label in ((0, "portable (SSE2 on x86-64)"), (1, "AVX2")):
        name = f"EngineInstructionSet/isa:{isa}"
        if name in runs:
            print(f"| {label} | {cpu(name):.0f} | {realtime(name)} |")
        else:
            print(f"| {label} | not run by this processor | |")

    print()
    print("| Window | Median |")
    print("|---|---|")
    for name, run in runs.items():
        if name.startswith(("VisualiserPaint", "EditorPaint", "EditorOpen")):
            print(f"| {name} | {run['cpu_time']:.1f} {run['time_unit']} |")


if __name__ == "__main__":
    main(sys.argv[1])

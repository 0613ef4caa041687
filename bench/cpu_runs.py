"""Runs a benchmark script's child mode pinned to one CPU, then on all, for the Python benchmarks
whose thread pool must see the pinning before velquarion is imported."""

import argparse
import json
import os
import subprocess
import sys


def run_pinned(script, *child_args):
    """Yields (label, CPU count, the child's JSON report) for one CPU and for all CPUs."""
    for label, cpus in (("1 CPU", {min(os.sched_getaffinity(0))}), ("all CPUs", os.sched_getaffinity(0))):
        out = subprocess.run(
            [sys.executable, script, "--child", *map(str, child_args)],
            preexec_fn=lambda cpus=cpus: os.sched_setaffinity(0, cpus), capture_output=True, text=True, check=True)
        yield label, len(cpus), json.loads(out.stdout)


def pinned_main(script, run, quick_sizes, full_sizes):
    """The shared command line: `--child SERIES ROWS` prints run(SERIES, ROWS) as JSON; otherwise
    yields (label, CPU count, report, (series, rows)) of the pinned runs, at `quick_sizes` with
    `--quick`."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--child", nargs=2, type=int)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(run(*args.child)))
        return
    sizes = quick_sizes if args.quick else full_sizes
    for label, cpu_count, report in run_pinned(script, *sizes):
        yield label, cpu_count, report, sizes

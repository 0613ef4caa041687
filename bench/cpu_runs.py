"""Runs a benchmark script's child mode pinned to one CPU, then on all, for the Python benchmarks
whose thread pool must see the pinning before velquarion is imported."""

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

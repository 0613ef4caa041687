"""Empirical variograms of many observations: seconds and peak resident memory of
utility_empirical_variogram, geostats_empirical_semivariogram_value and
utility_fit_ordinary_kriging_variogram, each alone in a child under an 8 GiB address-space cap.
The pairs are binned as they are met, so memory stays near the interpreter's whatever the count.

    .venv/bin/python bench/variogram_sizes.py [--sizes 20000,40000,60000]

Prints one line per call and size: observations, pairs, seconds, peak resident MiB."""

import argparse
import json
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time
import numpy as np
import velquarion as v
limit = 8 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
n, call = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(5)
xy = rng.uniform(0.0, 100.0, size=(n, 2))
z = np.sin(xy[:, 0] / 9.0) + 0.1 * rng.normal(size=n)
observations = [(x, y, value) for (x, y), value in zip(xy.tolist(), z.tolist())]
calls = {"utility_empirical_variogram": lambda: v.utility_empirical_variogram(observations),
         "geostats_empirical_semivariogram_value": lambda: v.geostats_empirical_semivariogram_value(xy, z),
         "utility_fit_ordinary_kriging_variogram": lambda: v.utility_fit_ordinary_kriging_variogram(observations)}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.perf_counter()
calls[call]()
seconds = time.perf_counter() - started
print(json.dumps({"seconds": seconds, "peak_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
                  "inputs_mib": before / 1024}))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="20000,40000,60000")
    sizes = [int(s) for s in parser.parse_args().sizes.split(",")]
    for call in ("utility_empirical_variogram", "geostats_empirical_semivariogram_value",
                 "utility_fit_ordinary_kriging_variogram"):
        for n in sizes:
            run = subprocess.run([sys.executable, "-c", CHILD, str(n), call], capture_output=True, text=True)
            if run.returncode != 0:
                print(f"{call} {n}: failed: {run.stderr.strip().splitlines()[-1]}")
                continue
            out = json.loads(run.stdout)
            print(f"{call} {n} observations, {n * (n - 1) // 2} pairs: {out['seconds']:.2f} s, "
                  f"peak {out['peak_mib']:.0f} MiB (inputs {out['inputs_mib']:.0f} MiB)")


if __name__ == "__main__":
    main()

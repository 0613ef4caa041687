"""What a fit holds: a fresh child fits 200,000 x 20 float64 rows (30.5 MiB) and its maximum resident
set above the process before the fit must stay under a bound in units of the data. The bounds sit
well below what a full-width copy of the input, a binning copy of every column, 8-byte presorted rows
or one split-search context per quantile level would add, so that any of them coming back fails here."""

import json
import subprocess
import sys

import pytest

CHILD = r"""
import json, resource, sys
import numpy as np
import velquarion as v

rng = np.random.default_rng(3)
x = rng.normal(size=(200_000, 20))
y = x[:, 0] * 2.0 + np.sin(3.0 * x[:, 1]) + rng.normal(scale=0.1, size=200_000)
common = dict(n_estimators=20, max_depth=6, n_threads=2)
fits = {
    "regressor": lambda: v.VelquarionRegressor(**common).fit_arrays(x, y),
    "regressor_256_bins": lambda: v.VelquarionRegressor(**common, splitters=["axis_histogram:256"]).fit_arrays(x, y),
    "classifier_256_bins": lambda: v.VelquarionClassifier(**common, splitters=["axis_histogram:256"]).fit_arrays(
        x, (y > 0).astype(np.float64)),
    "quantile_set": lambda: v.QuantileRegressorSet([0.1, 0.5, 0.9], **common).fit(x, y),
    "quantile_set_256_bins": lambda: v.QuantileRegressorSet([0.1, 0.5, 0.9], **common,
                                                            splitters=["axis_histogram:256"]).fit(x, y),
    # The exact splitter's presorted form and the first tree's orders make its peak: one tree shows it.
    "classifier_exact": lambda: v.VelquarionClassifier(**{**common, "n_estimators": 1}).fit_arrays(
        x, (y > 0).astype(np.float64)),
}
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
fits[sys.argv[1]]()
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps((after - before) * 1024 / x.nbytes))
"""


# Measured 1.24, 0.93, 1.13, 7.5 to 7.8 and 2.55 times the data with the input read in place, the
# presorted rows in 4 bytes and only the code forms a fit's searches read, which a checked copy of the
# input would raise by 1.0 and 8-byte rows by 0.5 (2.3, 2.1, 2.3 and 8.9 with the copy and 8-byte rows
# and every code form; 2.9, 2.8, 3.0 and 11.5 before the fits binned without a column copy, bounded
# their kept row lists and shared one context between levels). The quantile set at 256 bins held 2.2
# (4.2 while every feature of a large node had its rows placed in block order at once).
@pytest.mark.parametrize("fit, bound", [("regressor", 1.4), ("regressor_256_bins", 1.2),
                                        ("classifier_256_bins", 1.4), ("quantile_set", 8.5),
                                        ("quantile_set_256_bins", 2.8), ("classifier_exact", 2.7)])
def test_fit_peak_stays_within_its_bound(fit, bound):
    run = subprocess.run([sys.executable, "-c", CHILD, fit], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    assert json.loads(run.stdout) < bound

"""An ordinary call prints nothing: the booster fits on a sized pool (a regressor, a quantile set)
write nothing to standard error and nothing but their caller's output to standard output, whatever
their thread count against the cores the process may run on, and their predictions do not depend on
that count. Each count runs in a child of its own pinned to a few cores, since the thread
library warns once per process."""

import json
import os
import subprocess
import sys
import textwrap

CORES = sorted(os.sched_getaffinity(0))[:3]

CHILD = textwrap.dedent("""
    import json, os, sys
    os.sched_setaffinity(0, {cores})
    import numpy as np
    from velquarion import QuantileRegressorSet, VelquarionRegressor
    x = np.random.default_rng(0).normal(size=(3000, 4))
    y = np.ascontiguousarray(x[:, 0] + np.sin(x[:, 1]))
    model = VelquarionRegressor(n_estimators=5, min_samples_leaf=5, n_threads={threads})
    model.fit_arrays(x, y)
    levels = QuantileRegressorSet([0.2, 0.8], n_estimators=3, min_samples_leaf=5, n_threads={threads})
    levels.fit(x, y)
    print(json.dumps([model.predict_arrays(x[:20]).tolist(), np.asarray(levels.predict_quantiles(x[:5])).tolist()]))
""")


def test_a_sized_pool_prints_nothing_below_at_or_above_the_allowed_cores_and_predicts_alike():
    counts = sorted({max(1, len(CORES) - 1), len(CORES), len(CORES) + 1, 4 * len(CORES)})
    children = {threads: subprocess.Popen([sys.executable, "-c", CHILD.format(cores=CORES, threads=threads)],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for threads in counts}
    outcomes = {threads: child.communicate(timeout=120) for threads, child in children.items()}
    assert {threads: (err, children[threads].returncode) for threads, (_, err) in outcomes.items()} == \
        {threads: ("", 0) for threads in counts}
    predictions = {threads: json.loads(out) for threads, (out, _) in outcomes.items()}
    assert all(p == predictions[counts[0]] for p in predictions.values())

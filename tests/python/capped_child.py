"""What the size tests share: their calls run in a child process under a 4 GiB address-space cap
(what the size refusals measure against there) and a deadline, so that a call that goes ahead fails
its test instead of stalling the run. A case's outcome is its exception as "Type: text", or
"no refusal". A count that only sets time is run under `interrupted_after`: it must still be
working when Ctrl-C comes, and its outcome is then "KeyboardInterrupt: "."""

import json
import subprocess
import sys

_PREAMBLE = r"""
import datetime, json, math, os, resource, signal, threading
import velquarion as v

limit = 4 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
H = 10 ** 8
# A parent that ignores SIGINT (a background job) passes that on: the handler is set again.
signal.signal(signal.SIGINT, signal.default_int_handler)


def interrupted_after(seconds, call):
    timer = threading.Timer(seconds, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        call()
    finally:
        timer.cancel()


def panel_frame():
    rows = [(sid, (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat(),
             10.0 + 2.0 * k + math.sin(0.9 * d)) for k, sid in enumerate(("a:b", "a:c", "d:b")) for d in range(30)]
    return v.ForecastFrame(rows, "D")


def wide_pair_network():
    # An embedding_dim of 2,000 gives every row 10,000 network inputs: 150,000 rows of them pass the cap.
    rows = [{"source_id": s, "target_id": t, "features": [], "target": y} for s, t, y in (("a", "b", 1.0), ("b", "a", 2.0))]
    options = {"architecture": "pair_embedding_mlp", "embedding_dim": 2000, "hidden_dim": 2, "epochs": 1}
    return v.deep_directional_pair_fit_value(json.dumps(rows), json.dumps(options), "cpu")


def wide_response_curve():
    # 400,000 hidden units read from the file, over 4,000 rows: their hidden layers pass the cap.
    rows = json.dumps([{"features": [float(r % 2)], "candidate_value": r % 5, "response": 0.3 * (r % 5)} for r in range(20)])
    artifact = json.loads(v.deep_response_curve_fit_value(rows, "real", None, "cpu"))
    artifact.update(hidden_weights=[[0.01]] * 400000, hidden_biases=[0.0] * 400000, output_weights=[0.0] * 400000)
    return json.dumps(artifact)


def zero_panel(steps, entities):
    # The JSON text of a steps × entities panel of zeros, made without a Python float per value.
    return "[" + ",".join(["[" + ",".join(["0"] * entities) + "]"] * steps) + "]"


def pair_effects_in_room():
    # The pair effects model copies its 100,000 rows of 100 features to score them: 125 MB of room
    # (the rest of the cap reserved, untouched) holds the rows read, not their copy beside them,
    # which unrefused ends in a MemoryError.
    import mmap
    width = 100
    effects = v.deep_directional_pair_fit_value(json.dumps([
        {"source_id": s, "target_id": t, "features": [float(i % 3 == k) for k in range(width)], "target": float(i)}
        for i, (s, t) in enumerate((("a", "b"), ("b", "a"), ("a", "c"), ("c", "a")))]), None, "cpu")
    rows = json.dumps([{"source_id": "a", "target_id": "b", "features": [0] * width}] * 100000)
    mapped = int(open("/proc/self/statm").read().split()[0]) * mmap.PAGESIZE
    with mmap.mmap(-1, limit - mapped - (125 << 20)):
        return v.deep_directional_pair_predict_artifact_value(effects, rows)


def rank_assets(n):
    # (id, actual, predicted) rows of n assets with their returns spread over a thousand values.
    return [(f"s{i}", (i * 7919 % 1000) / 1000.0, (i * 104729 % 1000) / 1000.0) for i in range(n)]
"""

_OUTCOMES = r"""
results = {}
for name, call in calls.items():
    try:
        call()
        results[name] = "no refusal"
    except (Exception, KeyboardInterrupt) as error:
        results[name] = f"{type(error).__name__}: {error}"
print(json.dumps(results))
"""


def capped_outcomes(cases: str, timeout: float, imports: str = "") -> dict[str, str]:
    """Runs `cases`, which fills a dict `calls` of name -> call, after `imports` (made before the cap)
    and the shared preamble (the cap, `H`, `panel_frame` and the wide fixtures), and returns each call's outcome."""
    script = imports + _PREAMBLE + cases + _OUTCOMES
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    assert run.returncode == 0, run.stderr[-3000:]
    return json.loads(run.stdout)

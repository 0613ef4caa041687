"""Ctrl-C stops long native calls.

Each case runs one call of a family, set to run far longer than the test waits, in a child
process; SIGINT goes to the child once the call has started, and the child must raise
KeyboardInterrupt within a few seconds and find the object as a failed fit leaves it. The
children run side by side, so the file takes seconds.

A call whose units grow with an input has its case at two sizes ten times apart (`two_sizes`): "NAME"
and "NAME x10", the larger one a size users have. A look spaced by a count of units whose cost grows
with the size overruns the limit at one of them.
"""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

# Seconds between the signal and the child's KeyboardInterrupt: a fraction of one on a quiet machine,
# within this on a loaded two-core one; a call that goes for seconds without a look overruns it,
# since the calls below run for many seconds past the signal.
RESPONSE_LIMIT = 3.0
# Seconds from the child's "started" to the signal: early, so a first phase (reading the arguments,
# a set-up pass) that never looks is caught, as a user pressing Ctrl-C at once would find it; the
# larger of two sizes later, once its arguments are read, inside the work that grows with the size.
SIGNAL_AFTER = 0.3
SIGNAL_AFTER_LARGER = 1.0
# The word after a call's name that marks the larger of its two sizes.
LARGER = "x10"

# Shared set-ups: a daily panel, a graph frame, a market frame.
PANEL = """
import datetime
from velquarion import ForecastFrame
def panel(series, days):
    start = datetime.date(2020, 1, 1)
    dates = [str(start + datetime.timedelta(days=d)) for d in range(days)]
    return ForecastFrame([(f"s{s}", dates[d], 10.0 + (d * 7 + s) % 11 + 0.01 * d)
                          for s in range(series) for d in range(days)], "D")
"""
GRAPH = """
import numpy as np
from velquarion import GraphTemporalFrame
def graph_frame(times, nodes, horizon=2):
    t, i = np.arange(times)[:, None], np.arange(nodes)[None, :]
    indptr = list(range(nodes + 1))
    return GraphTemporalFrame.from_numpy([f"n{k}" for k in range(nodes)], list(range(times)), 10.0 + np.sin(0.5 * t - i),
                                         indptr, [(k + 1) % nodes for k in range(nodes)], [1.0] * nodes, horizon, "hourly")
"""
MARKET = """
import math
from velquarion import MarketPanelFrame
def market_frame(days):
    primary = [[10.0 + math.sin(d), 12.0 + math.cos(d)] for d in range(days)]
    return MarketPanelFrame(["a-b", "b-a"], list(range(days)), ["loads", "trucks"], primary, [[3.0, 4.0]] * days,
                            ["a", "b"], ["b", "a"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[0.0]] * days, horizon=7)
"""


def unfitted(call):
    """A probe printing whether `call` refuses to run for want of a fit."""
    return f"""
try:
    {call}
except (ValueError, RuntimeError) as error:
    print("unfitted", "fit" in str(error))
else:
    print("fitted")
"""


# The call's qualified name (a second case of one call adds a word after it): (set-up, long call,
# probe of the state afterwards, what the probe prints)
CASES = {
    # booster trees
    # The fit reads x in place: the reference it took is let go when the call stops.
    "VelquarionRegressor.fit_arrays": (
        "import sys\nimport numpy as np\nfrom velquarion import VelquarionRegressor\n"
        "x = np.random.default_rng(0).normal(size=(20000, 8))\n"
        "model = VelquarionRegressor(n_estimators=10**7, n_threads=2)\nrefs = sys.getrefcount(x)",
        "model.fit_arrays(x, x[:, 0] + np.sin(x[:, 1]))",
        "print(model.is_fitted, sys.getrefcount(x) - refs)", "False 0"),
    # booster quantile set
    "QuantileRegressorSet.fit": (
        "import numpy as np\nfrom velquarion import QuantileRegressorSet\n"
        "x = np.random.default_rng(0).normal(size=(5000, 4))\n"
        "model = QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=10**7, n_threads=2)",
        "model.fit(x, np.ascontiguousarray(x[:, 0]))",
        unfitted("model.predict_quantiles(x[:2])"), "unfitted True"),
    "QuantileRegressorSet.fit inside one deep weighted tree": (
        "import numpy as np\nfrom velquarion import QuantileRegressorSet\n"
        "x = np.random.default_rng(0).normal(size=(100000, 8))\nw = 0.5 + (np.arange(100000) % 7) / 4.0\n"
        "model = QuantileRegressorSet([0.1, 0.5, 0.9], n_estimators=10**7, max_depth=64, min_samples_leaf=1,\n"
        "                             splitters=['axis'], n_threads=2)",
        "model.fit(x, np.ascontiguousarray(x[:, 0]), w)",
        unfitted("model.predict_quantiles(x[:2])"), "unfitted True"),
    # N-BEATS epochs on the default backend
    "NBeatsForecaster.fit": (
        PANEL + "from velquarion import NBeatsForecaster\nframe = panel(4, 400)\n"
        "model = NBeatsForecaster(input_size=14, epochs=10**8)",
        "model.fit(frame)", unfitted("model.predict(2)"), "unfitted True"),
    # neural panel epochs
    "NeuralPanelForecaster.fit": (
        PANEL + "from velquarion import NeuralPanelForecaster\nframe = panel(4, 400)\n"
        "model = NeuralPanelForecaster(n_lags=7, epochs=10**8, backend='cpu')",
        "model.fit(frame)", unfitted("model.predict(1)"), "unfitted True"),
    # GraphSAGE epochs
    "GraphSageEncoder.fit": (
        "import velquarion as v\nn = 2000\nedges = [(i, (i + 1) % n) for i in range(n)] + [((i + 1) % n, i) for i in range(n)]\n"
        "features = [[float(i % 7), float(i % 3)] for i in range(n)]\n"
        "encoder = v.GraphSageEncoder(2, hidden_dims=[16], epochs=10**8, backend='cpu')",
        "encoder.fit(n, edges, features)", "print(encoder.is_fitted)", "False"),
    # node2vec epochs
    "Node2VecEncoder.fit": (
        "import velquarion as v\nn = 2000\nedges = [(i, (i + 1) % n) for i in range(n)]\n"
        "walks = v.Node2VecEncoder(dim=8, epochs=10**6)",
        "walks.fit(n, edges)", "print(walks.node_count)", "0"),
    # graph transformer epochs
    "PaperGraphTransformerForecaster.fit": (
        GRAPH + "from velquarion import PaperGraphTransformerForecaster\nframe = graph_frame(200, 4)\n"
        "model = PaperGraphTransformerForecaster('gated_graph_temporal', lookback=6, hidden_size=8, attention_heads=2, epochs=10**7)",
        "model.fit(frame)", unfitted("model.predict(2)"), "unfitted True"),
    # graph forecaster keeps its earlier fit
    "DCRNNForecaster.fit": (
        GRAPH + "from velquarion import DCRNNForecaster\nmodel = DCRNNForecaster(epochs=20)\n"
        "model.fit(graph_frame(40, 3))\nbefore = model.predict(2)\nlong = graph_frame(1000000, 3, 12)",
        "model.fit(long)", "print(model.predict(2) == before)", "True"),
    # the teacher-forcing schedule is summed over every epoch, before any training
    "DCRNNForecaster.fit epochs": (
        GRAPH + "from velquarion import DCRNNForecaster\nmodel = DCRNNForecaster(epochs=2**32)\nframe = graph_frame(40, 3)",
        "model.fit(frame)", unfitted("model.predict(2)"), "unfitted True"),
    # market heads
    "MarketStructureForecaster.fit": (
        MARKET + "from velquarion import MarketStructureForecaster\nframe = market_frame(400)\n"
        "model = MarketStructureForecaster(neural_epochs=2, head_epochs=10**8)",
        "model.fit(frame)", unfitted("model.predict_json(1, [[0.0]])"), "unfitted True"),
    # diffusion scenario steps
    "prob_diffusion_scenario_generate_value": (
        "import velquarion as v",
        "v.prob_diffusion_scenario_generate_value([[1.0, 2.0, 3.0]] * 4, [(0, 1, 0.5), (1, 2, 0.5)], 500, 10**10, 0.1)",
        "print('done')", "done"),
    # spatial likelihood grid
    "SpatialLagRegressor.fit": (
        "import velquarion as v\nn = 1400\n"
        "x = [[float(i), float((i * 3) % 5)] for i in range(n)]\n"
        "y = [1.0 + 0.5 * a - b + 0.3 * ((i * 7) % 4) for i, (a, b) in enumerate(x)]\n"
        "w = v.SpatialWeights(n, n, list(range(n - 1)) + list(range(1, n)), list(range(1, n)) + list(range(n - 1)), [1.0] * (2 * n - 2))\n"
        "model = v.SpatialLagRegressor()",
        "model.fit(x, y, w)", unfitted("model.coefficients()"), "unfitted True"),
    # kriging leave-one-out
    "utility_ordinary_kriging_leave_one_out": (
        "import velquarion as v\n"
        "observations = [(float(i % 60), float(i // 60), float((i * 7) % 13)) for i in range(1300)]",
        "v.utility_ordinary_kriging_leave_one_out(observations)", "print('done')", "done"),
    # backtest origins
    "RollingOriginBacktester.run_auto_arima": (
        PANEL + "from velquarion import AutoARIMAForecaster, RollingOriginBacktester, RollingOriginSplitter\n"
        "frame = panel(200, 2000)\nbacktester = RollingOriginBacktester(RollingOriginSplitter(7, step=7, min_train_size=60))",
        "backtester.run_auto_arima(AutoARIMAForecaster(), frame)", "print('done')", "done"),
    # graph smoothing passes
    "accelerator_graph_smooth_value": (
        "import velquarion as v",
        "v.accelerator_graph_smooth_value([0, 1, 2], [1, 0], [1.0, 1.0], [0.0, 4.0], 0.5, 10**15, 'cpu')",
        "print('done')", "done"),
    # placebo draws
    "geo_causal_spatial_placebos": (
        "from velquarion import geo_causal_spatial_placebos\n"
        "rows = [(f'u{u}', f'2024-{t + 1:02d}', float((u * 7 + t) % 5 + (t >= 6) * (u == 0)), u == 0, {}, None, None, None)\n"
        "        for u in range(60) for t in range(12)]",
        "geo_causal_spatial_placebos(rows, [], '2024-07', 7, 10**7)", "print('done')", "done"),
    # piecewise sampled intervals, step by step
    "PiecewiseLinearSeasonalForecaster.predict": (
        PANEL + "from velquarion import PiecewiseLinearSeasonalForecaster\n"
        "model = PiecewiseLinearSeasonalForecaster(changepoints=3, prediction_interval_levels=[0.8])\n"
        "model.fit(panel(2, 60))\nbefore = model.to_json()",
        "model.predict(20000, uncertainty_samples=100000)", "print(model.to_json() == before)", "True"),
    # piecewise fit keeps its earlier fit
    "PiecewiseLinearSeasonalForecaster.fit": (
        PANEL + "from velquarion import PiecewiseLinearSeasonalForecaster\n"
        "model = PiecewiseLinearSeasonalForecaster(changepoints=1000)\nmodel.fit(panel(2, 60))\n"
        "before = model.to_json()\nlong = panel(64, 1100)",
        "model.fit(long)", "print(model.to_json() == before)", "True"),
    # Once held the interpreter lock and sorted every cut-off's history.
    # rolling-origin conformal cut-offs
    "prob_rolling_origin_conformal_residual_quantiles_value": (
        "import math\nimport velquarion as v\nn = 10**6\nactual = [math.sin(i) for i in range(n)]",
        "v.prob_rolling_origin_conformal_residual_quantiles_value(actual, [0.0] * n, list(range(2, n, 100)), 0.1)",
        "print('done')", "done"),
    # node2vec standalone regressor
    "StandaloneNode2VecRegressor.fit": (
        "import velquarion as v\nn = 20000\nedges = [(i, (i + 1) % n) for i in range(n)] + [((i + 1) % n, i) for i in range(n)]\n"
        "model = v.StandaloneNode2VecRegressor(epochs=10**6)",
        "model.fit(n, edges, list(range(n)), [float(i % 5) for i in range(n)])", unfitted("model.predict([0, 1])"),
        "unfitted True"),
    # node2vec link predictor
    "StandaloneNode2VecLinkPredictor.fit": (
        "import velquarion as v\nn = 20000\nedges = [(i, (i + 1) % n) for i in range(n)] + [((i + 1) % n, i) for i in range(n)]\n"
        "model = v.StandaloneNode2VecLinkPredictor(epochs=10**6)",
        "model.fit(n, edges)", unfitted("model.predict_scores([(0, 1)])"), "unfitted True"),
    # booster matrix prediction over thousands of trees
    "VelquarionRegressor.predict_arrays": (
        "import numpy as np\nfrom velquarion import VelquarionRegressor\nrng = np.random.default_rng(0)\n"
        "x = rng.normal(size=(100, 8))\nmodel = VelquarionRegressor(n_estimators=3000, max_depth=2, n_threads=1)\n"
        "model.fit_arrays(x, np.ascontiguousarray(x[:, 0]))\nbefore = model.predict_arrays(x)\nbig = rng.normal(size=(1000000, 8))",
        "model.predict_arrays(big)", "print((model.predict_arrays(x) == before).all())", "True"),
    # deterministic neighbours
    "geostats_deterministic_neighbors_value": (
        "import numpy as np\nfrom velquarion import geostats_deterministic_neighbors_value\n"
        "points = np.random.default_rng(0).normal(size=(200000, 2))",
        "geostats_deterministic_neighbors_value(points, points, 5)", "print('done')", "done"),
    # automatic ARIMA keeps its earlier fit
    "AutoARIMAForecaster.fit": (
        PANEL + "from velquarion import AutoARIMAForecaster\nmodel = AutoARIMAForecaster(max_p=8, max_d=2, max_q=8)\n"
        "model.fit(panel(2, 40))\nbefore = model.predict(2).to_json()\nlong = panel(200, 1000)",
        "model.fit(long)", "print(model.predict(2).to_json() == before)", "True"),
    # kriged spatial regressors keep the earlier fit
    "SpatialPiecewiseKrigingForecaster.fit": (
        "import datetime\nfrom velquarion import ForecastFrame, SpatialPiecewiseKrigingForecaster\n"
        "def frame(series, days):\n"
        "    start = datetime.date(2024, 1, 1)\n"
        "    keys = [(s, d) for s in range(series) for d in range(days)]\n"
        "    return ForecastFrame([(f's{s}', str(start + datetime.timedelta(days=d)), 1.0 + s % 7 + 0.1 * (d % 5)) for s, d in keys],\n"
        "                         'D', row_covariates=[{'temp': float((s * 3 + d) % 11)} for s, d in keys])\n"
        "model = SpatialPiecewiseKrigingForecaster([(f's{s}', float(s % 40), float(s // 40)) for s in range(1200)],\n"
        "                                          mode='kriged_regressors', spatial_regressors=['temp'], range=5.0)\n"
        "model.fit(frame(3, 30))\nbefore = model.predict(2).to_json()\nlong = frame(1200, 60)",
        "model.fit(long)", "print(model.predict(2).to_json() == before)", "True"),
    # weighted ensemble keeps every member as it was
    "WeightedEnsembleForecaster.fit": (
        PANEL + "from velquarion import NaiveForecaster, PiecewiseLinearSeasonalForecaster, WeightedEnsembleForecaster\n"
        "blend = WeightedEnsembleForecaster([('naive', NaiveForecaster(), 1.0),\n"
        "                                    ('trend', PiecewiseLinearSeasonalForecaster(changepoints=1000), 1.0)])\n"
        "blend.fit(panel(2, 60))\nbefore = blend.predict(2).to_json()\nlong = panel(64, 1100)",
        "blend.fit(long)", "print(blend.predict(2).to_json() == before)", "True"),
    # two-stage least squares keeps its earlier fit
    "SpatialTwoStageLeastSquares.fit": (
        "import numpy as np\nimport velquarion as v\n"
        "def ring(n):\n"
        "    return v.SpatialWeights(n, n, list(range(n - 1)) + list(range(1, n)), list(range(1, n)) + list(range(n - 1)),\n"
        "                            [1.0] * (2 * n - 2))\n"
        "rng = np.random.default_rng(0)\nmodel = v.SpatialTwoStageLeastSquares()\n"
        "small = rng.normal(size=(40, 2))\nmodel.fit(small.tolist(), (small[:, 0] + rng.normal(size=40)).tolist(), ring(40))\n"
        "before = model.coefficients()\nn, k = 4000, 600\nx = rng.normal(size=(n, k))\ny = (x[:, 0] + rng.normal(size=n)).tolist()\n"
        "w = ring(n)",
        "model.fit(x, y, w)", "print(model.coefficients() == before)", "True"),
}

def two_sizes(name, case_at, size):
    """The cases of `name` at `size` and at ten times `size`: {"NAME": case_at(size), "NAME x10":
    case_at(10 * size)}, where case_at(size) gives a case (set-up, call, probe, expected)."""
    return {name: case_at(size), f"{name} {LARGER}": case_at(10 * size)}


# The child keeps to two cores, so a call on the whole pool costs what it costs on a small machine;
# the handler is set again: a parent that ignores SIGINT (a background job) passes that on.
CHILD = """
import os
os.sched_setaffinity(0, {cores})
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
{setup}
print("started", flush=True)
try:
{call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
else:
    print("finished", flush=True)
    raise SystemExit(1)
{probe}
"""


# A case's child is forked from a server that has imported the package and NumPy once, instead of
# each child starting an interpreter and importing them again (a third of a CPU-second a case). The
# server runs no call of the package before it forks, so no pool of the package's has started; the
# child then runs its script as `python -c` would, as the main thread: its own set-up, its own
# process, exceptions and exit as an interpreter's. Each slot of `interrupt_outcomes` has a server
# of its own and runs one child at a time on it; the child's pid comes first on its output, the exit
# code after its end, marked by END, which no case prints.
END = "\0 exited"
SERVER = """
import os, sys
import numpy, velquarion

def serve():
    for header in sys.stdin.buffer:
        script, cwd, errors = (sys.stdin.buffer.read(int(size)).decode() for size in header.split())
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            os.chdir(cwd)
            for fd, name, flags in ((0, os.devnull, os.O_RDONLY), (2, errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)):
                opened = os.open(name, flags, 0o600)
                os.dup2(opened, fd)
                os.close(opened)
            print("pid", os.getpid(), flush=True)
            return script
        code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
        print(END, code, flush=True)
    raise SystemExit(0)

script = serve()
del serve
exec(compile(script, "<string>", "exec"), {"__name__": "__main__", "__builtins__": __builtins__})
""".replace("END", repr(END))


class ChildServer:
    """One slot's fork server: `start(script, cwd, errors)` forks a child running `script` in `cwd`
    with its standard error in the file `errors`; `readline()` reads what it prints, `exit_code()`
    waits for its end."""

    def __init__(self, folder):
        self.log = os.path.join(folder, f"server-{id(self)}.err")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([sys.executable, "-c", SERVER], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=log, text=True, cwd=folder)
        self.pid = self.code = None

    def start(self, script, cwd, errors):
        parts = [part.encode() for part in (script, cwd, errors)]
        self.process.stdin.buffer.write(" ".join(str(len(part)) for part in parts).encode() + b"\n" + b"".join(parts))
        self.process.stdin.flush()
        first = self.process.stdout.readline()
        if not first.startswith("pid "):
            with open(self.log) as log:
                raise RuntimeError(f"the child server did not fork: {first!r} {log.read()[-2000:]}")
        self.pid = int(first.split()[1])

    def readline(self):
        """The child's next line, "" once it has ended."""
        if self.pid is None:
            # Its end was read already: the server now waits for the next script and prints nothing.
            return ""
        line = self.process.stdout.readline()
        if line.startswith(END) or not line:
            self.code = int(line.split()[-1]) if line else None
            self.pid = None
            return ""
        return line

    def signal(self, number):
        if self.pid is not None:
            os.kill(self.pid, number)

    def exit_code(self):
        while self.pid is not None and self.readline():
            pass
        return self.code

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def run_child(name, case, cores, outcome, server):
    setup, call, probe, _ = case
    script = CHILD.format(cores=cores, setup=setup, call=textwrap.indent(call, "    "), probe=textwrap.dedent(probe))
    errors = os.path.join(tempfile.gettempdir(), f"child-{threading.get_ident()}.err")
    server.start(script, os.getcwd(), errors)
    # A child that hangs is killed, which ends its reads.
    watchdog = threading.Timer(150, server.signal, (signal.SIGKILL,))
    watchdog.start()
    try:
        started = server.readline().strip()
        if started != "started":
            outcome[name] = f"no start: {started!r} {_tail(errors)}"
            return
        time.sleep(SIGNAL_AFTER_LARGER if name.endswith(f" {LARGER}") else SIGNAL_AFTER)
        sent = time.monotonic()
        server.signal(signal.SIGINT)
        reply = server.readline().strip()
        waited = time.monotonic() - sent
        lines = [reply]
        while line := server.readline():
            lines.append(line.strip())
        outcome[name] = (lines, waited, server.code, _tail(errors))
    finally:
        watchdog.cancel()
        server.signal(signal.SIGKILL)
        server.exit_code()


def _tail(path):
    with open(path, errors="replace") as file:
        return file.read()[-2000:]


def interrupt_outcomes(cases, at_once=None):
    """Runs every case of `cases` ({name: (set-up, call, probe, expected)}) in a child, `at_once`
    (one per processor, at least 2, when None) side by side, each child on two cores of its own
    where there are enough: {name: (lines printed, seconds to the reply, exit code, stderr) or why
    there is no reply}."""
    allowed = sorted(os.sched_getaffinity(0))
    at_once = at_once or max(2, len(allowed))
    outcome = {}
    pending = iter(list(cases.items()))
    taking = threading.Lock()

    # Each slot starts its next case as soon as its child is done, rather than waiting for the
    # slowest child of a batch: the cores stay busy, and a slot keeps its two cores throughout.
    def slot(cores):
        server = ChildServer(tempfile.gettempdir())
        try:
            while True:
                with taking:
                    name, case = next(pending, (None, None))
                if name is None:
                    return
                try:
                    run_child(name, case, cores, outcome, server)
                except Exception as error:  # noqa: BLE001 (reported as the case's outcome)
                    outcome[name] = f"runner failed: {error!r}"
                    server.close()
                    server = ChildServer(tempfile.gettempdir())
        finally:
            server.close()

    threads = [threading.Thread(target=slot, args=({allowed[(2 * k + j) % len(allowed)] for j in range(2)},))
               for k in range(min(at_once, len(cases)))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return outcome


# The run under the second interpreter tries each call at its smaller size only: the larger one
# times the native code's looks, built from the same sources, while the binding's own part (the lock
# let go, the signal taken, the exception raised) is what the smaller one shows there.
SMALLER_ONLY = os.environ.get("VELQUARION_INTERRUPT_SIZES") == "smaller"


def interrupt_failures(cases, at_once=None):
    """The cases that did not stop within the limit with KeyboardInterrupt and the expected probe."""
    if SMALLER_ONLY:
        cases = {name: case for name, case in cases.items() if not name.endswith(f" {LARGER}")}
    outcome = interrupt_outcomes(cases, at_once)
    # A case that stopped as it should but answered late is tried once more alone: side by side, the
    # children share the cores with each other and the machine's other work, and one that stops
    # only at its end is late both times.
    late = {name: cases[name] for name, result in outcome.items()
            if not isinstance(result, str) and _fault(result, cases[name][3]) == "late"}
    outcome.update(interrupt_outcomes(late, 1) if late else {})
    failures = []
    for name, (_, _, _, expected) in cases.items():
        result = outcome.get(name, "no outcome")
        if isinstance(result, str):
            failures.append(f"{name}: {result}")
            continue
        if _fault(result, expected):
            lines, waited, code, stderr = result
            failures.append(f"{name}: {lines} after {waited:.1f} s, exit {code}, {stderr}")
    return failures


def _fault(result, expected):
    """None for a child that stopped in time with the expected probe, "late" for one that did so
    past the limit, else "wrong"."""
    lines, waited, code, _ = result
    if lines[:1] != ["interrupted"] or lines[1:] != [expected] or code != 0:
        return "wrong"
    return "late" if waited > RESPONSE_LIMIT else None


def test_long_calls_stop_on_sigint_and_leave_the_object_as_a_failed_fit_does(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    failures = interrupt_failures(CASES)
    assert not failures, "\n".join(failures)


def test_a_handler_that_does_not_raise_runs_during_the_call_and_the_call_goes_on(tmp_path):
    script = textwrap.dedent("""
        import signal, time
        import numpy as np
        from velquarion import VelquarionRegressor
        handled = []
        signal.signal(signal.SIGINT, lambda *args: handled.append(time.monotonic()))
        x = np.random.default_rng(0).normal(size=(20000, 8))
        model = VelquarionRegressor(n_estimators=600, n_threads=2)  # seconds: still running at the signal
        print("started", flush=True)
        model.fit_arrays(x, np.ascontiguousarray(x[:, 0]))
        ended = time.monotonic()
        print(len(handled) == 1 and handled[0] < ended, model.is_fitted, flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, cwd=tmp_path)
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert (out.strip(), child.returncode) == ("True True", 0)


def test_a_process_forked_from_another_thread_stops_on_sigint_on_that_thread(tmp_path):
    # The forking thread first runs a call long enough to poll (about a second), so it is known as a
    # thread that signals never reach; in the child it is the main thread, and must be asked again.
    script = textwrap.dedent("""
        import os, signal, threading, warnings
        import velquarion as v
        warnings.simplefilter("ignore", DeprecationWarning)  # fork beside other threads
        signal.signal(signal.SIGINT, signal.default_int_handler)
        def diffuse(steps):
            v.prob_diffusion_scenario_generate_value([[1.0, 2.0, 3.0]] * 4, [(0, 1, 0.5), (1, 2, 0.5)], 500, steps, 0.1)
        def fork_here():
            diffuse(20000)
            pid = os.fork()
            if pid == 0:
                threading.Timer(30.0, os._exit, (3,)).start()  # a call that does not stop ends here
                threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT)).start()
                try:
                    diffuse(10**10)
                except KeyboardInterrupt:
                    os._exit(0)
                os._exit(1)
            print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), flush=True)
        thread = threading.Thread(target=fork_here)
        thread.start()
        thread.join()
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert (done.stdout.strip(), done.returncode) == ("0", 0), done.stderr[-2000:]

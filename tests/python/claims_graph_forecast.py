"""Claims of the graph temporal frames and the graph forecasters."""

from claims import Case, Check, Raises

SETUP = """
import json, math, os
import numpy as np
t, i = np.arange(40)[:, None], np.arange(3)[None, :]
wave = 10.0 + np.sin(0.5 * t - i)
RING = ([0, 1, 2, 3], [1, 2, 0], [1.0, 1.0, 1.0])
def gframe(target=wave, horizon=2, edges=RING, **options):
    return v.GraphTemporalFrame.from_numpy([f"n{k}" for k in range(target.shape[1])], list(range(target.shape[0])), np.asarray(target, dtype=float),
                                           *edges, horizon, "daily", **options)
five = 10.0 + np.sin(0.5 * np.arange(40)[:, None] - np.arange(5)[None, :])
FIVE = ([0, 1, 2, 3, 4, 5], [1, 2, 3, 4, 0], [1.0] * 5)
def state(model):
    return json.loads(model.to_json())
def edited(model, key, value):
    record = state(model)
    record[key] = value
    return type(model).from_json(json.dumps(record))
def gfitted(model, frame=None):
    model.fit(gframe() if frame is None else frame)
    return model
# A ring of n nodes over 12 days, and the first forecast of a model fitted on it on "cpu" and on "metal",
# or of its record with every readout weight at 2e38 (scores past the 32-bit range).
def ring(n):
    t, i = np.arange(12)[:, None], np.arange(n)[None, :]
    return v.GraphTemporalFrame.from_numpy([f"n{k}" for k in range(n)], list(range(12)), 10.0 + np.sin(0.5 * t - 0.01 * i),
                                           list(range(n + 1)), [(k + 1) % n for k in range(n)], [1.0] * n, 1, "daily")
def firsts(make, n, heavy=False):
    out = []
    for b in ("cpu", "metal"):
        model = gfitted(make(b), ring(n))
        if heavy:
            record = state(model)
            record["weights"] = [[2e38] * len(w) for w in record["weights"]]
            model = type(model).from_json(json.dumps(record))
        out.append(model.predict(1)[0][0])
    return out
"""

V = ValueError
T = TypeError


def _loaded_settings(cls, settings):
    """A fitted record whose settings no forecast reads are edited loads as written; a ridge the constructor refuses does not."""
    fitted = f"m = gfitted(v.{cls}())\nrecord = state(m)\n"
    return [Case("", fitted + f"record['config'].update({settings})\ntype(m).from_json(json.dumps(record)).predict(2) == m.predict(2)", True,
                 claim="which no forecast reads: any value the constructor takes loads as written"),
            Case("", fitted + "record['config']['ridge'] = -1.0\ntype(m).from_json(json.dumps(record))",
                 Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative"), claim="another is refused as there")]

# 70,000 nodes of about 8,000 features each pass the 4 GiB cap, while each model's readout system fits.
_WIDE_GRAPH = (
    "import numpy as np\n"
    "frame = v.GraphTemporalFrame.from_numpy([str(k) for k in range(70000)], list(range(4)), np.zeros((4, 70000)), [0] * 70001, [], [], 1, 'hourly')\n"
    "calls = {}\n")
_WIDE_WAVENET = _WIDE_GRAPH + "calls['wide'] = lambda: v.GraphWaveNetForecaster(lookback=1, dilation_depth=2000).fit(frame)\n"
_WIDE_STAEFORMER = {
    "wide": _WIDE_GRAPH + "calls['wide'] = lambda: v.STAEformerForecaster(lookback=1, attention_heads=4000).fit(frame)\n",
    "long": "import numpy as np\n"
            "long = v.GraphTemporalFrame.from_numpy(['a'], list(range(1000002)), np.zeros((1000002, 1)), [0, 0], [], [], 1, 'hourly')\n"
            "calls = {'wide': lambda: v.STAEformerForecaster(lookback=1000000, attention_heads=1000).fit(long)}\n"}
_WIDE_DCRNN = _WIDE_GRAPH + "calls['wide'] = lambda: v.DCRNNForecaster(hidden_size=8000).fit(frame)\n"

CLAIMS = {
    "GraphTemporalFrame": [
        Case("", "gfitted(v.STAEformerForecaster(), gframe()).predict(2) == gfitted(v.STAEformerForecaster(), v.GraphTemporalFrame.from_numpy(['n0', 'n1', 'n2'], list(range(40)), wave, *RING, 2, 'weekly')).predict(2)",
             True, claim="only the graph transformer reads it"),
        Case("", "gframe(np.zeros((4, 0)), edges=([0], [], []))",
             Raises(V, "target has no elements along its trailing dimensions, so it cannot be cut into rows")),
        Case("", "gframe(wave[:2], horizon=1).horizon", 1),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((3, 1)), [0, 0], [], [], 1, 'daily')",
             Raises(V, "invalid graph temporal frame: timestamps and target must have the same length")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], [[1.0], [2.0]], [0, 0], [], [], 1, 'daily')",
             Raises(T, "argument 'target': 'list' object cannot be converted to 'ndarray'")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.array([[1.0], [math.nan]]), [0, 0], [], [], 1, 'daily')",
             Raises(V, "invalid graph temporal frame: active target values must be finite with shape [time, node]")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a', 'b'], [0, 1], np.zeros((2, 1)), [0, 0, 0], [], [], 1, 'daily')",
             Raises(V, "invalid graph temporal frame: active target values must be finite with shape [time, node]")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.asfortranarray(np.zeros((2, 1))), [0, 0], [], [], 1, 'daily').node_ids", ["a"]),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0], [], [], 1, 'daily')",
             Raises(V, "invalid graph temporal frame: CSR indptr length must equal node_count + 1")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 1], [1], [1.0], 1, 'daily')",
             Raises(V, "invalid graph temporal frame: CSR edge index exceeds node count")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 1], [0], [math.inf], 1, 'daily')",
             Raises(V, "invalid graph temporal frame: CSR weights must be finite")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 2, 'daily')",
             Raises(V, "invalid graph temporal frame: target length must exceed a positive horizon")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 0, 'daily')",
             Raises(V, "invalid graph temporal frame: target length must exceed a positive horizon")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', owner_mask=[False])",
             Raises(V, "invalid graph temporal frame: owner mask must match node ids and select at least one owner")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', target_mask=np.zeros((2, 1)))",
             Raises(T, "argument 'target_mask': expected a 2-dimensional bool array, got a 2-dimensional float64 array")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.array([[1.0], [math.nan]]), [0, 0], [], [], 1, 'daily', target_mask=np.array([[True], [False]])).horizon", 1),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', target_weights=np.full((2, 1), -5e-324))",
             Raises(V, "invalid graph temporal frame: target weights must be finite, non-negative, and have shape [time, node]")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', target_weights=np.zeros((2, 1))).horizon", 1),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', covariate_roles=['x'])",
             Raises(V, "invalid graph temporal frame: covariate roles require covariates")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', covariates=np.zeros((2, 1, 2)), covariate_roles=['x'])",
             Raises(V, "invalid graph temporal frame: covariate roles must name every covariate channel")),
        Case("", "f = v.GraphTemporalFrame.from_numpy(['a', 'a'], [5, 5], np.zeros((2, 2)), [0, 1, 2], [0, 1], [-1.0, 1.0], 1, 'anything')\n(f.node_ids, f.horizon, f.frequency)",
             (["a", "a"], 1, "anything"), claim="unordered or repeated timestamps (rows are used in the order given), any frequency text"),
        Case("", "v.GraphTemporalFrame.from_numpy([], [0, 1], np.zeros((2, 1)), [0], [], [], 1, 'daily')",
             Raises(V, "invalid graph temporal frame: node ids cannot be empty")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', covariates=np.full((2, 1, 1), math.inf))",
             Raises(V, "invalid graph temporal frame: covariates must have a non-empty, finite, consistent feature axis")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', covariates=np.ones((3, 1, 1)))",
             Raises(V, "invalid graph temporal frame: covariates must have shape [time, node, feature]")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', covariates=np.ones((2, 1, 0)))",
             Raises(V, "covariates has no elements along its trailing dimensions, so it cannot be cut into rows")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', target_weights=np.ones((2, 0)))",
             Raises(V, "target_weights has no elements along its trailing dimensions, so it cannot be cut into rows")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', target_mask=np.ones((3, 1), bool))",
             Raises(V, "invalid graph temporal frame: target mask must have shape [time, node]")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily', owner_mask=[True, True])",
             Raises(V, "invalid graph temporal frame: owner mask must match node ids and select at least one owner")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], -1, 'daily')",
             Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.zeros((2, 1)), [0, 0], [], [], 2**64, 'daily')",
             Raises(OverflowError, "int too big to convert")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 2**63], np.zeros((2, 1)), [0, 0], [], [], 1, 'daily')",
             Raises(OverflowError, "int too big to convert")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [False, True], np.zeros((2, 1)), [0, 0], [], [], True, 'daily').horizon", 1,
             claim="True and False count as 1 and 0"),
        Case("", "v.GraphTemporalFrame.from_numpy(['a', 'b'], [0, 1], np.zeros((2, 4))[:, ::2], [0, 0, 0], [], [], 1, 'daily')",
             Raises(T, "The given array is not contiguous")),
        # First fault wins: the adjacency before the timestamps and horizon, the horizon before the targets.
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0], np.zeros((2, 1)), [0], [], [], 5, 'daily')",
             Raises(V, "invalid graph temporal frame: CSR indptr length must equal node_count + 1"), claim="the CSR adjacency, then node ids"),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.full((2, 1), math.nan), [0, 0], [], [], 5, 'daily', target_weights=np.full((2, 1), math.nan))",
             Raises(V, "invalid graph temporal frame: target length must exceed a positive horizon")),
        Case("", "v.GraphTemporalFrame.from_numpy(['a'], [0, 1], np.full((2, 1), math.nan), [0, 0], [], [], 1, 'daily', target_weights=np.full((2, 1), math.nan))",
             Raises(V, "invalid graph temporal frame: target weights must be finite, non-negative, and have shape [time, node]")),
        *[Case("", f"gframe(target_weights={w})", Raises(V, "invalid graph temporal frame: target weights must be finite, non-negative, and have shape [time, node]"),
               claim="a negative or non-finite weight, or another shape") for w in ("-np.ones(wave.shape)", "np.ones((wave.shape[0], 2))")],
        *[Case("", f"gframe(edges={edges})", Raises(V, f"invalid graph temporal frame: CSR {message}")) for edges, message in (
            ("([0, 1, 2, 3], [1, 2, 0], [1.0, 1.0])", "indices and weights must have the same length"),
            ("([1, 1, 2, 3], [1, 2, 0], [1.0] * 3)", "indptr must start at 0 and end at the edge count"),
            ("([0, 1, 2, 2], [1, 2, 0], [1.0] * 3)", "indptr must start at 0 and end at the edge count"),
            ("([0, 2, 1, 3], [1, 2, 0], [1.0] * 3)", "indptr must be nondecreasing"))],
    ],
    "DCRNNForecaster": [
        *_loaded_settings('DCRNNForecaster', 'epochs=3, learning_rate=5.0, teacher_forcing_start=0.5, teacher_forcing_end=0.1, ridge=7.0'),
        Case("hidden_size", f"from capped_child import capped_outcomes\ncapped_outcomes({_WIDE_DCRNN!r}, 120)['wide']",
             "ValueError: invalid graph temporal frame: a readout of 8006 features for each of 70000 nodes, which does not fit in memory",
             claim='"invalid graph temporal frame: a readout of 8006 features for each of 70000 nodes, which does not fit in memory"'),
        Case("", "m = gfitted(v.DCRNNForecaster(epochs=2))\nrecord = state(m)\nrecord['history'][0][0] += 1.0\nlen(type(m).from_json(json.dumps(record)).predict(1))", 1,
             claim="`[]` any element"),
        Case("", "m = gfitted(v.DCRNNForecaster(epochs=2))\nedited(m, 'history', state(m)['history'][:1])", Raises(V, "invalid graph temporal frame: fitted record `history` must hold more rows than the horizon"),
             claim="every size must agree with the rest, or the record is refused naming the field"),
        Case("", "a, b = gfitted(v.DCRNNForecaster(epochs=2)), gfitted(v.DCRNNForecaster(epochs=2), gframe(wave * 3.0))\nstate(a)['encoder_weights'] == state(b)['encoder_weights']", True,
             claim="The encoder's weights are drawn from a fixed seed and never trained"),
        Case("diffusion_steps", "v.DCRNNForecaster(diffusion_steps=0)", Raises(V, "invalid graph temporal frame: diffusion_steps, hidden_size, and epochs must be positive")),
        Case("diffusion_steps", "len(gfitted(v.DCRNNForecaster(diffusion_steps=1, epochs=2)).predict(1))", 1),
        Case("teacher_forcing_start", "[gfitted(v.DCRNNForecaster(epochs=2, teacher_forcing_start=math.nan), gframe(horizon=h)) for h in (1, 2)]",
             Raises(V, "invalid graph temporal frame: fitted record `weights` and `intercepts` overflow the scores of its readout in the target's units"),
             claim="a fit of a horizon above 1 then fails"),
        Case("hidden_size", "v.DCRNNForecaster(hidden_size=0)", Raises(V, "invalid graph temporal frame: diffusion_steps, hidden_size, and epochs must be positive")),
        Case("hidden_size", "len(gfitted(v.DCRNNForecaster(hidden_size=1, epochs=2)).predict(1)[0])", 3),
        Case("epochs", "v.DCRNNForecaster(epochs=0)", Raises(V, "invalid graph temporal frame: diffusion_steps, hidden_size, and epochs must be positive")),
        Case("epochs", "len(gfitted(v.DCRNNForecaster(epochs=1)).predict(1))", 1),
        Case("epochs", "v.DCRNNForecaster(epochs=2**32 + 1)", Raises(V, "invalid graph temporal frame: epochs 4294967297 exceeds the teacher-forcing schedule's ceiling of 4294967296")),
        Case("epochs", "v.DCRNNForecaster(epochs=2**32).backend()", "cpu", claim="from 1 to 2**32"),
        Case("hidden_size", "v.DCRNNForecaster(hidden_size=2**40)",
             Raises(V, "invalid graph temporal frame: diffusion_steps 2 and hidden_size 1099511627776 need a readout system of (2 * diffusion_steps + 2 + hidden_size) squared values, which does not fit in memory")),
        Case("backend", "v.DCRNNForecaster(diffusion_steps=0, backend='x')", Raises(V, "invalid compute backend: unknown compute backend…"),
             claim="the backend is resolved before any of these checks"),
        # The share is observed through the fit: a one-epoch schedule is its end value.
        Case("teacher_forcing_end", "gfitted(v.DCRNNForecaster()).predict(2) == gfitted(v.DCRNNForecaster(epochs=1, teacher_forcing_end=0.5999999999999999)).predict(2) != gfitted(v.DCRNNForecaster(epochs=1, teacher_forcing_end=0.6)).predict(2)",
             True, claim="0.5999999999999999 at the defaults"),
        Case("teacher_forcing_end", "gfitted(v.DCRNNForecaster(epochs=3, teacher_forcing_start=1e308, teacher_forcing_end=-1e308))",
             Raises(V, "invalid graph temporal frame: fitted record `weights` and `intercepts` overflow the scores of its readout in the target's units"),
             claim="when end − start passes the float range"),
        Case("", "gfitted(v.DCRNNForecaster(epochs=2)).predict(2**40)", Raises(V, "invalid graph temporal frame: a forecast of 1099511627776 steps for 3 nodes, which does not fit in memory")),
        Case("teacher_forcing_start", "v.DCRNNForecaster(teacher_forcing_start=math.nan, teacher_forcing_end=-5.0).backend()", "cpu"),
        Case("ridge", "v.DCRNNForecaster(ridge=-5e-324)", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("ridge", "v.DCRNNForecaster(ridge=math.inf)", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("ridge", "v.DCRNNForecaster(ridge=0.0).backend()", "cpu"),
        Case("backend", "[v.DCRNNForecaster(backend=b).backend() for b in (None, 'auto')]", ["cpu", "metal"]),
        Case("backend", "v.DCRNNForecaster(backend='x')", Raises(V, "invalid compute backend: unknown compute backend…")),
        Case("", "v.DCRNNForecaster(epochs=2).predict(1)", Raises(V, "model must be fit before prediction")),
        Case("", "gfitted(v.DCRNNForecaster(epochs=2)).predict(0)", Raises(V, "invalid graph temporal frame: prediction horizon must be positive")),
        Case("", "m = gfitted(v.DCRNNForecaster(epochs=2))\nm.save('g.json')\nv.DCRNNForecaster.load('g.json').predict(3) == m.predict(3) == v.DCRNNForecaster.from_json(m.to_json()).predict(3)", True),
        Case("learning_rate", "v.DCRNNForecaster(learning_rate=0.0)", Raises(V, "invalid graph temporal frame: learning_rate must be positive")),
        Case("learning_rate", "gfitted(v.DCRNNForecaster(epochs=2, learning_rate=5e-324)).predict(2) == gfitted(v.DCRNNForecaster(epochs=2, learning_rate=9.0)).predict(2)", True),
        Case("", "len(gfitted(v.DCRNNForecaster(epochs=2), gframe(wave[:2], horizon=1, edges=([0, 0, 0, 0], [], []))).predict(3))", 3,
             claim="any frame: two timestamps and no edges fit"),
        Case("", "v.DCRNNForecaster(epochs=2).backtest(gframe(), 39)", Raises(V, "invalid graph temporal frame: train_size must leave a full forecast horizon")),
        Case("", "v.DCRNNForecaster(epochs=2).backtest(gframe(), 0)", Raises(V, "invalid graph temporal frame: train_size must leave a full forecast horizon")),
        Case("", "[[row['rmse'] for row in json.loads(v.DCRNNForecaster(epochs=2).backtest(gframe(wave * s), 30))['by_horizon']] for s in (1.0, 1e160)]",
             Check("the same figures scaled by 1e160", lambda runs: all(b is not None and abs(b / 1e160 - a) <= 1e-9 * a for a, b in zip(*runs))),
             claim="each finite wherever the figure itself is"),
        Case("", "v.DCRNNForecaster(epochs=2).backtest(gframe(), 2)", Raises(V, "invalid graph temporal frame: target length must exceed a positive horizon")),
        Case("", "m = v.DCRNNForecaster(epochs=2)\nsorted(json.loads(m.backtest(gframe(), 37))) + [m.to_json() == v.DCRNNForecaster(epochs=2).to_json()]",
             ["by_horizon", "by_node", "graph_distance_residuals", True]),
        Case("backend", "def ring(n):\n"
                        "    t, i = np.arange(40)[:, None], np.arange(n)[None, :]\n"
                        "    return v.GraphTemporalFrame.from_numpy(['n%d' % k for k in range(n)], list(range(40)), np.ascontiguousarray(10.0 + np.sin(0.5 * t - i)),\n"
                        "                                           list(range(n + 1)), [(k + 1) % n for k in range(n)], [1.0] * n, 2, 'hourly')\n"
                        "def first(n, backend):\n"
                        "    model = v.DCRNNForecaster(epochs=1, backend=backend)\n"
                        "    model.fit(ring(n))\n"
                        "    return model.predict(1)[0][0]\n"
                        "[first(255, 'metal') == first(255, 'cpu'), first(256, 'metal') == first(256, 'cpu'), abs(first(256, 'webgpu') - first(256, 'cpu')) < 1e-6]",
             [True, False, True], claim="(from 256 nodes at the default settings)"),
        Case("", "m = gfitted(v.DCRNNForecaster(epochs=2), gframe(np.full((10, 3), 5.0)))\n"
             "state(m)['target_scale'], len(edited(m, 'target_scale', 1e-6).predict(1))", (1e-6, 1)),
        Case("", "m = gfitted(v.DCRNNForecaster(epochs=2))\nedited(m, 'target_scale', 9.9e-7)",
             Raises(V, "invalid graph temporal frame: fitted record `target_scale` must be finite and at least 1e-6, `target_mean` finite"),
             claim="at least the fit's floor of 1e-6"),
        Case("backend", "t, i = np.arange(3)[:, None], np.arange(1171)[None, :]\n"
                        "loops = v.GraphTemporalFrame.from_numpy(['n%d' % k for k in range(1171)], [0, 1, 2], np.sin(t - i), list(range(1172)), list(range(1171)), [1.0] * 1171, 1, 'hourly')\n"
                        "def first(backend, head):\n"
                        "    record = state(gfitted(v.DCRNNForecaster(epochs=1, backend=backend), loops))\n"
                        "    record['weights'] = [head + w[len(head):] for w in record['weights']]\n"
                        "    return [round(x, 4) for x in v.DCRNNForecaster.from_json(json.dumps(record)).predict(1)[0][:3]]\n"
                        "[first(b, h) for h in ([2e38, 2e38, -2e38, -2e38], [1e39, -1e39]) for b in ('cpu', 'metal')]",
             [[-1.0, -0.3577, 1.0]] * 2 + [[-0.5144, 0.295, 1.0]] * 2, claim="is taken again in 64 bits, as on \"cpu\", before the clamp"),
        # The constructor bounds the readout system alone; a size whose fit cannot be held beside
        # the encoder (a third of this machine's memory in the system alone) is refused by the fit.
        Case("hidden_size", "import resource\nroom = os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGESIZE')\n"
             "limit = resource.getrlimit(resource.RLIMIT_AS)[0]\nroom = room if limit == resource.RLIM_INFINITY else min(room, limit)\n"
             "v.DCRNNForecaster(hidden_size=math.isqrt(room // 24), epochs=1).fit(gframe())",
             Raises(V, "invalid graph temporal frame: diffusion_steps 2 and hidden_size …"),
             claim="refuses before drawing the encoder a size it cannot hold with the frame's nodes"),
        *[Case("", f"m = gfitted(v.DCRNNForecaster(epochs=2))\nrecord = state(m)\n{edit}\nlen(type(m).from_json(json.dumps(record)).predict(1))", expect)
          for edit, expect in (
              ("record['history'][0][0] = 10.0", 1),
              ("record['history'][0][0] = 11.0", Raises(V, "invalid graph temporal frame: fitted record `history` holds a value no standardisation of its rows could give")),
              ("record['adjacency']['data'][0] = 0.5", 1),
              ("record['adjacency']['data'][0] = 2.0", Raises(V, "invalid graph temporal frame: fitted record `adjacency` row 0 is not row-normalised: its absolute weights sum to 2")),
              ("record['reverse_adjacency']['data'][0] = 0.5", Raises(V, "invalid graph temporal frame: fitted record `reverse_adjacency` is not the transpose of `adjacency`")))],
        # The stored selection is what the forecasts run on and `backend()` reports: a name of no backend,
        # one this build lacks, or a selection its request could not make are refused; another sound one loads.
        *[Case("", f"m = gfitted(v.DCRNNForecaster(epochs=2))\nrecord = state(m)\nrecord['config']['backend'] = {selection!r}\n"
                   "type(m).from_json(json.dumps(record)).backend()", expect,
               claim='`backend()`: the name of the selected backend ("cpu", "metal" or "webgpu")')
          for selection, expect in (
              ({"requested": "metal", "selected": "metal", "available": ["cpu", "metal"]}, "metal"),
              ({"requested": "zz", "selected": "zz", "available": ["cpu"]},
               Raises(V, 'invalid graph temporal frame: fitted record config.backend.requested "zz" names no compute backend')),
              ({"requested": "cpu", "selected": "metal", "available": ["cpu", "metal", "webgpu"]},
               Raises(V, 'invalid graph temporal frame: fitted record config.backend.selected "metal" is not "cpu", which requested "cpu" selects among available ["cpu", "metal", "webgpu"]')),
              ({"requested": "cuda", "selected": "cuda", "available": ["cpu", "cuda"]},
               Raises(V, 'invalid compute backend: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')))],
        Case("", "[x <= wave.max() * 5e306 for x in gfitted(v.DCRNNForecaster(epochs=2), gframe(wave * 5e306)).predict(3)[2]]", [True] * 3,
             claim="targets near the float range fit (5e307)"),
        Case("", "m = gfitted(v.DCRNNForecaster(epochs=2))\nrecord = state(m)\nrecord['weights'][0][0] = 1e308\n"
                 "all(wave.min() <= x <= wave.max() for x in type(m).from_json(json.dumps(record)).predict(1)[0])", True,
             claim="so the readouts need only score finitely there"),
    ],
    "STAEformerForecaster": [
        *_loaded_settings('STAEformerForecaster', 'hidden_size=3, epochs=1, learning_rate=5.0, ridge=7.0'),
        Case("", "m = gfitted(v.STAEformerForecaster(lookback=4, attention_heads=2))\nedited(m, 'weights', [[x * 1e3 for x in w] for w in state(m)['weights']]).predict(400)",
             Raises(V, "invalid graph temporal frame: the forecast is not finite at step 205")),
        Case("", "masked = np.broadcast_to(t != 5, wave.shape).copy()\n"
             "v.STAEformerForecaster().fit(gframe(np.where(masked, wave, np.nan), target_mask=masked))",
             Raises(V, 'invalid graph temporal frame: masked target value at time step 5 of node "n0" is not finite; the fit reads every target value')),
        Case("", "m = gfitted(v.STAEformerForecaster())\nrecord = state(m)\nrecord['history'][0][0] += 1.0\nlen(type(m).from_json(json.dumps(record)).predict(1))", 1,
             claim="`[]` any element"),
        Case("", "m = gfitted(v.STAEformerForecaster())\nedited(m, 'history', state(m)['history'][:1])", Raises(V, "invalid graph temporal frame: fitted record `history` must hold at least lookback rows of one value per `node_ids` entry"),
             claim="every size must agree with the rest, or the record is refused naming the field"),
        Case("", "a, b = gfitted(v.STAEformerForecaster()), gfitted(v.STAEformerForecaster(), gframe(wave * 3.0))\nstate(a)['temporal_queries'] == state(b)['temporal_queries']", True,
             claim="drawn from a fixed seed and never trained"),
        Case("", "[len(state(gfitted(v.STAEformerForecaster(), f))['weights'][0]) for f in (gframe(), gframe(five, edges=FIVE))]", [11, 11],
             claim="shared by all nodes"),
        Case("lookback", "v.STAEformerForecaster(lookback=0)", Raises(V, "invalid graph temporal frame: lookback, attention_heads, hidden_size, and epochs must be positive")),
        Case("lookback", "gfitted(v.STAEformerForecaster(lookback=38))", Raises(V, "invalid graph temporal frame: target length must exceed lookback plus horizon")),
        Case("lookback", "len(gfitted(v.STAEformerForecaster(lookback=37)).predict(1)[0])", 3),
        Case("attention_heads", "v.STAEformerForecaster(attention_heads=0)", Raises(V, "invalid graph temporal frame: lookback, attention_heads, hidden_size, and epochs must be positive")),
        Case("attention_heads", "len(gfitted(v.STAEformerForecaster(attention_heads=1)).predict(1))", 1),
        Case("hidden_size", "v.STAEformerForecaster(hidden_size=0)", Raises(V, "invalid graph temporal frame: lookback, attention_heads, hidden_size, and epochs must be positive")),
        Case("hidden_size", "gfitted(v.STAEformerForecaster(hidden_size=1)).predict(2) == gfitted(v.STAEformerForecaster(hidden_size=40)).predict(2)", True),
        Case("epochs", "v.STAEformerForecaster(epochs=0)", Raises(V, "invalid graph temporal frame: lookback, attention_heads, hidden_size, and epochs must be positive")),
        Case("epochs", "gfitted(v.STAEformerForecaster(epochs=1)).predict(2) == gfitted(v.STAEformerForecaster()).predict(2)", True),
        Case("", "gfitted(v.STAEformerForecaster()).score([[1.0, 2.0]])", Raises(V, "invalid graph temporal frame: prediction and actual rows must have the same width")),
        Case("", "math.isnan(gfitted(v.STAEformerForecaster()).score([[math.nan, 2.0, 3.0]]))", True),
        Case("ridge", "v.STAEformerForecaster(ridge=-5e-324)", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("ridge", "v.STAEformerForecaster(ridge=math.inf)", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("ridge", "v.STAEformerForecaster(ridge=0.0).backend()", "cpu"),
        Case("backend", "[v.STAEformerForecaster(backend=b).backend() for b in (None, 'auto')]", ["cpu", "metal"]),
        Case("backend", "v.STAEformerForecaster(backend='x')", Raises(V, "invalid compute backend: unknown compute backend…")),
        Case("", "v.STAEformerForecaster().predict(1)", Raises(V, "model must be fit before prediction")),
        Case("", "gfitted(v.STAEformerForecaster()).predict(0)", Raises(V, "invalid graph temporal frame: prediction horizon must be positive")),
        Case("", "m = gfitted(v.STAEformerForecaster())\nm.save('g.json')\nv.STAEformerForecaster.load('g.json').predict(3) == m.predict(3) == v.STAEformerForecaster.from_json(m.to_json()).predict(3)", True),
        Case("learning_rate", "v.STAEformerForecaster(learning_rate=0.0)", Raises(V, "invalid graph temporal frame: learning_rate must be positive")),
        Case("learning_rate", "gfitted(v.STAEformerForecaster(learning_rate=5e-324)).predict(2) == gfitted(v.STAEformerForecaster(learning_rate=9.0)).predict(2)", True),
        Case("", "gfitted(v.STAEformerForecaster()).score([])", Raises(V, "invalid graph temporal frame: actual horizon cannot be empty")),
        Case("", "m = gfitted(v.STAEformerForecaster(epochs=2))\nedited(m, 'target_scale', 9.9e-7)",
             Raises(V, "invalid graph temporal frame: fitted record `target_scale` must be finite and at least 1e-6, `target_mean` finite"),
             claim="at least the fit's floor of 1e-6"),
        # A loaded history or adjacency no fit could store is refused, naming it.
        Case("", "m = gfitted(v.STAEformerForecaster())\nrecord = state(m)\nrecord['history'][0][0] = 11.0\ntype(m).from_json(json.dumps(record))",
             Raises(V, "invalid graph temporal frame: fitted record `history` holds a value no standardisation of its rows could give")),
        Case("", "m = gfitted(v.STAEformerForecaster())\nrecord = state(m)\nrecord['adjacency']['data'][0] = 2.0\ntype(m).from_json(json.dumps(record))",
             Raises(V, "invalid graph temporal frame: fitted record `adjacency` row 0 is not row-normalised: its absolute weights sum to 2")),
    ],
    "GraphWaveNetForecaster": [
        Case("", "m = gfitted(v.GraphWaveNetForecaster(lookback=4, dilation_depth=2))\nedited(m, 'weights', [[x * 1e3 for x in w] for w in state(m)['weights']]).predict(400)",
             Raises(V, "invalid graph temporal frame: the forecast is not finite at step 195")),
        Case("backend", "v.GraphWaveNetForecaster(lookback=0, backend='xyz')",
             Raises(V, 'invalid compute backend: unknown compute backend "xyz"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
             claim="checked before every other setting"),
        Case("backend", "v.GraphWaveNetForecaster(backend='HIP')",
             Raises(V, 'invalid compute backend: requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("backend", "[gfitted(v.GraphWaveNetForecaster(backend=b)).predict(2) for b in ('METAL', 'webgpu')] == [gfitted(v.GraphWaveNetForecaster()).predict(2)] * 2",
             True, claim="reaches 16384, so forecasts from 1093 nodes differ"),
        Case("backend", "[len(set(firsts(lambda b: v.GraphWaveNetForecaster(lookback=4, backend=b), n, h))) for n, h in ((1092, False), (1093, False), (1093, True))]",
             [1, 2, 1], claim="(1092 nodes give \"cpu\"'s own), and a readout score past the 32-bit range there"),
        Case("", "v.GraphWaveNetForecaster().predict(0)", Raises(V, "invalid graph temporal frame: prediction horizon must be positive"),
             claim="a horizon of 0 is reported ahead of a missing fit"),
        Case("", "m = gfitted(v.GraphWaveNetForecaster())\nrecord = state(m)\nrecord['history'][0][0] += 1.0\nlen(type(m).from_json(json.dumps(record)).predict(1))", 1,
             claim="`[]` any element"),
        Case("", "m = gfitted(v.GraphWaveNetForecaster())\nedited(m, 'history', state(m)['history'][:1])", Raises(V, "invalid graph temporal frame: fitted record `history` must hold more than lookback plus horizon rows of one value per `node_ids` entry"),
             claim="every size must agree with the rest, or the record is refused naming the field"),
        Case("", "[len(state(gfitted(v.GraphWaveNetForecaster(), f))['weights'][0]) for f in (gframe(), gframe(five, edges=FIVE))]", [15, 15],
             claim="shared by all nodes"),
        Case("dilation_depth", "[len(state(gfitted(v.GraphWaveNetForecaster(dilation_depth=d)))['weights'][0]) for d in (1, 2, 5)]", [7, 11, 23],
             claim="feed one ridge readout per horizon step of 4 × dilation_depth + 3 weights"),
        Case("lookback", "v.GraphWaveNetForecaster(lookback=0)", Raises(V, "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive")),
        Case("lookback", "gfitted(v.GraphWaveNetForecaster(lookback=38))", Raises(V, "invalid graph temporal frame: target length must exceed lookback plus horizon")),
        Case("lookback", "len(gfitted(v.GraphWaveNetForecaster(lookback=37)).predict(1)[0])", 3),
        Case("dilation_depth", "v.GraphWaveNetForecaster(dilation_depth=0)", Raises(V, "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive")),
        Case("dilation_depth", "len(gfitted(v.GraphWaveNetForecaster(dilation_depth=1)).predict(1))", 1),
        Case("hidden_size", "v.GraphWaveNetForecaster(hidden_size=0)", Raises(V, "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive")),
        Case("hidden_size", "gfitted(v.GraphWaveNetForecaster(hidden_size=1)).predict(2) == gfitted(v.GraphWaveNetForecaster(hidden_size=40)).predict(2)", True),
        Case("epochs", "v.GraphWaveNetForecaster(epochs=0)", Raises(V, "invalid graph temporal frame: lookback, dilation_depth, hidden_size, and epochs must be positive")),
        Case("epochs", "gfitted(v.GraphWaveNetForecaster(epochs=1)).predict(2) == gfitted(v.GraphWaveNetForecaster()).predict(2)", True),
        Case("", "gfitted(v.GraphWaveNetForecaster()).score([[1.0, 2.0]])", Raises(V, "invalid graph temporal frame: prediction and actual rows must have the same width")),
        Case("", "math.isnan(gfitted(v.GraphWaveNetForecaster()).score([[math.nan, 2.0, 3.0]]))", True),
        Case("ridge", "v.GraphWaveNetForecaster(ridge=-5e-324)", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("ridge", "v.GraphWaveNetForecaster(ridge=math.inf)", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("ridge", "v.GraphWaveNetForecaster(ridge=0.0).backend()", "cpu"),
        Case("backend", "[v.GraphWaveNetForecaster(backend=b).backend() for b in (None, 'auto')]", ["cpu", "metal"]),
        Case("backend", "v.GraphWaveNetForecaster(backend='x')", Raises(V, "invalid compute backend: unknown compute backend…")),
        Case("", "v.GraphWaveNetForecaster().predict(1)", Raises(V, "model must be fit before prediction")),
        Case("", "gfitted(v.GraphWaveNetForecaster()).predict(0)", Raises(V, "invalid graph temporal frame: prediction horizon must be positive")),
        Case("dilation_depth", f"from capped_child import capped_outcomes\ncapped_outcomes({_WIDE_WAVENET!r}, 120)['wide']",
             "ValueError: invalid graph temporal frame: dilation_depth 2000 needs 8003 features for each of 70000 nodes, which do not fit in memory",
             claim='"invalid graph temporal frame: dilation_depth 2000 needs 8003 features for each of 70000 nodes, which do not fit in memory"'),
        Case("", "m = gfitted(v.GraphWaveNetForecaster())\nm.save('g.json')\nv.GraphWaveNetForecaster.load('g.json').predict(3) == m.predict(3) == v.GraphWaveNetForecaster.from_json(m.to_json()).predict(3)", True),
        Case("learning_rate", "v.GraphWaveNetForecaster(learning_rate=0.0)", Raises(V, "invalid graph temporal frame: learning_rate must be positive")),
        Case("learning_rate", "gfitted(v.GraphWaveNetForecaster(learning_rate=5e-324)).predict(2) == gfitted(v.GraphWaveNetForecaster(learning_rate=9.0)).predict(2)", True),
        Case("", "gfitted(v.GraphWaveNetForecaster()).score([])", Raises(V, "invalid graph temporal frame: prediction horizon must be positive")),
        Case("", "gfitted(v.GraphWaveNetForecaster()).score([[math.inf, 2.0, 3.0]])", float("inf")),
        Case("", "len(gfitted(v.GraphWaveNetForecaster(lookback=2, dilation_depth=4)).predict(1))", 1, claim="taps past the lookback are accepted"),
        Case("dilation_depth", "v.GraphWaveNetForecaster(dilation_depth=2**32)",
             Raises(V, "invalid graph temporal frame: dilation_depth 4294967296 needs a readout system of (4 * dilation_depth + 3) squared values, which does not fit in memory")),
        Case("backend", "[len({json.dumps(state(gfitted(v.GraphWaveNetForecaster(lookback=2, backend=b), ring(n)))['weights']) for b in ('cpu', 'metal')}) for n in (4095, 4096)]",
             [1, 2], claim="so from 4096 nodes at the default depth the fitted readout weights differ from \"cpu\"'s too"),
        Case("", "gfitted(v.GraphWaveNetForecaster()).predict(2**40)", Raises(V, "invalid graph temporal frame: a forecast of 1099511627776 steps for 3 nodes does not fit in memory")),
        Case("", "m = gfitted(v.GraphWaveNetForecaster(epochs=2))\nedited(m, 'target_scale', 9.9e-7)",
             Raises(V, "invalid graph temporal frame: fitted record `target_scale` must be finite and at least 1e-6, `target_mean` finite"),
             claim="at least the fit's floor of 1e-6"),
        # A loaded history or adjacency no fit could store is refused, naming it.
        Case("", "m = gfitted(v.GraphWaveNetForecaster())\nrecord = state(m)\nrecord['history'][0][0] = 11.0\ntype(m).from_json(json.dumps(record))",
             Raises(V, "invalid graph temporal frame: fitted record `history` holds a value no standardisation of its rows could give")),
        Case("", "m = gfitted(v.GraphWaveNetForecaster())\nrecord = state(m)\nrecord['adjacency']['data'][0] = 2.0\ntype(m).from_json(json.dumps(record))",
             Raises(V, "invalid graph temporal frame: fitted record `adjacency` row 0 is not row-normalised: its absolute weights sum to 2")),
        *_loaded_settings('GraphWaveNetForecaster', 'hidden_size=3, epochs=1, learning_rate=5.0, ridge=7.0'),
    ],
    "PropagationDelayGraphForecaster": [
        *_loaded_settings('PropagationDelayGraphForecaster', 'horizon=9, ridge=7.0'),
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\nrecord = state(m)\nrecord['config']['horizon'] = 0\ntype(m).from_json(json.dumps(record))",
             Raises(V, "invalid graph temporal frame: horizon must be positive"), claim="a `horizon` of 0 too"),
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\nrecord = state(m)\nrecord['history'][0][0] += 1.0\nlen(type(m).from_json(json.dumps(record)).predict(1))", 1,
             claim="`[]` any element"),
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\nedited(m, 'edge_weights', [1.0])", Raises(V, "invalid graph temporal frame: fitted record `edge_weights` must hold a weight for every edge"),
             claim="every size must agree with the rest, or the record is refused naming the field"),
        Case("", "[len(state(gfitted(v.PropagationDelayGraphForecaster(), f))['coefficients']) for f in (gframe(), gframe(five, edges=FIVE))]", [3, 3],
             claim="a linear model with three coefficients shared by all nodes"),
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\nrecord = state(m)\nrecord['config']['edge_delay_prior'] = [1, 2, 3]\nlen(v.PropagationDelayGraphForecaster.from_json(json.dumps(record)).predict(2))", 2,
             claim="Fitted by ridge least squares over every node and time step"),
        Case("horizon", "v.PropagationDelayGraphForecaster(horizon=0)", Raises(V, "invalid graph temporal frame: horizon must be positive")),
        Case("horizon", "len(gfitted(v.PropagationDelayGraphForecaster(horizon=1)).predict(5))", 5),
        Case("ridge", "v.PropagationDelayGraphForecaster(ridge=float('nan'))", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("backend", "v.PropagationDelayGraphForecaster(backend='bad', horizon=0)",
             Raises(V, 'invalid compute backend: unknown compute backend "bad"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
             claim="checked at construction in this order"),
        Case("backend", "v.PropagationDelayGraphForecaster(backend='CUDA')",
             Raises(V, 'invalid compute backend: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
             claim="the name in lower case and double quotes"),
        Case("", "v.PropagationDelayGraphForecaster(horizon=0, ridge=-1.0)", Raises(V, "invalid graph temporal frame: horizon must be positive"),
             claim="checked at construction in this order"),
        Case("", "v.PropagationDelayGraphForecaster(ridge=-1.0, edge_delay_prior=[0])",
             Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative"), claim="checked at construction in this order"),
        Case("horizon", "v.PropagationDelayGraphForecaster(horizon=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("horizon", "len(gfitted(v.PropagationDelayGraphForecaster(horizon=True)).predict(1))", 1, claim="a bool counts as 0 or 1"),
        Case("", "gfitted(v.PropagationDelayGraphForecaster()).predict(0)", Raises(V, "invalid graph temporal frame: prediction horizon must be positive")),
        Case("", "v.PropagationDelayGraphForecaster().score([[1.0]])", Raises(V, "model must be fit before prediction")),
        Case("", "gfitted(v.PropagationDelayGraphForecaster()).score([[1.0]])",
             Raises(V, "invalid graph temporal frame: prediction and actual row widths must match")),
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\nmath.isnan(m.score([[float('nan')] * len(m.predict(1)[0])]))", True,
             claim="a NaN in `actual` gives nan"),
        Case("edge_delay_prior", "v.PropagationDelayGraphForecaster(edge_delay_prior=[0])", Raises(V, "invalid graph temporal frame: edge_delay_prior values must be positive")),
        Case("edge_delay_prior", "gfitted(v.PropagationDelayGraphForecaster(edge_delay_prior=[1, 2]))", Raises(V, "invalid graph temporal frame: edge_delay_prior must match edge count")),
        Case("edge_delay_prior", "gfitted(v.PropagationDelayGraphForecaster(edge_delay_prior=[1, 1, 39]))",
             Raises(V, "invalid graph temporal frame: target length must exceed maximum edge delay plus horizon")),
        Case("edge_delay_prior", "len(gfitted(v.PropagationDelayGraphForecaster(edge_delay_prior=[1, 1, 38])).predict(1))", 1),
        Case("edge_delay_prior", "gfitted(v.PropagationDelayGraphForecaster(edge_delay_prior=[])).predict(2) == gfitted(v.PropagationDelayGraphForecaster()).predict(2)",
             True, claim="None or [] means a delay of 1 on every edge"),
        Case("ridge", "v.PropagationDelayGraphForecaster(ridge=-5e-324)", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("ridge", "v.PropagationDelayGraphForecaster(ridge=math.inf)", Raises(V, "invalid graph temporal frame: ridge must be finite and non-negative")),
        Case("ridge", "v.PropagationDelayGraphForecaster(ridge=0.0).backend()", "cpu"),
        Case("backend", "[v.PropagationDelayGraphForecaster(backend=b).backend() for b in (None, 'auto')]", ["cpu", "metal"]),
        Case("backend", "v.PropagationDelayGraphForecaster(backend='x')", Raises(V, "invalid compute backend: unknown compute backend…")),
        Case("", "v.PropagationDelayGraphForecaster().predict(1)", Raises(V, "model must be fit before prediction")),
        Case("", "gfitted(v.PropagationDelayGraphForecaster()).predict(0)", Raises(V, "invalid graph temporal frame: prediction horizon must be positive")),
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\nm.save('g.json')\nv.PropagationDelayGraphForecaster.load('g.json').predict(3) == m.predict(3) == v.PropagationDelayGraphForecaster.from_json(m.to_json()).predict(3)", True),
        Case("", "gfitted(v.PropagationDelayGraphForecaster(), gframe(edges=([0, 0, 0, 0], [], [])))",
             Raises(V, "invalid graph temporal frame: delay-aware graph transformer requires at least one directed edge")),
        Case("", "gfitted(v.PropagationDelayGraphForecaster()).score([])", Raises(V, "invalid graph temporal frame: actual must contain at least one row")),
        Case("", "gfitted(v.PropagationDelayGraphForecaster()).score([[1.0]])", Raises(V, "invalid graph temporal frame: prediction and actual row widths must match")),
        Case("", "v.PropagationDelayGraphForecaster().edge_delay_sensitivity()", '{"graph_signal_coefficient":0.0,"delay_counts":[]}'),
        Case("", "v.PropagationDelayGraphForecaster.from_json(v.PropagationDelayGraphForecaster(horizon=3).to_json()).to_json() == "
                 "v.PropagationDelayGraphForecaster(horizon=3).to_json()", True, claim="before a fit too, as for `save`"),
        Case("", "json.loads(gfitted(v.PropagationDelayGraphForecaster(edge_delay_prior=[1, 2, 2])).edge_delay_sensitivity())['delay_counts']", [[1, 1], [2, 2]]),
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\nedited(m, 'target_scale', 9.9e-7)",
             Raises(V, "invalid graph temporal frame: fitted record `target_scale` must be finite and at least 1e-6, `target_mean` finite"),
             claim="at least the fit's floor of 1e-6"),
        Case("backend", "def first(n, per, backend, coefficients=None):\n"
                        "    t, i = np.arange(4)[:, None], np.arange(n)[None, :]\n"
                        "    m = gfitted(v.PropagationDelayGraphForecaster(backend=backend), gframe(np.sin(t - i), 1, (list(range(0, n * per + 1, per)),\n"
                        "                [(k + d) % n for k in range(n) for d in range(1, per + 1)], [1.0] * (n * per))))\n"
                        "    return (edited(m, 'coefficients', coefficients) if coefficients else m).predict(1)[0][:3]\n"
                        "[first(n, per, 'metal') == first(n, per, 'cpu') for n, per in ((8191, 1), (8192, 1), (5461, 3), (5462, 3))] + [first(8192, 1, 'metal', [0.0, 2e38, 2e38]) == first(8192, 1, 'cpu', [0.0, 2e38, 2e38])]",
             [True, False, True, False, True], claim="is taken again in 64 bits and gives \"cpu\"'s forecast"),
        Case("backend", "t, i = np.arange(4)[:, None], np.arange(8192)[None, :]\n"
                        "frame = gframe(np.sin(t - i), 1, (list(range(0, 16385, 2)), [(k + d) % 8192 for k in range(8192) for d in (1, 2)], [1.0] * 16384))\n"
                        "[len(edited(gfitted(v.PropagationDelayGraphForecaster(backend=b), frame), 'coefficients', [0.0, 1e10, 0.0]).predict(5)) for b in ('cpu', 'metal')]",
             Raises(V, "invalid compute backend: invalid contiguous CSR diffusion tensor inputs"), claim="but the neighbour means are not"),
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\n[edited(m, 'edge_weights', [w] * 3).predict(1) == m.predict(1) for w in (2.0, 1e-13)]",
             [True, False], claim="a node whose Σ|w| is at most 1e-12 keeps the plain sum"),
        Case("", "t, i = np.arange(40)[:, None], np.arange(3)[None, :]\n"
                 "def two_into_a(w, backend):\n"
                 "    m = gfitted(v.PropagationDelayGraphForecaster(backend=backend), gframe(10.0 + np.sin(0.5 * t - i), 1, ([0, 1, 2, 3], [1, 0, 0], [w] * 3)))\n"
                 "    return m.predict(2), state(m)['coefficients']\n"
                 "[two_into_a(w, b) == two_into_a(1.0, 'cpu') for w, b in ((1e308, 'cpu'), (1.7e308, 'cpu'), (1e308, 'metal'))]",
             [True] * 3, claim="in-weights whose sum passes it (two edges of 1e308 into one node) give the mean that weights of 1 give"),
        Case("ridge", "[state(gfitted(v.PropagationDelayGraphForecaster(ridge=r)))['coefficients'] == state(gfitted(v.PropagationDelayGraphForecaster(ridge=1e-12)))['coefficients'] for r in (0.0, 1e-13, 1e-11)]",
             [True, True, False], claim="a penalty under 1e-12, 0 included, is taken as 1e-12"),
        Case("", "gfitted(v.PropagationDelayGraphForecaster()).predict(2**62)",
             Raises(V, "invalid graph temporal frame: a forecast of 4611686018427387904 steps for 3 nodes, which does not fit in memory")),
        Case("", "edited(gfitted(v.PropagationDelayGraphForecaster()), 'coefficients', [0.0, 3.0, 0.0]).predict(800)",
             Raises(V, "invalid graph temporal frame: the forecast is not finite at step 646")),
        # A loaded history or adjacency no fit could store is refused, naming it.
        Case("", "m = gfitted(v.PropagationDelayGraphForecaster())\nrecord = state(m)\nrecord['history'][0][0] = 11.0\ntype(m).from_json(json.dumps(record))",
             Raises(V, "invalid graph temporal frame: fitted record `history` holds a value no standardisation of its rows could give")),
    ],
    "graph_st_available_backends_value": [
        Case("", "v.graph_st_available_backends_value()[:2]", ["cpu", "metal"]),
    ],
}

# The graph forecasters save and write their settings before a fit; what loads is unfitted.
for _name in ("DCRNNForecaster", "STAEformerForecaster", "GraphWaveNetForecaster", "PropagationDelayGraphForecaster"):
    CLAIMS[_name].append(Case("", f"v.{_name}().save('unfitted.json')\nv.{_name}.load('unfitted.json').predict(1)",
                              Raises(V, "model must be fit before prediction"),
                              claim="Before a fit too: the settings, which load as an unfitted forecaster"))

from claims import Generated  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

GENERATED = {
    "GraphTemporalFrame": [
        Generated("frequency", "v.GraphTemporalFrame.from_numpy(['a', 'b'], [0, 1], np.zeros((2, 2)), [0, 1, 2], [1, 0], [1.0, 1.0], 1, X).frequency",
                  st.text(max_size=12), lambda x, o: o.error is None and o.value == x, claim="any frequency text",
                  examples=("", "\u00e9\u6f22 \t\n")),
    ],
}

CLAIMS["STAEformerForecaster"] += [
    *[Case("attention_heads", f"from capped_child import capped_outcomes\ncapped_outcomes({_WIDE_STAEFORMER[which]!r}, 120)['wide']",
           "ValueError: " + message, claim=f'"{message}"') for which, message in (
        ("wide", "invalid graph temporal frame: attention_heads 4000 needs 8003 features for each of 70000 nodes, which does not fit in memory"),
        ("long", "invalid graph temporal frame: attention_heads 1000 needs queries of lookback 1000000 values, which does not fit in memory"))],
    Case("", "edited(gfitted(v.STAEformerForecaster()), 'target_scale', 1e308).predict(1)",
         Raises(V, "invalid graph temporal frame: fitted record `weights` and `intercepts` overflow the scores of its readout in the target's units"),
         claim="a finite one that carries the readout past the float range is refused as well"),
    Case("backend", "[len(set(firsts(lambda b: v.STAEformerForecaster(attention_heads=100, lookback=4, backend=b), n))) for n in (80, 81)]",
         [1, 2], claim="80 nodes give \"cpu\"'s forecasts and 81 differ from them"),
    Case("backend", "[len({json.dumps(state(gfitted(v.STAEformerForecaster(lookback=8, backend=b), ring(n)))['weights']) for b in ('cpu', 'metal')}) for n in (2047, 2048)]",
         [1, 2], claim="in `fit` and `predict` alike (from 2048 nodes at `lookback=8` the fitted readout weights differ"),
    Case("backend", "len(set(firsts(lambda b: v.STAEformerForecaster(attention_heads=100, lookback=4, backend=b), 81, heavy=True)))",
         1, claim="is taken again in 64 bits and gives \"cpu\"'s forecast"),
    Case("attention_heads", "v.STAEformerForecaster(attention_heads=2**40)",
         Raises(V, "invalid graph temporal frame: attention_heads 1099511627776 needs a readout system of (2 * attention_heads + 3) "
                   "squared values, which does not fit in memory")),
    Case("", "gfitted(v.STAEformerForecaster()).predict(2**62)",
         Raises(V, "invalid graph temporal frame: a forecast of 4611686018427387904 steps for 3 nodes, which does not fit in memory"),
         claim="a horizon whose rows could not be held is refused before the first step"),
]

# The stored backend selection, shared by the graph forecasters' records: a name of no backend or one
# this build lacks is refused.
for _kind in ("STAEformerForecaster", "GraphWaveNetForecaster", "PropagationDelayGraphForecaster"):
    CLAIMS[_kind] += [
        Case("", f"m = gfitted(v.{_kind}())\nrecord = state(m)\nrecord['config']['backend'] = {selection!r}\n"
                 "type(m).from_json(json.dumps(record)).backend()", Raises(V, message))
        for selection, message in (
            ({"requested": "zz", "selected": "zz", "available": ["cpu"]},
             'invalid graph temporal frame: fitted record config.backend.requested "zz" names no compute backend'),
            ({"requested": "cuda", "selected": "cuda", "available": ["cpu", "cuda"]},
             'invalid compute backend: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'))]

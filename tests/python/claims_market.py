"""Claims of the market panel frame and the market structure forecaster."""

from claims import Case, Raises

SETUP = """
import json, math
import numpy as np
def market(**changes):
    days = changes.pop("days", 10)
    args = dict(lane_ids=["a-b", "b-a"], timestamps=list(range(days)), target_names=["loads", "trucks"],
                primary=[[10.0 + d, 12.0] for d in range(days)], secondary=[[3.0, 4.0]] * days,
                origin_ids=["a", "b"], destination_ids=["b", "a"],
                coordinates=[[0.0, 0.0, 1.0, 1.0], [1.0, 1.0, 0.0, 0.0]], calendar=[[float(d % 7 == 5)] for d in range(days)])
    args.update(changes)
    return v.MarketPanelFrame(**args)
def mfit(**options):
    model = v.MarketStructureForecaster(**dict(dict(neural_epochs=1, head_epochs=3), **options))
    model.fit(market())
    return model
CAL3 = [[0.0]] * 3
EXAMPLE = v.MarketPanelFrame(["a-b", "b-a"], list(range(30)), ["loads", "trucks"],
                             [[10.0 + math.sin(day), 12.0 + math.cos(day)] for day in range(30)], [[3.0, 4.0]] * 30,
                             ["a", "b"], ["b", "a"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[0.0]] * 30, horizon=7)
def mstate(change):
    record = json.loads(mfit().to_json())
    change(record)
    return v.MarketStructureForecaster.from_json(json.dumps(record))
"""

V = ValueError
T = TypeError
G = "invalid graph temporal frame: "

CLAIMS = {
    "MarketPanelFrame": [
        Case("lane_ids", "market(lane_ids=[], primary=[[]] * 10, secondary=[[]] * 10, origin_ids=[], destination_ids=[], coordinates=[])",
             Raises(V, G + "market frame requires lanes and more rows than a positive horizon")),
        Case("lane_ids", "market(lane_ids=['a-b', 'a-b']).lane_ids", ["a-b", "a-b"]),
        *[Case(name, f"market({name}={value})", Raises(T, f"argument '{name}': a str is not taken as a list"),
               claim="a `str` where a list is asked, as an argument or a row, is refused as a whole")
          for name, value in (("lane_ids", "'a-b'"), ("target_names", "'loads'"), ("hierarchy_groups", "['a', 'b']"), ("primary", "['ab'] * 10"))],
        Case("timestamps", "market(timestamps=[0, 2, 1] + list(range(3, 10)))", Raises(V, G + "market timestamps must be strictly increasing")),
        Case("timestamps", "market(days=1)", Raises(V, G + "market frame requires lanes and more rows than a positive horizon")),
        Case("timestamps", "market(days=2).lane_ids", ["a-b", "b-a"]),
        Case("target_names", "market(target_names=['x', 'x'])", Raises(V, G + "market frame requires two distinct nonempty target names")),
        Case("primary", "market(primary=[[0.0, 12.0]] * 10)",
             Raises(V, G + "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]")),
        Case("primary", "market(primary=[[5e-324, 12.0]] * 10).lane_ids", ["a-b", "b-a"]),
        Case("primary", "market(primary=[[math.nan, 12.0]] * 10)",
             Raises(V, G + "lane 'a-b' has no observed primary values and no hierarchy group for partial pooling")),
        Case("primary", "market(primary=np.array([[math.nan, 12.0]] * 10), hierarchy_groups=[['g'], ['g']]).lane_ids", ["a-b", "b-a"]),
        Case("secondary", "market(secondary=[[-5e-324, 4.0]] * 10)",
             Raises(V, G + "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]")),
        Case("secondary", "market(secondary=[[0.0, 4.0]] * 10).lane_ids", ["a-b", "b-a"]),
        Case("origin_ids", "market(origin_ids=['a'])", Raises(V, G + "market frame dimensions do not agree")),
        Case("coordinates", "market(coordinates=[[0.0, 0.0, math.inf, 1.0], [1.0, 1.0, 0.0, 0.0]])", Raises(V, G + "lane coordinates must be finite")),
        Case("coordinates", "market(coordinates=[[0.0, 0.0, 1.0], [1.0, 1.0, 0.0, 0.0]])",
             Raises(V, "each coordinate row must contain origin_x, origin_y, destination_x, destination_y")),
        Case("calendar", "market(calendar=[[math.nan]] * 10)", Raises(V, G + "calendar features must be finite and rectangular")),
        Case("calendar", "market(calendar=[[]] * 10).lane_ids", ["a-b", "b-a"]),
        Case("mix", "market(mix=[[[]] * 2] * 10)", Raises(V, G + "mix features must be non-empty, finite, and rectangular")),
        Case("mix", "market(mix=[[[1.0]] * 2] * 10).lane_ids", ["a-b", "b-a"]),
        Case("horizon", "market(horizon=0)", Raises(V, G + "market frame requires lanes and more rows than a positive horizon")),
        Case("horizon", "market(horizon=10)", Raises(V, G + "market frame requires lanes and more rows than a positive horizon")),
        Case("horizon", "market(horizon=9).lane_ids", ["a-b", "b-a"]),
        Case("frequency", "market(frequency='anything').lane_ids", ["a-b", "b-a"]),
        Case("expert_priors_json", "market(expert_priors_json=json.dumps([dict(version='v', source_lane_id='a-b', target_lane_id='zz', allowed=True, weight=1.0)]))",
             Raises(V, G + "expert priors must reference known lanes with a nonnegative finite weight and version")),
        Case("expert_priors_json", "market(expert_priors_json=json.dumps([dict(version='v', source_lane_id='a-b', target_lane_id='b-a', allowed=True)]))",
             Raises(V, "invalid expert priors JSON: missing field `weight`…")),
        Case("expert_priors_json", "market(expert_priors_json=json.dumps([['v', 'a-b', 'b-a', True, 1.0]])).lane_ids", ["a-b", "b-a"]),
        Case("expert_labels_json", "market(expert_labels_json=json.dumps([['a-b', 99, 'market', 'v']]))",
             Raises(V, G + "expert labels must reference a known lane, observed timestamp, and version")),
        Case("expert_labels_json", "market(expert_labels_json=json.dumps([['a-b', 5, 'x', 'v']]))", Raises(V, "invalid expert labels JSON: unknown variant…")),
        Case("expert_labels_json", "market(expert_labels_json=json.dumps([dict(lane_id='a-b', timestamp=5, shift='no_shift', version='v')])).lane_ids", ["a-b", "b-a"]),
        *[Case("mix", f"market(mix={mix})", Raises(V, G + "mix must have shape [time, lane, feature]"))
          for mix in ("[[[1.0]] * 2] * 9", "[[[1.0]]] * 10")],
        *[Case(name, f"market({name}=[[3.0, 4.0]] * 9 + [[3.0]])",
               Raises(V, G + "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"),
               claim="also for a `primary` or `secondary` row of another width than the lanes") for name in ("primary", "secondary")],
        *[Case(name, f"market({name}={rows})", Raises(V, G + "market frame dimensions do not agree"))
          for name, rows in (("primary", "[[10.0, 12.0]] * 9"), ("secondary", "[[3.0, 4.0]] * 9"), ("destination_ids", "['b']"), ("calendar", "[[0.0]] * 9"))],
        Case("expert_priors_json", "market(expert_priors_json='[[\"v\",\"a-b\",\"b-a\",true,1e309]]')",
             Raises(V, "invalid expert priors JSON: number out of range at line 1 column 28"), claim="a weight past the float range is not read"),
        Case("expert_priors_json", "market(expert_priors_json='{}')", Raises(V, "invalid expert priors JSON: invalid type: map, expected a sequence at line 1 column 0")),
        Case("horizon", "market(horizon=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("horizon", "market(horizon=True, timestamps=[False, True] + list(range(2, 10))).lane_ids", ["a-b", "b-a"], claim="True and False count as 1 and 0"),
        # First fault wins, in the stated order.
        *[Case("", call, Raises(V, message), claim="the coordinate rows' length, the priors' and the labels' JSON, then lanes and horizon") for call, message in (
            ("market(horizon=0, coordinates=[[0.0, 0.0, 1.0], [1.0] * 4])", "each coordinate row must contain origin_x, origin_y, destination_x, destination_y"),
            ("market(horizon=0, expert_priors_json='{}')", "invalid expert priors JSON: invalid type: map, expected a sequence at line 1 column 0"),
            ("market(timestamps=[0, 0] + list(range(2, 10)), target_names=['x', 'x'])", G + "market frame requires two distinct nonempty target names"),
            ("market(calendar=[[math.nan]] * 10, primary=[[0.0, 1.0]] * 10)", G + "calendar features must be finite and rectangular"),
            ("market(coordinates=[[math.inf, 0, 0, 0], [0, 0, 0, 0]], primary=[[0.0, 1.0]] * 10)",
             G + "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"),
            ("market(coordinates=[[math.inf, 0, 0, 0], [0, 0, 0, 0]], mix=[[[]] * 2] * 10)", G + "lane coordinates must be finite"),
            ("market(expert_priors_json=json.dumps([['v', 'a-b', 'zz', True, 1.0]]), mix=[[[]] * 2] * 10)", G + "mix features must be non-empty, finite, and rectangular"))],
    ],
    "MarketStructureForecaster": [
        Case("top_k", "v.MarketStructureForecaster(top_k=0)", Raises(V, G + "invalid market structure configuration"), claim="the same text for every option but `quantile_levels` and `backend`"),
        Case("top_k", "v.MarketStructureForecaster(top_k=9)", Raises(V, G + "invalid market structure configuration")),
        Case("top_k", "[v.MarketStructureForecaster(top_k=k).backend() for k in (1, 8)]", ["cpu", "cpu"]),
        Case("neural_hidden_dim", "v.MarketStructureForecaster(neural_hidden_dim=0)", Raises(V, G + "invalid market structure configuration")),
        Case("neural_hidden_dim", "v.MarketStructureForecaster(neural_hidden_dim=4097)", Raises(V, G + "invalid market structure configuration")),
        Case("neural_hidden_dim", "v.MarketStructureForecaster(neural_hidden_dim=4096).backend()", "cpu"),
        Case("neural_hidden_dim", "len(json.loads(mfit(neural_hidden_dim=1).predict_json(1, CAL3)))", 2),
        Case("neural_epochs", "len(json.loads(mfit(neural_epochs=0).predict_json(1, CAL3)))", 2),
        Case("head_epochs", "v.MarketStructureForecaster(head_epochs=0)", Raises(V, G + "invalid market structure configuration")),
        Case("head_epochs", "len(json.loads(mfit(head_epochs=1).predict_json(1, CAL3)))", 2),
        Case("head_learning_rate", "v.MarketStructureForecaster(head_learning_rate=0.0)", Raises(V, G + "invalid market structure configuration")),
        Case("head_learning_rate", "v.MarketStructureForecaster(head_learning_rate=math.inf)", Raises(V, G + "invalid market structure configuration")),
        Case("head_learning_rate", "mfit(head_learning_rate=10000.0, head_epochs=80)", Raises(V, G + "the forecast of lane…")),
        Case("head_learning_rate", "v.MarketStructureForecaster(head_learning_rate=10.0).fit(EXAMPLE)",
             Raises(V, G + "the forecast of lane…"), claim="and already 10 there"),
        Case("head_learning_rate", "m = v.MarketStructureForecaster(head_learning_rate=3.0)\nm.fit(EXAMPLE)\n"
             "round(max(row['primary'] for row in json.loads(m.predict_json(1, [[0.0]]))))", 80,
             claim="3 there forecasts 80 for values near 10"),
        Case("head_learning_rate", "len(json.loads(mfit(head_learning_rate=5e-324).predict_json(1, CAL3)))", 2),
        Case("huber_delta", "v.MarketStructureForecaster(huber_delta=0.0)", Raises(V, G + "invalid market structure configuration")),
        Case("huber_delta", "len(json.loads(mfit(huber_delta=5e-324).predict_json(1, CAL3)))", 2),
        Case("quantile_levels", "v.MarketStructureForecaster(quantile_levels=[])", Raises(V, G + "quantile levels must be strictly increasing values in (0, 1)")),
        Case("quantile_levels", "v.MarketStructureForecaster(quantile_levels=[0.5, 0.5])", Raises(V, G + "quantile levels must be strictly increasing values in (0, 1)")),
        Case("quantile_levels", "len(json.loads(mfit(quantile_levels=[0.5]).predict_json(1, CAL3)))", 2),
        Case("quantile_levels", "v.MarketStructureForecaster(quantile_levels='0.5')", Raises(T, "argument 'quantile_levels': a str is not taken as a list")),
        Case("graph_strength", "v.MarketStructureForecaster(graph_strength=1.0000000000000002)", Raises(V, G + "invalid market structure configuration")),
        Case("graph_strength", "len(json.loads(mfit(graph_strength=1.0, local_strength=0.0).predict_json(1, CAL3)))", 2),
        Case("local_strength", "v.MarketStructureForecaster(local_strength=-5e-324)", Raises(V, G + "invalid market structure configuration")),
        Case("local_strength", "v.MarketStructureForecaster(graph_strength=0.6, local_strength=0.5)", Raises(V, G + "invalid market structure configuration")),
        Case("local_strength", "len(json.loads(mfit(graph_strength=0.0, local_strength=1.0).predict_json(1, CAL3)))", 2),
        Case("correlation_floor", "v.MarketStructureForecaster(correlation_floor=math.inf)", Raises(V, G + "invalid market structure configuration")),
        Case("shift_zscore", "v.MarketStructureForecaster(shift_zscore=0.0)", Raises(V, G + "invalid market structure configuration")),
        Case("shift_zscore", "len(json.loads(mfit(shift_zscore=5e-324).nowcast_json()))", 2),
        Case("calibrate_intervals", "all(r['primary_lower'] <= r['primary'] <= r['primary_upper'] for r in json.loads(mfit(calibrate_intervals=False).predict_json(2, CAL3)))", True),
        Case("calibrate_intervals", "v.MarketStructureForecaster(calibrate_intervals=1)", Raises(T, "argument 'calibrate_intervals': 'int' object cannot be converted to 'bool'")),
        Case("backend", "v.MarketStructureForecaster(backend=None)", Raises(T, "argument 'backend': 'NoneType' object cannot be converted to 'str'")),
        Case("backend", "v.MarketStructureForecaster(backend='x')", Raises(V, G + "invalid market accelerator backend: unknown compute backend…")),
        Case("backend", "v.MarketStructureForecaster(backend='CUDA')",
             Raises(V, G + 'invalid market accelerator backend: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
             claim="one this build lacks"),
        Case("backend", "v.MarketStructureForecaster(backend='auto').backend()", "metal"),
        Case("", "m = v.MarketStructureForecaster(neural_epochs=1, head_epochs=3)\nm.fit(market(days=2))\nlen(json.loads(m.predict_json(1, CAL3)))", 2, claim="any frame: two timestamps fit"),
        Case("", "mfit().predict_json(0, CAL3)", Raises(V, G + "forecast horizon must be positive")),
        Case("", "len(json.loads(mfit().predict_json(3, CAL3)))", 6, claim="more than the frame's horizon are made too"),
        Case("", "mfit().predict_json(2, [[0.0]])", Raises(V, G + "future calendar must provide finite features for every forecast step")),
        Case("", "mfit().predict_json(2, [[math.nan]] * 2)", Raises(V, G + "future calendar must provide finite features for every forecast step")),
        Case("", "mfit().predict_json(2, None)", Raises(V, G + "future calendar is required because calendar features were fitted")),
        Case("", "m = v.MarketStructureForecaster(neural_epochs=1, head_epochs=3)\nm.fit(market(calendar=[[]] * 10))\nlen(json.loads(m.predict_json(1, None)))", 2),
        Case("", "v.MarketStructureForecaster().predict_json(1, CAL3)", Raises(V, "model must be fit before prediction")),
        Case("", "m = mfit()\nv.MarketStructureForecaster.from_json(m.to_json()).predict_json(2, CAL3) == m.predict_json(2, CAL3)", True),
        Case("", "(lambda d: all(list(r) == sorted(r) for r in d['forecasts'] + d['explanations']))(json.loads(mfit().explorer_json(2)))", True,
             claim="every object in it has its keys in ascending order"),
        Case("", "mstate(lambda r: r['relationships'].pop())",
             Raises(V, "serialization error: invalid market forecaster state: `relationships` must hold one entry per lane of `lane_ids` (2)"),
             claim="Every other field must agree with the rest or the state is refused naming it"),
        Case("", "mstate(lambda r: r['relationships'].reverse())",
             Raises(V, "serialization error: invalid market forecaster state: `relationships` of lane 0 (\"a-b\") must hold that lane's relationships of `lane_ids`, not \"b-a\"'s")),
        Case("", "mfit().relationships_json().count('\"kinds\":[\"reverse_lane\",\"geographic\"]')", 2,
             claim="as a fit writes it"),
        Case("", "mstate(lambda r: r['relationships'][0][0]['kinds'].sort())",
             Raises(V, 'serialization error: invalid market forecaster state: `relationships` of lane 0 ("a-b"): "a-b" -> "b-a" kinds must be ascending, each once, and not empty'),
             claim="sorted by name it is refused"),
        Case("", "mstate(lambda r: r['relationships'][0][0]['kinds'].remove('geographic'))",
             Raises(V, "serialization error: invalid market forecaster state: `relationships` of lane 0 (\"a-b\"): \"a-b\" -> \"b-a\" lacks kind `geographic`, which `coordinates` give"),
             claim="every kind but `expert` (which the expert priors, not saved, decide) held exactly when"),
        Case("", "len(json.loads(mstate(lambda r: r['config'].update(graph_strength=0.2, local_strength=0.2)).predict_json(1, CAL3)))", 2,
             claim="The two strengths are settings every forecast reads that nothing else in the state records"),
        Case("", "len(json.loads(mstate(lambda r: r.update(primary_scales=[s * 2.0 for s in r['primary_scales']])).predict_json(1, CAL3)))", 2,
             claim="a value of them is refused only where the relationships must agree with it"),
        Case("head_learning_rate", "v.MarketStructureForecaster(head_learning_rate=10.0).fit(EXAMPLE)",
             Raises(V, G + 'the forecast of lane "a-b" at step 4 is not finite'), claim="and already 10 there, at step 4"),
        Case("backend", "def lanes(n, backend, weight=None):\n"
                        "    ids = ['l%d' % k for k in range(n)]\n"
                        "    frame = v.MarketPanelFrame(ids, list(range(30)), ['loads', 'trucks'], [[10.0 + math.sin(day + 0.3 * k) for k in range(n)] for day in range(30)],\n"
                        "                               [[3.0] * n] * 30, ['o%d' % (k % 7) for k in range(n)], ['d%d' % (k % 5) for k in range(n)], [[0, 0, 1, 1]] * n, [[0.0]] * 30, horizon=7)\n"
                        "    model = v.MarketStructureForecaster(neural_epochs=2, head_epochs=5, backend=backend)\n"
                        "    model.fit(frame)\n"
                        "    state = json.loads(model.to_json())\n"
                        "    if weight is not None:\n"
                        "        state['joint_heads']['primary_huber'][5] = weight\n"
                        "    return [row['primary'] for row in json.loads(v.MarketStructureForecaster.from_json(json.dumps(state)).predict_json(1, [[0.0]]))]\n"
                        "[lanes(n, 'metal', w) == lanes(n, 'cpu', w) for n, w in ((142, None), (143, None), (143, 1e39))]",
             [True, False, True], claim="that step's heads are taken in 64 bits and give \"cpu\"'s forecast"),
        *[Case("", f"mfit().{call}", Raises(V, G + "forecast horizon is too large"), claim="both checked before the calendar")
          for call in ("predict_json(2**62, None)", "weekly_rollups_json(2**62, None)", "explorer_json(2**62)")],
        # The last step may be the last representable timestamp; one more is refused, never wrapped to negative times.
        Case("", "m = v.MarketStructureForecaster(neural_epochs=1, head_epochs=3)\nm.fit(market(timestamps=[2**63 - 12 + d for d in range(10)]))\n"
                 "[row['timestamp'] for row in json.loads(m.predict_json(2, CAL3))][-1]", 2**63 - 1),
        *[Case("", "m = v.MarketStructureForecaster(neural_epochs=1, head_epochs=3)\nm.fit(market(timestamps=[2**63 - 12 + d for d in range(10)]))\n" + call,
               Raises(V, G + "forecast timestamp overflow"))
          for call in ("m.predict_json(3, None)", "m.weekly_rollups_json(3, CAL3)", "m.explorer_json(3)")],
        Case("backend", "v.MarketStructureForecaster(top_k=0, quantile_levels=[], backend='x')", Raises(V, G + "invalid market accelerator backend: unknown compute backend…"),
             claim="The constructor checks `backend` first, then the numbers, then `quantile_levels`"),
        Case("quantile_levels", "v.MarketStructureForecaster(top_k=0, quantile_levels=[])", Raises(V, G + "invalid market structure configuration")),
        Case("local_strength", "v.MarketStructureForecaster(graph_strength=0.55, local_strength=0.45000000000000007).backend()", "cpu",
             claim="whose sum rounds to 1, are taken"),
        Case("", "m = v.MarketStructureForecaster(neural_epochs=1, head_epochs=3)\nm.fit(market(lane_ids=['b-a', 'a-b']))\n"
                 "[(w['lane_id'], w['week_start_timestamp'], w['days']) for w in json.loads(m.weekly_rollups_json(6, [[0.0]] * 6))]",
             [("a-b", 7, 4), ("a-b", 14, 2), ("b-a", 7, 4), ("b-a", 14, 2)], claim="ordered by lane id (compared byte by byte, not in frame order), then week"),
        Case("", "m = v.MarketStructureForecaster(neural_epochs=1, head_epochs=3)\nm.fit(market(lane_ids=['a-b', 'a-b']))\n"
                 "[(w['lane_id'], w['days']) for w in json.loads(m.weekly_rollups_json(3, CAL3))]", [("a-b", 6)], claim="Lanes that share an id are rolled up together"),
        *[Case("", "m = v.MarketStructureForecaster(neural_epochs=1, head_epochs=3)\n"
                   f"m.fit(market(days=30, primary=[[1e308 * (1 + 0.01 * math.sin(d)), 1e308 * (1 + 0.01 * math.cos(d))] for d in range(30)], secondary={secondary}))\n"
                   "[all(math.isfinite(w[k]) and w[k] > 9e307 for k in ('primary', 'primary_lower', 'primary_upper')) for w in json.loads(m.weekly_rollups_json(7, [[0.0]] * 7))]",
                 expect, claim=claim)
          for secondary, expect, claim in (
              ("[[3.0, 4.0]] * 30", [True] * 4, "finite wherever the days' forecasts are (days forecast near 1e308 average to their mean)"),
              ("[[1e308, 1.7e308]] * 30", Raises(V, G + 'the weekly secondary of lane "a-b" from timestamp 28 is not finite'),
               "a week whose secondary sum passes the float range is refused"))],
        Case("", "m = v.MarketStructureForecaster(neural_epochs=1, head_epochs=3)\nm.fit(market(timestamps=list(range(-20, -10))))\n"
                 "[(w['lane_id'], w['week_start_timestamp'], w['days']) for w in json.loads(m.weekly_rollups_json(3, CAL3))]",
             [("a-b", -14, 3), ("b-a", -14, 3)], claim="−10 lies in the week from −14"),
    ],
}

CLAIMS["MarketStructureForecaster"] += [
    Case("", "def stall(r):\n    r['timestamps'][6] = 5\nmstate(stall)",
         Raises(V, "serialization error: invalid market forecaster state: `timestamps` must be strictly increasing: 5 at row 6 follows 5")),
    Case("", "def empty(r):\n    r['relationships'][1] = []\nlen(json.loads(mstate(empty).predict_json(1, [[0.0]])))", 2,
         claim="a list emptied in the file is a state such a fit makes"),
]

# Taken values the generated range properties start from.
CLAIMS["MarketStructureForecaster"] += [
    Case("top_k", "v.MarketStructureForecaster(top_k=8).backend()", "cpu"),
    Case("correlation_floor", "v.MarketStructureForecaster(correlation_floor=-0.5).backend()", "cpu"),
]

from claims import DOUBLES, INTEGERS, Generated, finite  # noqa: E402


def _timestamps_read(x, outcome):
    # The first of the days 0 to 9 replaced: taken below 1, out of order from 1, past int64 not an int of the frame.
    if not -2**63 <= x < 2**63:
        return isinstance(outcome.error, OverflowError)
    return outcome.error is None if x < 1 else str(outcome.error) == G + "market timestamps must be strictly increasing"


_PRIMARY_REFUSAL = G + "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]"
GENERATED = {
    "MarketPanelFrame": [
        Generated("timestamps", "market(timestamps=[X] + list(range(1, 10))).lane_ids", INTEGERS, _timestamps_read,
                  claim="one integer per time step, strictly increasing", examples=(-2**63, 2**63, 1)),
        Generated("secondary", "market(secondary=[[X, 4.0]] + [[3.0, 4.0]] * 9).lane_ids", DOUBLES,
                  finite(_PRIMARY_REFUSAL, 0.0), claim="[time][lane] floats, finite and ≥ 0"),
        Generated("mix", "market(mix=[[[X], [1.0]]] + [[[1.0], [1.0]]] * 9).lane_ids", DOUBLES,
                  finite(G + "mix features must be non-empty, finite, and rectangular"), claim="mix features must be non-empty, finite, and rectangular"),
    ],
}

from claims import SURROGATE  # noqa: E402
CLAIMS["MarketPanelFrame"] += [Case("frequency", "market(frequency='\\ud800')", SURROGATE, claim="any text, kept as given")]

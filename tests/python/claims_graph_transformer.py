"""Claims of the graph transformer forecaster."""

from hypothesis import strategies as st

from claims import TAKEN_OR_QUOTED, Generated, Case, Check, Raises

SETUP = """
import json, math, os
import numpy as np
t, i = np.arange(40)[:, None], np.arange(3)[None, :]
wave = 10.0 + np.sin(0.5 * t - i)
def gtf(target=wave, nodes=None, horizon=2, frequency="daily", **options):
    n = target.shape[1]
    indptr, indices = list(range(n + 1)), [(k + 1) % n for k in range(n)]
    return v.GraphTemporalFrame.from_numpy([f"n{k}" for k in range(n)], list(range(target.shape[0])), np.asarray(target, dtype=float),
                                           indptr, indices, [1.0] * n, horizon, frequency, **options)
SMALL = dict(lookback=6, hidden_size=8, attention_heads=2, experts=2, periodicity=4, recent_window=2, epochs=1, backend="cpu")
def pgt(profile="gated_graph_temporal", **options):
    return v.PaperGraphTransformerForecaster(profile, **dict(SMALL, **options))
def pfit(profile="gated_graph_temporal", frame=None, **options):
    model = pgt(profile, **options)
    model.fit(gtf() if frame is None else frame)
    return model
FIT = pfit()
IDENTITY = json.dumps({"backbone_id": "ring", "equipment_category": "sensor", "target_unit": "u", "node_registry_fingerprint": "a",
                       "graph_cutoff": "2026-01-01", "shard_policy_fingerprint": "even", "epoch": 1})
def shard_round(shared="shared.json", name="a", **options):
    model = pgt("long_short_fusion", **options)
    text = model.fit_shard_round(gtf(frequency="weekly"), shared, name + ".ckpt.json", IDENTITY, 1.0)
    model.save_local(name + ".local.json")
    return text
"""

V = ValueError
T = TypeError
G = "invalid graph temporal frame: "

CLAIMS = {
    "PaperGraphTransformerForecaster": [
        Case("", "before = FIT.predict(2)\ntry:\n    FIT.prepare_shard_warm_start(IDENTITY)\nexcept ValueError as error:\n    refused = str(error)\n"
             "refused, FIT.predict(2) == before",
             (G + "LSTTN warm start rejects an objective or node-policy mismatch", True)),
        Case("", "FIT.prepare_shard_warm_start(IDENTITY)", Raises(V, G + "LSTTN warm start rejects an objective or node-policy mismatch")),
        Case("", "FIT.prepare_shard_warm_start('{}')", Raises(V, G + "invalid LSTTN shard identity: …")),
        Case("", "pgt().prepare_shard_warm_start('{}')", Raises(V, G + "invalid LSTTN shard identity: missing field `backbone_id` at line 1 column 2"),
             claim="the text is read first: an unfitted forecaster given"),
        Case("", "pgt().prepare_shard_warm_start(IDENTITY)", Raises(V, "model must be fit before prediction")),
        Case("", "pgt('long_short_fusion').fit_shard_round(gtf(frequency='weekly'), 'shared.json', os.path.join('missing', 'a.ckpt.json'), IDENTITY, 1.0)",
             Raises(V, "io error: …"), claim="leaves the forecaster as it was, as does every other failed or interrupted fit, shard round or warm start"),
        Case("profile", "pgt('x')", Raises(V, 'unknown graph transformer profile "x"')),
        Case("lookback", "pgt(lookback=1)", Raises(V, G + "invalid paper graph transformer configuration"), claim="the same text for every setting"),
        Case("lookback", "len(pfit(lookback=2, recent_window=1).predict(1))", 1),
        Case("hidden_size", "pgt(hidden_size=7)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("hidden_size", "pgt(hidden_size=2**14, attention_heads=1)",
             Raises(V, G + "graph transformer state of 55032299594 parameters for hidden_size 16384, experts 2, graph_order 2, periodicity 4 and lookback 6 does not fit in memory")),
        Case("hidden_size", "pgt(hidden_size=2**31, attention_heads=1)",
             Raises(V, G + "graph transformer parameter count overflows for nodes 1, hidden_size 2147483648, horizon 1, experts 2, "
                           "graph_order 2, periodicity 4 and lookback 6")),
        Case("hidden_size", "len(pfit(hidden_size=2, attention_heads=1).predict(1))", 1),
        Case("attention_heads", "pgt(attention_heads=0)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("attention_heads", "len(pfit(attention_heads=1, hidden_size=3).predict(1))", 1),
        Case("graph_order", "pgt(graph_order=0)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("graph_order", "len(pfit('efficient_high_order', graph_order=1).predict(1))", 1),
        Case("experts", "pgt(experts=0)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("experts", "len(pfit('heterogeneous_moe', experts=1).predict(1))", 1),
        Case("periodicity", "pgt(periodicity=0)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("periodicity", "len(pfit(periodicity=1).predict(1))", 1),
        Case("recent_window", "pgt(recent_window=0)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("recent_window", "pgt('long_short_fusion', recent_window=7)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("recent_window", "len(pfit(recent_window=1).predict(1))", 1),
        Case("epochs", "pgt(epochs=0)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("epochs", "len(pfit(epochs=1).predict(1))", 1),
        Case("learning_rate", "pgt(learning_rate=0.0)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("learning_rate", "pgt(learning_rate=math.inf)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("learning_rate", "len(pfit(learning_rate=5e-324).predict(1))", 1),
        Case("learning_rate", "pfit(learning_rate=1e300)", Raises(V, G + "graph transformer training produced a non-finite loss")),
        Case("weight_decay", "pgt(weight_decay=-5e-324)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("weight_decay", "len(pfit(weight_decay=0.0).predict(1))", 1),
        Case("batch_size", "pgt(batch_size=0)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("batch_size", "pgt(batch_size=33)", Raises(V, G + "invalid paper graph transformer configuration")),
        Case("batch_size", "[pgt(batch_size=b).backend() for b in (1, 32)]", ["cpu", "cpu"]),
        Case("backend", "pgt(backend='x')", Raises(V, "invalid compute backend: unknown compute backend…")),
        Case("backend", "[pgt(backend=b).backend() for b in (None, 'auto')]", ["cpu", "metal"]),
        *[Case("", f"FIT.{call}", Raises(V, G + "a forecast of 4611686018427387904 steps for 3 nodes, which does not fit in memory"),
               claim="a horizon whose rows could not be held is refused before the first step, in every forecasting method")
          for call in ("predict(2**62)", "predict_owned(2**62)", "predict_median(2**62)", "predict_conformal_json(2**62, [[[1.0] * 3]], [[[1.0] * 3]])")],
        Case("backend", "ring4 = gtf(10.0 + np.sin(0.5 * np.arange(38)[:, None] - np.arange(4)[None, :]))\n"
                        "def first(profile, b):\n"
                        "    return pfit(profile, ring4, epochs=2, backend=b).predict(1)[0][0]\n"
                        "[-math.floor(math.log10(abs(first(p, 'cpu') - first(p, 'metal')) / first(p, 'cpu'))) for p in ('gated_graph_temporal', 'efficient_high_order')]",
             [7, 3], claim="in about the seventh digit for gated_graph_temporal but the third for efficient_high_order"),
        Case("", "v.PaperGraphTransformerForecaster('heterogeneous_moe').fit(gtf(10.0 + np.sin(0.1 * np.arange(40)[:, None] - np.arange(300)[None, :])))",
             Raises(V, G + "a graph transformer recording of 3707253372 nodes exceeds the limit of 268435456 tape nodes (300 nodes…")),
        Case("", "pgt().predict(1)", Raises(V, "model must be fit before prediction"), claim='the other methods raise ValueError "model must be fit before prediction"'),
        Case("", "json.loads(pgt().architecture_json())['profile']", "gated_graph_temporal"),
        Case("", "FIT.predict(0)", Raises(V, G + "prediction horizon must be positive")),
        Case("", "FIT.predict_median(0)", Raises(V, G + "prediction horizon must be positive"), claim="(and the other forecasting methods given 0 steps) raises"),
        Case("", "len(FIT.predict(5))", 5),
        Case("", "FIT.score([])", Raises(V, G + "actual horizon cannot be empty")),
        Case("", "FIT.score([[1.0]])", Raises(V, G + "prediction and actual rows must have the same width")),
        Case("", "FIT.predict_conformal_json(2, [], [], alpha=0.1)",
             Raises(V, G + "conformal calibration requires matching non-empty held-out actual and median arrays with alpha in (0, 1)")),
        Case("", "FIT.predict_conformal_json(2, [[[1.0] * 3] * 2], [[[1.0] * 3] * 2], alpha=1.0)",
             Raises(V, G + "conformal calibration requires matching non-empty held-out actual and median arrays with alpha in (0, 1)")),
        Case("", "FIT.predict_conformal_json(2, [[[1.0] * 2] * 2], [[[1.0] * 2] * 2], alpha=0.1)",
             Raises(V, G + "calibration arrays must have shape [origins, forecast_horizon, nodes]")),
        Case("", "v.PaperGraphTransformerForecaster.reduce_shard_rounds([], 0)", Raises(V, G + "LSTTN shared round reduction requires at least one round")),
        *[Case("", f"v.PaperGraphTransformerForecaster.reduce_shard_rounds([], {h!r})", e, claim="the hash an int from 0 to 2^64 − 1")
          for h, e in ((2**64 - 1, Raises(V, G + "LSTTN shared round reduction requires at least one round")),
                       (2**64, Raises(OverflowError, "int too big to convert")),
                       ("x", Raises(TypeError, "argument 'expected_base_hash': 'str' object cannot be interpreted as an integer")))],
        Case("", "FIT.historical_fits()[0]", 6),
        Case("", "[len(pfit(frame=f).predict_owned(1)[0]) for f in (gtf(), gtf(owner_mask=[True, False, False]))]", [3, 1],
             claim="(every node when the frame has no mask)"),
        Case("", "pfit(epochs=1).fit(gtf(), 'c.json')\npgt(epochs=2).fit(gtf(), 'c.json')",
             Raises(V, G + "LSTTN checkpoint c.json has an incompatible architecture, backbone, shard data, or epoch identity (`epoch_fingerprint` disagree)")),
        Case("", "os.makedirs('d', exist_ok=True)\nshard_round('d')", Raises(V, "io error: …"), claim="never taken for no state"),
        Case("", "with open('shared.json', 'w') as out:\n    out.write(v.PaperGraphTransformerForecaster.reduce_shard_rounds([shard_round('s0.json')], 0))\n"
                 "len(v.PaperGraphTransformerForecaster.load_shard('a.local.json', 'shared.json').predict(1))", 1),
        Case("", "FIT.save_shard_pair('l.json', 's.json', 'm.json')\ntry:\n    pfit(epochs=2).save_shard_pair('l.json', 'l.json', 'm.json')\nexcept ValueError:\n    pass\n"
                 "v.PaperGraphTransformerForecaster.load_shard_pair('l.json', 's.json', 'm.json').predict(2) == FIT.predict(2)", True,
             claim="leaves all three earlier files as they were"),
        Case("", "FIT.save_shard_pair('l.json', 'l.json', 'm.json')", Raises(V, "io error: refusing to save l.json twice in one set of files")),
        Case("", "r = json.loads(FIT.to_json())\nr['history'][0][0] += 1.0\nlen(v.PaperGraphTransformerForecaster.from_json(json.dumps(r)).predict(1))", 1,
             claim="`[]` any element"),
        Case("", "r = json.loads(FIT.to_json())\nr['trainable_state']['target_scale'] *= 2.0\nv.PaperGraphTransformerForecaster.from_json(json.dumps(r)).predict(2) == FIT.predict(2)", True,
             claim="are read by training only"),
        Case("", "r = json.loads(FIT.to_json())\nr['config']['hidden_size'] = 4\nv.PaperGraphTransformerForecaster.from_json(json.dumps(r))",
             Raises(V, G + "paper graph-transformer artifact is incompatible with the current native architecture (`trainable_state.hidden` and `config.hidden_size` disagree)…"),
             claim="Every other field must agree with the rest or the record is refused"),
        *[Case("", f"r = json.loads(FIT.to_json())\nr{path} = {value!r}\nm = v.PaperGraphTransformerForecaster.from_json(json.dumps(r))\n{read}", out,
               claim="Recorded once, with nothing else in the record to agree with, and taken as given as well") for path, value, read, out in (
            ("['config']['epochs']", 7, "json.loads(m.to_json())['config']['epochs']", 7),
            ("['config']['learning_rate']", 0.5, "m.predict(2) == FIT.predict(2)", True),
            ("['config']['weight_decay']", 0.5, "m.predict(2) == FIT.predict(2)", True),
            ("['config']['batch_size']", 5, "m.predict(2) == FIT.predict(2)", True),
            ("['node_ids']", ["x", "x", "x"], "m.predict(2) == FIT.predict(2)", True),
            ("['owner_mask']", [True, False, True], "len(m.predict_owned(1)[0])", 2),
            ("['fit_activation_tape_bytes']", 5, "json.loads(m.memory_telemetry_json())['activation_tape_bytes']", 5))],
        Case("", "r = json.loads(FIT.to_json())\nr['config']['batch_size'] = 0\nv.PaperGraphTransformerForecaster.from_json(json.dumps(r))",
             Raises(V, G + "paper graph-transformer artifact is incompatible with the current native architecture (`config` disagree)…"),
             claim="one out of its range is refused naming `config`"),
        Case("", "[json.loads(pfit(p).memory_telemetry_json())['activation_tape_bytes'] for p in ('gated_graph_temporal', 'efficient_high_order')]", [32 * 6 * 3 * 8 * 16] * 2,
             claim="the same for every profile"),
        Case("", "FIT.predict(2) == v.PaperGraphTransformerForecaster.from_json(FIT.to_json()).predict(2)", True),
        Case("", "with open('sh.json', 'w') as out:\n    out.write(v.PaperGraphTransformerForecaster.reduce_shard_rounds([shard_round('x1.json', 'b', hidden_size=4)], 0))\n"
                 "shard_round('x2.json', 'c')\nv.PaperGraphTransformerForecaster.load_shard('c.local.json', 'sh.json')",
             Raises(V, G + "shared LSTTN state is incompatible with the shard architecture (`architecture_fingerprint` disagree)")),
        Case("", "with open('sh2.json', 'w') as out:\n    out.write(v.PaperGraphTransformerForecaster.reduce_shard_rounds([shard_round('y1.json', 'e')], 0))\n"
                 "before = v.PaperGraphTransformerForecaster.load_shard('e.local.json', 'sh2.json').predict(2)\n"
                 "with open('sh2.json') as file:\n    shared = json.load(file)\nshared['steps'] += 5\nwith open('sh2.json', 'w') as file:\n    json.dump(shared, file)\n"
                 "v.PaperGraphTransformerForecaster.load_shard('e.local.json', 'sh2.json').predict(2) == before", True, claim="(read by training only)"),
        Case("", "FIT.save_local('loc.json')\nwith open('loc.json') as file:\n    local = json.load(file)\nlen(local['trainable_state']['parameters']) < len(json.loads(FIT.to_json())['trainable_state']['parameters'])",
             True, claim="a model record with only the node-dependent values kept"),
        Case("periodicity", "pgt(periodicity=2**30)",
             Raises(V, G + "graph transformer state of 760581731 parameters for hidden_size 8, experts 2, graph_order 2, periodicity 1073741824 and lookback 6 does not fit in memory"),
             claim="Every profile's parameters include the patch blocks that `periodicity` sizes"),
        Case("", "FIT.predict_conformal_json(2, [[[1.0, 1.0, math.nan]] * 2], [[[1.0] * 3] * 2], alpha=0.1)",
             Raises(V, G + "calibration actual and median values must be finite")),
        Case("backend", "v.PaperGraphTransformerForecaster('gated_graph_temporal', backend='cuda')",
             Raises(V, 'invalid compute backend: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        Case("", "v.PaperGraphTransformerForecaster('gated_graph_temporal').score([])", Raises(V, "invalid graph temporal frame: actual horizon cannot be empty"), claim="fitted or not"),
        Case("", "[json.loads(pgt('long_short_fusion').fit_shard_round(gtf(frequency='weekly'), 'p' + p + '.json', 'p' + p + '.ckpt.json', IDENTITY, 1.0, phase=p))['base_shared_hash']"
                 " for p in ('both', 'local_adaptation')]", [0, 0], claim='"both" (pretraining then supervised training, as `fit` runs) or "local_adaptation"'),
        *[Case("", f"pgt('long_short_fusion').fit_shard_round(gtf(frequency='weekly'), 'q.json', 'q.ckpt.json', {identity}, {weight}{extra})", error)
          for identity, weight, extra, error in (
              ("IDENTITY", "1.0", ", phase='Pretrain'", Raises(V, G + 'unknown LSTTN shard training phase "Pretrain"')),
              ("IDENTITY", "math.inf", "", Raises(V, G + "LSTTN shard round objective weight must be finite and positive")),
              ("'{}'", "0.0", ", phase='x', normalization_mean=1.0", Raises(V, "normalization_mean and normalization_scale must be supplied together")),
              ("'{}'", "1.0", ", phase='x'", Raises(V, G + 'unknown LSTTN shard training phase "x"')),
              ("'{}'", "1.0", ", normalization_mean=1.0, normalization_scale=0.0", Raises(V, G + "invalid LSTTN shard identity: …")),
              ("IDENTITY", "1.0", ", normalization_mean=1.0, normalization_scale=0.0", Raises(V, G + "global LSTTN normalization must be finite with positive scale")))],
        Case("", "with open('base.json', 'w') as out:\n    out.write(v.PaperGraphTransformerForecaster.reduce_shard_rounds([shard_round('b0.json', 'b0')], 0))\n"
                 "model = pgt('long_short_fusion')\n"
                 "text = model.fit_shard_round(gtf(frequency='weekly'), 'base.json', 'b1.ckpt.json', IDENTITY, 1.0, normalization_mean=1e3, normalization_scale=0.0)\n"
                 "base = json.loads(text)['base_shared_hash']\n"
                 "(abs(json.loads(model.to_json())['target_mean'] - 1e3) > 1.0, base != 0,"
                 " v.PaperGraphTransformerForecaster.reduce_shard_rounds([text], base)[:11])",
             (True, True, '{"version":'), claim="a shared state's own normalisation wins and the pair given is then neither read nor checked"),
        *[Case("", f"v.PaperGraphTransformerForecaster.reduce_shard_rounds({rounds}, 0)", error)
          for rounds, error in (
              ("['x']", Raises(V, "serialization error: expected value at line 1 column 1")),
              ("[shard_round('w0.json', 'w0')] * 2", Raises(V, G + "LSTTN shared round contains duplicate shard identities")),
              ("[shard_round('w1.json', 'w1'), shard_round('w2.json', 'w2', hidden_size=4).replace('\"shard_id\":\"a\"', '\"shard_id\":\"z\"')]",
               Raises(V, G + "LSTTN shared rounds are architecturally incompatible")),
              ("[json.dumps(dict(json.loads(shard_round('w3.json', 'w3')), base_shared_hash=7))]",
               Raises(V, G + "LSTTN shared rounds do not share a valid frozen base")))],
        Case("", "FIT.predict_conformal_json(1, [[[1e308] * 3]], [[[-1e308] * 3]], alpha=0.5)",
             Raises(V, G + "the conformal interval of step 1 is not finite: its radius is inf"),
             claim="finite values whose chosen residual or bound passes the float range"),
        Case("", "[FIT.score([[1e200] * 3]), FIT.score([[math.nan] * 3])]", [1e200, float("nan")],
             claim="finite errors whose squares pass the float range give their finite RMSE"),
        Case("profile", "pgt('x', backend='x', lookback=1)", Raises(V, 'unknown graph transformer profile "x"'),
             claim="The constructor checks `profile`, then `backend`, then the settings"),
        Case("backend", "pgt(backend='x', lookback=1)", Raises(V, "invalid compute backend: unknown compute backend…")),
    ],
}

# Claims tried over generated values where the reading of the reference cannot make them.
GENERATED = {
    "PaperGraphTransformerForecaster": [
        Generated("hidden_size", "pgt(hidden_size=X, attention_heads=1)", st.sampled_from([2**14, 2**20, 2**31, 2**32, 2**63, 2**64 - 1]),
                  TAKEN_OR_QUOTED, claim="model width; a multiple of `attention_heads`", examples=(2**31,)),
    ],
}

CLAIMS["PaperGraphTransformerForecaster"] += [
    Case("", "pfit(frame=gtf(wave * 2e300))",
         Raises(V, G + "graph transformer targets cannot be standardised: their mean or standard deviation passes the float range"),
         claim="finite targets whose sum or squared deviations pass the float range"),
    # A spread just inside the range still standardises and forecasts finite values.
    Case("", "all(math.isfinite(x) for row in pfit(frame=gtf(wave * 1e150)).predict(2) for x in row)", True,
         claim="finite targets whose sum or squared deviations pass the float range"),
]

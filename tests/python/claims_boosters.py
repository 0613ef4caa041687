"""Claims of the gradient-boosted trees' entries."""

import math

from hypothesis import strategies as st

from claims import ANY_JSON, DOUBLES, TAKEN_OR_QUOTED, Generated, finite, OK, Case, Check, Raises

SETUP = """
import json
import pathlib
import os
import tempfile

folder = tempfile.mkdtemp()
x = np.random.default_rng(0).normal(size=(60, 3))
y = 2 * x[:, 0]
R = v.VelquarionRegressor
Q = v.QuantileRegressorSet
C = v.VelquarionClassifier
K = v.VelquarionRanker
labels = (x[:, 0] > 0).astype(float)


def fitted(kind=R, target=None, **settings):
    settings = {"n_estimators": 3} | settings
    if kind is Q:
        model = Q(settings.pop("quantiles", [0.5]), **settings)
        model.fit(x, y if target is None else target)
    else:
        model = kind(**settings)
        model.fit_arrays(x, y if target is None else target)
    return model


def halves(scale):
    # Targets of ±scale split at row 20 of 40: the first and last row's prediction / scale, exact
    # search then histogram, to 12 digits.
    rows = np.arange(40.0).reshape(-1, 1)
    out = []
    for splitters in (["axis"], ["axis_histogram"]):
        model = R(n_estimators=5, learning_rate=0.5, min_samples_leaf=2, splitters=splitters)
        model.fit_arrays(rows, np.where(rows[:, 0] < 20, scale, -scale))
        out += [round(float(value), 12) for value in model.predict_arrays(rows)[[0, -1]] / scale]
    return out


def made(kind, **settings):
    return Q([0.5], **settings) if kind is Q else kind(**settings)


def saved(model, name, weights=False):
    path = os.path.join(folder, name)
    (model.save_weights if weights else model.save)(path)
    return path


def written(text, name):
    path = os.path.join(folder, name)
    with open(path, "w") as file:
        file.write(text)
    return path


def refusals(call, names):
    out = []
    for name in names:
        try:
            call(name)
            out.append(None)
        except RuntimeError as error:
            out.append(str(error))
    return out


model_text = pathlib.Path(saved(fitted(), "model.json")).read_text()
weights_text = pathlib.Path(saved(fitted(), "weights.json", weights=True)).read_text()
schema = json.dumps({"names": ["colour", "size"], "kinds": ["Categorical", "Numeric"]})
ordinal = json.dumps({"names": ["colour", "size"], "kinds": ["Ordinal", "Numeric"]})
colours = [["red", "1.5"], ["blue", "2.0"], ["red", "3"]]
encode = v.categorical_fit_transform
groups = [20, 20, 20]


def ranked(groups=groups, target=labels, **settings):
    model = K(**({"n_estimators": 3} | settings))
    model.fit_arrays(x, target, groups)
    return model


ring = dict(graph_indptr=list(range(61)), graph_indices=[(i + 1) % 60 for i in range(60)], graph_weights=[1.0] * 60)
empty_graph = dict(graph_indptr=[0] * 61, graph_indices=[], graph_weights=[])
"""

NOT_FITTED = "VelquarionRegressor is not fitted"
SHAP_SPLITS = "invalid input: feature contributions support hard axis-aligned splits only; …"
SHAP_LEAVES = "invalid input: feature contributions support constant leaves only; …"
SHAP_TRANSFORM = "invalid input: feature contributions require an identity prediction transform; …"


def _positive(argument, kind, message):
    """The end of a "positive" setting: 0 refused, the smallest positive float taken."""
    return [
        Case(argument, f"made({kind}, {argument}=0.0)", Raises(ValueError, message)),
        Case(argument, f"made({kind}, {argument}=float('inf'))", Raises(ValueError, message)),
        Case(argument, f"made({kind}, {argument}=5e-324)", OK),
    ]


def _at_least_one(argument, kind, target, message):
    return [
        Case(argument, f"made({kind}, {argument}=0)", Raises(ValueError, message)),
        Case(argument, f"fitted({kind}, {target}, **{{'{argument}': 1}}) is not None", True),
    ]


UNKNOWN_BACKEND = Raises(ValueError, 'invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm '
                                      '(or hip), metal, or webgpu')
NOT_BUILT = Raises(ValueError, 'invalid input: requested compute backend "rocm" is not available in this build; available backends: '
                               'cpu, metal, webgpu')


def _shared_settings(kind, target="None"):
    return (_at_least_one("n_estimators", kind, target, "n_estimators must be positive")
            + _positive("learning_rate", kind, "learning_rate must be positive and finite")
            + _at_least_one("min_samples_leaf", kind, target, "min_samples_leaf must be positive")
            + _at_least_one("n_threads", kind, target, "n_threads must be positive"))


def _not_fitted(kind, calls, claim):
    """Every method of `calls` (name: arguments) raises the not-fitted error before a fit."""
    message = f"{kind} is not fitted"
    arguments = "{" + ", ".join(f"{name!r}: ({source},)" for name, source in calls.items()) + "}"
    return Case("", f"refusals(lambda name: getattr(v.{kind}(), name)(*{arguments}[name]), {list(calls)!r})",
                [message] * len(calls), claim=claim)


def _graph_iterations(kind, target):
    return [
        Case("graph_smoothing_iterations",
             f"fitted({kind}, {target}, graph_smoothing=1.0, graph_smoothing_iterations=0, **empty_graph)",
             Raises(ValueError, "graph_smoothing_iterations must be positive when a graph is provided")),
        # 2**63 passes would run until stopped; the bound is checked when the booster is made.
        *[Case("graph_smoothing_iterations", f"made({kind}, graph_smoothing=1.0, graph_smoothing_iterations={n}, **ring){tail}", expect)
          for n, tail, expect in (("2**63", "", Raises(ValueError, "graph_smoothing_iterations must be at most 2147483647")),
                                  ("2**31", "", Raises(ValueError, "graph_smoothing_iterations must be at most 2147483647")),
                                  ("2**31 - 1", ".graph_smoothing_iterations", 2**31 - 1))],
        Case("graph_smoothing_iterations",
             f"fitted({kind}, {target}, graph_smoothing=1.0, graph_smoothing_iterations=1, **empty_graph) is not None",
             True),
        Case("graph_smoothing", f"np.abs(np.subtract(*(fitted({kind}, {target}, graph_smoothing=s, **ring).predict_arrays(x) "
                                f"for s in (1e308, 1e300)))).max() < 1e-12", True, claim="(1e308 fits as 1e300 does)"),
    ]



def _graph_arrays(kind, fit):
    """The checks of the graph arrays: the booster's own when it is made, the fit's against the rows;
    `fit` opens a call that fits with the keywords that follow."""
    refused = lambda message: Raises(ValueError, "invalid input: " + message)
    return [
        *[Case(argument, f"made({kind}, graph_smoothing=1.0, **dict(ring, {argument}={value}))", refused(message),
               claim="checked when the booster is made")
          for argument, value, message in (
              ("graph_indptr", "[0] * 10", "CSR indptr must start at 0 and end at edge count"),
              ("graph_indptr", "[0, 2, 1] + list(range(3, 61))", "CSR indptr must be non-decreasing"),
              # 60 is past the ring's 60 nodes; 61 offsets of 60 edges make 60 nodes whatever the rows.
              ("graph_indices", "[60] * 60", "CSR edge index out of node range"),
              ("graph_weights", "[-1.0] * 60", "CSR weights must be finite and non-negative"))],
        *[Case(argument, f"{fit}graph_smoothing=1.0, **dict(ring, {argument}={value})) is not None", True)
          for argument, value in (("graph_weights", "[0.0] * 60"), ("graph_indptr", "list(range(61))"))],
        Case("graph_indptr", f"{fit}graph_smoothing=0.0, **dict(empty_graph, graph_indptr=[0] * 10))",
             refused("graph leaf smoothing node_count 9 must match training row count 60")),
        Case("graph_weights", f"{fit}graph_smoothing=0.5, **dict(ring, graph_weights=[1e308] * 60))",
             refused("graph_weights summed between two leaves of a tree overflow 64-bit floating point")),
    ]

CLAIMS = {
    "VelquarionRegressor": _shared_settings("R") + _graph_iterations("R", "None") + _graph_arrays("R", "fitted(R, None, ") + [
        Case("quantile_alpha", "R(quantile_alpha=0.0)", Raises(ValueError, "quantile_alpha must be finite and in (0, 1)"),
             claim="checked whatever the loss"),
        Case("quantile_alpha", "R(quantile_alpha=1.0)", Raises(ValueError, "quantile_alpha must be finite and in (0, 1)")),
        Case("quantile_alpha", "R(quantile_alpha=5e-324).quantile_alpha, R(quantile_alpha=1 - 2**-53).quantile_alpha",
             (5e-324, 1 - 2**-53)),
        *_positive("huber_delta", "R", "huber_delta must be positive and finite"),
        *_positive("log_offset", "R", "log_offset must be positive and finite"),
        Case("log_offset", "R(loss='log_l2', log_offset=1 + 2e-12)",
             Raises(ValueError, "log_l2 currently supports log_offset=1.0")),
        Case("log_offset", "R(loss='log_l2', log_offset=1 + 1e-13).log_offset", 1 + 1e-13),
        Case("log_offset", "fitted(R, np.full(60, -1.0), loss='log_l2')",
             Raises(ValueError, "invalid input: log_l2 targets must be greater than -offset")),
        Case("log_offset", "fitted(R, np.full(60, -1.0 + 1e-15), loss='log_l2').is_fitted", True),
        Case("", "plain, logged = fitted(R, np.abs(y)), fitted(R, np.abs(y), loss='log_l2')\n"
                 "[len(plain.predict_additive(x[:1].tolist())[0]), abs(sum(plain.predict_additive(x[:1].tolist())[0]) - plain.predict(x[:1].tolist())[0]) < 1e-12, "
                 "abs(sum(logged.predict_additive(x[:1].tolist())[0]) - np.log(logged.predict(x[:1].tolist())[0] + 1)) < 1e-12]",
             [4, True, True], claim="with loss=\"log_l2\" they sum to log(prediction + 1)"),
        Case("max_depth", "len(set(fitted(R, max_depth=0).predict_arrays(x)))", 1),
        # Depth 0 with constant leaves fits no round at all, unlike the classifier's one-leaf trees.
        Case("max_depth", "m = fitted(R, max_depth=0)\n[m.training_history_json, len(m.predict_additive_arrays(x[:1])[0]), m.n_estimators, "
                          "R.load(saved(m, 'depth0.json')).n_estimators, len(json.loads(fitted(C, labels, max_depth=0).training_history_json))]",
             ["[]", 1, 3, 0, 3], claim="0 with constant leaves grows no tree at all"),
        Case("splitters", "fitted(R, splitters=[]).predict_arrays(x[:4]).tolist() == fitted(R).predict_arrays(x[:4]).tolist()", True,
             claim="None (or []) is [\"auto\"]"),
        # Targets whose squares alone pass the float range: the error, about 1e300, is given.
        Case("", "json.loads(fitted(R, 1e300 * np.ascontiguousarray(x[:, 0])).training_history_json)[0]['value'] / 1e300",
             Check("about 1.1", lambda r: r is not None and 1.0 < r < 1.2),
             claim="with \"value\" null only when the error itself passes the float range"),
        Case("min_samples_leaf", "len(set(fitted(R, min_samples_leaf=31).predict_arrays(x)))", 1),
        Case("", "fitted().predict([])", Raises(ValueError, "X must not be empty")),
        Case("", "R().fit_arrays(x[:0], y[:0])", Raises(ValueError, "invalid input: dataset must contain at least one row")),
        Case("", "model = fitted()\n[len(model.predict_arrays(x[:0])), model.predict_additive_arrays(x[:0]), "
                 "model.predict_feature_contributions_arrays(x[:0])]", [0, [], []]),
        Case("", "R(n_estimators=2).fit_arrays(x[:1], y[:1])", None),
        Case("", "fitted().predict(x[:2, :2].tolist())", Raises(ValueError, "invalid input: X has 2 features, but model expects 3")),
        Case("", "fitted().predict_arrays(x[:, :2])", Raises(TypeError, "The given array is not contiguous")),
        Case("", "R().fit_arrays(x.astype(np.float32), y)",
             Raises(TypeError, "argument 'x': expected a 2-dimensional float64 array, got a 2-dimensional float32 array")),
        Case("", "R().fit_arrays(x, y, feature_schema_json=json.dumps({'names': ['a', 'b'], 'kinds': ['Numeric', 'Numeric']}))",
             Raises(ValueError, "invalid input: feature schema length 2 does not match dataset feature count 3 (3 dense + 0 sparse-set)")),
        Case("", "R(n_estimators=2).fit(x.tolist(), y.tolist(), sparse_sets=[[[-1]] * 60])",
             Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("backend", "R(backend='foo').backend", "foo"),
        Case("backend", "R(n_estimators=1, backend='foo').fit_arrays(x, y)", UNKNOWN_BACKEND,
             claim="another text is taken here, stored as given, and refused at `fit`"),
        Case("backend", "R(n_estimators=1, backend='HIP').fit_arrays(x, y)", NOT_BUILT),
        Case("backend", "R(n_estimators=1, backend='METAL').fit_arrays(x, y)", None),
        Case("", "r = R(backend='auto')\n[r.is_fitted, r.metadata_json, r.training_config_json, r.training_history_json, "
                 "r.feature_count, r.requires_sparse_sets, r.feature_schema_json, r.selected_backend]",
             [False, None, None, "[]", 0, False, None, "auto"],
             claim="before a fit the first two are None and the history is \"[]\""),
        Case("", "model = fitted()\n[json.loads(model.feature_schema_json), sorted(json.loads(model.training_history_json)[0]), "
                 "sorted(json.loads(model.metadata_json))]",
             [{"names": ["feature_0", "feature_1", "feature_2"], "kinds": ["Numeric"] * 3}, ["iteration", "name", "value"],
              ["library_name", "library_version"]],
             claim="a fit without a schema records one named \"feature_0\", \"feature_1\", ... of kind \"Numeric\""),
        Case("loss", "R(loss='mae').loss", "mae", claim="The texts of the settings are returned as given"),
        Case("max_depth", "R(max_depth=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("fuzzy", "R(fuzzy=1)", Raises(TypeError, "argument 'fuzzy': 'int' object cannot be converted to 'bool'")),
        Case("monotonic_constraints", "fitted(R, monotonic_constraints=[1])",
             Raises(ValueError, "invalid input: monotonic_constraints has length 1, but X has 3 features")),
        Case("linear_leaf_features", "fitted(R, leaf_predictor='linear', linear_leaf_features=[3])",
             Raises(ValueError, "invalid input: linear_leaf_features contains an out-of-range feature index"),
             claim="an index past the last column fails the fit"),
        Case("", "refusals(lambda name: getattr(R(), name)(*([x] if 'arrays' in name else [x.tolist()] if "
                 "name.startswith('predict') else ['a.json'] if name.startswith('save') else [])), "
                 "['predict', 'predict_arrays', 'predict_additive', 'predict_additive_arrays', "
                 "'predict_feature_contributions_arrays', 'feature_contribution_base_value', "
                 "'tree_shap_ensemble_json', 'save', 'save_weights'])",
             [NOT_FITTED] * 9,
             claim='Before a fit every prediction method, `predict_feature_contributions_arrays`, '
                   '`feature_contribution_base_value`, `tree_shap_ensemble_json`, `save` and `save_weights` raise '
                   '`RuntimeError` "VelquarionRegressor is not fitted"'),
        Case("", "R().predict_mixed(x.tolist(), [])", Raises(RuntimeError, NOT_FITTED)),
        Case("", "model = fitted()\nabs(sum(model.predict_feature_contributions_arrays(x[:1])[0]) - model.predict_arrays(x[:1])[0]) < 1e-12",
             True, claim="Only a model of hard threshold splits, constant leaves and an untransformed prediction has them"),
        Case("", "fitted(R, fuzzy=True, fuzzy_bandwidth=0.5).predict_feature_contributions_arrays(x[:1])",
             Raises(ValueError, SHAP_SPLITS)),
        Case("", "fitted(R, splitters=['diagonal_2d']).feature_contribution_base_value()", Raises(ValueError, SHAP_SPLITS)),
        Case("", "fitted(R, leaf_predictor='linear').predict_feature_contributions_arrays(x[:1])",
             Raises(ValueError, SHAP_LEAVES)),
        Case("", "fitted(R, np.abs(y), loss='log_l2').predict_feature_contributions_arrays(x[:1])",
             Raises(ValueError, SHAP_TRANSFORM)),
        Case("", "fitted(R, leaf_predictor='linear').tree_shap_ensemble_json()",
             Raises(ValueError, "invalid input: TreeSHAP feature export requires axis-aligned splits and constant leaves")),
        Case("", "fitted(R, np.abs(y), loss='log_l2').tree_shap_ensemble_json()",
             Raises(ValueError, "invalid input: TreeSHAP export requires an identity prediction transform")),
        Case("", "fitted().save(os.path.join(folder, 'missing', 'a.json'))",
             Raises(OSError, "model IO error: No such file or directory (os error 2)")),
        Case("", "fitted().save('.')", Raises(OSError, "model IO error: refusing to replace .: not a regular file")),
        Case("", "R.load(os.path.join(folder, 'weights.json'))",
             Raises(ValueError, "serialization error: missing field `artifact_version` …")),
        Case("", "R.load(os.path.join(folder, 'none.json'))",
             Raises(OSError, "model IO error: No such file or directory (os error 2)")),
        Case("", "R.load(folder)", Raises(ValueError, "serialization error: Is a directory (os error 21)")),
        Case("", "R.load_weights(folder)", Raises(ValueError, "serialization error: Is a directory (os error 21)"),
             claim="Missing files and directories are refused as by `load`"),
        Case("", "R.load(written(model_text.replace('{\\n  \"artifact_version\": 1,', "
                 "'{\"artifact_version\": 1,\\n  \"artifact_version\": 1,', 1), 'twice.json'))",
             Raises(ValueError, "serialization error: duplicate field `artifact_version` at line 2 column 21")),
        Case("", "R.load(written(model_text.replace('{', '{\"zz\": 1, \"zz\": 2,', 1), 'unknown.json')).is_fitted",
             True, claim="ignored, as any unknown key is, when it names none"),
        Case("", "R.load_weights(written(model_text.replace('{', '{\"zz\": 1, \"zz\": 2,', 1), 'unknown.json'))",
             Raises(ValueError, "serialization error: duplicate field `zz` at line 1 column 15"),
             claim="it refuses every key repeated in any object of the file, one that names no field included"),
        Case("", "model = fitted()\nloaded = R.load_weights(saved(model, 'w2.json', weights=True))\n"
                 "[loaded.n_estimators, (loaded.predict_arrays(x) == model.predict_arrays(x)).all()]", [3, True],
             claim="returns a new fitted object with the settings the file records (`n_estimators` the number of trees), predicting as the saved model"),
        Case("", "R.load_weights(written(model_text.replace('{', '{\"zz\": 1,', 1), 'once.json')).is_fitted", True,
             claim="unknown keys that occur once are ignored"),
        Case("", "R.load_weights(written(weights_text.replace('\"artifact_version\": 1', '\"artifact_version\": -1', 1), "
                 "'negative.json'))",
             Raises(ValueError, "serialization error: invalid value: integer `-1`, expected u32 at model.artifact_version")),
        Case("", "record = json.loads(model_text)\nrecord['trees'] = record['trees'][:2]\n"
                 "R.load(written(json.dumps(record), 'fewer.json')).n_estimators", 2,
             claim="a count other than the recorded `n_estimators` loads, and `n_estimators` then reports the count kept"),
        Case("", "record = json.loads(model_text)\nrecord['learning_rate'] = 0.1\nR.load(written(json.dumps(record), 'rate.json'))",
             Raises(ValueError, "invalid input: learning_rate 0.1 disagrees with training_config.learning_rate 0.05"),
             claim="Every other field must agree with the rest or the file is refused naming it"),
        # Settings no fit takes: a later fit of the loaded object would run with them.
        *[Case("", f"record = json.loads({text})\n{edit}\n{kind}.load(written(json.dumps(record), 'settings.json'))",
               Raises(ValueError, "invalid input: " + message),
               claim="The settings must be ones a fit takes, or the file is refused naming the field and its value")
          for kind, text, edit, message in (
              ("R", "model_text", "record['learning_rate'] = record['training_config']['learning_rate'] = -1.0",
               "learning_rate -1 must be positive and finite"),
              ("R", "model_text", "record['training_config']['min_samples_leaf'] = 0", "training_config.min_samples_leaf 0 must be positive"),
              ("R", "model_text", "record['training_config']['fuzzy_bandwidth'] = -1.0",
               "training_config.fuzzy_bandwidth -1 must be finite and non-negative"),
              ("R", "model_text", "record['training_config']['linear_lambda_l2'] = -1.0",
               "training_config.linear_lambda_l2 -1 must be finite and non-negative"),
              ("R", "model_text", "record['training_config']['splitters'] = [{'AxisHistogram': {'bins': 1}}]",
               "training_config.splitters[0].bins 1 must be at least 2"),
              ("R", "model_text", "record['training_config']['loss'] = {'Quantile': {'alpha': 2.0}}",
               "training_config.loss Quantile alpha 2 must be in (0, 1)"),
              ("C", "pathlib.Path(saved(fitted(C, labels), 'c.json')).read_text()", "record['training_config']['min_samples_leaf'] = 0",
               "training_config.min_samples_leaf 0 must be positive"))],
        Case("splitters", "wide = np.random.default_rng(1).normal(size=(2048, 3))\n"
                          "def chosen(**k):\n    m = R(n_estimators=1, **k)\n    m.fit_arrays(wide, np.abs(wide[:, 0]))\n"
                          "    return json.loads(m.training_config_json)['splitters']\n"
                          "[chosen(**k) for k in ({}, {'loss': 'log_l2'}, {'monotonic_constraints': [1, 0, 0]}, {'fuzzy': True})]",
             [[{"AxisHistogram": {"bins": 512}}]] * 2 + [["Axis"]] * 2,
             claim='no `monotonic_constraints` and `fuzzy` False, else "axis"'),
        Case("fuzzy", "len(fitted(R, fuzzy=True, fuzzy_bandwidth=0.3, splitters=['axis_histogram']).predict_feature_contributions_arrays(x[:1])[0])", 4,
             claim='but for the plain splits the "axis_histogram" splitter grows under the squared losses, which have them'),
        Case("", "record = json.loads(model_text)\nrecord['training_config']['min_gain'] = -1.0\n"
                 "R.load(written(json.dumps(record), 'gain.json')).min_gain", -1.0,
             claim="`min_gain`, the recorded `n_estimators` and `max_depth` are taken as stored"),
        Case("n_threads", "made(R, n_threads=1025)", Raises(ValueError, "n_threads must be at most 1024")),
        Case("n_threads", "made(R, n_threads=1024).n_threads", 1024),
        Case("", "m = R(n_estimators=1)\nm.fit(x.tolist(), [1e308] * 60)\nm.predict_additive(x[:1].tolist())[0]", [1e308, 0.0],
             claim="60 targets of 1e308 give 1e308"),
        Case("", "def start(w):\n    m = R(n_estimators=1)\n    m.fit(x.tolist(), [1e-10] * 60, sample_weight=[w] * 60)\n    return m.predict(x[:1].tolist())[0]\n"
                 "start(1e308) == start(1e308 / 64) != start(1.0)", True, claim="weights whose total passes it keep their ratios"),
    ],
    "QuantileRegressorSet": _shared_settings("Q") + [
        Case("", "model = R(n_estimators=1, learning_rate=1.0, loss='quantile', quantile_alpha=0.9)\n"
                 "model.fit_arrays(x, 1000 * y)\nfloat(np.abs(np.array(model.predict_additive_arrays(x))[:, 1]).max())",
             Check("at most 0.9", lambda moved: 0 < moved <= 0.9 + 1e-12),
             claim="one tree at learning rate 1 moves a level-0.9 prediction by up to 0.9 whatever the target's scale"),
        Case("quantiles", "Q([2.0]).is_fitted", False, claim="checked by `fit`, not here"),
        Case("quantiles", "Q([]).fit(x, y)", Raises(ValueError, "invalid input: quantiles must contain at least one level")),
        Case("quantiles", "Q([0.0]).fit(x, y)", Raises(ValueError, "invalid input: quantile must be finite and in (0, 1)")),
        Case("quantiles", "Q([1.0]).fit(x, y)", Raises(ValueError, "invalid input: quantile must be finite and in (0, 1)")),
        Case("quantiles", "Q([0.1, 0.1]).fit(x, y)", Raises(ValueError, "invalid input: quantiles must be strictly increasing")),
        Case("quantiles", "fitted(Q, quantiles=[5e-324, 1 - 2**-53]).predict_quantiles(x[:1]).shape", (1, 2)),
        Case("", "Q([0.5]).fit(x.tolist(), y)", Raises(TypeError, "argument 'x': 'list' object cannot be converted to 'ndarray'")),
        Case("", "model = fitted(Q, quantiles=[0.1, 0.5, 0.9], n_estimators=5)\n"
                 "bool((np.diff(model.predict_quantiles(x), axis=1) >= 0).all())", True,
             claim="each row is made non-decreasing across the levels (a running maximum), so quantiles never cross"),
        Case("", "Q([0.5]).predict_quantiles(x)", Raises(RuntimeError, "QuantileRegressorSet is not fitted")),
        Case("", "Q([0.5]).dumps()", Raises(RuntimeError, "QuantileRegressorSet is not fitted")),
        Case("", "Q.loads('x')", Raises(ValueError, "expected value at line 1 column 1")),
        Case("", "model = fitted(Q)\ntext = '{\"zz\": 1, \"zz\": 2, ' + model.dumps()[1:]\n"
                 "(Q.loads(text).predict_quantiles(x) == model.predict_quantiles(x)).all()", True,
             claim="Unknown keys, repeated or not, are ignored"),
        Case("", "q = Q([0.5], backend='auto')\n[q.backend, q.selected_backend, q.is_fitted]", ["auto", "auto", False],
             claim="`backend` before a fit"),
        Case("", "loaded = Q.loads(fitted(Q).dumps())\nloaded.fit(x, y)\nreference = Q([0.5])\nreference.fit(x, y)\n"
                 "(loaded.predict_quantiles(x) == reference.predict_quantiles(x)).all()", True,
             claim="its training settings are the defaults, not those of the set written"),
        Case("n_threads", "made(Q, n_threads=1025)", Raises(ValueError, "n_threads must be at most 1024")),
    ],
    "VelquarionClassifier": _shared_settings("C", "labels") + _graph_iterations("C", "labels") + _graph_arrays("C", "fitted(C, labels, ") + [
        Case("backend", "C(n_estimators=1, backend='foo').fit_arrays(x, labels)", UNKNOWN_BACKEND,
             claim="another text is taken here, stored as given, and refused at `fit`"),
        Case("backend", "C(n_estimators=1, backend='rocm').fit_arrays(x, labels)", NOT_BUILT),
        Case("class_count", "C(class_count=1)", Raises(ValueError, "class_count must be at least 2")),
        Case("class_count", "fitted(C, labels, class_count=2).class_values", [0.0, 1.0]),
        Case("class_count", "fitted(C, np.where(labels > 0, 65535.0, 0.0), n_estimators=1, class_count=3).class_values[-1]",
             65535.0),
        Case("class_count", "fitted(C, np.where(labels > 0, 65536.0, 0.0), class_count=3)",
             Raises(ValueError, "invalid input: classifier has 65537 classes, more than the supported 65536")),
        Case("class_count", "fitted(C, 2 * labels, class_count=2)",
             Raises(ValueError, "invalid input: binary_logloss requires exactly two classes"),
             claim="so targets of three classes with class_count 2 fail the fit"),
        Case("class_count", "fitted(C, 2 * labels, class_count=3).class_values", [0.0, 1.0, 2.0],
             claim="so a target above class_count - 1 adds classes rather than failing"),
        Case("class_count", "fitted(C, labels + 0.5)",
             Raises(ValueError, "invalid input: classifier targets must be finite non-negative integer class ids")),
        Case("class_count", "fitted(C, labels - 1)",
             Raises(ValueError, "invalid input: classifier targets must be finite non-negative integer class ids")),
        Case("class_count", "fitted(C, np.zeros(60))",
             Raises(ValueError, "invalid input: classifier targets must contain at least two classes")),
        Case("class_weights", "C(class_weights=[1.0, -1e-300])", Raises(ValueError, "class_weights must be finite and non-negative")),
        Case("class_weights", "C(class_weights=[1.0, float('nan')])", Raises(ValueError, "class_weights must be finite and non-negative")),
        Case("class_weights", "C(class_weights=[1.0, 0.0]).class_weights", [1.0, 0.0]),
        Case("class_weights", "C(class_weights=[1.0])", Raises(ValueError, "class_weights has length 1, but class_count is 2")),
        _not_fitted("VelquarionClassifier", {
            "predict": "x.tolist()", "predict_arrays": "x", "predict_proba": "x.tolist()",
            "predict_proba_arrays": "x", "decision_function": "x.tolist()", "save": "'a.json'", "save_weights": "'a.json'"},
            'Before a fit every prediction method, `save` and `save_weights` raise `RuntimeError` '
            '"VelquarionClassifier is not fitted"'),
        Case("", "C.load_weights(folder)", Raises(ValueError, "serialization error: Is a directory (os error 21)")),
        Case("", "model = C(class_count=3)\nbefore = model.class_values\nmodel.fit_arrays(x, labels)\n"
                 "[before, model.class_values, model.class_count]", [[], [0.0, 1.0, 2.0], 3],
             claim="`class_values` lists the K classes 0.0 .. K - 1 as floats, also those absent from the targets, and is [] before a fit"),
        Case("n_threads", "made(C, n_threads=1025)", Raises(ValueError, "n_threads must be at most 1024")),
        Case("class_weights", "fitted(C, labels, class_weights=[1e308, 1e308])",
             Raises(ValueError, "invalid input: fit produced a non-finite init_margins[0]: the targets, sample weights or learning_rate overflow 64-bit floating point")),
    ],
    "VelquarionRanker": _shared_settings("K").__class__(
        case for case in _shared_settings("K") if "fitted(" not in case.call) + _graph_iterations("K", "labels")[:4] + _graph_arrays("K", "ranked(") + [
        Case("n_estimators", "ranked(n_estimators=1).n_estimators", 1),
        Case("backend", "K(backend='foo').backend", "foo"),
        Case("backend", "ranked(backend='foo')", UNKNOWN_BACKEND,
             claim="another text is taken here, stored as given, and refused at `fit`"),
        Case("backend", "ranked(backend='Rocm')", NOT_BUILT),
        Case("min_samples_leaf", "ranked(min_samples_leaf=1).min_samples_leaf", 1),
        Case("n_threads", "ranked(n_threads=1).predict_arrays(x[:1]) == ranked().predict_arrays(x[:1])", True),
        Case("graph_smoothing_iterations", "ranked(graph_smoothing=1.0, graph_smoothing_iterations=1, **empty_graph).n_estimators", 3),
        Case("graph_smoothing", "np.abs(np.subtract(*(ranked(graph_smoothing=s, **ring).predict_arrays(x) for s in (1e308, 1e300)))).max() < 1e-12",
             True, claim="(1e308 fits as 1e300 does)"),
        Case("", "ranked([0, 60])", Raises(ValueError, "invalid input: ranking group sizes must be positive")),
        Case("", "ranked([1] * 60).n_estimators", 3),
        Case("", "ranked([-1, 61])", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("", "ranked([20.0, 20.0, 20.0])",
             Raises(TypeError, "argument 'groups': 'float' object cannot be interpreted as an integer")),
        Case("", "K().fit_arrays(np.zeros((100, 1)), np.zeros(100), [50, 40])",
             Raises(ValueError, "invalid input: ranking group sizes sum to 90, but there are 100 rows")),
        Case("", "ranked(target=np.where(labels > 0, np.nan, 0.0))", Raises(ValueError, "invalid input: ranking targets must be finite")),
        Case("", "ranked(target=labels - 5).metrics_arrays(x, labels - 5, groups)", {"map": 0.0, "mrr": 0.0, "ndcg": 0.0},
             claim="a label at or below 0 counts as not relevant"),
        _not_fitted("VelquarionRanker", {
            "predict": "x.tolist()", "predict_arrays": "x", "metrics": "x.tolist(), labels.tolist(), groups",
            "metrics_arrays": "x, labels, groups", "save": "'a.json'", "save_weights": "'a.json'"},
            'Before a fit every prediction method, `metrics`, `save` and `save_weights` raise `RuntimeError` '
            '"VelquarionRanker is not fitted"'),
        Case("", "K.load_weights(folder)", Raises(ValueError, "serialization error: Is a directory (os error 21)")),
        Case("", "ranked([60]).metrics_arrays(x[:4], np.zeros(4), [4])", {"map": 0.0, "mrr": 0.0, "ndcg": 0.0},
             claim="a query without one scores 0"),
        Case("", "k = K()\n[k.feature_count, k.metadata_json, k.training_config_json, k.feature_schema_json, k.training_history_json]",
             [0, None, None, None, "[]"], claim="before a fit `feature_count` is 0"),
        Case("n_threads", "made(K, n_threads=1025)", Raises(ValueError, "n_threads must be at most 1024")),
        Case("", "ranked(target=np.where(labels > 0, 1024.0, 0.0))",
             Raises(ValueError, "invalid input: ranking targets must be below 1024 (the gain 2^target - 1 overflows)")),
        Case("", "ranked(target=np.where(np.arange(60) % 20 < 2, 1023.0, 0.0)).n_estimators", 3),
        Case("", "ranked(target=np.full(60, 1023.0))",
             Raises(ValueError, "invalid input: ranking gains of a query group overflow; use smaller relevance targets"),
             claim="twenty labels of 1023 in a query"),
        Case("", "ranked().metrics_arrays(x, np.full(60, 1024.0), groups)",
             Raises(ValueError, "invalid input: ranking targets must be below 1024 (the gain 2^target - 1 overflows)"),
             claim="then finite and below 1024, as in `fit`"),
    ],
    "categorical_fit_transform": [
        Case("rows", "encode([], [], schema)", Raises(ValueError, "invalid input: categorical rows must not be empty")),
        Case("rows", "v.categorical_fit_transform([[]], [1.0])", Raises(ValueError, "invalid input: categorical rows must contain at least one feature")),
        Case("rows", "encode([['red', 1.5]], [1.0], schema)",
             Raises(TypeError, "argument 'rows': 'float' object cannot be converted to 'str'")),
        Case("rows", "encode([['red', '1'], ['blue']], [1.0, 2.0], schema)",
             Raises(ValueError, "invalid input: categorical rows must be rectangular")),
        Case("rows", "encode([['red', ' 1']], [1.0], schema)",
             Raises(ValueError, "invalid input: feature 'size' must be numeric or marked categorical")),
        Case("rows", "encode([['red', 'inf']], [1.0], schema)",
             Raises(ValueError, "invalid input: feature 'size' must contain finite numeric values")),
        Case("targets", "encode(colours, [1.0, 2.0, float('nan')], schema)",
             Raises(ValueError, "invalid input: categorical targets must be finite")),
        Case("targets", "encode(colours, [1e308] * 3, schema, low_cardinality_threshold=1)",
             Raises(ValueError, "invalid input: target-mean encoding of feature 'colour' is not finite: the weighted "
                                "targets or smoothing overflow")),
        Case("feature_schema_json", "encode(colours, [1.0] * 3, schema.replace('Categorical', 'SparseSet'))",
             Raises(ValueError, "invalid input: categorical encoder cannot encode sparse-set feature 'colour'")),
        Case("sample_weight", "encode(colours, [1.0, 2.0, 3.0], schema, sample_weight=[1.0, 1.0, -1e-300])",
             Raises(ValueError, "invalid input: sample weights must be finite and non-negative")),
        Case("sample_weight", "encode(colours, [1.0, 2.0, 3.0], schema, [0.0] * 3, low_cardinality_threshold=1)[0]",
             [[0.0, 1.5], [0.0, 2.0], [0.0, 3.0]], claim="the prior being the weighted target mean (0 when every weight is 0)"),
        Case("low_cardinality_threshold", "encode(colours, [1.0, 2.0, 3.0], schema, low_cardinality_threshold=0)",
             Raises(ValueError, "invalid input: low_cardinality_threshold must be positive")),
        Case("low_cardinality_threshold", "json.loads(encode(colours, [1.0, 2.0, 3.0], schema, low_cardinality_threshold=1)[1])"
                                          "['encoded_feature_names']", ["colour_target_mean", "size"]),
        Case("smoothing", "encode(colours, [1.0, 2.0, 3.0], schema, smoothing=-5e-324)",
             Raises(ValueError, "invalid input: categorical smoothing must be finite and non-negative")),
        Case("smoothing", "encode(colours, [1.0, 2.0, 3.0], schema, smoothing=float('inf'))",
             Raises(ValueError, "invalid input: categorical smoothing must be finite and non-negative")),
        Case("smoothing", "encode(colours, [1.0, 2.0, 3.0], schema, smoothing=0.0, low_cardinality_threshold=1)[0]",
             [[3.0, 1.5], [2.0, 2.0], [1.0, 3.0]],
             claim="in the returned training rows each row's own target is left out of its category's sums"),
        Case("", "json.loads(encode([[c, '1'] for c in ('blue', 'green', 'red', 'white')], [1.0] * 4, schema)[1])"
                 "['encoded_feature_names'][:5]",
             ["colour in {blue}", "colour in {green}", "colour in {blue|green}", "colour in {red}", "colour in {blue|red}"],
             claim='named "colour in {blue}", "colour in {blue|red}" (3 categories give one per category, 4 give seven)'),
        Case("", "encode([[c, str(i)] for i, c in enumerate('abcdefghijklmnopqrst')], [1.0] * 20, "
                 "json.dumps({'names': ['colour', 'size'], 'kinds': ['Ordinal', 'Spatial']}), low_cardinality_threshold=2)[0][:3]",
             [[0.0, 0.0], [1.0, 1.0], [2.0, 2.0]], claim="whatever the count"),
        Case("feature_schema_json", "encode([['1.5'], ['30']], [1.0, 2.0], json.dumps({'names': ['h'], 'kinds': [{'Periodic': {'period': 24}}]}))[0]",
             [[1.5], [30.0]], claim="\"Spatial\" and \"Periodic\" columns pass through as numbers"),
    ],
    "categorical_transform": [
        Case("rows", "v.categorical_transform([], encode(colours, [1.0, 2.0, 3.0], schema)[1])",
             Raises(ValueError, "invalid input: categorical rows must not be empty")),
        Case("rows", "v.categorical_transform([['red']], encode(colours, [1.0, 2.0, 3.0], schema)[1])",
             Raises(ValueError, "invalid input: categorical encoder expected 2 features but received 1")),
        Case("rows", "v.categorical_transform([['red', '1e400']], encode(colours, [1.0, 2.0, 3.0], schema)[1])",
             Raises(ValueError, "invalid input: feature 'size' must contain finite numeric values"), claim="finite ones"),
        Case("", "v.categorical_transform([['green', '4']], encode(colours, [1.0, 2.0, 3.0], schema)[1])",
             [[0.0, 0.0, 4.0]], claim="A category not seen by the fit encodes as all zeros in one-hot and group columns"),
        Case("", "v.categorical_transform([['green', '4'], ['red', '1']], encode(colours, [1.0, 2.0, 3.0], ordinal)[1])",
             [[-1.0, 4.0], [1.0, 1.0]], claim="as -1.0 in an ordinal column"),
        Case("", "v.categorical_transform([['green', '4'], ['red', '1']], "
                 "encode(colours, [1.0, 2.0, 4.0], schema, smoothing=0.0, low_cardinality_threshold=1)[1])",
             [[7 / 3, 4.0], [2.5, 1.0]],
             claim="a target-mean column holds the category's smoothed mean over all its training rows"),
    ],
    "validate_feature_schema_json": [
        Case("payload", "v.validate_feature_schema_json('x')",
             Raises(ValueError, "invalid feature_schema JSON: expected value at line 1 column 1")),
        Case("payload", "v.validate_feature_schema_json('{\"names\":[\"a\"],\"kinds\":[\"numeric\"]}')",
             Raises(ValueError, "invalid feature_schema JSON: unknown variant `numeric`, expected one of …")),
        Case("payload", "v.validate_feature_schema_json('{\"names\":[\"a\"],\"kinds\":[{\"Periodic\":{\"period\":24.0}}]}')",
             Raises(ValueError, "invalid feature_schema JSON: invalid type: floating point `24.0`, expected u32 at line 1 column 50")),
        Case("payload", "v.validate_feature_schema_json('{\"names\":[\"a\"],\"kinds\":[{\"Periodic\":{\"period\":0}}]}')",
             Raises(ValueError, "invalid input: periodic feature 'a' at index 0 must have a positive period")),
        Case("payload", "[v.validate_feature_schema_json('{\"names\":[\"a\"],\"kinds\":[{\"Periodic\":{\"period\":%d}}]}' % p) "
                        "for p in (1, 4294967295)]", [None, None]),
        Case("payload", "v.validate_feature_schema_json('{\"names\":[\"a\"],\"kinds\":[{\"Periodic\":{\"period\":4294967296}}]}')",
             Raises(ValueError, "invalid feature_schema JSON: invalid value: integer `4294967296`, expected u32 at …")),
        Case("payload", "v.validate_feature_schema_json('{\"names\":[\"a\",\"b\"],\"kinds\":[\"Numeric\"]}')",
             Raises(ValueError, "invalid input: feature schema names length 2 does not match kinds length 1")),
        Case("payload", "v.validate_feature_schema_json('{\"names\":[\" \"],\"kinds\":[\"Numeric\"]}')",
             Raises(ValueError, "invalid input: feature schema name at index 0 must not be empty")),
        Case("payload", "v.validate_feature_schema_json('{\"names\":[],\"kinds\":[],\"zz\":1}')", None,
             claim="a schema of no names passes, and so does one with unknown keys"),
        Case("payload", "[v.validate_feature_schema_json(t) for t in ('[[\"a\"],[\"Numeric\"]]', '[]', "
                        "'{\"names\":[\"a\"],\"kinds\":[{\"Periodic\":[24]}]}')]", [None, None, None],
             claim="A JSON array in place of an object is read as the object's fields in order"),
        Case("payload", "v.validate_feature_schema_json('{\"names\":[\"a\",\"a\"],\"kinds\":[{\"Periodic\":{\"period\":0}},\"Numeric\"]}')",
             Raises(ValueError, "invalid input: feature schema contains duplicate feature name 'a'"),
             claim="a repeated name before it is named first"),
        Case("payload", "v.validate_feature_schema_json('{}')", None, claim="An absent \"names\" or \"kinds\" reads as an empty list"),
        Case("payload", "v.validate_feature_schema_json('{\"kinds\": [\"Numeric\"]}')",
             Raises(ValueError, "invalid input: feature schema names length 0 does not match kinds length 1")),
    ],
}

CLAIMS["categorical_transform"] += [
    Case("rows", "v.categorical_transform([['red', 'big']], encode(colours, [1.0, 2.0, 3.0], schema)[1])",
         Raises(ValueError, "invalid input: feature 'size' must be numeric (input 1 is not among the encoder's columns)")),
    Case("encoder_json", "e = json.loads(encode(colours, [1.0, 2.0, 3.0], schema)[1])\ne['columns'][0]['index'] = 2\n"
         "v.categorical_transform([['red', '1']], json.dumps(e))",
         Raises(ValueError, "invalid input: categorical encoder columns[0].index 2 must be ascending and below original_feature_count 2"),
         claim="Every other field must be what a fit makes of the rest, or the text is refused naming it"),
    Case("encoder_json", "e = json.loads(encode(colours, [1.0, 2.0, 3.0], schema)[1])\ne['encoded_feature_names'][0] = 'x'\n"
         "v.categorical_transform([['red', '1']], json.dumps(e))",
         Raises(ValueError, "invalid input: categorical encoder columns[0] ('colour') gives the name 'colour=blue' at position 0 of encoded_feature_names, not 'x'")),
    Case("encoder_json", "_, text = encode(colours, [1.0, 2.0, 3.0], schema)\ne = json.loads(text)\n"
         "e['artifact_type'], e['artifact_version'] = 'other', 2\n"
         "v.categorical_transform([['red', '1']], json.dumps(e)) == v.categorical_transform([['red', '1']], text)", True,
         claim="`artifact_type` and `artifact_version` are read (a text and an int from 0 to 2**32 − 1) but compared with nothing"),
    *[Case("encoder_json", f"e = json.loads(encode(colours, [1.0, 2.0, 3.0], schema)[1])\ne['artifact_version'] = {value!r}\n"
           "v.categorical_transform([['red', '1']], json.dumps(e))", Raises(ValueError, message),
           claim="a text and an int from 0 to 2**32 − 1")
      for value, message in ((2**32, "invalid categorical encoder: invalid value: integer `4294967296`, expected u32 at line 1 column …"),
                             (-1, "invalid categorical encoder: invalid value: integer `-1`, expected u32 at line 1 column …"))],
]

CLAIMS["VelquarionRegressor"] += [
    Case("", "from capped_child import capped_outcomes\n"
         "capped_outcomes(\"import numpy as np\\nx = np.random.default_rng(0).normal(size=(200, 1))\\n"
         "m = v.VelquarionRegressor(n_estimators=200, max_depth=1, n_threads=1)\\nm.fit_arrays(x, np.ascontiguousarray(x[:, 0]))\\n"
         "calls = {'additive': lambda: m.predict_additive_arrays(np.zeros((2000000, 1)))}\\n\", 120)['additive']",
         "ValueError: invalid input: additive terms of 2000000 rows of x by 201 values need 16208000056 bytes, more than memory holds",
         claim='one that could never be held is refused before any row is computed: "invalid input: additive terms of 2000000 rows of x by 201 values need 16208000056 bytes, more than memory holds"'),
    *[Case("backend", f"fitted(R, backend={given!r})", Raises(ValueError, f'invalid input: requested compute backend "{named}" is not available '
                                                                          'in this build; available backends: cpu, metal, webgpu'),
           claim='the backend\'s own name in lower case and double quotes: "HIP" gives "rocm", "dml" "directml"')
      for given, named in (("HIP", "rocm"), ("dml", "directml"))],
]
CLAIMS["categorical_transform"] += [
    Case("encoder_json", "e = json.loads(encode(colours, [1.0, 2.0, 3.0], schema)[1])\ne['columns'][0]['index'] = 2\n"
         "v.categorical_transform([['red']], json.dumps(e))",
         Raises(ValueError, "invalid input: categorical encoder columns[0].index 2 must be ascending and below original_feature_count 2"),
         claim="before their column count is compared with the encoder's"),
    *[Case("encoder_json", "e = json.loads(encode(colours, [1.0, 2.0, 3.0], schema)[1])\ne['columns'][0]['index'] = 2\n"
           f"v.categorical_transform({rows!r}, json.dumps(e))", Raises(ValueError, message),
           claim="after the rows' own shape")
      for rows, message in (([], "invalid input: categorical rows must not be empty"),
                            ([[]], "invalid input: categorical rows must contain at least one feature"),
                            ([["red", "1"], ["red"]], "invalid input: categorical rows must be rectangular"))],
]

# Claims tried over generated values where the reading of the reference cannot make them.
GENERATED = {
    "categorical_fit_transform": [
        Generated("sample_weight", "encode(colours, [1.0, 2.0, 3.0], schema, [X, 1.0, 1.0], low_cardinality_threshold=1)[0]", DOUBLES,
                  finite("invalid input: sample weights must be finite and non-negative", 0.0), claim="finite and at least 0 (\"invalid input: sample weights must be finite and non-negative\")"),
    ],
    "VelquarionRanker": [
        Generated("backend", "ranked(backend=X).n_estimators", st.text(max_size=6) | st.sampled_from(["cpu", "auto", "metal", "webgpu", "CPU", "cuda"]),
                  TAKEN_OR_QUOTED, claim='"cpu", "auto", "metal" or "webgpu", in any case', examples=("foo", "CUDA", "hip", "METAL")),
    ],
}

CLAIMS["categorical_fit_transform"] += [
    Case("targets", "encode([['red', '1']], [1.0, 2.0], schema)", Raises(ValueError, "invalid input: target length must match categorical rows")),
    Case("low_cardinality_threshold", "encode(colours, [1.0, 2.0, 3.0], schema, low_cardinality_threshold=-1)",
         Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("feature_schema_json", "encode(colours, [1.0, 2.0, 3.0], '{')",
         Raises(ValueError, "invalid feature_schema: EOF while parsing an object at line 1 column 1")),
    Case("feature_schema_json", "encode(colours, [1.0, 2.0, 3.0], json.dumps({'names': ['size'], 'kinds': ['Numeric']}))",
         Raises(ValueError, "invalid input: feature schema length 1 does not match categorical feature count 2")),
    # Two faulty inputs: the earlier check in the stated order is reported.
    *[Case("", call, Raises(ValueError, message), claim="The checks run in this order")
      for call, message in (
          ("encode([['red']], [1.0, 2.0], '{', low_cardinality_threshold=0)", "invalid feature_schema: EOF while parsing an object at line 1 column 1"),
          ("encode([['red'], []], [1.0], schema, low_cardinality_threshold=0)", "invalid input: categorical rows must be rectangular"),
          ("encode(colours, [float('nan')], schema, low_cardinality_threshold=0)", "invalid input: low_cardinality_threshold must be positive"),
          ("encode(colours, [1.0], schema, smoothing=-1.0)", "invalid input: categorical smoothing must be finite and non-negative"),
          ("encode(colours, [float('nan')] * 3, schema, [1.0, -1.0, 1.0])", "invalid input: categorical targets must be finite"),
          ("encode(colours, [1.0] * 3, '{\"names\": [\"a\"], \"kinds\": [\"Numeric\"]}', [1.0, -1.0, 1.0])",
           "invalid input: sample weights must be finite and non-negative"),
          ("encode([['x', 'y']], [1.0], '{\"names\": [\"a\"], \"kinds\": [\"Numeric\"]}')",
           "invalid input: feature schema length 1 does not match categorical feature count 2"))],
    *[Case("feature_schema_json", f"encode([['1', '2']], [1.0], json.dumps({{'names': {names!r}, 'kinds': ['Numeric'] * {kinds}}}), {weights})",
           Raises(ValueError, message), claim="its names and kinds just before that count")
      for names, kinds, weights, message in (
          (["c"], 2, "None", "invalid input: feature schema names length 1 does not match kinds length 2"),
          (["", "c", "c"], 3, "None", "invalid input: feature schema name at index 0 must not be empty"),
          (["c", "c"], 2, "None", "invalid input: feature schema contains duplicate feature name 'c'"),
          (["c", "c"], 2, "[-1.0]", "invalid input: sample weights must be finite and non-negative"),
          (["a", "b"], 2, "[1.0, 1.0]", "invalid input: sample_weight length must match y"),
          (["a", "b"], 2, "[-1.0, 1.0]", "invalid input: sample_weight length must match y"))],
    *[Case("feature_schema_json", f"encode([{row!r}], [1.0], json.dumps({{'names': {names!r}, 'kinds': [{{'Periodic': {{'period': 0}}}}, 'Numeric']}}))",
           Raises(ValueError, message), claim="then each period positive")
      for row, names, message in (
          (["1"], ["c", "d"], "invalid input: periodic feature 'c' at index 0 must have a positive period"),
          (["1"], ["c", "c"], "invalid input: feature schema contains duplicate feature name 'c'"))],
    *[Case("low_cardinality_threshold", f"encode([['x'], ['y']], [1.0, 3.0], json.dumps({{'names': ['c'], 'kinds': ['Categorical']}}), None, {t}, 0.0)[0]",
           expect) for t, expect in (("True", [[2.0], [2.0]]), ("2**64", Raises(OverflowError, "int too big to convert")))],
]

SETUP += """
quantile_text = fitted(Q).dumps()
def quantile_set_with(key, value):
    record = json.loads(quantile_text)
    record[key] = value
    return (Q.loads(json.dumps(record)).predict_quantiles(x) == Q.loads(quantile_text).predict_quantiles(x)).all()
"""
GENERATED["QuantileRegressorSet"] = [
    Generated("", "quantile_set_with(*X)", st.tuples(st.text(min_size=1, max_size=8).map(lambda t: "zz_" + t), ANY_JSON),
              lambda x, o: o.error is None and bool(o.value), claim="Unknown keys, repeated or not, are ignored",
              examples=(("zz", None), ("zz_big", 2**64 - 1))),
]
CLAIMS["QuantileRegressorSet"] += [
    Case("quantiles", "fitted(Q, quantiles=[0.5, 0.9]).predict_quantiles(x[:1]).shape", (1, 2)),
]

# 300 rows and 100 trees: a device sums the trees in 32 bits from 163 rows (163 × 101 ≥ 16384), and
# in 64 bits where the 32-bit sums cannot hold the values (targets near 3e38).
_DEVICE_ROWS = ("wide = np.random.default_rng(0).normal(size=(300, 3))\n"
                "target = wide[:, 0] * 0.37 + np.sin(wide[:, 1])\n"
                "def trained(model, backend, scale=1.0, **settings):\n"
                "    m = model(n_estimators=100, backend=backend, **settings)\n"
                "    m.fit(wide.tolist(), (target * scale).tolist()) if model is not Q else m.fit(wide, target * scale)\n"
                "    return m\n")
CLAIMS["VelquarionRegressor"] += [
    Case("backend", _DEVICE_ROWS + "[[m.predict(wide[:n].tolist())[0] for n in (162, 163)] + [m.predict_arrays(wide[:163])[0]] for m in (trained(R, 'metal'), trained(R, 'cpu'))]",
         [[-0.0580249002340878, -0.05802493914961815, -0.0580249002340878], [-0.0580249002340878] * 3],
         claim="sum the trees on a backend other than \"cpu\" in 32-bit floats once rows × (trees + 1) reaches 16384"),
    Case("backend", _DEVICE_ROWS + "m = trained(R, 'metal')\n"
                    "[m.predict_mixed(wide[:163].tolist(), [])[0], sum(m.predict_additive(wide[:163].tolist())[0]), "
                    "sum(m.predict_feature_contributions_arrays(wide[:163])[0])]",
         Check("32-bit in predict_mixed, 64-bit in the others",
               lambda r: r[0] == -0.05802493914961815 and abs(r[1] - -0.0580249002340878) < 1e-15 and abs(r[2] - -0.0580249002340878) < 1e-15),
         claim="`predict` and `predict_mixed` (row lists; `predict_arrays`, `predict_additive` and the contributions stay on the CPU)"),
    Case("backend", _DEVICE_ROWS + "trained(R, 'webgpu', 3e38).predict(wide[:163].tolist())[:2] == trained(R, 'cpu', 3e38).predict(wide[:163].tolist())[:2]",
         True, claim="and in 64 bits where a tree value or a sum passes the 32-bit range (targets near 3e38)"),
]
CLAIMS["VelquarionRegressor"] += [
    *[Case("monotonic_constraints", f"made(R, monotonic_constraints=[{value}, 0, 0])", Raises(OverflowError, message),
           claim="a value outside -128 to 127 is refused by the constructor with `OverflowError`")
      for value, message in (("128", "out of range integral type conversion attempted"),
                             ("-129", "out of range integral type conversion attempted"), ("2**63", "int too big to convert"))],
    Case("monotonic_constraints", "fitted(R, monotonic_constraints=[127, 0, 0])",
         Raises(ValueError, "invalid input: monotonic_constraints values must be -1, 0, or 1")),
    Case("monotonic_constraints", "fitted(R, monotonic_constraints=[1, -1, 0]).monotonic_constraints", [1, -1, 0]),
    Case("graph_smoothing", "R(graph_smoothing=-1e-300)", Raises(ValueError, "graph_smoothing must be finite and non-negative")),
    Case("graph_smoothing", "str(R(graph_smoothing=-0.0).graph_smoothing)", "-0.0"),
    Case("", "R(n_estimators=1).fit(x.tolist(), [1.7e308] + [-1.7e308] * 59)",
         Raises(ValueError, "invalid input: fit produced a non-finite leaf value in trees[0]: the targets, sample weights or learning_rate overflow 64-bit floating point"),
         claim="A fit whose trees overflow is refused"),
    Case("", "R(n_estimators=1).fit(x.tolist(), [8e307] * 30 + [1.0] * 30)", None, claim="30 targets of 8e307 beside 30 of 1.0 fit"),
    Case("", "[halves(s) for s in (1e153, 1e154, 1e300, 1.7e308)]", [[0.96875, -0.96875] * 2] * 4, claim="±1e154, ±1e300 or ±1.7e308 in two halves fit as ±1e153 do"),
    Case("", "fitted(R, learning_rate=1e308)",
         Raises(ValueError, "invalid input: fit produced a non-finite training prediction for row 3 after iteration 1: the targets, "
                            "sample weights or learning_rate overflow 64-bit floating point")),
    # The two input forms' refusals, in the order each form checks them.
    *[Case("", call, Raises(ValueError, message)) for call, message in (
        ("R().fit([[1.0], []], [1.0, 2.0])", "invalid input: all rows must have the same number of columns"),
        ("R().fit([[]], [1.0])", "X rows must contain at least one feature"),
        ("R().fit([[float('nan')]], [1.0])", "X must contain only finite values"),
        ("R().fit_arrays(x, y[:5])", "invalid input: X row count must match y length"),
        ("R().fit_arrays(np.zeros((3, 0)), np.zeros(3))", "invalid input: dataset must contain at least one column"),
        ("R().fit_arrays(np.full((3, 1), np.inf), np.zeros(3))", "invalid input: dataset values must be finite"),
        ("R().fit([[1.0], [2.0]], [1.0, 2.0], sparse_sets=[[[1]]])", "invalid input: sparse set column 0 has 1 rows but dense matrix has 2 rows"),
        ("R().fit_arrays(x, y, sparse_offsets=[[0]], sparse_ids=[])", "sparse_offsets and sparse_ids must contain the same number of columns"),
        ("R().fit_arrays(x, y, sparse_offsets=[[0, 1]], sparse_ids=[[1]])", "sparse_offsets column 0 must have rows + 1 entries"),
        ("R().fit_arrays(x[:2], y[:2], sparse_offsets=[[1, 1, 1]], sparse_ids=[[1]])", "sparse_offsets column 0 must start at 0"),
        ("R().fit_arrays(x[:2], y[:2], sparse_offsets=[[0, 2, 1]], sparse_ids=[[1]])", "sparse_offsets column 0 must be non-decreasing"),
        ("R().fit_arrays(x[:2], y[:2], sparse_offsets=[[0, 1, 1]], sparse_ids=[[1, 2]])", "sparse_offsets column 0 final offset must match sparse_ids length"),
        ("R().fit([[1.0]], [1.0], feature_schema_json='{')", "invalid feature_schema: EOF while parsing an object at line 1 column 1"))],
    Case("leaf_predictor", "fitted(R, loss='l1', leaf_predictor='linear')", Raises(ValueError, "invalid input: l1 loss currently requires constant leaves")),
    Case("graph_indptr", "R(graph_indptr=[0], graph_indices=[], graph_weights=[])", Raises(ValueError, "graph_indptr must contain at least two offsets")),
    Case("", "fitted().save('a\\0b.json')", Raises(ValueError, "path must not contain a NUL character")),
    *[Case("", f"R.load({path})", Raises(error, message), claim="is a str or an `os.PathLike`")
      for path, error, message in (
          ("b'model.json'", TypeError, "argument 'path': expected str or os.PathLike object, not bytes"),
          ("'\\ud800.json'", UnicodeEncodeError, "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"))],
    Case("", "R.load(__import__('pathlib').Path(saved(fitted(), 'path.json'))).n_estimators", 3),
    Case("n_estimators", "fitted(R, n_estimators=2**40)",
         Raises(ValueError, "invalid input: n_estimators 1099511627776 is more trees than this machine's memory could hold"),
         claim="passes the constructor and is refused by the fit before any tree grows"),
    Case("loss", "R(loss='MAE')", Raises(ValueError, "unknown loss \"MAE\"; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
         claim="exact names, case-sensitive"),
    # Two faulty settings: the earlier in the stated order is reported.
    *[Case("", f"R({settings})", Raises(ValueError, message), claim="The constructor checks its settings in this order")
      for settings, message in (
          ("n_threads=0, n_estimators=0", "n_threads must be positive"),
          ("n_estimators=0, learning_rate=0.0", "n_estimators must be positive"),
          ("learning_rate=0.0, min_samples_leaf=0", "learning_rate must be positive and finite"),
          ("loss='foo', quantile_alpha=2.0", "quantile_alpha must be finite and in (0, 1)"),
          ("log_offset=0.0, loss='foo'", "log_offset must be positive and finite"),
          ("loss='log_l2', log_offset=2.0, splitters=['foo']", "log_l2 currently supports log_offset=1.0"),
          ("splitters=['foo'], leaf_predictor='foo'", "unknown splitter \"foo\"; expected one of 'auto', 'axis', 'axis_histogram', "
                                                     "'diagonal_2d', 'gaussian_2d', 'periodic_time', or 'sparse_set'"),
          ("leaf_predictor='foo', fuzzy_kernel='foo'", "unknown leaf_predictor \"foo\"; expected 'constant' or 'linear'"),
          ("fuzzy_kernel='foo', graph_smoothing=-1.0", "unknown fuzzy_kernel \"foo\"; expected 'linear', 'gaussian', 'exponential', "
                                                      "'bisquare', 'epanechnikov', or 'tricube'"),
          ("graph_smoothing=-1.0, graph_indptr=[0]", "graph_smoothing must be finite and non-negative"))],
]
CLAIMS["VelquarionClassifier"] += [
    Case("backend", _DEVICE_ROWS + "labels = (target > 0).astype(float).tolist()\n"
                    "def proba(m, n):\n"
                    "    return [m.predict_proba(wide[:n].tolist())[0][0], m.predict_proba_arrays(wide[:n])[0][0]]\n"
                    "device, cpu = C(n_estimators=100, backend='metal'), C(n_estimators=100)\n"
                    "device.fit(wide.tolist(), labels)\n"
                    "cpu.fit(wide.tolist(), labels)\n"
                    "[proba(device, 162), proba(device, 163), proba(cpu, 163)]",
         [[0.8165791316915161] * 2, [0.8165792221516259] * 2, [0.8165791316915161] * 2],
         claim="the probabilities (of the row-list and the `_arrays` methods alike)"),
    Case("backend", _DEVICE_ROWS + "labels = (target > 0).astype(float).tolist()\n"
                    "device, cpu = C(n_estimators=100, backend='metal'), C(n_estimators=100)\n"
                    "device.fit(wide.tolist(), labels)\n"
                    "cpu.fit(wide.tolist(), labels)\n"
                    "[m.decision_function(wide[:n].tolist())[0][0] == cpu.decision_function(wide[:n].tolist())[0][0]"
                    " for m, n in ((device, 162), (device, 163))]",
         [True, False], claim="the scores of `decision_function`"),
]
CLAIMS["VelquarionClassifier"] += [
    Case("class_weights", "fitted(C, labels * 3, class_count=3, class_weights=[1.0, 1.0, 1.0])",
         Raises(ValueError, "invalid input: class_weights has length 3, but classifier has 4 classes")),
    Case("class_count", "fitted(C, labels * 2.0**64, class_count=3)", Raises(ValueError, "invalid input: classifier target class id is out of range")),
    Case("objective", "C(objective='Binary')",
         Raises(ValueError, "unknown classification objective \"Binary\"; expected 'auto', 'binary_logloss', or 'multiclass_logloss'")),
    Case("splitters", "C(splitters=['nope'])", Raises(ValueError, "unknown splitter \"nope\"; expected one of 'auto', 'axis', 'axis_histogram', "
                                                               "'diagonal_2d', 'gaussian_2d', 'periodic_time', or 'sparse_set'")),
    Case("", "fitted(C, labels, learning_rate=1e308)",
         Raises(ValueError, "invalid input: fit produced a non-finite training prediction for row 0 after iteration 1: the targets, "
                            "sample weights or learning_rate overflow 64-bit floating point")),
]
CLAIMS["QuantileRegressorSet"] += [
    Case("backend", _DEVICE_ROWS + "[trained(Q, b, quantiles=[0.1, 0.9]).predict_quantiles(wide[:n])[0][0] for n, b in ((40, 'metal'), (41, 'metal'), (41, 'cpu'))]",
         [-0.5519029996210294, -0.551903486251831, -0.5519029996210294],
         claim="once rows × (Σ (trees + 1)) × members reaches 16384"),
    Case("backend", _DEVICE_ROWS + "[trained(Q, b, 3e38, quantiles=[0.1, 0.9]).predict_quantiles(wide[:163])[0].tolist() for b in ('metal', 'cpu')]",
         Check("finite on the device as on the CPU", lambda x: all(math.isfinite(q) for row in x for q in row) and math.isclose(x[0][0], x[1][0], rel_tol=1e-6)),
         claim="and in 64 bits where a tree value or a sum passes the 32-bit range"),
    *[Case("quantiles", f"fitted(Q, quantiles={levels})", Raises(ValueError, message), claim="the first fault met is reported")
      for levels, message in (([0.9, 0.1, 2.0], "invalid input: quantiles must be strictly increasing"),
                              ([2.0, 0.1], "invalid input: quantile must be finite and in (0, 1)"))],
    # The construction takes any text; the fit refuses what names no backend of this build.
    Case("backend", "fitted(Q, backend='FOO')", UNKNOWN_BACKEND, claim="another text is taken here, stored as given, and refused at `fit`"),
    Case("backend", "fitted(Q, backend='HIP')", NOT_BUILT),
    Case("backend", "(Q([0.5], backend='METAL').backend, fitted(Q, backend='METAL').selected_backend)", ("METAL", "metal"), claim="in any case"),
    # A set fitted on "metal" whose stored backend record is edited, one field at a time.
    *[Case("", f"record = json.loads(fitted(Q, backend='metal').dumps())\nrecord{path}[{key!r}] = {value!r}\nQ.loads(json.dumps(record))",
           Raises(ValueError, message), claim="or the text is refused naming the field")
      for path, key, value, message in (
          ("['backend']", "requested", "zz", 'invalid input: backend.requested "zz" names no compute backend'),
          ("['backend']", "selected", "zz", 'invalid input: backend.selected "zz" names no backend this library runs'),
          ("['backend']", "available", ["cpu"], 'invalid input: backend.selected "metal" is not one of backend.available'),
          ("['backend']", "selected", "cpu", 'invalid input: backend.selected "cpu" is not what backend.requested "metal" selects'),
          ("['models'][0]['training_config']['backend']", "selected", "cpu", "invalid input: models[0]: training_config.backend.selected …"))],
    Case("", "record = json.loads(fitted(Q, backend='metal').dumps())\nrecord['backend']['requested'] = 'auto'\nQ.loads(json.dumps(record)).selected_backend",
         "metal", claim='unless that is "auto"'),
    # A record without the set's backend, or with one its members disagree with, loads; members that disagree with the levels do not.
    *[Case("", f"record = json.loads(fitted(Q, backend='metal').dumps())\nrecord['backend'] = {value!r}\n"
               "loaded = Q.loads(json.dumps(record))\n[loaded.backend, loaded.selected_backend, sorted(json.loads(loaded.dumps()))]",
           expected, claim=claim)
      for value, expected, claim in (
          (None, ["cpu", "cpu", ["models", "quantiles"]], '"backend" only where the set holds one: a set loaded from a text without it writes none'),
          ({"requested": "cpu", "selected": "cpu", "available": ["cpu", "metal", "webgpu"]}, ["cpu", "cpu", ["backend", "models", "quantiles"]],
           "not compared with its members' `training_config.backend`"))],
    *[Case("", f"record = json.loads(fitted(Q, quantiles=[0.2, 0.8]).dumps())\n{edit}\nQ.loads(json.dumps(record))", Raises(ValueError, message),
           claim="The members must match the levels, or the text is refused")
      for edit, message in (
          ("record['quantiles'] = [0.5]", "invalid input: quantiles and values must have the same length: 1 quantiles for 2 models"),
          ("record['quantiles'] = [0.8, 0.2]", "invalid input: quantiles must be strictly increasing"),
          ("record['models'].reverse()", "invalid input: models[0]: training_config.loss is not the pinball loss at its level quantiles[0] = 0.2"),
          ("record['models'] = [record['models'][0]] * 2\nrecord['models'][0] = dict(record['models'][0], feature_count=2)\n"
           "record['models'][1] = dict(record['models'][1], feature_count=2)",
           "invalid input: models[0]: feature_schema has 3 dense features for feature_count 2"))],
]
CLAIMS["VelquarionRanker"] += [
    Case("n_estimators", "ranked(n_estimators=2**40)",
         Raises(ValueError, "invalid input: n_estimators 1099511627776 is more trees than this machine's memory could hold"),
         claim="passes the constructor and is refused by the fit before any tree grows"),
    *[Case("", f"K.{method}(b'model.json')", Raises(TypeError, "argument 'path': expected str or os.PathLike object, not bytes"),
           claim="`path` is taken by every file method as by the regressor's") for method in ("load", "load_weights")],
    Case("objective", "K(objective='LambdaRank')",
         Raises(ValueError, "unknown ranking objective \"LambdaRank\"; expected 'pairwise_logit' or 'lambdarank'"), claim="case-sensitive"),
    Case("graph_smoothing", "K(graph_smoothing=-1e-300)", Raises(ValueError, "graph_smoothing must be finite and non-negative")),
    Case("graph_smoothing", "str(K(graph_smoothing=-0.0).graph_smoothing)", "-0.0"),
    Case("", "ranked(groups=[])", Raises(ValueError, "invalid input: ranking groups must not be empty")),
    # Two faulty settings or inputs: the earlier check in the stated order is reported.
    *[Case("", call, Raises(ValueError, message), claim="in this order")
      for call, message in (
          ("K(n_threads=0, n_estimators=0)", "n_threads must be positive"),
          ("K(objective='foo', fuzzy_bandwidth=-1.0)", "fuzzy_bandwidth must be finite and non-negative"),
          ("K(objective='foo', splitters=['foo'])", "unknown ranking objective \"foo\"; expected 'pairwise_logit' or 'lambdarank'"),
          ("K(splitters=['foo'], leaf_predictor='foo')", "unknown splitter \"foo\"; expected one of 'auto', 'axis', 'axis_histogram', "
                                                        "'diagonal_2d', 'gaussian_2d', 'periodic_time', or 'sparse_set'"),
          ("K(leaf_predictor='foo', fuzzy_kernel='foo')", "unknown leaf_predictor \"foo\"; expected 'constant' or 'linear'"),
          ("K(fuzzy_kernel='foo', graph_smoothing=-1.0)", "unknown fuzzy_kernel \"foo\"; expected 'linear', 'gaussian', 'exponential', "
                                                         "'bisquare', 'epanechnikov', or 'tricube'"),
          ("ranked(groups=[20, 20], target=np.full(60, np.nan), backend='foo')",
           'invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
          ("ranked(groups=[], target=np.full(60, np.nan))", "invalid input: ranking targets must be finite"),
          ("ranked(groups=[0, 20], target=np.full(60, 1024.0))",
           "invalid input: ranking targets must be below 1024 (the gain 2^target - 1 overflows)"),
          ("ranked(groups=[0, 20])", "invalid input: ranking group sizes must be positive"),
          ("ranked(groups=[20, 20], target=np.full(60, 1023.0))", "invalid input: ranking group sizes sum to 40, but there are 60 rows"))],
]
CLAIMS["VelquarionRanker"] += [
    Case("backend", _DEVICE_ROWS + "grades = np.round(wide[:, 0] + 2).clip(0, 4)\n"
                    "def ranker(backend, scale=1.0):\n"
                    "    m = K(n_estimators=100, min_samples_leaf=5, backend=backend)\n"
                    "    m.fit_arrays(wide, grades * scale, [20] * 15)\n"
                    "    return m\n"
                    "device, cpu = ranker('metal'), ranker('cpu')\n"
                    "[[m.predict(wide[:n].tolist())[0] for n in (162, 163)] + [m.predict_arrays(wide[:163])[0]] for m in (device, cpu)]",
         Check("64-bit below the size and on the CPU, 32-bit from it on a device, both methods",
               lambda x: x[0][0] == x[1][0] == x[1][1] == x[1][2] and x[0][1] == x[0][2] != x[1][1] and abs(x[0][1] - x[1][1]) < 1e-6),
         claim="`predict` and `predict_arrays` sum the trees on a backend other than \"cpu\" in 32-bit floats"),
    Case("backend", _DEVICE_ROWS + "grades = np.round(wide[:, 0] + 2).clip(0, 4)\n"
                    "[(m.fit_arrays(wide, grades, [20] * 15), m.predict(wide[:163].tolist())[0])[1]"
                    " for m in (K(n_estimators=100, min_samples_leaf=5, backend=b) for b in ('metal', 'cpu'))]",
         [-2.3812294006347656, -2.3812287003154773], claim="-2.3812294006347656 for -2.3812287003154773 in the first of 163 rows"),
]
CLAIMS["VelquarionClassifier"] += [
    Case("", "fitted(C, labels, learning_rate=1e308)", Raises(ValueError, "invalid input: fit produced a non-finite training prediction for row …"),
         claim="A fit whose scores overflow is refused"),
    Case("", "C(n_estimators=2).fit_arrays(x, labels, sample_weight=np.full(len(x), 1e308))",
         Raises(ValueError, "invalid input: fit produced a non-finite init_margins[0]: "
                            "the targets, sample weights or learning_rate overflow 64-bit floating point")),
]
CLAIMS["VelquarionRanker"] += [
    Case("", "K(n_estimators=2).fit_arrays(x, labels[:59], groups)", Raises(ValueError, "invalid input: X row count must match y length")),
    Case("learning_rate", "ranked(learning_rate=1e308)",
         Raises(ValueError, "invalid input: fit produced a non-finite training prediction for row …")),
    Case("", "K(n_estimators=2).fit_arrays(x, labels, groups, sample_weight=np.full(60, 1e308))",
         Raises(ValueError, "invalid input: fit produced a non-finite leaf value in trees[0]: "
                            "the targets, sample weights or learning_rate overflow 64-bit floating point"),
         claim="Sample weights whose sums overflow fail it once the trees grow"),
    # metrics: the labels before their count, and the count with its own message.
    *[Case("", f"ranked().metrics_arrays(x, {y}, {g})", Raises(ValueError, message), claim="checked in this order")
      for y, g, message in (
          ("labels[:0]", "groups", "invalid input: ranking targets must not be empty"),
          ("labels[:59]", "[]", "invalid input: ranking scores length must match target length"),
          ("np.r_[np.nan, labels[1:59]]", "groups", "invalid input: ranking targets must be finite"),
          ("np.r_[1024.0, labels[1:59]]", "groups", "invalid input: ranking targets must be below 1024 (the gain 2^target - 1 overflows)"),
          ("np.full(60, 1023.0)", "[20, 20]", "invalid input: ranking group sizes sum to 40, but there are 60 rows"))],
    Case("", "ranked().metrics(x[:, :2].tolist(), [np.nan] * 60, groups)", Raises(ValueError, "invalid input: X has 2 features, but model expects 3"),
         claim="`x` (of the fit's width)"),
]


def _backend_names(call):
    """A backend name is reported in lower case: an unknown text as given, a backend this build
    lacks by its own name."""
    lacking = 'invalid input: requested compute backend "{}" is not available in this build; available backends: cpu, metal, webgpu'
    return ([Case("backend", call.format(repr(given)), Raises(ValueError, lacking.format(named)),
                  claim='the backend\'s own name in lower case and double quotes: "HIP" gives "rocm", "dml" "directml"')
             for given, named in (("HIP", "rocm"), ("dml", "directml"), ("CUDA", "cuda"))]
            + [Case("backend", call.format("'FOO'"), Raises(ValueError, 'invalid input: unknown compute backend "foo"; expected auto, '
                                                                    'cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                    claim='the text in lower case and double quotes: "FOO" gives "foo"')])


CLAIMS["VelquarionRegressor"] += _backend_names("fitted(R, backend={})")[2:]
CLAIMS["VelquarionClassifier"] += _backend_names("fitted(C, labels, backend={})")
CLAIMS["VelquarionRanker"] += _backend_names("ranked(backend={})")

CLAIMS["categorical_transform"] += [
    Case("rows", "v.categorical_transform([['red', 'big'], ['red']], encode(colours, [1.0, 2.0, 3.0], schema)[1])",
         Raises(ValueError, "invalid input: categorical rows must be rectangular"), claim="checked before any value"),
    *[Case("encoder_json", f"v.categorical_transform({rows!r}, {text!r})", Raises(ValueError, message),
           claim="read before any row (so a text that is not an encoder's JSON is refused also when `rows` is empty or ragged)")
      for rows, text, message in (
          ([], "{", "invalid categorical encoder: EOF while parsing an object at line 1 column 1"),
          ([["red", "1"], ["red"]], "{}", "invalid categorical encoder: missing field `artifact_type` at line 1 column 2"))],
]

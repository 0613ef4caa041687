"""Claims of the deep decision models, the graph neural operator and the compute backends."""

import dataclasses
import math

from hypothesis import strategies as st

from claims import QUOTED_REFUSAL, Generated, Case, Check, OK, Raises

SETUP = """
import json, math
def response_rows(n=20):
    return json.dumps([{"features": [float(r % 2)], "candidate_value": r % 5, "response": 0.3 * (r % 5)} for r in range(n)])
CURVE = v.deep_response_curve_fit_value(response_rows(), "real", "increasing", "cpu")
QUERY = json.dumps([{"features": [0.0], "candidate_value": 2.0, "candidate_id": "p2"}])
def edited(text, **fields):
    artifact = json.loads(text)
    artifact.update(fields)
    return json.dumps(artifact)
"""


def arg(message):
    return Raises(ValueError, "invalid argument: " + message)


# 200000 prediction rows of a one-feature curve with 80 MB of the address-space cap left to them.
_TEXT_ROOM = (
    "import mmap\n"
    "curve = v.deep_response_curve_fit_value(json.dumps([{'features': [float(r % 2)], 'candidate_value': r % 5, 'response': 0.3 * (r % 5)}"
    " for r in range(20)]), 'real', 'increasing', 'cpu')\n"
    "rows = json.dumps([{'features': [0], 'candidate_value': 0}] * 200000)\n"
    "linear = json.dumps(dict(json.loads(curve), hidden_weights=[], hidden_biases=[], output_weights=[]))\n"
    "def in_room(artifact):\n"
    "    mapped = int(open('/proc/self/statm').read().split()[0]) * mmap.PAGESIZE\n"
    "    with mmap.mmap(-1, limit - mapped - (80 << 20)):\n"
    "        return v.deep_response_curve_predict_value(artifact, rows)\n"
    "calls = {'text': lambda: in_room(curve), 'linear': lambda: in_room(linear)}\n")

# 300 rows of 1000 nodes, whose three output fields and their text pass the 40 MB of room left.
_OPERATOR_ROOM = (
    "import mmap\n"
    "def room():\n"
    "    text, coords = zero_panel(300, 1000), json.dumps([[0.1, 0.1]] * 1000)\n"
    "    mapped = int(open('/proc/self/statm').read().split()[0]) * mmap.PAGESIZE\n"
    "    with mmap.mmap(-1, limit - mapped - (40 << 20)):\n"
    "        v.deep_graph_neural_operator_predict_value(text, coords, [], '[]', 0.5, 1.0)\n"
    "calls = {'room': room}\n")

CLAIMS = {
    "deep_response_curve_fit_value": [
        Case("", "c = json.loads(CURVE)\nc['model_class'], round(c['candidate_slope'], 3)", ("ResponseCurveModel", 0.3)),
        Case("rows_json", "v.deep_response_curve_fit_value('[]', 'real', None, 'cpu')", arg("response rows cannot be empty")),
        Case("rows_json", "v.deep_response_curve_fit_value(json.dumps([{'features': [], 'candidate_value': 1, 'response': 1}]), 'real', None, 'cpu')",
             arg("response rows must contain at least one feature")),
        Case("rows_json", "v.deep_response_curve_fit_value(json.dumps([{'features': [1.0], 'candidate_value': 1, 'response': 1},"
             " {'features': [1.0, 2.0], 'candidate_value': 1, 'response': 1}]), 'real', None, 'cpu')",
             arg("all response feature rows must be finite and have the same width")),
        Case("rows_json", "v.deep_response_curve_fit_value(json.dumps([{'features': [1.0], 'candidate_value': 1}]), 'real', None, 'cpu')",
             arg("fit rows must include response values")),
        Case("rows_json", "json.loads(v.deep_response_curve_fit_value(response_rows(1), 'real', None, 'cpu'))['model_class']",
             "ResponseCurveModel"),
        Case("rows_json", "v.deep_response_curve_fit_value(json.dumps([{'features': [1.0], 'candidate_value': 1, 'response': 1, 'group_id': 5}]),"
             " 'real', None, 'cpu')", Raises(ValueError, "invalid type: integer `5`, expected a string…")),
        Case("rows_json", "v.deep_response_curve_fit_value(json.dumps([{'features': [1.0], 'candidate_value': r, 'response': (-1) ** r * 1e308}"
             " for r in range(5)]), 'real', None, 'cpu')", arg("the fit produced a non-finite value in feature_weights")),
        Case("rows_json", "v.deep_response_curve_fit_value(json.dumps([{'features': [1e308 if r % 2 else -1e308], 'candidate_value': r % 5, 'response': 0.3 * (r % 5)}"
             " for r in range(20)]), 'real', None, 'cpu')",
             arg("the fit produced 1.2770438318425839e+305 in hidden_weights, beyond the 32-bit float range the network runs in"),
             claim="features of ±1e308 are refused as the family's introduction says"),
        Case("response_type", "json.loads(v.deep_response_curve_fit_value(json.dumps([{'features': [1.0], 'candidate_value': 1, 'response': 2.0}] * 3),"
             " 'binary', None, 'cpu'))['response_type']", "binary", claim="the responses are not checked to be 0 or 1"),
        Case("response_type", "json.loads(v.deep_response_curve_fit_value(response_rows(), 'anything', None, 'cpu'))['model_class']",
             "ResponseCurveModel", claim="any other text is accepted without a check"),
        Case("monotone", "v.deep_response_curve_fit_value(response_rows(), 'real', 'up', 'cpu')", arg("unknown monotone mode up"),
             claim="any other text is refused"),
        Case("monotone", "json.loads(v.deep_response_curve_fit_value(response_rows(), 'real', 'decreasing', 'cpu'))['monotone']", "decreasing"),
        Case("backend", "[json.loads(v.deep_response_curve_predict_value(v.deep_response_curve_fit_value(response_rows(), 'real', 'increasing', *b), QUERY))[0]['response_score'] "
                        "for b in ((), ('webgpu',), ('cpu',))]",
             Check("the device alike by default and by name, near 0.6000790671836713 (a device's 32-bit steps round through the"
                   " platform's float functions), and not the CPU's 0.600082633992995",
                   lambda x: x[0] == x[1] and x[2] == 0.600082633992995 and abs(x[0] - 0.6000790671836713) <= 1e-7),
             claim="another descent than \"cpu\"'s"),
        *[Case("backend", f"v.deep_response_curve_fit_value('[]', 'real', 'up', {b!r})", arg(message), claim="checked first once the text is read")
          for b, message in (("bogus", 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                             ("cuda", 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'))],
        Case("monotone", "v.deep_response_curve_fit_value('[]', 'real', 'up', 'cpu')", arg("response rows cannot be empty"), claim="checked after the rows"),
        # A column of one huge value: its plain sum overflows, its mean does not.
        Case("rows_json", "[json.loads(v.deep_response_curve_fit_value(json.dumps([{'features': [1e308], 'candidate_value': 1e308, 'response': r}"
             " for r in (1.0, 2.0, 3.0)]), 'real', None, b))['feature_means'] for b in ('cpu', None)]", [[1e308], [1e308]],
             claim="a column of one value fits however large"),
        # Deviations of 1e160 overflow the plain sums of products the slope is taken from.
        Case("rows_json", "json.loads(v.deep_response_curve_fit_value(json.dumps([{'features': [0.0], 'candidate_value': c, 'response': r}"
             " for c, r in ((1e160, 1.0), (-1e160, 2.0))]), 'real', None, 'cpu'))['candidate_slope']", -5.000000000000001e-161,
             claim="stays finite for candidate values far apart"),
        *[Case("backend", f"v.deep_response_curve_fit_value(json.dumps([{{'features': [1.0], 'candidate_value': c, 'response': r}} for c, r in {pairs}]), 'real')",
               arg("tanh-MLP training inputs and targets must be finite and rectangular"), claim=claim)
          for pairs, claim in (("((1, 1e39), (2, 1e39))", "a response past that range"), ("((1e39, 1.0), (0, 2.0))", "lies past it from its mean"))],
        Case("backend", "v.deep_response_curve_fit_value(response_rows(), 'real', None, True)",
             Raises(TypeError, "argument 'backend': 'bool' object cannot be converted to 'str'")),
        Case("rows_json", "v.deep_response_curve_fit_value(json.dumps([{'features': [1.0], 'candidate_value': True, 'response': 1}]), 'real', None, 'cpu')",
             Raises(ValueError, "invalid type: boolean `true`, expected f64 at line 1 column 44"), claim="`true` is no number"),
        Case("backend", "json.loads(v.deep_response_curve_fit_value(json.dumps([{'features': [1.0], 'candidate_value': c, 'response': 1e39} for c in (1, 2)]),"
             " 'binary'))['calibration']", {"positive_rate": 1.0}, claim='"binary" responses are taken as log-odds'),
    ],
    "deep_response_curve_predict_value": [
        Case("artifact_json", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"calls = {'wide': lambda: v.deep_response_curve_predict_value(wide_response_curve(), "
             "json.dumps([{'features': [0.0], 'candidate_value': 2.0}] * 4000))}\\n\", 120)['wide']",
             "ValueError: invalid argument: a prediction of 4000 rows through 400000 hidden units (feature width 1) does not fit in memory",
             claim='naming the rows, the hidden units and the feature width (under a '
                   '4 GiB address-space limit, "invalid argument: a prediction of 4000 rows through 400000 hidden units (feature '
                   'width 1) does not fit in memory"'),
        # The predictions and their JSON text count with the layers: 80 MB of room (the rest of the
        # cap reserved, untouched) holds the rows and their layers, not the text.
        Case("artifact_json", f"from capped_child import capped_outcomes\ncapped_outcomes({_TEXT_ROOM!r}, 120)['linear']",
             "ValueError: invalid argument: a prediction of 200000 rows (feature width 1) does not fit in memory",
             claim='"invalid argument: a prediction of {} rows (feature width {}) does not fit in memory"'),
        Case("rows_json", f"from capped_child import capped_outcomes\ncapped_outcomes({_TEXT_ROOM!r}, 120)['text']",
             "ValueError: invalid argument: a prediction of 200000 rows through 2 hidden units (feature width 1) does not fit in memory",
             claim='"invalid argument: a prediction of 200000 rows through 2 hidden units (feature width 1) does not fit in memory"'),
        Case("", "out = json.loads(v.deep_response_curve_predict_value(CURVE, QUERY))[0]\n"
             "out['candidate_id'], round(out['response_score'], 2), out['response_probability']", ("p2", 0.6, None)),
        Case("rows_json", "v.deep_response_curve_predict_value(CURVE, '[]')", arg("response rows cannot be empty")),
        Case("artifact_json", "a = json.loads(CURVE)\nb = dict(a, model_class='EventOutcomeModel', model_version='9', monotone='sideways')\n"
             "v.deep_response_curve_predict_value(json.dumps(b), QUERY) == v.deep_response_curve_predict_value(CURVE, QUERY)", True,
             claim="but are not checked: any text loads and predicts alike"),
        Case("artifact_json", "v.deep_response_curve_predict_value(json.dumps(dict(json.loads(CURVE), model_class=5)), QUERY)",
             Raises(ValueError, "invalid type: integer `5`, expected a string at line 1 column 17")),
        Case("rows_json", "v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [0.0, 1.0], 'candidate_value': 1}]))",
             arg("feature rows must have 1 values to match the artifact, got 2")),
        Case("rows_json", "v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [1e39], 'candidate_value': 1}]))",
             arg("feature 0 of a row is 1e+39 from its mean, beyond the 32-bit float range the network runs in")),
        Case("rows_json", "len(json.loads(v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [5.0], 'candidate_value': 1}] * 3))))", 3),
        *[Case("rows_json", f"v.deep_response_curve_predict_value(CURVE, json.dumps([{{'features': [{x}], 'candidate_value': 1}}]))[:2]", outcome,
               claim="3.5e38 from a mean of 0.5 is refused, 3.4e38 passes")
          for x, outcome in (("3.4e38", "[{"), ("3.5e38", arg("feature 0 of a row is 3.5e+38 from its mean, beyond the 32-bit float range the network runs in")))],
        Case("artifact_json", "v.deep_response_curve_predict_value(edited(CURVE, intercept=1e308, candidate_slope=1e308), QUERY)",
             arg("the prediction of row 0 is not finite")),
        Case("artifact_json", "v.deep_response_curve_predict_value(edited(CURVE, schema_hash='x'), QUERY)",
             arg('artifact schema_hash "x" disagrees with its response_type and feature_means'),
             claim="Every other field must agree with the rest or the prediction is refused naming it"),
        Case("artifact_json", "a = json.loads(CURVE)\na['hidden_weights'][0][0] = 1e39\nv.deep_response_curve_predict_value(json.dumps(a), QUERY)",
             arg("artifact hidden_weights holds 1e+39, beyond the 32-bit float range the network runs in"),
             claim="any value loads, except that the network runs `hidden_weights` and `hidden_biases` in 32-bit floats"),
        Case("artifact_json", "a = json.loads(CURVE)\na['feature_weights'] = [1e300]\na['calibration'] = {'x': 1.0}\n"
             "len(json.loads(v.deep_response_curve_predict_value(json.dumps(a), QUERY)))", 1),
        Case("", "json.loads(v.deep_response_curve_predict_value(CURVE, QUERY))[0]['calibrated_probability']", None),
        Case("rows_json", "v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [], 'candidate_value': 2.0}]))",
             arg("response rows must contain at least one feature")),
        Case("rows_json", "v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [0.0], 'candidate_value': 2.0}, {'features': [0.0, 1.0], 'candidate_value': 2.0}]))",
             arg("all response feature rows must be finite and have the same width")),
        Case("rows_json", "v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [0.0], 'candidate_value': 2.0, 'response': 'x'}]))",
             Raises(ValueError, 'invalid type: string "x", expected f64 at line 1 column 60')),
        Case("rows_json", "len(json.loads(v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [0.0], 'candidate_value': 2.0, 'response': None}]))))", 1),
        Case("artifact_json", "binary = v.deep_response_curve_fit_value(json.dumps([{'features': [float(r % 2)], 'candidate_value': r % 5,"
             " 'response': float(r % 2)} for r in range(20)]), 'binary', None, 'cpu')\n"
             "twice = binary.replace('\"calibration\":{', '\"calibration\":{\"positive_rate\":5.0,', 1)\n"
             "v.deep_response_curve_predict_value(twice, QUERY) == v.deep_response_curve_predict_value(binary, QUERY)", True,
             claim="a repeated key keeps its last value, as in every deep artifact"),
        *[Case("artifact_json", f"v.deep_response_curve_predict_value(edited(CURVE, backend={record!r}), {rows})", outcome, claim=claim)
          for record, rows, outcome, claim in (
              ({"requested": "nope", "selected": "cpu", "available": ["cpu"]}, "QUERY",
               arg('artifact backend.requested "nope" names no compute backend'), "a `requested` that names no backend"),
              *[({"requested": "nope", "selected": "cpu", "available": ["cpu"]}, rows, outcome,
                 "once the rows pass their own checks (not empty, features present, one width) and the `schema_hash` its check")
                for rows, outcome in (("'[]'", arg("response rows cannot be empty")),
                                      ("'[{\"features\": [], \"candidate_value\": 1}]'", arg("response rows must contain at least one feature")),
                                      ("'[{\"features\": [0], \"candidate_value\": 1}, {\"features\": [0, 1], \"candidate_value\": 1}]'",
                                       arg("all response feature rows must be finite and have the same width")))],
              ({"requested": "nope", "selected": "cpu", "available": ["cpu"]}, "'[{\"features\": [0, 1], \"candidate_value\": 1}]'",
               arg('artifact backend.requested "nope" names no compute backend'), "before the rows' width is matched to the artifact's"),
              ({"requested": "cuda", "selected": "cuda", "available": ["cpu", "cuda"]},
               "json.dumps([{'features': [0.0], 'candidate_value': 2.0}] * 8192)", arg("the CUDA implementation is not available in this build"),
               "refuses 8192"))],
        Case("artifact_json", "len(json.loads(v.deep_response_curve_predict_value(edited(CURVE, backend={'requested': 'cuda', 'selected': 'cuda',"
             " 'available': ['cpu', 'cuda']}), json.dumps([{'features': [0.0], 'candidate_value': 2.0}] * 8191))))", 8191,
             claim="predicts 8191 rows of the example's one feature and two hidden units"),
        # Records a fit would not write, each refused naming its field; one beside rows of another width too.
        *[Case("artifact_json", f"v.deep_response_curve_predict_value(edited(CURVE, backend={record!r}), {rows})", arg("artifact backend." + fault),
               claim="Each refusal names the field at fault")
          for record, rows, fault in (
              ({"requested": "CPU", "selected": "cpu", "available": ["cpu"]}, "QUERY", 'requested "CPU" is not written as a resolution writes it ("cpu")'),
              ({"requested": "hip", "selected": "rocm", "available": ["cpu", "rocm"]}, "QUERY", 'requested "hip" is not written as a resolution writes it ("rocm")'),
              ({"requested": "metal", "selected": "metal", "available": ["cpu"]}, "QUERY", 'requested "metal" is not among available ["cpu"]'),
              ({"requested": "cpu", "selected": "cpu", "available": ["cpu", "auto"]}, "QUERY", 'available ["cpu", "auto"] holds "auto", which is no backend name'),
              ({"requested": "cpu", "selected": "cpu", "available": ["cpu", "cpu"]}, "'[{\"features\": [0, 1], \"candidate_value\": 1}]'",
               'available ["cpu", "cpu"] lists "cpu" twice'),
              ({"requested": "cpu", "selected": "cpu", "available": ["metal"]}, "QUERY", 'available ["metal"] does not list "cpu"'),
              ({"requested": "cpu", "selected": "metal", "available": ["cpu", "metal"]}, "QUERY",
               'selected "metal" is not "cpu", which requested "cpu" selects among available ["cpu", "metal"]'),
              ({"requested": "auto", "selected": "cpu", "available": ["cpu", "metal"]}, "QUERY",
               'selected "cpu" is not "metal", which requested "auto" selects among available ["cpu", "metal"]'))],
        *[Case("artifact_json", f"v.deep_response_curve_predict_value(edited(CURVE, backend={{'requested': {name!r}, 'selected': {name!r}, 'available': ['cpu', {name!r}]}}),"
               " json.dumps([{'features': [0.0], 'candidate_value': 2.0}] * 8192))", arg(refusal), claim=claim)
          for name, refusal, claim in (("rocm", "ROCm dense layer scoring is not available in this build", 'for "rocm"'),
                                       ("directml", 'backend "directml" is selectable but does not have a verified dense layer kernel yet', 'for "directml"'))],
        # The network lists against each other and the feature width; without hidden units, feature_weights.
        *[Case("artifact_json", f"v.deep_response_curve_predict_value(edited(CURVE, **{fields!r}), QUERY)", arg("artifact " + fault),
               claim="each network list with the others")
          for fields, fault in (
              ({"hidden_weights": [[1.0, 2.0], [1.0, 2.0]]}, "hidden_weights rows must have 1 values (one per feature_means entry), got 2"),
              ({"hidden_biases": [1.0]}, "hidden_biases must have 2 values (one per hidden_weights row), got 1"),
              ({"output_weights": []}, "output_weights must have 2 values (one per hidden_weights row), got 0"),
              ({"hidden_weights": []}, "hidden_weights are empty while hidden_biases or output_weights hold 2 and 2 values"),
              ({"hidden_weights": [], "hidden_biases": [], "output_weights": [], "feature_weights": [1.0, 2.0]},
               "feature_weights must have 1 values (one per feature_means entry), got 2"))],
        *[Case("artifact_json", f"a = json.loads(CURVE)\ndel a[{name!r}]\nv.deep_response_curve_predict_value(json.dumps(a), QUERY)",
               Raises(ValueError, f"missing field `{name}` at line 1 column …"), claim="a missing one raises the reader's ValueError, without a prefix")
          for name in ("intercept", "calibration", "schema_hash", "model_version")],
        Case("artifact_json", "a = json.loads(CURVE)\nfor name in ('monotone', 'backend', 'hidden_weights', 'hidden_biases', 'output_weights'):\n    del a[name]\n"
             "a['feature_weights'] = [2.0]\nround(json.loads(v.deep_response_curve_predict_value(json.dumps(a), QUERY))[0]['response_score'], 12) == "
             "round(a['intercept'] + a['candidate_slope'] * 2.0 + 2.0 * (0.0 - a['feature_means'][0]), 12)", True,
             claim="has no hidden units and scores linearly"),
        Case("artifact_json", "v.deep_response_curve_predict_value(edited(CURVE, backend=None), QUERY)",
             Raises(ValueError, "invalid type: null, expected struct BackendSelection at line 1 column …")),
        Case("artifact_json", "a = json.loads(CURVE)\na['feature_weights'] = [5.0]\nv.deep_response_curve_predict_value(json.dumps(a), QUERY) == "
             "v.deep_response_curve_predict_value(CURVE, QUERY)", True, claim="a network's score does not read `feature_weights`"),
        # Without a record the linear score runs as "auto" does: on the 32-bit device from 16384 units.
        Case("artifact_json", "lin = dict(json.loads(CURVE), hidden_weights=[], hidden_biases=[], output_weights=[], feature_weights=[0.1])\n"
             "rows = json.dumps([{'features': [0.3], 'candidate_value': 0.7}] * 16384)\n"
             "score = lambda a: json.loads(v.deep_response_curve_predict_value(json.dumps(a), rows))[0]['response_score']\n"
             "bare = {k: x for k, x in lin.items() if k != 'backend'}\n"
             "auto = dict(lin, backend={'requested': 'auto', 'selected': 'metal', 'available': ['cpu', 'metal', 'webgpu']})\n"
             "score(bare) == score(auto) != score(lin)", True, claim='predicts as one recording "auto" would'),
        Case("artifact_json", "s = json.loads(v.deep_service_residual_fit_value('[{\"baseline_value\": 1.0, \"actual_value\": 2.0, \"features\": [0.0]}]', 'cpu'))\n"
             "s['residual_scale'] = -0.5\nv.deep_service_residual_predict_value(json.dumps(s), '[{\"baseline_value\": 1.0, \"features\": [0.0]}]')",
             arg("artifact residual_scale must not be negative, got -0.5")),
    ],
}

SETUP += """
FEATURES = json.dumps([[0.0, 1.0], [1.0, 0.0], [1.0, 1.0], [0.0, 0.0]])
EVENT = v.deep_event_outcome_fit_value(FEATURES, [0, 1, 1, 0], "cpu")
def pairs(n=20):
    return json.dumps([{"source_id": "abcd"[r % 4], "target_id": "abcd"[(r + 1) % 4], "timestamp": r * 86400,
                        "features": [math.sin(r)], "target": 1.0 + 0.5 * (r % 3)} for r in range(n)])
def pair_rows(*rows):
    return json.dumps([dict({"source_id": "a", "target_id": "b"}, **row) for row in rows])
def pair_fit(options=None):
    return v.deep_directional_pair_fit_value(pairs(), None if options is None else json.dumps(options), "cpu")
EFFECTS = pair_fit()
NETWORK = pair_fit({"architecture": "pair_regime_moe", "epochs": 20})
ONE = pair_rows({"features": [0.1]})
def service_rows(*rows):
    return json.dumps([dict({"baseline_value": 1.0}, **row) for row in rows])
SERVICE = v.deep_service_residual_fit_value(service_rows({"actual_value": 2.0, "features": [1.0, 0.0]}), "cpu")
SERVICE_2 = v.deep_service_residual_fit_value(service_rows({"actual_value": 2.0, "features": [1.0, 0.0]}, {"actual_value": 1.0, "features": [0.0, 1.0]}), "cpu")
"""
EMPTY_MATRIX = arg("feature matrix must be non-empty")
RAGGED = arg("feature matrix rows must be finite and have the same width")
# JSON has no NaN, infinity or number past the float range: the reader refuses them.
NOT_JSON_NAN = Raises(ValueError, "expected value at line 1 column 3")
NOT_JSON_RANGE = Raises(ValueError, "number out of range at line 1 column 7")
NOT_JSON_MINUS_INF = Raises(ValueError, "invalid number at line 1 column 4")
PAIR_EMPTY = arg("directional pair rows cannot be empty")
POSITIVE = arg("embedding_dim, hidden_dim, and pair_bucket_count must be positive")

CLAIMS.update({
    "deep_event_outcome_fit_value": [
        Case("", "m = json.loads(EVENT)\nm['model_class'], m['feature_means']", ("EventOutcomeModel", [0.5, 0.5])),
        Case("features_json", "v.deep_event_outcome_fit_value('[]', [], 'cpu')", EMPTY_MATRIX),
        Case("features_json", "v.deep_event_outcome_fit_value('[[]]', [0], 'cpu')", EMPTY_MATRIX),
        Case("features_json", "v.deep_event_outcome_fit_value('[[1.0], [1.0, 2.0]]', [0, 1], 'cpu')", RAGGED),
        Case("features_json", "v.deep_event_outcome_fit_value('[[NaN, 1.0]]', [0], 'cpu')", NOT_JSON_NAN),
        Case("features_json", "v.deep_event_outcome_fit_value('[[-Infinity, 1.0]]', [0], 'cpu')", NOT_JSON_MINUS_INF),
        Case("features_json", "v.deep_event_outcome_fit_value('[[1e400, 1.0]]', [0], 'cpu')", NOT_JSON_RANGE),
        Case("features_json", "json.loads(v.deep_event_outcome_fit_value('[[1.0]]', [1], 'cpu'))['model_class']", "EventOutcomeModel"),
        Case("labels", "v.deep_event_outcome_fit_value(FEATURES, [0, 1], 'cpu')", arg("labels must have the same nonzero row count as features")),
        Case("labels", "v.deep_event_outcome_fit_value(FEATURES, [0, 1.5, 1, 0], 'cpu')", arg("event labels must be finite values in [0, 1]")),
        Case("labels", "v.deep_event_outcome_fit_value(FEATURES, [0, -0.1, 1, 0], 'cpu')", arg("event labels must be finite values in [0, 1]")),
        Case("labels", "json.loads(v.deep_event_outcome_fit_value(FEATURES, [0, 0.5, 1, 0], 'cpu'))['model_class']", "EventOutcomeModel"),
        Case("features_json", "json.loads(v.deep_event_outcome_fit_value('[[1e41, 1.0], [0.0, 2.0]]', [0, 1], 'cpu'))['model_class']", "EventOutcomeModel"),
        Case("features_json", "v.deep_event_outcome_fit_value('[[1e42, 1.0], [0.0, 2.0]]', [0, 1], 'cpu')",
             arg("the fit produced …")),
        *[Case("features_json", f"v.deep_event_outcome_fit_value('[[{x}], [0.0]]', [0, 1], 'cpu')[:14]", outcome,
               claim="rows 5.6e41 and 0 labelled 0 and 1 are refused, 5.5e41 and 0 fit")
          for x, outcome in (("5.5e41", '{"model_class"'),
                             ("5.6e41", arg("the fit produced -3.404355002415144e+38 in hidden_weights, beyond the 32-bit float range the network runs in")))],
        Case("features_json", "v.deep_event_outcome_fit_value('[[1.7e308], [-1.7e308], [-1.7e308]]', [0, 1, 1], 'cpu')",
             arg("the fit produced a non-finite value in feature_weights"), claim="a distance past the float range itself"),
        Case("backend", "v.deep_event_outcome_fit_value('[[1e39, 1.0], [0.0, 2.0]]', [0, 1])",
             arg("tanh-MLP training inputs and targets must be finite and rectangular")),
        # The "cpu" fit runs in 64 bits: it takes a distance its own prediction's 32-bit layer cannot.
        Case("features_json", "v.deep_event_outcome_predict_value(v.deep_event_outcome_fit_value('[[1e39], [0.0]]', [0, 1], 'cpu'), '[[1e39], [0.0]]')",
             arg("feature 0 of a row is 5e+38 from its mean, beyond the 32-bit float range the network runs in"),
             claim="rows 1e39 and 0 fit, and predicting them gives"),
        Case("backend", "[[round(r['probability'], 2) for r in json.loads(v.deep_event_outcome_predict_value(v.deep_event_outcome_fit_value(FEATURES, [0, 1, 1, 0], *b), FEATURES))] "
                        "for b in ((), ('metal',), ('webgpu',), ('cpu',))]",
             [[0.05, 0.95, 0.95, 0.05]] * 3 + [[0.02, 0.98, 0.98, 0.02]],
             claim="so its probabilities settle near 0.05 and 0.95"),
        Case("features_json", "[json.loads(v.deep_event_outcome_fit_value(f, [0, 1], b))['model_class'] for f, b in (('[[1e43], [1e43]]', 'cpu'), ('[[2e39], [2.1e39]]', 'metal'), ('[[3e38], [-3e38]]', 'metal'))]",
             ["EventOutcomeModel"] * 3, claim="what counts is a feature's distance from that mean (a constant column, even of 1e43, fits)"),
        Case("backend", "v.deep_event_outcome_fit_value('[[1e39], [0.0]]', [0, 1], 'metal')",
             arg("tanh-MLP training inputs and targets must be finite and rectangular"), claim="rows 1e39 and 0"),
        Case("backend", "v.deep_event_outcome_fit_value('[[1.0], [1.0, 2.0]]', [0, 1.5], 'foo')",
             arg('unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
             claim="before the features' shape and the labels"),
        *[Case("backend", f"v.deep_event_outcome_fit_value({call})", outcome, claim=claim)
          for call, outcome, claim in (
              ("'x', [0], 'foo'", Raises(ValueError, "expected value at line 1 column 1"), "whatever the backend"),
              ("'{}', [0], 'foo'", Raises(ValueError, "invalid type: map, expected a sequence at line 1 column 0"),
               "a text that is no such list is refused by the reader first"),
              ("'[]', [0], 'cuda'", arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
               "which this build lacks"))],
    ],
    "deep_event_outcome_predict_value": [
        Case("", "[round(r['probability'], 2) for r in json.loads(v.deep_event_outcome_predict_value(EVENT, FEATURES))]", [0.02, 0.98, 0.98, 0.02]),
        Case("features_json", "v.deep_event_outcome_predict_value(EVENT, '[[1.0, 0.0, 5.0]]')",
             arg("feature rows must have 2 values to match the artifact, got 3")),
        Case("features_json", "v.deep_event_outcome_predict_value(EVENT, '[]')", EMPTY_MATRIX),
        Case("features_json", "v.deep_event_outcome_predict_value(EVENT, '[[1.0, 0.0], [1.0]]')", RAGGED),
        Case("features_json", "v.deep_event_outcome_predict_value(EVENT, '[[1e999, 0.0]]')", Raises(ValueError, "number out of range at line 1 column 7")),
        Case("features_json", "len(json.loads(v.deep_event_outcome_predict_value(EVENT, '[[1.0, 0.0]]')))", 1),
        Case("artifact_json", "r = json.loads(v.deep_event_outcome_predict_value(edited(EVENT, temperature=2.0), '[[1.0, 0.0]]'))[0]\n"
             "round(r['calibrated_probability'], 6) == round(1 / (1 + math.exp(-r['logit'] / 2.0)), 6)", True),
        Case("artifact_json", "r = json.loads(v.deep_event_outcome_predict_value(edited(EVENT, temperature=0.0), '[[1.0, 0.0]]'))[0]\n"
             "r['calibrated_probability'] == 1 / (1 + math.exp(-r['logit'] / 1e-6))", True),
        # Without a network the logit is read from `feature_weights`; with one, they are only its report.
        Case("artifact_json", "bare = dict(hidden_weights=[], hidden_biases=[], output_weights=[])\n"
             "[json.loads(v.deep_event_outcome_predict_value(edited(EVENT, **fields), '[[1.0, 0.0]]'))[0]['logit'] for fields in "
             "(dict(bare, feature_weights=[5.0, -5.0]), dict(feature_weights=[5.0, -5.0]), {})] + [json.loads(EVENT)['intercept'] + 5.0]",
             Check("the bare artifact's logit from feature_weights, the network's unchanged by them",
                   lambda r: math.isclose(r[0], r[3], rel_tol=1e-15) and r[1] == r[2] != r[0]),
             claim="`feature_weights` in their place, the logit then being `intercept` + Σ `feature_weights`ⱼ · (xⱼ − `feature_means`ⱼ)"),
        *[Case(argument, f"v.deep_event_outcome_predict_value({call})", arg(message), claim=message) for argument, call, message in (
            ("features_json", "EVENT, '[[0.0, 0.0], [1e39, 0.0]]'",
             "feature 0 of a row is 1e+39 from its mean, beyond the 32-bit float range the network runs in"),
            ("artifact_json", "edited(EVENT, intercept=1.7e308, output_weights=[1e308, 1e308]), '[[1.0, 0.0]]'",
             "the prediction of row 0 is not finite"))],
    ],
    "deep_directional_pair_predict_value": [
        Case("", "[round(x, 3) for x in v.deep_directional_pair_predict_value(pairs())[:3]]", [1.338, 1.722, 1.541]),
        Case("rows_json", "v.deep_directional_pair_predict_value('[]')", PAIR_EMPTY),
        Case("rows_json", "v.deep_directional_pair_predict_value(pairs(1))", [1.0], claim="one row is accepted"),
        Case("rows_json", "v.deep_directional_pair_predict_value(pair_rows({'features': [1.0], 'target': 1.0}, {'features': [], 'target': 1.0}))",
             arg("all directional pair feature rows must have the same width")),
        Case("rows_json", "v.deep_directional_pair_predict_value(pair_rows({'features': [], 'target': 2.0}))", [2.0]),
        Case("rows_json", "v.deep_directional_pair_predict_value(pair_rows({'features': [1.0]}))",
             arg("directional pair fit rows must include target values"), claim='every row with a finite "target"'),
        Case("rows_json", "v.deep_directional_pair_predict_value(pair_rows({'timestamp': 1.5, 'features': [1.0], 'target': 1.0}))",
             Raises(ValueError, "invalid type: floating point `1.5`, expected i64…")),
        Case("rows_json", "v.deep_directional_pair_predict_value(json.dumps([{'source_id': 'a', 'target_id': 'b', 'features': [1.0], 'target': 9e307}] * 2))",
             [9e307, 9e307], claim="9e307 twice predicts 9e307 twice"),
        Case("rows_json", "v.deep_directional_pair_predict_value(pair_rows(*[{'features': [1e308], 'target': 1.0}] * 2))",
             [1.0, 1.0], claim="1e308 as a feature in two rows is accepted"),
        Case("rows_json", "v.deep_directional_pair_predict_value(pair_rows(*[{'features': [0.0], 'target': t} for t in (1.7e308, 1.7e308, -1.7e308)]))",
             arg("the fit produced a non-finite value in pair_weights"), claim="targets so far apart that one lies more than the float range from their mean are refused"),
        Case("rows_json", "v.deep_directional_pair_predict_value(pair_rows(*[{'features': [], 'target': 1.79e308}] * 3,"
             " {'source_id': 'c', 'target_id': 'd', 'features': [], 'target': 0.0}))",
             arg("the prediction of row 0 is not finite"), claim="a fit whose prediction of a row passes the float range raises ValueError"),
    ],
    "deep_directional_pair_fit_value": [
        Case("options_json", "[pair_fit({'architecture': 'pair_embedding_mlp', 'epochs': e}) for e in (0, 1)] == [pair_fit({'architecture': 'pair_embedding_mlp', 'epochs': 1})] * 2",
             True, claim="0 accepted and trains one pass, as 1 does"),
        Case("options_json", "pair_fit(['shrinkage_effects', 4, 64, 12, 700, 0.018, 0.0001, 1.0, 80, 0, 'squared_error', 5])",
             Raises(ValueError, "trailing characters at line 1 column 83")),
        Case("rows_json", "v.deep_directional_pair_fit_value(pair_rows({'features': [1.0], 'target': 1.0}, {'features': [], 'target': 1.0}), "
                          "json.dumps({'architecture': 'pair_embedding_mlp', 'hidden_dim': 0}), 'cpu')",
             arg("all directional pair feature rows must be finite and have the same width"), claim="the rows are checked before these options"),
        Case("rows_json", "big = json.dumps([{'source_id': 'a', 'target_id': 'b', 'features': [0.0], 'target': 1.7e308}] * 20)\n"
                          "wide = json.dumps([{'source_id': 'abcd'[r % 4], 'target_id': 'b', 'features': [0.0], 'target': 1e160 * (-1) ** r} for r in range(20)])\n"
                          "[math.isfinite(json.loads(v.deep_directional_pair_fit_value(big, json.dumps({'architecture': a, 'epochs': 2}), 'cpu'))['intercept']) "
                          "for a in ('shrinkage_effects', 'pair_embedding_mlp')] + "
                          "[json.loads(v.deep_directional_pair_fit_value(wide, json.dumps({'architecture': 'pair_embedding_mlp', 'epochs': 2}), 'cpu'))['train_metrics']['rmse']]",
             [True, True, 1e160], claim="Finite targets whose sum or whose residuals' squares pass the float range are fitted all the same"),
        *[Case("rows_json", "v.deep_directional_pair_fit_value(pair_rows(*[{'features': [0.0], 'target': t} for t in (1.7e308, 1.7e308, -1.7e308)]), "
                            f"json.dumps({{'architecture': '{a}', 'epochs': 2}}), 'cpu')", arg(f"the fit produced a non-finite value in {part}"),
               claim="but not targets so far apart that one lies more than the float range from their mean")
          for a, part in (("shrinkage_effects", "pair_weights"), ("pair_embedding_mlp", "train_metrics"))],
        Case("", "a = json.loads(pair_fit({'architecture': 'pair_embedding_mlp', 'epochs': 20}))\na['architecture'], a['embedding_dim']",
             ("pair_embedding_mlp", 4)),
        Case("options_json", "pair_fit({'architecture': 'bogus'})", arg("unknown directional pair architecture bogus")),
        Case("backend", "m = json.dumps({'architecture': 'pair_embedding_mlp', 'epochs': 5})\n"
                        "fits = [json.loads(v.deep_directional_pair_fit_value(pairs(), m, b)) for b in ('cpu', None, 'METAL', 'webgpu')]\n"
                        "[sorted(k for k in f if f[k] != fits[0][k]) for f in fits[1:]], fits[1]['backend']['selected']",
             ([["backend"]] * 3, "metal"), claim="fit exactly as \"cpu\" does"),
        *[Case("backend", f"v.deep_directional_pair_fit_value(pairs(), {options!r}, {name!r})", error)
          for options, name, error in (
              (None, "xyz", arg('unknown compute backend "xyz"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
              (None, "cuda", arg('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
              ("x", "xyz", Raises(ValueError, "expected value at line 1 column 1")))],
        *[Case("backend", f"v.deep_directional_pair_fit_value({rows}, json.dumps({options!r}), 'xyz')",
               arg('unknown compute backend "xyz"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
               claim="before any row or option value is checked")
          for rows, options in (("pair_rows({'features': [1.0], 'target': 1.0}, {'features': [1.0, 2.0], 'target': 1.0})",
                                 {"architecture": "pair_embedding_mlp"}),
                                ("pairs()", {"architecture": "bogus"}),
                                ("pairs()", {"architecture": "pair_embedding_mlp", "hidden_dim": 0}))],
        Case("options_json", "pair_fit({'architecture': 'pair_embedding_mlp', 'hidden_dim': 0})", POSITIVE),
        Case("options_json", "pair_fit({'architecture': 'pair_embedding_mlp', 'pair_bucket_count': 1})", POSITIVE),
        Case("options_json", "json.loads(pair_fit({'architecture': 'pair_embedding_mlp', 'pair_bucket_count': 2, 'epochs': 1}))['pair_bucket_count']", 2),
        Case("options_json", "pair_fit({'architecture': 'pair_embedding_mlp', 'gradient_clip': -1.0, 'epochs': 1})",
             arg("gradient_clip must be a non-negative number")),
        Case("options_json", "json.loads(pair_fit({'architecture': 'pair_embedding_mlp', 'epochs': 0}))['architecture']", "pair_embedding_mlp"),
        Case("options_json", "json.loads(pair_fit({'architecture': 'pair_embedding_mlp', 'epochs': 2, 'learning_rate': -1.0}))['architecture']",
             "pair_embedding_mlp"),
        Case("options_json", "pair_fit({'architecture': 'pair_embedding_mlp', 'hidden_dim': 2**40, 'epochs': 1})",
             arg("directional pair network is too large for embedding_dim 4, hidden_dim 1099511627776 and pair_bucket_count 64")),
        Case("options_json", "a = json.loads(pair_fit({'embedding_dim': 0, 'pair_bucket_count': 1, 'hidden_dim': 0, 'gradient_clip': -1.0}))\n"
             "a['embedding_dim'], a['pair_bucket_count']", (0, 0), claim='"shrinkage_effects" uses none of these, accepts any value'),
        Case("options_json", "pair_fit({'epochs': -1})", Raises(ValueError, "invalid value: integer `-1`, expected u64…")),
        Case("options_json", "pair_fit({'seed': 2**64 - 1}) == pair_fit({'seed': 2**64 - 1})", True),
        Case("options_json", "pair_fit({'seed': 1.5})", Raises(ValueError, "invalid type: floating point `1.5`, expected u64…")),
        Case("options_json", "json.loads(v.deep_directional_pair_fit_value(pairs(), json.dumps(['pair_embedding_mlp', 5, 64, 12, 1]), 'cpu'))['embedding_dim']", 5),
        Case("options_json", "v.deep_directional_pair_fit_value(pairs(), '[]', 'cpu') == v.deep_directional_pair_fit_value(pairs(), '{}', 'cpu')"
             " == EFFECTS", True),
        Case("options_json", "json.loads(pair_fit({'zz': 1}))['architecture']", "shrinkage_effects", claim="unknown keys are accepted without a check"),
        Case("options_json", "v.deep_directional_pair_fit_value(pairs(), 'null', 'cpu')",
             Raises(ValueError, "invalid type: null, expected struct DirectionalPairFitOptions at line 1 column 4"),
             claim="Any other JSON text"),
        Case("options_json", "v.deep_directional_pair_fit_value(pairs(), '5', 'cpu')",
             Raises(ValueError, "invalid type: integer `5`, expected struct DirectionalPairFitOptions…")),
        *[Case("options_json", f"pair_fit({{'architecture': 'pair_embedding_mlp', 'epochs': 2, '{key}': 1e308}})",
               arg("the fit produced a non-finite value in intercept")) for key in ("learning_rate", "weight_decay")],
        Case("options_json", "pair_fit({'hidden_dim': -1.0})", Raises(ValueError, "invalid type: floating point `-1.0`, expected u64…"),
             claim="accepts any value of their types (counts of 0, a gradient_clip of -1.0)"),
    ],
    "deep_directional_pair_predict_artifact_value": [
        Case("rows_json", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"calls = {'wide': lambda: v.deep_directional_pair_predict_artifact_value(wide_pair_network(), "
             "json.dumps([{'source_id': 'a', 'target_id': 'b', 'features': []}] * 150000))}\\n\", 120)['wide']",
             "ValueError: invalid argument: directional pair prediction of 150000 rows by 10000 network inputs (embedding_dim 2000) "
             "and 2 hidden units does not fit in memory",
             claim='A network makes every row\'s inputs (5 · `embedding_dim` values, `embedding_dim` more when the rows have '
                   'features) and hidden layer before it runs them, so rows whose inputs and layer cannot be held are refused before '
                   'the first is made, naming the rows, the inputs, the artifact\'s `embedding_dim` and its hidden units: under a '
                   '4 GiB address-space limit, "invalid argument: directional pair prediction of 150000 rows by 10000 network inputs '
                   '(embedding_dim 2000) and 2 hidden units does not fit in memory"'),
        Case("rows_json", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"calls = {'room': pair_effects_in_room}\\n\", 120)['room']",
             "ValueError: invalid argument: a prediction of 100000 rows (feature width 100) does not fit in memory",
             claim='naming the rows and the feature width: "invalid argument: a prediction of {} rows (feature width {}) does not '
                   'fit in memory", such as "invalid argument: a prediction of 100000 rows (feature width 100) does not fit in memory"'),
        Case("", "[round(x, 3) for x in v.deep_directional_pair_predict_artifact_value(EFFECTS, pair_rows({'timestamp': 0, 'features': [0.1]}))]", [1.34]),
        Case("", "len(v.deep_directional_pair_predict_artifact_value(EFFECTS, pair_rows({'source_id': 'zz', 'target_id': 'yy', 'features': [0.1]})))",
             1, claim="source and target ids not seen in the fit are accepted without a check"),
        Case("rows_json", "v.deep_directional_pair_predict_artifact_value(EFFECTS, '[]')", PAIR_EMPTY),
        Case("rows_json", "v.deep_directional_pair_predict_artifact_value(NETWORK, pair_rows({'features': []}))",
             arg("directional pair rows have 0 features but the fit had 1")),
        Case("rows_json", "v.deep_directional_pair_predict_artifact_value(NETWORK, pair_rows({'features': [0.1, 0.2]}))",
             arg("directional pair rows have 2 features but the fit had 1")),
        Case("rows_json", "v.deep_directional_pair_predict_artifact_value(EFFECTS, pair_rows({'features': [0.1, 0.2]}))",
             arg("affine score feature rows must be finite and match parameter width")),
        Case("rows_json", "len(v.deep_directional_pair_predict_artifact_value(NETWORK, ONE))", 1),
        Case("artifact_json", "v.deep_directional_pair_predict_artifact_value('x', '[]')", Raises(ValueError, "expected value at line 1 column 1"),
             claim="refused by the reader before\nan empty row list is seen"),
        Case("artifact_json", "v.deep_directional_pair_predict_artifact_value('{}', '[]')",
             Raises(ValueError, "missing field `model_class` at line 1 column 2")),
        Case("rows_json", "[len(v.deep_directional_pair_predict_artifact_value(a, json.dumps([{'source_id': 'a', 'target_id': 'b', 'features': [0.1], 'extra': 1}])))"
             " for a in (EFFECTS, NETWORK)]", [1, 1], claim="extra keys and a missing\n\"timestamp\" pass"),
        Case("rows_json", "v.deep_directional_pair_predict_artifact_value(EFFECTS, pair_rows({'timestamp': 1.5, 'features': [0.1]}))",
             Raises(ValueError, "invalid type: floating point `1.5`, expected i64 at line 1 column …")),
        Case("artifact_json", "v.deep_directional_pair_predict_artifact_value(edited(NETWORK, architecture='shrinkage_effects'), ONE)",
             arg('directional pair artifact architecture "shrinkage_effects" cannot hold hidden_weights'),
             claim="Every other field must agree with the rest or the prediction is refused naming it"),
        Case("artifact_json", "a = json.loads(NETWORK)\ndel a['architecture']\nv.deep_directional_pair_predict_artifact_value(json.dumps(a), ONE)",
             arg('directional pair artifact architecture "shrinkage_effects" cannot hold hidden_weights')),
        *[Case("artifact_json", f"v.deep_directional_pair_predict_artifact_value(edited({artifact}, backend={record!r}), {rows})", outcome,
               claim="must be one a fit could write, or the prediction is refused naming it")
          for artifact, record, rows, outcome in (
              ("NETWORK", {"requested": "bogus", "selected": "cpu", "available": ["cpu"]}, "ONE",
               arg('artifact backend.requested "bogus" names no compute backend')),
              ("EFFECTS", {"requested": "cpu", "selected": "metal", "available": ["cpu", "metal", "webgpu"]}, "ONE",
               arg('artifact backend.selected "metal" is not "cpu", which requested "cpu" selects among available ["cpu", "metal", "webgpu"]')),
              ("NETWORK", {"requested": "bogus", "selected": "cpu", "available": ["cpu"]}, "'[]'", PAIR_EMPTY))],
        Case("artifact_json", "a = json.loads(NETWORK)\ndel a['backend']\n"
             "v.deep_directional_pair_predict_artifact_value(json.dumps(a), ONE) == v.deep_directional_pair_predict_artifact_value(NETWORK, ONE)",
             True, claim="one left out reads as this build's \"auto\""),
        *[Case("artifact_json", "cuda = {'requested': 'cuda', 'selected': 'cuda', 'available': ['cpu', 'cuda']}\n"
               f"len(v.deep_directional_pair_predict_artifact_value(edited(NETWORK, backend=cuda), pair_rows(*[{{'features': [0.1]}}] * {n})))",
               outcome, claim="scores 56 rows of the example's network (24 inputs, 12 hidden units) and refuses 57")
          for n, outcome in ((56, 56), (57, arg("the CUDA implementation is not available in this build")))],
        Case("artifact_json", "v.deep_directional_pair_predict_artifact_value(edited(EFFECTS, architecture='mystery'), ONE) =="
             " v.deep_directional_pair_predict_artifact_value(EFFECTS, ONE)", True),
        Case("artifact_json", "a = json.loads(NETWORK)\na['hidden_weights'][0][0] = 1e39\nv.deep_directional_pair_predict_artifact_value(json.dumps(a), ONE)",
             arg("artifact hidden_weights holds 1e+39, beyond the 32-bit float range the network runs in"),
             claim="any value loads, except that a network runs `hidden_weights` and `hidden_biases` in 32-bit floats"),
        Case("rows_json", "v.deep_directional_pair_predict_artifact_value(NETWORK, pair_rows({'features': [1e39]}))",
             arg("dense layer inputs must be finite and rectangular"), claim="a feature that the fit's `dense_projection` takes past that range"),
        Case("artifact_json", "v.deep_directional_pair_predict_artifact_value(edited(NETWORK, intercept=1e39), ONE)",
             arg("dense layer inputs must be finite and rectangular"),
             claim="a network's `intercept`, embeddings and `output_weights` of 1e39 or more"),
        Case("rows_json", "mlp = pair_fit({'architecture': 'pair_embedding_mlp'})\n"
             "[len(v.deep_directional_pair_predict_artifact_value(mlp, pair_rows({'features': [1e39]}))),"
             " len(v.deep_directional_pair_predict_artifact_value(edited(mlp, feature_means=[1e39]), ONE))]", [1, 1],
             claim="1e39 only where a projection weight is about 0.34 or more"),
        Case("rows_json", "v.deep_directional_pair_predict_artifact_value(pair_fit({'architecture': 'pair_embedding_mlp'}),"
             " pair_rows({'features': [1e300]}))", arg("dense layer inputs must be finite and rectangular")),
        Case("artifact_json", "[v.deep_directional_pair_predict_artifact_value(edited(a, **f), ONE) == v.deep_directional_pair_predict_artifact_value(a, ONE)"
             " for a, f in ((NETWORK, {'model_class': 'X', 'model_version': '9', 'loss': 'bogus', 'seed': 3}),"
             " (EFFECTS, {'embedding_dim': 5, 'pair_global_bucket': 999, 'pair_bucket_count': 0}))]", [True, True],
             claim="are read as their types and compared with nothing"),
        Case("artifact_json", "v.deep_directional_pair_predict_artifact_value(edited(NETWORK, embedding_dim=5), ONE)",
             arg("directional pair artifact source_embeddings rows hold 4 values, embedding_dim is 5")),
        *[Case("artifact_json", f"v.deep_directional_pair_predict_artifact_value(edited(EFFECTS, intercept=1e308, source_weights={{'a': 1e308}}{more}), ONE)",
               arg("affine score parameters must be finite"), claim="even one that comes back into it") for more in ("", ", target_weights={'b': -1e308}")],
        Case("artifact_json", "[len(v.deep_directional_pair_predict_artifact_value(edited(EFFECTS, intercept=1e308, target_weights={'b': -1e308}), ONE))]", [1]),
        *[Case("artifact_json", f"v.deep_directional_pair_predict_artifact_value({artifact}, {rows})", arg("the prediction of row 0 is not finite"), claim=claim)
          for artifact, rows, claim in (
              ("edited(EFFECTS, feature_weights=[1e308])", "pair_rows({'features': [1e10]})", "the effects model's `feature_weights` of 1e308 times a feature of 1e10"),
              ("edited(NETWORK, intercept=3.4e38, output_weights=[3e38] * len(json.loads(NETWORK)['output_weights']))", "ONE",
               "a network's\n`intercept` of 3.4e38 beside `output_weights` of 3e38"))],
        Case("rows_json", "far = json.dumps([{'source_id': 'a', 'target_id': t, 'timestamp': 0, 'features': [1e308], 'target': y}"
             " for t, y in (('b', 1.0), ('c', 2.0))])\n"
             "[round(x, 3) for x in v.deep_directional_pair_predict_artifact_value(v.deep_directional_pair_fit_value(far, None, 'cpu'),"
             " pair_rows({'features': [-1e308]}))]", [1.233],
             claim="a feature\nand its fitted mean differ by more than the float range (a fit on features of 1e308 scores a feature of -1e308)"),
    ],
    "deep_service_residual_fit_value": [
        Case("", "v.deep_service_residual_fit_value(service_rows({'actual_value': 1e45, 'features': [1.0]}, {'features': [0.0]}), 'cpu')",
             arg("the fit produced …"), claim="that differ by about 4e41 or more across the rows give a hidden weight or bias past the 32-bit range"),
        *[Case("", f"v.deep_service_residual_fit_value(service_rows({first}, {second}), 'cpu')[:14]", outcome, claim=claim)
          for first, second, outcome, claim in (
              ("{'actual_value': 1.0 + 4e41, 'features': [0.0]}", "{'actual_value': 1.0, 'features': [1.0]}",
               arg("the fit produced 4e+38 in hidden_biases, beyond the 32-bit float range the network runs in"), "residuals 4e41 and 0 give"),
              ("{'actual_value': 1.0 + 3e41, 'features': [0.0]}", "{'actual_value': 1.0, 'features': [1.0]}", '{"model_class"', "about 4e41"),
              ("{'actual_value': 2.0, 'features': [1e42]}", "{'actual_value': 1.0, 'features': [0.0]}", arg("the fit produced …"),
               "features 1e42 and 0 with residuals 1 and 0"))],
        Case("", "v.deep_service_residual_fit_value(service_rows({'actual_value': 2.0, 'features': [1e39]}, {'features': [0.0]}))",
             arg("tanh-MLP training inputs and targets must be finite and rectangular"),
             claim="a feature that lies past it from its mean (1e39 beside 0) raises"),
        *[Case("", f"v.deep_service_residual_fit_value(service_rows({first}, {second}){b})[:14]", outcome,
               claim="a residual past that range (1e39, also in every row, which \"cpu\" fits; 4e41 beside 0)")
          for first, second, b, outcome in (
              ("{'actual_value': 1e39, 'features': [0.0]}", "{'actual_value': 1e39, 'features': [1.0]}", "", arg("tanh-MLP training inputs and targets must be finite and rectangular")),
              ("{'actual_value': 1e39, 'features': [0.0]}", "{'actual_value': 1e39, 'features': [1.0]}", ", 'cpu'", '{"model_class"'),
              ("{'actual_value': 4e41, 'features': [0.0]}", "{'features': [1.0]}", ", 'metal'", arg("tanh-MLP training inputs and targets must be finite and rectangular")))],
        Case("", "sorted(json.loads(v.deep_service_residual_fit_value(json.dumps([{'baseline_value': 10.0 + r, 'actual_value': 11.0 + r + 0.1 * (r % 3),"
             " 'features': [r % 2, r * 0.1]} for r in range(10)]), 'cpu')))[:3]", ["backend", "baseline_weight", "feature_means"]),
        Case("rows_json", "v.deep_service_residual_fit_value('[]', 'cpu')", arg("service residual rows cannot be empty")),
        *[Case("backend", f"v.deep_service_residual_fit_value({rows!r}, 'xyz')", error, claim="after the rows are read but before they are checked")
          for rows, error in (("[]", arg('unknown compute backend "xyz"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
                              ("x", Raises(ValueError, "expected value at line 1 column 1")))],
        *[Case("", f"v.deep_service_residual_fit_value(json.dumps([{{'baseline_value': 1.0, 'actual_value': 2.0, 'features': [f]}} for f in {features}]), {b!r})[:14]",
               '{"model_class"', claim=claim)
          for features, b, claim in (("[1e42, 0.0] * 2", "cpu", "features of 1e42 and 0 beside one residual fit"), ("[1e39] * 4", "metal", "a feature of 1e39 in every row"))],
        Case("rows_json", "json.loads(SERVICE)['feature_means']", [1.0, 0.0], claim="one is accepted"),
        *[Case("rows_json", f"json.loads(v.deep_service_residual_fit_value(json.dumps({rows}), 'cpu'))['residual_scale']", outcome,
               claim="a row may also be the array [baseline_value, actual_value, features]")
          for rows, outcome in (("[[10.0, 11.0, [1.0]], [12.0, 12.5, [2.0]]]", 0.25), ("[[10.0, None, [1.0]], [12.0, 12.5, [2.0]]]", 0.25),
                                ("[[10.0, [1.0]]]", Raises(ValueError, "invalid length 2, expected struct DeepServiceResidualRow with 3 elements at line 1 column 14")),
                                ("[[10.0, 11.0, [1.0], 5]]", Raises(ValueError, "trailing characters at line 1 column 22")))],
        Case("rows_json", "v.deep_service_residual_fit_value(service_rows({'actual_value': 2, 'features': [1.0]}, {'actual_value': 2, 'features': [1.0, 2.0]}), 'cpu')",
             arg("all service residual feature rows must have the same width")),
        Case("rows_json", "v.deep_service_residual_fit_value(service_rows({'actual_value': 2, 'features': []}), 'cpu')", EMPTY_MATRIX),
        Case("rows_json", "v.deep_service_residual_fit_value(json.dumps([{'baseline_value': 0.0, 'actual_value': (-1) ** r * 1e308, 'features': [float(r)]}"
             " for r in range(5)]), 'cpu')", arg("the fit produced a non-finite value in feature_weights")),
        Case("rows_json", "abs(json.loads(v.deep_service_residual_predict_value(v.deep_service_residual_fit_value(service_rows({'features': [1.0]},"
             " {'features': [0.0]}), 'cpu'), service_rows({'features': [1.0]})))[0]['residual_mean']) < 0.01", True,
             claim='a row without "actual_value" counts as residual 0'),
        Case("backend", "rows = json.dumps([{'baseline_value': 10.0 + r, 'actual_value': 11.0 + r + 0.1 * (r % 3), 'features': [r % 2, r * 0.1]} for r in range(10)])\n"
                        "[json.loads(v.deep_service_residual_fit_value(rows, *b))['intercept'] for b in ((), ('metal',), ('cpu',))]",
             [1.0903563499450684, 1.0903563499450684, 1.0903571975477282], claim="another descent than \"cpu\"'s"),
    ],
    "deep_service_residual_predict_value": [
        Case("", "out = json.loads(v.deep_service_residual_predict_value(v.deep_service_residual_fit_value(json.dumps([{'baseline_value': 10.0 + r,"
             " 'actual_value': 11.0 + r + 0.1 * (r % 3), 'features': [r % 2, r * 0.1]} for r in range(10)]), 'cpu'),"
             " json.dumps([{'baseline_value': 10.0, 'features': [0, 0.0]}])))[0]\nround(out['prediction'], 2), round(out['residual_mean'], 2)",
             (11.09, 1.09)),
        Case("rows_json", "v.deep_service_residual_predict_value(SERVICE, service_rows({'features': [1.0]}))",
             arg("feature rows must have 2 values to match the artifact, got 1")),
        Case("rows_json", "v.deep_service_residual_predict_value(SERVICE, '[]')", "[]"),
        Case("rows_json", "len(json.loads(v.deep_service_residual_predict_value(SERVICE, service_rows({'features': [0.0, 0.0], 'actual_value': 9.0}))))", 1),
        Case("rows_json", "v.deep_service_residual_predict_value(SERVICE, service_rows({'features': [0.0, 0.0], 'actual_value': 'y'}))",
             Raises(ValueError, 'invalid type: string "y", expected f64 at line 1 column 68'), claim="but read when present"),
        Case("rows_json", "len(json.loads(v.deep_service_residual_predict_value(SERVICE, service_rows({'features': [0.0, 0.0], 'actual_value': None}))))",
             1, claim="null counts as absent"),
        Case("rows_json", "[v.deep_service_residual_predict_value(SERVICE, service_rows({'features': [3e38, 0.0]})) > '',"
             " v.deep_service_residual_predict_value(SERVICE, service_rows({'features': [1e39, 0.0]}))]",
             arg("feature 0 of a row is 1e+39 from its mean, beyond the 32-bit float range the network runs in")),
        *[Case("rows_json", f"v.deep_service_residual_predict_value(edited(SERVICE, **{fields!r}), '[]')", "[]", claim="before any of its fields is compared")
          for fields in ({"residual_scale": -0.5}, {"schema_hash": "x"})],
        Case("", "r = json.loads(v.deep_service_residual_predict_value(edited(SERVICE, baseline_weight=0.5, residual_scale=2.0),"
             " service_rows({'features': [0.0, 0.0], 'baseline_value': 10.0})))[0]\n"
             "r['prediction'] == 5.0 + r['residual_mean'], r['lower_quantile'] == r['prediction'] - 1.2815515655446004 * 2.0",
             (True, True), claim="the band is"),
        # Only the third row's upper end passes the float range: the refusal names that row.
        Case("", "v.deep_service_residual_predict_value(edited(SERVICE, residual_scale=1e307), service_rows(*[{'features': [0.0, 0.0], 'baseline_value': b}"
             " for b in (1.0, 1.0, 1.7e308)]))", arg("the prediction of row 2 is not finite"), claim="naming the first such row"),
        # A record no fit could write is refused at once; another build's device only where the work reaches it.
        *[Case("artifact_json", f"len(json.loads(v.deep_service_residual_predict_value(edited(SERVICE_2, backend={record!r}), service_rows(*[{{'features': [0.0, 0.0]}}] * {n}))))",
               expect, claim=claim)
          for record, n, expect, claim in (
              ({"requested": "bogus", "selected": "bogus", "available": ["cpu"]}, 1, arg('artifact backend.requested "bogus" names no compute backend'), "whatever rows there are"),
              ({"requested": "cuda", "selected": "cuda", "available": ["cpu", "cuda"]}, 4095, 4095, "predicts 4095 rows"),
              ({"requested": "cuda", "selected": "cuda", "available": ["cpu", "cuda"]}, 4096, arg("the CUDA implementation is not available in this build"), "refuses 4096"))],
        Case("artifact_json", "v.deep_service_residual_predict_value(edited(SERVICE_2, backend={'requested': 'bogus', 'selected': 'cpu', 'available': ['cpu']}), '[]')",
             "[]", claim='"[]" still gives "[]"'),
        Case("artifact_json", "v.deep_service_residual_predict_value(edited(SERVICE_2, backend={'requested': 'cpu', 'selected': 'cpu', 'available': ['cpu', 'cpu']}),"
             " service_rows({'features': [0.0, 0.0]}))", arg('artifact backend.available ["cpu", "cpu"] lists "cpu" twice'),
             claim="and so are the record's other faults"),
    ],
})

SETUP += """
def decisions(*rows):
    return json.dumps([dict({"decision_id": "d1"}, **row) for row in rows])
def select(rows, objective="max_score", constraints="{}", fallback="rank_all", risk_aversion=None):
    return json.loads(v.deep_constrained_decision_select_value(rows, objective, constraints, fallback, risk_aversion))
def choice(rows, temperature=1.0, monotone=None):
    return json.loads(v.deep_choice_set_transformer_report_value(rows, temperature, monotone, "cpu"))
PANEL = json.dumps([[math.sin(t / 2) + e for e in range(3)] for t in range(30)])
ENTITY = v.deep_temporal_entity_fit_value(PANEL, 4, 2, "cpu")
FIELD, COORDS = "[[1.0, 2.0], [2.0, 3.0]]", "[[0, 0], [1, 0]]"
def operator(field=FIELD, coords=COORDS, edges=(), exogenous="[]", smoothing=0.5, scale=1.0):
    return json.loads(v.deep_graph_neural_operator_predict_value(field, coords, list(edges), exogenous, smoothing, scale, backend="cpu"))
"""
DISPATCH_LIMIT = arg("dispatch length 4194241 exceeds the maximum of 4194240 elements")
TEMPORAL_POSITIVE = arg("lookback and horizon must be positive")

CLAIMS.update({
    "deep_backend_dispatch_report_value": [
        Case("", "sorted(json.loads(v.deep_backend_dispatch_report_value('cpu', 8))) == sorted(json.loads(v.accelerator_dispatch_report_value('cpu', 8)))",
             True),
        Case("len", "v.deep_backend_dispatch_report_value('cpu', 4194241)", DISPATCH_LIMIT),
        Case("len", "json.loads(v.deep_backend_dispatch_report_value('cpu', 4194240))['len']", 4194240),
        Case("len", "json.loads(v.deep_backend_dispatch_report_value('cpu', 0))['len']", 1),
        *[Case("backend", f"v.deep_backend_dispatch_report_value({b!r}, 4194241)", arg(message), claim="checked before `len`")
          for b, message in (("bogus", 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                             ("HIP", 'requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'),
                             ("dml", 'requested compute backend "directml" is not available in this build; available backends: cpu, metal, webgpu'))],
        Case("backend", "r = json.loads(v.deep_backend_dispatch_report_value(len=8))\nr['requested'], r['selected'], r['accelerated']", ("auto", "metal", True),
             claim='the default None reports "requested" "auto" and "selected" "metal"'),
        # A bool is an int where an int is asked; NumPy's bool scalar is not; a str argument takes neither.
        *[Case(argument, f"v.deep_backend_dispatch_report_value({b!r}, {n})", expect, claim="a bool counts as 0 or 1")
          for argument, b, n, expect in (("len", "cpu", "True", Check("a vector of one", lambda r: '"len":1,' in r)),
                                         ("len", "cpu", "np.True_", Raises(TypeError, "argument 'len': 'numpy.bool' object cannot be interpreted as an integer")))],
        Case("backend", "v.deep_backend_dispatch_report_value(True, 8)", Raises(TypeError, "argument 'backend': 'bool' object cannot be converted to 'str'"),
             claim="A bool as `backend` raises"),
    ],
    "deep_constrained_decision_select_value": [
        Case("", "select(decisions({'candidate_id': 'a', 'candidate_value': 3, 'utility': 1.0}, {'candidate_id': 'b', 'candidate_value': 5, 'utility': 0.5}))[0]['candidate_id']",
             "a"),
        Case("", "[d['decision_id'] for d in select(json.dumps([{'decision_id': 'z', 'candidate_id': 'a'}, {'decision_id': 'b', 'candidate_id': 'a'}]))]",
             ["b", "z"]),
        Case("", "select(decisions({'candidate_id': 'b', 'utility': 1.0}, {'candidate_id': 'a', 'utility': 1.0}))[0]['candidate_id']", "a"),
        Case("objective", "select(decisions({'candidate_id': 'a', 'utility': 1.0, 'response_probability': 0.5, 'candidate_value': 2.0}), 'anything')[0]['score']",
             2.0, claim="any other text is accepted without a check"),
        Case("candidates_json", "select('[]', fallback='raise')", []),
        Case("candidates_json", "select(json.dumps([{'decision_id': 5, 'candidate_id': 'a'}]))", arg("decision_id must be a string")),
        Case("candidates_json", "select(json.dumps([{'decision_id': 'd', 'candidate_id': 5}]))", arg("candidate_id must be a string")),
        Case("candidates_json", "select(decisions({'candidate_id': 'a', 'utility': 'high'}))[0]", {"decision_id": "d1", "candidate_id": "a",
             "candidate_value": 0.0, "score": 0.0, "reason_code": "constraints_satisfied"}),
        Case("constraints_json", "select(decisions({'candidate_id': 'a'}), constraints='[]')",
             Raises(ValueError, "invalid type: sequence, expected a map at line 1 column 0")),
        Case("constraints_json", "select(decisions({'candidate_id': 'a', 'candidate_value': 5.0, 'other': 1}), constraints='{\"zz\": 1}')[0]['reason_code']",
             "constraints_satisfied", claim="other keys are ignored"),
        Case("constraints_json", "select(decisions({'candidate_id': 'a'}), constraints='{\"min_response_probability\": 0.1}', fallback='raise')",
             arg("no feasible candidates for decision d1"), claim="a candidate lacking the key read does not pass"),
        Case("constraints_json", "select(decisions({'candidate_id': 'a', 'utility': 5.0, 'candidate_value': 1.0}, {'candidate_id': 'b', 'utility': 1.0,"
             " 'candidate_value': 3.0}), constraints='{\"soft_min_candidate_value\": 2}')[0]['candidate_id']", "b"),
        Case("fallback", "select(decisions({'candidate_id': 'a', 'candidate_value': 3}), constraints='{\"min_candidate_value\": 4}', fallback='raise')",
             arg("no feasible candidates for decision d1")),
        Case("fallback", "select(decisions({'candidate_id': 'a', 'candidate_value': 3}), constraints='{\"min_candidate_value\": 4}', fallback='whatever')[0]['reason_code']",
             "fallback:whatever", claim="any other text is accepted without a check and ranks all the decision's candidates"),
        Case("risk_aversion", "select(decisions({'candidate_id': 'a'}), risk_aversion=-1.0)", arg("risk_aversion must be a nonnegative finite value")),
        Case("risk_aversion", "select(decisions({'candidate_id': 'a'}), risk_aversion=float('nan'))", arg("risk_aversion must be a nonnegative finite value")),
        Case("risk_aversion", "select(decisions({'candidate_id': 'a', 'utility': 2.0, 'risk_score': 1.0}), risk_aversion=0.5)[0]['score']", 1.5),
        Case("objective", "[select(decisions({'candidate_id': 'a', 'utility': u, 'risk_score': 1e308}), 'risk_adjusted_utility', risk_aversion=1.0)[0]['score'] for u in (1e308, -1e308)]",
             [-1e308, None], claim="taken as (U − R) − λR where (λ + 1)R alone passes the float range"),
        Case("constraints_json", "select(decisions({'candidate_id': 'a'}), constraints='{\"note\": \"x\"}')",
             Raises(ValueError, 'invalid type: string "x", expected f64 at line 1 column 12'), claim="though their values too must be numbers"),
        # P·V of 1e308 × 1e308 overflows; a soft penalty of inf on it makes NaN, which loses even to -inf.
        Case("", "[(d['candidate_id'], d['score']) for rows, c in ("
             "([{'candidate_id': 'a', 'candidate_value': 1e308, 'response_probability': 1e308}], '{}'), "
             "([{'candidate_id': 'a', 'candidate_value': 1e308, 'response_probability': 1e308}, "
             "{'candidate_id': 'b', 'candidate_value': -1e308, 'response_probability': 1e308}], '{\"soft_max_candidate_value\": -1e308}')) "
             "for d in select(decisions(*rows), 'probability_weighted_value', c)]",
             [("a", None), ("b", None)], claim="a score that overflows, such as P·V of 1e308 × 1e308, is written as null, and a NaN score ranks below every number"),
        Case("candidates_json", "[select('[{\"decision_id\": \"d1\", \"candidate_id\": \"a\", \"utility\": 1, \"utility\": 5}]')[0]['score'], "
             "select(decisions({'candidate_id': 'a', 'candidate_value': 1.5}), constraints='{\"min_candidate_value\": 2, \"min_candidate_value\": 1}')[0]['reason_code']]",
             [5.0, "constraints_satisfied"], claim="a key repeated in one candidate keeps its last value, as one repeated in `constraints_json` does"),
        Case("candidates_json", "v.deep_constrained_decision_select_value('{}', 'max_score', '{}', 'r')", Raises(ValueError, "invalid type: map, expected a sequence at line 1 column 0")),
        Case("candidates_json", "v.deep_constrained_decision_select_value('[1]', 'max_score', '{}', 'r')", Raises(ValueError, "invalid type: integer `1`, expected a map at line 1 column 2")),
        Case("risk_aversion", "v.deep_constrained_decision_select_value('[]', 'max_score', '[]', 'r', -1.0)", Raises(ValueError, "invalid type: sequence, expected a map at line 1 column 0"),
             claim="a malformed text wins over a negative `risk_aversion`"),
        Case("risk_aversion", "v.deep_constrained_decision_select_value('[]', 'max_score', '{}', 'r', -1.0)", Raises(ValueError, "invalid argument: risk_aversion must be a nonnegative finite value")),
    ],
    "deep_choice_set_transformer_report_value": [
        Case("", "choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0, 'utility': 1.0}, {'candidate_id': 'b', 'candidate_value': 2.0}))"
             "['counterfactual_best'][0]['candidate_id']", "a"),
        Case("candidates_json", "choice('[]')", arg("choice-set candidates cannot be empty")),
        Case("candidates_json", "choice(decisions({'candidate_id': 'a'}))", arg("candidate_value is required")),
        Case("candidates_json", "choice(json.dumps([{'decision_id': 1, 'candidate_id': 'a', 'candidate_value': 1.0}]))", arg("decision_id must be a string")),
        Case("candidates_json", "len(choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0}))['predictions'])", 1),
        Case("temperature", "choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0}), 0.0)", arg("temperature must be finite and positive")),
        Case("temperature", "choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0}), float('inf'))", arg("temperature must be finite and positive")),
        Case("temperature", "len(choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0, 'utility': 1.0}, {'candidate_id': 'b', 'candidate_value': 1.0}),"
             " 1e-300)['predictions'])", 2, claim="so every finite temperature and utility is scored"),
        Case("monotone_candidate_value", "choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0}), 1.0, 'up')", arg("unsupported monotone mode up"),
             claim="any other text is refused"),
        Case("monotone_candidate_value", "len(choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0}), 1.0, 'decreasing')['predictions'])", 1),
        Case("", "choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0, 'utility': 1.7e308}, {'candidate_id': 'b', 'candidate_value': 1.0,"
             " 'utility': -1.7e308}), 1.0, 'increasing')", arg("the utility of candidate a in decision d1 is not finite after adjustment")),
        Case("candidates_json", "[round(choice(decisions(dict({'candidate_id': 'a', 'candidate_value': 2.0}, **c)), **k)['predictions'][0]['utility'], 12)"
             " for c, k in (({'utility': 1.0, 'expected_utility': 3.0}, {}), ({'utility': 'x', 'score': 2.0}, {}), ({'utility': None}, {}),"
             " ({'utility': 1.0, 'response_probability': 0.5, 'candidate_features': [1.0, 1.0]}, {'monotone': 'increasing'}),"
             " ({'context_features': [1.0], 'entity_or_pair_embeddings': [1.0]}, {}))]", [3.0, 2.0, 0.0, 2.205, 0.05],
             claim='the first number among its "expected_utility", "utility" and "score"'),
        Case("candidates_json", "[round(p['utility'], 12) for p in choice(decisions({'candidate_id': 'a', 'candidate_value': 3, 'utility': 1.0},"
             " {'candidate_id': 'b', 'candidate_value': 5, 'utility': 0.5}))['predictions']]", [1.0375, 0.4625],
             claim="moves it 15% further from its decision's mean"),
        Case("candidates_json", "choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0, 'context_features': 1.0}))",
             arg("context_features must be an array")),
        Case("candidates_json", "choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0, 'context_features': ['x']}))",
             arg("context_features must contain finite numbers")),
        Case("candidates_json", "choice(decisions({'candidate_id': 5, 'candidate_value': 1.0}))", arg("candidate_id must be a string")),
        Case("candidates_json", "choice(decisions({'candidate_id': 'a', 'candidate_value': True}))", arg("candidate_value is required"), claim="`true` is no number"),
        *[Case("backend", f"v.deep_choice_set_transformer_report_value(decisions({{'candidate_id': 'a', 'candidate_value': 1.0}}), 1.0, 'up', {b!r})", arg(message),
               claim="then the backend, then the utilities and `monotone_candidate_value`")
          for b, message in (("bogus", 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                             ("cuda", 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'))],
        *[Case("", f"v.deep_choice_set_transformer_report_value({rows}, {temperature}, None, 'bogus')", arg(message), claim="Checked in this order")
          for rows, temperature, message in (("'[]'", 0.0, "choice-set candidates cannot be empty"), ("decisions({})", 0.0, "temperature must be finite and positive"),
                                             ("decisions({'candidate_id': 'a'})", 1.0, "candidate_value is required"))],
        Case("backend", "[[p['choice_probability'] for p in json.loads(v.deep_choice_set_transformer_report_value(decisions({'candidate_id': 'a', 'candidate_value': 3,"
             " 'utility': 1.0}, {'candidate_id': 'b', 'candidate_value': 5, 'utility': 0.5}), backend=b))['predictions']] for b in ('cpu', 'metal', 'webgpu')]",
             [[0.6399161219596863, 0.3600839078426361]] * 3, claim='"cpu", "metal" and "webgpu" give the same probabilities'),
        # Each adjustment is finite; only the plain sum of the two utilities overflows.
        Case("candidates_json", "[p['utility'] for p in choice(decisions({'candidate_id': 'a', 'candidate_value': 1, 'utility': 1e308},"
             " {'candidate_id': 'b', 'candidate_value': 1, 'utility': 1e308}))['predictions']]", [1e308, 1e308],
             claim="utilities of 1e308 and 1e308 report 1e308 each"),
        Case("candidates_json", "r = choice(decisions({'candidate_id': 'a', 'candidate_value': 1, 'utility': 1.0, 'nest_id': 'n', 'chosen': True},"
             " {'candidate_id': 'b', 'candidate_value': 1, 'utility': 2.0, 'nest_id': 'n'}, {'candidate_id': 'c', 'candidate_value': 1, 'utility': 0.0}), monotone='increasing')\n"
             "[p['nested_probability'] for p in r['predictions']], sorted(r['calibration']), r['benchmark']['independent_response_log_loss'] == math.log(3)",
             ([math.exp(1) / (math.exp(1) + math.exp(2)), math.exp(2) / (math.exp(1) + math.exp(2)), None], ["brier", "ece"], True),
             claim='"nested_probability" is null for a candidate without a text "nest_id"'),
        Case("", "r = choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0}))\nr['calibration'], r['benchmark']", ({}, {}),
             claim="Both are {} when no candidate is chosen"),
        Case("", "r = choice(decisions({'candidate_id': 'a', 'candidate_value': 1.0, 'chosen': True}))\nsorted(r['calibration']), r['benchmark']", (["brier", "ece"], {}),
             claim="and \"benchmark\" also when every decision with a choice has one candidate"),
        Case("", "r = choice(json.dumps([{'decision_id': d, 'candidate_id': c, 'candidate_value': 1, 'chosen': c == 'a'} for d in 'xy' for c in 'abc']))['benchmark']\n"
             "r['independent_response_log_loss'] == 2 * math.log(3), abs(r['choice_set_log_loss'] - 2 * math.log(3)) < 1e-6",
             (True, True), claim="sums over the decisions with a choice, not means"),
        Case("candidates_json", "[[round(p['nested_probability'], 4) for p in choice(decisions(*[{'candidate_id': c, 'candidate_value': 1, 'utility': u, 'nest_id': 'n'}"
             " for c in 'ab']))['predictions']] for u in (-30.0, -1000.0, 800.0)]", [[0.0936, 0.0936], [0.0, 0.0], [0.5, 0.5]],
             claim="the sum floored at 1e-12"),
        Case("candidates_json", "[p['utility'] for p in choice(decisions(*[{'candidate_id': c, 'candidate_value': 1, 'utility': 1.7976931348623157e308} for c in 'abc']))['predictions']]",
             [1.7976931348623157e308] * 3, claim="three of 1.7976931348623157e308 report that value"),
        Case("", "r = choice(json.dumps([{'decision_id': d, 'candidate_id': c, 'candidate_value': 1} for d, c in (('z', 'b'), ('a', 'y'), ('z', 'a'), ('a', 'x'))]))\n"
             "[(p['decision_id'], p['candidate_id']) for p in r['predictions']], [p['candidate_id'] for p in r['counterfactual_best']]",
             ([("a", "y"), ("a", "x"), ("z", "b"), ("z", "a")], ["x", "a"]), claim="decisions in ascending id order and each decision's candidates in their input order"),
        # The feature terms are (w / i) · x_i, which differs from w · x_i / i in the last bit here.
        Case("candidates_json", "choice(decisions({'candidate_id': 'a', 'candidate_value': 0, 'candidate_features': [-3.66376549225353, -7.910624285269452, -9.373227788817521]}))"
             "['predictions'][0]['utility']", -0.75204408284792, claim="Σ_i (w / i) · x_i over i = 1, 2, …"),
        Case("candidates_json", "choice(decisions({'candidate_id': 'a', 'candidate_value': 1e308, 'response_probability': 1e308}))",
             arg("the utility of candidate a in decision d1 is not finite after adjustment"), claim="or whose score itself passes the float range from finite numbers"),
    ],
    "deep_temporal_entity_fit_value": [
        Case("", "sorted(json.loads(ENTITY))[:3]", Check("an artifact's keys", lambda keys: len(keys) == 3)),
        Case("horizon", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"calls = {'wide': lambda: v.deep_temporal_entity_fit_value(zero_panel(2004, 5000), 2, 2000, 'cpu')}"
             "\\n\", 120)['wide']",
             "ValueError: invalid argument: horizon 2000 for 5000 entities gives decoder weights of 70000000 values that do not "
             "fit in memory",
             claim='"invalid argument: horizon 2000 for 5000 entities gives decoder weights of 70000000 values that do not fit in '
                   'memory"'),
        Case("y_json", "v.deep_temporal_entity_fit_value('[]', 2, 1, 'cpu')", arg("panel matrix must be non-empty")),
        Case("y_json", "len(json.loads(v.deep_temporal_entity_fit_value(json.dumps([[float(i)] for i in range(4)]), 1, 1, 'cpu'))) > 0", True),
        Case("y_json", "v.deep_temporal_entity_fit_value('[[]]', 2, 1, 'cpu')", arg("panel matrix must be non-empty")),
        Case("y_json", "v.deep_temporal_entity_fit_value('[[1.0], [1.0, 2.0]]', 1, 1, 'cpu')", arg("panel rows must be finite and have the same width")),
        Case("y_json", "v.deep_temporal_entity_fit_value('[[NaN, 1.0]]', 1, 1, 'cpu')", NOT_JSON_NAN),
        Case("y_json", "v.deep_temporal_entity_fit_value('[[-Infinity, 1.0]]', 1, 1, 'cpu')", NOT_JSON_MINUS_INF),
        Case("y_json", "v.deep_temporal_entity_fit_value('[[1e400, 1.0]]', 1, 1, 'cpu')", NOT_JSON_RANGE),
        Case("y_json", "v.deep_temporal_entity_fit_value(json.dumps([[1e200 * (-1) ** t] for t in range(10)]), 2, 1, 'cpu')",
             arg("the fit produced a non-finite value in decoder_weights")),
        Case("y_json", "panel = np.random.RandomState(0).normal(3.0, 1.0, size=(30, 2))\n"
                       "fit = lambda c: v.deep_temporal_entity_fit_value(json.dumps((panel * c).tolist()), 6, 3, 'cpu')\n"
                       "[[round(x / c, 2) for x in json.loads(v.deep_temporal_entity_predict_value(fit(c), 1))[0]] for c in (1, 10, 1e6)]",
             [[0.63, 2.5], [0.4, 3.03], [1.33, 2.11]], claim="a panel multiplied by c is not forecast as c times its forecast"),
        Case("lookback", "v.deep_temporal_entity_fit_value(PANEL, 0, 1, 'cpu')", TEMPORAL_POSITIVE),
        Case("lookback", "len(json.loads(v.deep_temporal_entity_fit_value(PANEL, 1, 1, 'cpu'))) > 0", True),
        Case("horizon", "v.deep_temporal_entity_fit_value(PANEL, 2, 0, 'cpu')", TEMPORAL_POSITIVE),
        Case("horizon", "v.deep_temporal_entity_fit_value(json.dumps([[1.0]] * 4), 2, 2, 'cpu')", arg("panel history must exceed lookback plus horizon")),
        Case("horizon", "len(v.deep_temporal_entity_fit_value(json.dumps([[float(i)] for i in range(5)]), 2, 2, 'cpu')) > 0", True),
        *[Case("lookback", f"v.deep_temporal_entity_fit_value(json.dumps([[1.0]] * 10), {lookback}, {horizon}, 'cpu')", arg(message))
      for lookback, horizon, message in ((10, 1, "panel history must exceed lookback"), (2**64 - 1, 1, "panel history must exceed lookback"),
                                         (9, 1, "panel history must exceed lookback plus horizon"))],
        Case("backend", "wide = json.dumps([[math.sin(t / 2) + 0.01 * e for e in range(40)] for t in range(30)])\n"
                        "[json.loads(v.deep_temporal_entity_predict_value(v.deep_temporal_entity_fit_value(wide, 6, 3, *b), 2))[0][0] for b in ((), ('webgpu',), ('cpu',))]",
             [0.6496309041976929, 0.6496309041976929, 0.6496303161099437], claim="differ from \"cpu\"'s past about the sixth digit"),
        # The fit's products take no size threshold: a tiny panel meets the 32-bit range on a device.
        *[Case("backend", f"v.deep_temporal_entity_fit_value('[[1e39], [1.0], [2.0], [3.0], [4.0]]', 1, 1, *{b})", arg("dense layer inputs must be finite and rectangular"),
               claim="runs the fit's products in 32-bit floats at every size") for b in ((), ("webgpu",))],
        Case("backend", "json.loads(v.deep_temporal_entity_fit_value('[[1e39], [1.0], [2.0], [3.0], [4.0]]', 1, 1, 'cpu'))['entity_count']", 1,
             claim='which "cpu" fits'),
        *[Case("backend", f"v.deep_temporal_entity_fit_value(json.dumps([[1e19 * (1 + t / 10)] for t in range(10)]), 2, 1, {b!r})", expect,
               claim="and so is one whose 32-bit products overflow, from values of about 1e19")
          for b, expect in (("webgpu", arg("the fit produced a non-finite value in decoder_weights")),
                            ("cpu", Check("an artifact", lambda text: '"entity_count":1,' in text)))],
        Case("backend", "v.deep_temporal_entity_fit_value('[]', 0, 0, 'gpu')", arg('unknown compute backend "gpu"; expected …'),
             claim="checked before the panel and the counts"),
        Case("lookback", "v.deep_temporal_entity_fit_value(json.dumps([[1.0]] * 10), 20, 0, 'cpu')", TEMPORAL_POSITIVE,
             claim="after both are found positive"),
    ],
    "deep_temporal_entity_predict_value": [
        Case("horizon", "len(json.loads(v.deep_temporal_entity_predict_value(ENTITY, 0))), len(json.loads(v.deep_temporal_entity_predict_value(ENTITY, 5)))",
             (2, 5)),
        Case("horizon", "v.deep_temporal_entity_predict_value(ENTITY, 2**62)", arg("forecast horizon is too large")),
        Case("artifact_json", "a = json.loads(ENTITY)\na['attention_queries'][0][0] += 1.0\nv.deep_temporal_entity_predict_value(json.dumps(a), 1)",
             arg("temporal entity artifact attention_queries are not the fit's fixed draws"),
             claim="every other field must agree with the rest or the prediction is refused naming it"),
        Case("artifact_json", "a = json.loads(ENTITY)\na['residual_scales'] = [s * 2 for s in a['residual_scales']]\n"
             "a['intercepts'] = [[x + 100.0 for x in row] for row in a['intercepts']]\n"
             "v.deep_temporal_entity_predict_value(json.dumps(a), 3) == v.deep_temporal_entity_predict_value(ENTITY, 3)", True,
             claim="so changing them changes no forecast"),
        Case("artifact_json", "a = json.loads(ENTITY)\na.update(model_class='x', model_version='x')\nb = dict(a)\ndel b['backend']\n"
             "[v.deep_temporal_entity_predict_value(json.dumps(r), 3) for r in (a, b)] == [v.deep_temporal_entity_predict_value(ENTITY, 3)] * 2", True,
             claim="are read but never compared, so any text there is taken"),
        *[Case("artifact_json", f"a = json.loads(ENTITY)\na['backend'] = {record!r}\nv.deep_temporal_entity_predict_value(json.dumps(a), 1)",
               Raises(ValueError, message), claim="a text in its place or a record lacking one of them is refused")
          for record, message in (("x", 'invalid type: string …'),
                                  ({"requested": "x", "selected": "x"}, "missing field `available` at line 1 column …"))],
        Case("artifact_json", "a = json.loads(ENTITY)\na['backend'] = {'requested': 'cuda', 'selected': 'cuda', 'available': ['cpu', 'cuda']}\n"
             "v.deep_temporal_entity_predict_value(json.dumps(a), 3) == v.deep_temporal_entity_predict_value(ENTITY, 3)", True,
             claim="on the CPU in 64 bits whatever the record names"),
    ],
    "deep_graph_neural_operator_predict_value": [
        Case("", "list(operator(edges=[(0, 1, 0.5)]))", ["future_field", "residual_field", "uncertainty_field", "metadata"]),
        Case("field_values_json", "operator('[]')", arg("field_values must contain at least one row")),
        Case("field_values_json", "operator('[[]]', '[]')", arg("field_values must contain at least one column")),
        Case("field_values_json", "operator('[[1.0], [1.0, 2.0]]')", arg("field_values must have a fixed width")),
        Case("field_values_json", "operator('[[5.0]]', '[[0, 0]]', smoothing=0.0, scale=0.0)['future_field']", [[5.0]]),
        Case("coordinates_json", "operator(coords='[[0, 0]]')", arg("coordinates row count must match field node width")),
        Case("coordinates_json", "operator(coords='[[0], [1]]')", arg("coordinates must be finite with at least two columns")),
        Case("coordinates_json", "len(operator(coords='[[0, 0, 5], [1, 0, 5]]')['future_field'])", 2),
        Case("edges", "operator(edges=[(0, 2, 0.5)])", arg("edge source and target must reference field nodes")),
        Case("edges", "operator(edges=[(0, 1, float('nan'))])", arg("edge weights must be finite")),
        Case("edges", "operator(edges=[[0, 1, 0.5]])", Raises(TypeError, "argument 'edges': 'list' object cannot be converted to 'tuple'")),
        Case("edges", "operator(edges=[(0, 1, 1e308), (0, 1, 1e308)], smoothing=1.0, scale=0.0)['future_field']", [[1.0, 1.0], [2.0, 2.0]],
             claim="Edge weights whose Σ |weight| overflows are taken as their shares of the largest"),
        Case("exogenous_fields_json", "operator(exogenous='[[1.0]]')", arg("exogenous_fields node width must match field_values")),
        Case("exogenous_fields_json", "operator(exogenous='[[1.0, 1.0], [1.0, 1.0], [9.0, 9.0]]', smoothing=0.0, scale=0.0)['future_field']",
             [[1.05, 2.05], [3.05, 4.05]]),
        Case("smoothing", "operator(smoothing=-0.1)", arg("smoothing must be finite and between 0 and 1")),
        Case("smoothing", "operator(smoothing=1.0, scale=0.0)['future_field']", [[1.0, 2.0], [2.0, 3.0]]),
        Case("coordinate_scale", "operator(scale=float('inf'))", arg("coordinate_scale must be finite")),
        Case("coordinate_scale", "operator(smoothing=0.0, scale=0.0)['future_field']", [[1.0, 2.0], [3.0, 4.0]]),
        Case("", "operator('[[-1e308], [1e308]]', '[[0, 0]]', smoothing=0.0, scale=0.0)['future_field']", [[-1e308], [None]]),
        Case("coordinates_json", "out = operator(coords='[[1e308, 0], [1, 0]]')\n[[row[0] for row in out[k]] for k in ('future_field', 'residual_field', 'uncertainty_field')]",
             [[None, None]] * 3, claim="makes that node's three values null in every row"),
        Case("exogenous_fields_json", "operator(exogenous='[[1.0, 1.0], [1.0]]')", arg("exogenous_fields must have a fixed width")),
        Case("coordinate_scale", "operator(coords='[[1e308, 0], [1, 0]]', smoothing=0.0, scale=0.0)['future_field']", [[1.0, 2.0], [3.0, 4.0]],
             claim="unless `coordinate_scale` is 0, which leaves the term out"),
        Case("backend", "def first(rows, backend, top=1.0):\n"
                        "    field = [[(top if (k, n) == (0, 0) else 1.0) + 0.1 * n + 0.01 * k for n in range(128)] for k in range(rows)]\n"
                        "    out = v.deep_graph_neural_operator_predict_value(json.dumps(field), json.dumps([[n * 0.01, 0.0] for n in range(128)]),\n"
                        "                                                     [(n, (n + 1) % 128, 0.5) for n in range(128)], '[]', 0.5, 1.0, backend)\n"
                        "    return json.loads(out)['future_field'][0][0]\n"
                        "[first(127, 'metal'), first(128, 'metal'), first(128, 'cpu'), first(128, 'webgpu', 1e39) == first(128, 'cpu', 1e39)]",
             [3.3666666666666667, 3.366666555404663, 3.3666666666666667, True],
             claim="and in 64 bits where a field value or d is past the 32-bit range (1e39)"),
        *[Case(name, f"operator({texts}, smoothing=1.5)", Raises(ValueError, "expected value at line 1 column 1"),
               claim="the three JSON texts are read first")
          for name, texts in (("field_values_json", "'x'"), ("coordinates_json", "FIELD, 'x'"),
                              ("exogenous_fields_json", "FIELD, COORDS, (), 'x'"))],
        Case("exogenous_fields_json", "operator(exogenous='[[]]')", arg("exogenous_fields must contain at least one column")),
        Case("", "operator('[[-9.885817410992141], [9.142325629204539]]', '[[0, 0]]', smoothing=0.0, scale=0.0)['future_field'][1]",
             [28.17046866940122], claim="the trend is x_t + (x_t − x_{t−1}), not 2·x_t − x_{t−1}, which can differ in the last bit"),
        Case("field_values_json", "out = operator('[[1e308, 1e308]]', '[[0, 0], [0, 0]]', [(0, 1, 1.0)], smoothing=1.0, scale=0.0)\n"
                                  "[out[k][0] for k in ('future_field', 'residual_field', 'uncertainty_field')]",
             [[1e308, 1e308], [0.0, 0.0], [1e-9, 1e-9]], claim="1e308 at both ends of an edge gives d = 1e308"),
        *[Case("backend", f"v.deep_graph_neural_operator_predict_value(FIELD, COORDS, [], '[]', 0.5, 1.0, {name!r})",
               arg(f'requested compute backend "{shown}" is not available in this build; available backends: cpu, metal, webgpu'),
               claim="a recognised backend this build lacks is refused") for name, shown in (("cuda", "cuda"), ("HIP", "rocm"))],
        Case("field_values_json", f"from capped_child import capped_outcomes\ncapped_outcomes({_OPERATOR_ROOM!r}, 120)['room']",
             "ValueError: invalid argument: the operator's fields of 300 time rows of 1000 nodes are too large to hold in memory",
             claim="\"invalid argument: the operator's fields of 300 time rows of 1000 nodes are too large to hold in memory\""),
    ],
    "deep_neural_operator_synthetic_benchmark_value": [
        Case("", "sorted(json.loads(v.deep_neural_operator_synthetic_benchmark_value()))",
             ["improvement", "metadata", "operator_rmse", "pointwise_mlp_rmse"], claim="always on the CPU"),
        Case("", "v.deep_neural_operator_synthetic_benchmark_value()",
             '{"operator_rmse":0.0,"pointwise_mlp_rmse":0.1237592607828301,"improvement":0.1237592607828301,"metadata":{"baseline":"pointwise_mlp_proxy",'
             '"benchmark":"smooth_field_transfer","capability_tier":"advanced_experimental"}}', claim="the same text every call"),
        # The baseline is the last row itself: its error against the operator's own formula, worked out here,
        # summed in order as the call sums (Python's own sum of floats compensates from 3.12 on).
        Case("", "def add(values):\n    total = 0.0\n    for value in values:\n        total += value\n    return total\n"
             "N = 16\nc = [(k / 15, math.sin(2 * math.pi * k / 15)) for k in range(N)]\n"
             "f = [[(math.sin(2 * math.pi * k / 15) + 0.15 * j) + 0.1 * math.cos(4 * math.pi * k / 15) for k in range(N)] for j in range(4)]\n"
             "d = [(f[3][k] + add(f[3][n] for n in (k - 1, k + 1) if 0 <= n < N)) / (1 + sum(1 for n in (k - 1, k + 1) if 0 <= n < N)) for k in range(N)]\n"
             "ref = [((0.35 * d[k] + 0.65 * (2 * f[3][k] - f[2][k])) + 0.08 * (math.sin(2 * math.pi * c[k][0]) + 0.25 * math.cos(2 * math.pi * c[k][1]))) + 0.01 for k in range(N)]\n"
             "math.sqrt(add((a - b) ** 2 for a, b in zip(f[3], ref)) / N) == json.loads(v.deep_neural_operator_synthetic_benchmark_value())['pointwise_mlp_rmse']",
             True, claim="which takes the last row itself as the forecast"),
    ],
})

# JSON numbers past the double range, and the non-numbers Python's json module writes.
NOT_FINITE_JSON = st.sampled_from(["1e400", "-1e400", "1e309", "NaN", "Infinity", "-Infinity"])

# Claims tried over generated values where the reading of the reference cannot make them.
GENERATED = {
    "deep_temporal_entity_fit_value": [
        Generated("y_json", "v.deep_temporal_entity_fit_value('[[' + X + ', 1.0]' + ', [1.0, 2.0]' * 29 + ']', 6, 3, 'cpu')",
                  NOT_FINITE_JSON, QUOTED_REFUSAL, claim="JSON holds finite numbers only",
                  examples=("1e400", "-Infinity")),
    ],
    "deep_event_outcome_fit_value": [
        Generated("features_json", "v.deep_event_outcome_fit_value('[[' + X + '], [1.0]]', [0, 1], 'cpu')",
                  NOT_FINITE_JSON, QUOTED_REFUSAL, claim="JSON holds finite numbers only", examples=("1e400", "-Infinity")),
    ],
}

from claims import FINITE_DOUBLES, TAKEN_OR_QUOTED  # noqa: E402

FLOAT32_EDGE = (3.4e38, 3.41e38)  # the largest 32-bit float, 3.4028e38, lies between


def _network_range(x, outcome):
    """A feature the network runs in 32-bit floats: taken well inside that range, refused well past it."""
    if abs(x) < FLOAT32_EDGE[0]:
        return outcome.error is None
    return abs(x) < FLOAT32_EDGE[1] or "beyond the 32-bit float range the network runs in" in str(outcome.error)


GENERATED.update({
    "deep_response_curve_fit_value": [
        Generated("rows_json", "json.loads(v.deep_response_curve_fit_value(json.dumps([{'features': [X], 'candidate_value': 1, 'response': 1.0}, "
                               "{'features': [0.0], 'candidate_value': 2, 'response': 0.5}]), 'real', None, 'cpu'))['model_class']",
                  FINITE_DOUBLES, TAKEN_OR_QUOTED, claim="every row the same feature width ≥ 1"),
    ],
    "deep_response_curve_predict_value": [
        Generated("rows_json", "len(json.loads(v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [X], 'candidate_value': 1}]))))",
                  FINITE_DOUBLES, _network_range, claim="each of the fit's feature width exactly"),
    ],
    "deep_event_outcome_predict_value": [
        Generated("features_json", "len(json.loads(v.deep_event_outcome_predict_value(EVENT, json.dumps([[X, 0.0]]))))", FINITE_DOUBLES,
                  _network_range, claim="JSON text of [row][feature] floats: at least one row, finite"),
    ],
    "deep_directional_pair_predict_value": [
        Generated("rows_json", "v.deep_directional_pair_predict_value(pair_rows({'features': [X], 'target': 2.0}, {'features': [1.0], 'target': 1.0}))",
                  FINITE_DOUBLES, TAKEN_OR_QUOTED, claim="JSON text of the rows (forms above): at least one"),
    ],
    "deep_service_residual_fit_value": [
        Generated("rows_json", "json.loads(v.deep_service_residual_fit_value(service_rows({'actual_value': 2.0, 'features': [X, 0.0]}, "
                               "{'actual_value': 1.0, 'features': [0.0, 1.0]}), 'cpu'))['feature_means']", FINITE_DOUBLES, TAKEN_OR_QUOTED,
                  claim="one feature width ≥ 1"),
    ],
    "deep_choice_set_transformer_report_value": [
        Generated("candidates_json", "len(choice(decisions({'candidate_id': 'a', 'candidate_value': X}, {'candidate_id': 'b', "
                                     "'candidate_value': 1.0}))['predictions'])", FINITE_DOUBLES, TAKEN_OR_QUOTED,
                  claim='each with a numeric "candidate_value"'),
    ],
    "deep_graph_neural_operator_predict_value": [
        Generated("field_values_json", "operator('[[X, 2.0], [2.0, 3.0]]'.replace('X', repr(X)))['future_field']", FINITE_DOUBLES,
                  TAKEN_OR_QUOTED, claim="JSON text of [time][node] field values, finite"),
        Generated("coordinates_json", "operator(coords='[[X, 0], [1, 0]]'.replace('X', repr(X)))['future_field']", FINITE_DOUBLES,
                  TAKEN_OR_QUOTED, claim="JSON text of one finite [x, y] (or longer) row per node"),
    ],
})
GENERATED.update({
    "deep_temporal_entity_predict_value": [
        Generated("artifact_json", "a = json.loads(ENTITY)\na['intercepts'] = [[X] * len(row) for row in a['intercepts']]\n"
                                   "a['residual_scales'] = [X] * len(a['residual_scales'])\n"
                                   "v.deep_temporal_entity_predict_value(json.dumps(a), 3) == v.deep_temporal_entity_predict_value(ENTITY, 3)",
                  FINITE_DOUBLES, lambda x, o: o.value is True, claim="which it never reads", examples=(-1e308, 1e39)),
    ],
})
GENERATED["deep_response_curve_predict_value"].append(
    Generated("artifact_json", "a = json.loads(CURVE)\na['feature_weights'] = [X]\n"
                               "len(json.loads(v.deep_response_curve_predict_value(json.dumps(a), QUERY)))", FINITE_DOUBLES,
              TAKEN_OR_QUOTED, claim="any value loads, except that the network runs `hidden_weights`", examples=(1e308, -1e308)))

CLAIMS["deep_constrained_decision_select_value"] += [
    Case("risk_aversion", "select(json.dumps([{'decision_id': 5, 'candidate_id': 'a'}]), risk_aversion=-1.0)",
         arg("risk_aversion must be a nonnegative finite value"), claim='the "decision_id" texts are checked after `risk_aversion`'),
]
CLAIMS["deep_constrained_decision_select_value"] += [
    Case("", "[select(decisions({'candidate_id': 'a', 'score': -0.0}, {'candidate_id': 'b', 'score': s}))[0]['candidate_id'] for s in (0.0, -0.0)]",
         ["b", "a"], claim="0.0 above -0.0, as in IEEE total order: they do not tie"),
]

from claims import SURROGATE  # noqa: E402
CLAIMS["deep_temporal_entity_predict_value"] += [
    Case("artifact_json", f"v.deep_temporal_entity_predict_value(json.dumps(dict(json.loads(ENTITY), model_class={text!r})), 1)", Raises(ValueError, message),
         claim="so any text there is taken")
    for text, message in (("\ud800", "unexpected end of hex escape at line 1 column 24"),
                          ("\udc00", "lone leading surrogate in hex escape at line 1 column 23"))]

CLAIMS["deep_graph_neural_operator_predict_value"] += [
    Case("field_values_json", f"operator(field='[[{text}, 2.0]]')", Raises(ValueError, message))
    for text, message in (("NaN", "expected value at line 1 column 3"), ("1e999", "number out of range at line 1 column 7"))]
# Each call breaks the rule named and every later one: the one checked first is reported.
CLAIMS["deep_graph_neural_operator_predict_value"] += [
    Case(argument, f"v.deep_graph_neural_operator_predict_value({call})", arg(message), claim="Checked in this order")
    for argument, call, message in (
        ("smoothing", "'[]', '[[0]]', [(0, 5, float('nan'))], '[[1, 2]]', 1.5, float('nan'), 'foo'", "smoothing must be finite and between 0 and 1"),
        ("coordinate_scale", "'[]', '[[0]]', [(0, 5, float('nan'))], '[[1, 2]]', 0.5, float('nan'), 'foo'", "coordinate_scale must be finite"),
        ("backend", "'[]', '[[0]]', [(0, 5, float('nan'))], '[[1, 2]]', 0.5, 1.0, 'foo'",
         'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
        ("field_values_json", "'[]', '[[0]]', [(0, 5, float('nan'))], '[[1, 2]]', 0.5, 1.0", "field_values must contain at least one row"),
        ("coordinates_json", "'[[1.0]]', '[[0]]', [(0, 5, float('nan'))], '[[1, 2]]', 0.5, 1.0", "coordinates must be finite with at least two columns"),
        ("edges", "'[[1.0]]', '[[0, 0]]', [(0, 5, float('nan'))], '[[1, 2]]', 0.5, 1.0", "edge source and target must reference field nodes"),
        ("edges", "'[[1.0]]', '[[0, 0]]', [(0, 0, float('nan'))], '[[1, 2]]', 0.5, 1.0", "edge weights must be finite"),
        ("exogenous_fields_json", "'[[1.0]]', '[[0, 0]]', [(0, 0, 1.0)], '[[1, 2]]', 0.5, 1.0", "exogenous_fields node width must match field_values"))]

CLAIMS["deep_event_outcome_predict_value"] += [
    Case("features_json", "v.deep_event_outcome_predict_value(EVENT, '[[]]')", EMPTY_MATRIX, claim="or one of empty rows"),
    Case("artifact_json", "v.deep_event_outcome_predict_value('x', '[]')", Raises(ValueError, "expected value at line 1 column 1"),
         claim="a text that is no artifact is named first"),
    Case("artifact_json", "v.deep_event_outcome_predict_value(edited(EVENT, feature_means=[0.0]), '[]')", EMPTY_MATRIX,
         claim="its `schema_hash` checked after their shape"),
    Case("artifact_json", "v.deep_event_outcome_predict_value(edited(EVENT, feature_means=[0.0]), '[[1.0, 0.0]]')",
         arg('artifact schema_hash "event:2:11052181705626751701" disagrees with its feature_means')),
    Case("artifact_json", "v.deep_event_outcome_predict_value(edited(EVENT, feature_means=[0.0]), '[[1.0], [1.0, 2.0]]')",
         arg('feature matrix rows must be finite and have the same width'), claim="an empty list or rows of unequal width are reported first"),
    Case("artifact_json", "v.deep_event_outcome_predict_value(edited(EVENT, schema_hash='x'), '[[1.0, 0.0, 3.0]]')",
         arg('artifact schema_hash "x" disagrees with its feature_means'), claim="but before their width is held to the artifact's"),
    Case("artifact_json", "[v.deep_event_outcome_predict_value(edited(EVENT, **{k: x}), '[[1.0, 0.0]]')"
         " == v.deep_event_outcome_predict_value(EVENT, '[[1.0, 0.0]]') for k, x in "
         "[('feature_weights', [9.0, 9.0]), ('calibration', {'x': 1.0}), ('model_class', 'z'), ('model_version', '9')]]",
         [True] * 4, claim="never are, so changing them changes no prediction"),
    *[Case("artifact_json", f"v.deep_event_outcome_predict_value(edited(EVENT, backend={{'requested': 'nope', 'selected': 'cpu', 'available': ['cpu']}}), {rows!r})",
           outcome, claim="one naming no backend being refused once the rows are checked")
      for rows, outcome in (("[[1.0, 0.0]]", arg('artifact backend.requested "nope" names no compute backend')), ("[]", EMPTY_MATRIX))],
    Case("artifact_json", "v.deep_event_outcome_predict_value(edited(EVENT, backend={'requested': 'cpu', 'selected': 'cpu', 'available': ['cpu', 'cpu']}), '[[1.0, 0.0]]')",
         arg('artifact backend.available ["cpu", "cpu"] lists "cpu" twice'), claim="the record's other refusals are those `deep_response_curve_predict_value` quotes"),
    Case("artifact_json", "linear = edited(EVENT, hidden_weights=[], hidden_biases=[], output_weights=[], feature_weights=[2.0, 3.0])\n"
         "a = json.loads(linear)\nround(json.loads(v.deep_event_outcome_predict_value(linear, '[[1.0, 0.5]]'))[0]['logit'], 12) == "
         "round(a['intercept'] + 2.0 * (1.0 - a['feature_means'][0]) + 3.0 * (0.5 - a['feature_means'][1]), 12)", True,
         claim="the logit then being `intercept` + Σ `feature_weights`ⱼ · (xⱼ − `feature_means`ⱼ)"),
]
CLAIMS["deep_temporal_entity_predict_value"] += [
    Case("artifact_json", "a = json.loads(ENTITY)\na['last_window'] = [[1e308] * len(r) for r in a['last_window']]\n"
         "a['decoder_weights'] = [[[w * 10 for w in row] for row in block] for block in a['decoder_weights']]\n"
         "v.deep_temporal_entity_predict_value(json.dumps(a), 1)", arg("the forecast of step 1 is not finite")),
    # Three entities of 1e308 sum past the float range; their mean does not.
    Case("artifact_json", "a = json.loads(ENTITY)\na['last_window'] = [[1e308] * len(r) for r in a['last_window']]\n"
         "all(3e306 < x < 1e308 for x in json.loads(v.deep_temporal_entity_predict_value(json.dumps(a), 1))[0])", True,
         claim="a `last_window` of 1e308 everywhere forecasts about 3e307"),
]
# The recorded backend runs the forecast from 16384 units of work: 34 entities at lookback 6, not 33.
WIDE_ENTITY = ("wide = lambda n: json.loads(v.deep_temporal_entity_fit_value(json.dumps([[math.sin(t / 2) + 0.01 * e for e in range(n)] for t in range(30)]), 6, 3, 'cpu'))\n"
               "def forecast(a, **backend):\n"
               "    a = dict(a, backend=dict(a['backend'], **backend))\n"
               "    return json.loads(v.deep_temporal_entity_predict_value(json.dumps(a), 2))[0][0]\n")
CLAIMS["deep_temporal_entity_predict_value"] += [
    Case("artifact_json", WIDE_ENTITY + "a = wide(40)\nb = dict(a)\ndel b['backend']\n"
         "[forecast(a), forecast(a, requested='metal', selected='metal'), json.loads(v.deep_temporal_entity_predict_value(json.dumps(b), 2))[0][0]]",
         [0.6496303161099437, 0.6496303677558899, 0.6496303677558899],
         claim='left out, it reads as the record of "auto"'),
    *[Case("artifact_json", WIDE_ENTITY + f"forecast(wide(40), requested={text!r}, selected={text!r}, available=['cpu', {text!r}])", arg(message),
           claim="a backend the record lists that this build cannot run is refused there")
      for text, message in (("directml", 'backend "directml" is selectable but does not have a verified dense layer kernel yet'),
                            ("rocm", "ROCm dense layer scoring is not available in this build"),
                            ("cuda", "the CUDA implementation is not available in this build"))],
    Case("artifact_json", WIDE_ENTITY + "type(forecast(wide(33), requested='cuda', selected='cuda', available=['cpu', 'cuda']))", float,
         claim="below 16384 units of work (entities × (2 · heads + 3) × entities: up to 33 entities"),
    Case("artifact_json", WIDE_ENTITY + "a = wide(40)\na['last_window'] = [[1e39] + r[1:] for r in a['last_window']]\n"
         "[forecast(a), forecast(a, requested='metal', selected='metal')]", arg("dense layer inputs must be finite and rectangular"),
         claim="value past the 32-bit range (1e39) raises"),
    Case("artifact_json", WIDE_ENTITY + "a = wide(40)\na['decoder_weights'] = [[[1e20] + r[1:] for r in block] for block in a['decoder_weights']]\n"
         "b = dict(a, backend=dict(a['backend'], requested='metal', selected='metal'))\n"
         "[round(json.loads(v.deep_temporal_entity_predict_value(json.dumps(r), 2))[1][0] / 1e37) for r in (a, b)]", [935, 935],
         claim="an entity's forecast past the 32-bit range is taken again in 64 bits"),
    # A record no fit writes is refused before the horizon, whatever the panel's size.
    *[Case("artifact_json", f"a = json.loads(ENTITY)\na['backend'] = dict(a['backend'], **{edit!r})\nv.deep_temporal_entity_predict_value(json.dumps(a), 2**62)",
           arg(message), claim="or the prediction is refused naming the field before the horizon is checked")
      for edit, message in (({"selected": "metal"}, 'artifact backend.selected "metal" is not "cpu", which requested "cpu" selects among '
                                                     'available ["cpu", "metal", "webgpu"]'),
                            ({"requested": "x", "selected": "x"}, 'artifact backend.requested "x" names no compute backend'))],
]

# The entry quotes each refusal as the call gives it, prefix and all: its rows claim the exact text.
CLAIMS["deep_graph_neural_operator_predict_value"] = [
    dataclasses.replace(case, claim=f'"{case.expect.message}"')
    if isinstance(case.expect, Raises) and case.expect.message.startswith("invalid argument: ") and not case.claim else case
    for case in CLAIMS["deep_graph_neural_operator_predict_value"]]

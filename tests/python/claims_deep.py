"""Claims of the deep decision models, the graph neural operator and the compute backends."""

from claims import Case, Check, OK, Raises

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
        Case("response_type", "json.loads(v.deep_response_curve_fit_value(json.dumps([{'features': [1.0], 'candidate_value': 1, 'response': 2.0}] * 3),"
             " 'binary', None, 'cpu'))['response_type']", "binary", claim="the responses are not checked to be 0 or 1"),
        Case("response_type", "json.loads(v.deep_response_curve_fit_value(response_rows(), 'anything', None, 'cpu'))['model_class']",
             "ResponseCurveModel", claim="any other text is accepted without a check"),
        Case("monotone", "v.deep_response_curve_fit_value(response_rows(), 'real', 'up', 'cpu')", arg("unknown monotone mode up"),
             claim="any other text is refused"),
        Case("monotone", "json.loads(v.deep_response_curve_fit_value(response_rows(), 'real', 'decreasing', 'cpu'))['monotone']", "decreasing"),
    ],
    "deep_response_curve_predict_value": [
        Case("", "out = json.loads(v.deep_response_curve_predict_value(CURVE, QUERY))[0]\n"
             "out['candidate_id'], round(out['response_score'], 2), out['response_probability']", ("p2", 0.6, None)),
        Case("rows_json", "v.deep_response_curve_predict_value(CURVE, '[]')", arg("response rows cannot be empty")),
        Case("rows_json", "v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [0.0, 1.0], 'candidate_value': 1}]))",
             arg("feature rows must have 1 values to match the artifact, got 2")),
        Case("rows_json", "len(json.loads(v.deep_response_curve_predict_value(CURVE, json.dumps([{'features': [5.0], 'candidate_value': 1}] * 3))))", 3),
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
        Case("artifact_json", "binary = v.deep_response_curve_fit_value(json.dumps([{'features': [float(r % 2)], 'candidate_value': r % 5,"
             " 'response': float(r % 2)} for r in range(20)]), 'binary', None, 'cpu')\n"
             "twice = binary.replace('\"calibration\":{', '\"calibration\":{\"positive_rate\":5.0,', 1)\n"
             "v.deep_response_curve_predict_value(twice, QUERY) == v.deep_response_curve_predict_value(binary, QUERY)", True,
             claim="a repeated key keeps its last value, as in every deep artifact"),
        Case("artifact_json", "s = json.loads(v.deep_service_residual_fit_value('[{\"baseline_value\": 1.0, \"actual_value\": 2.0, \"features\": [0.0]}]', 'cpu'))\n"
             "s['residual_scale'] = -0.5\nv.deep_service_residual_predict_value(json.dumps(s), '[{\"baseline_value\": 1.0, \"features\": [0.0]}]')",
             arg("artifact residual_scale must not be negative, got -0.5")),
    ],
}

"""The deep decision model, selection, choice-set report and neural operator functions from Python:
signatures, the order of conversion, JSON reading and model checks, fits and predictions of every
model with their artifacts round-tripping byte for byte, the refusals of the mended faults, and
which calls let other Python threads run."""

import json
import math
import re

import numpy as np
import pytest

from booster_fixtures import RELEASED_LOCK_TURNS, turns_of_another_thread_during
import velquarion as v

SIGNATURES = {
    "deep_response_curve_fit_value": "(rows_json, response_type, monotone=None, backend=None)",
    "deep_response_curve_predict_value": "(artifact_json, rows_json)",
    "deep_event_outcome_fit_value": "(features_json, labels, backend=None)",
    "deep_event_outcome_predict_value": "(artifact_json, features_json)",
    "deep_directional_pair_predict_value": "(rows_json)",
    "deep_directional_pair_fit_value": "(rows_json, options_json=None, backend=None)",
    "deep_directional_pair_predict_artifact_value": "(artifact_json, rows_json)",
    "deep_service_residual_fit_value": "(rows_json, backend=None)",
    "deep_service_residual_predict_value": "(artifact_json, rows_json)",
    "deep_constrained_decision_select_value": "(candidates_json, objective, constraints_json, fallback, "
    "risk_aversion=None)",
    "deep_choice_set_transformer_report_value": "(candidates_json, temperature=1.0, monotone_candidate_value=None, "
    "backend=None)",
    "deep_temporal_entity_fit_value": "(y_json, lookback, horizon, backend=None)",
    "deep_temporal_entity_predict_value": "(artifact_json, horizon)",
    "deep_graph_neural_operator_predict_value": "(field_values_json, coordinates_json, edges, exogenous_fields_json, "
    "smoothing, coordinate_scale, backend=None)",
    "deep_neural_operator_synthetic_benchmark_value": "()",
}


def pair_rows(n, width=2, targets=True):
    ids = "abcd"
    rows = []
    for r in range(n):
        row = {"source_id": ids[r % 4], "target_id": ids[(r // 4 + r + 1) % 4], "timestamp": r * 86400,
               "features": [math.sin(0.7 * (r * width + c) + 0.2) for c in range(width)]}
        if targets:
            row["target"] = 1.0 + 0.5 * (r % 3) + (row["features"][0] if width else 0.0)
        rows.append(row)
    return json.dumps(rows)


NETWORK = {"architecture": "pair_embedding_mlp", "epochs": 20, "seed": 3}


def panel(steps=12, entities=3):
    return json.dumps([[math.sin(0.4 * t + e) + 0.1 * t for e in range(entities)] for t in range(steps)])


def test_signatures_and_documentation():
    for name, signature in SIGNATURES.items():
        function = getattr(v, name)
        assert function.__text_signature__ == signature, name
        assert function.__doc__ is None, name


def test_response_event_and_service_models():
    rows = json.dumps([{"features": [math.cos(r), r % 3], "candidate_value": r % 5, "response": 0.3 * (r % 5)}
                       for r in range(20)])
    artifact = v.deep_response_curve_fit_value(rows, "real", "increasing", "cpu")
    assert artifact == v.deep_response_curve_fit_value(rows, "real", "increasing", "cpu")
    predictions = json.loads(v.deep_response_curve_predict_value(artifact + " \n", rows))
    assert len(predictions) == 20 and list(predictions[0])[:2] == ["group_id", "candidate_id"]

    features = json.dumps([[math.sin(r), math.cos(r)] for r in range(10)])
    labels = [r % 2 for r in range(10)]
    event = v.deep_event_outcome_fit_value(features, labels, "cpu")
    assert list(json.loads(v.deep_event_outcome_predict_value(event, features))[0]) == [
        "logit", "probability", "calibrated_probability"]
    with pytest.raises(TypeError, match="^argument 'labels': "):
        v.deep_event_outcome_fit_value(features, json.dumps(labels))
    with pytest.raises(ValueError, match="^missing field `response_type` at line 1 column"):
        v.deep_response_curve_predict_value(event, rows)

    service_rows = json.dumps([{"baseline_value": 10.0 + r, "actual_value": 10.5 + r + 0.1 * (r % 3),
                                "features": [math.sin(r)]} for r in range(8)])
    service = v.deep_service_residual_fit_value(service_rows, "cpu")
    assert len(json.loads(v.deep_service_residual_predict_value(service, service_rows))) == 8
    with pytest.raises(ValueError, match="^invalid argument: service residual rows cannot be empty"):
        v.deep_service_residual_fit_value("[]")
    with pytest.raises(ValueError, match="trailing characters"):
        v.deep_service_residual_predict_value(service + "x", service_rows)


def test_response_curve_at_the_float_ranges():
    def rows(scale=1.0, response=lambda r: 0.3 * (r % 5)):
        return json.dumps([{"features": [scale * (r % 2)], "candidate_value": r % 5, "response": response(r)}
                           for r in range(20)])

    swinging = rows(response=lambda r: 1e308 * (-1) ** r)
    with pytest.raises(ValueError, match="^invalid argument: the fit produced a non-finite value in "):
        v.deep_response_curve_fit_value(swinging, "real", None, "cpu")
    unit = v.deep_response_curve_fit_value(rows(), "real", "increasing", "cpu")
    assert len(json.loads(v.deep_response_curve_predict_value(unit, rows(3e38)))) == 20
    swinging_service = json.dumps([{"baseline_value": -1e308 * (-1) ** r, "actual_value": 1e308 * (-1) ** r,
                                    "features": [float(r % 2)]} for r in range(4)])
    with pytest.raises(ValueError, match="^invalid argument: the fit produced a non-finite value in "):
        v.deep_service_residual_fit_value(swinging_service, "cpu")


def test_pair_fit_options_and_reading_order():
    rows = pair_rows(20)
    default = v.deep_directional_pair_fit_value(rows, None, "cpu")
    assert v.deep_directional_pair_fit_value(rows, "{}", "cpu") == default
    assert json.loads(default)["architecture"] == "shrinkage_effects"
    with pytest.raises(ValueError, match="^invalid type: null"):
        v.deep_directional_pair_fit_value(rows, "null")
    # The rows are read before the options.
    with pytest.raises(ValueError, match="^expected ident at line 1 column 2"):
        v.deep_directional_pair_fit_value("nonsense", "[1")
    with pytest.raises(ValueError, match="^invalid argument: directional pair rows cannot be empty"):
        v.deep_directional_pair_fit_value("[]")
    with pytest.raises(ValueError, match="^invalid argument: directional pair fit rows must include target values"):
        v.deep_directional_pair_predict_value(pair_rows(5, targets=False))
    # A bad artifact is reported before bad rows.
    with pytest.raises(ValueError, match="^missing field `model_version`"):
        v.deep_directional_pair_predict_artifact_value('{"model_class":"x"}', "nonsense")
    in_sample = v.deep_directional_pair_predict_value(rows)
    assert in_sample == v.deep_directional_pair_predict_artifact_value(default.replace('"cpu"', '"cpu"'), rows)


# The options text is an object or an array of the fields in order; other JSON texts are refused.
@pytest.mark.parametrize("options, same_as", [
    ("[]", None),
    ('["shrinkage_effects", 4, 64, 12, 700, 0.018, 0.0001, 1.0, 80, 0, "squared_error"]', None),
    ('["pair_embedding_mlp", 5, 64, 12, 3]', {"architecture": "pair_embedding_mlp", "embedding_dim": 5, "epochs": 3}),
    # The smallest network sizes train.
    ('["pair_embedding_mlp", 1, 2, 1, 2]',
     {"architecture": "pair_embedding_mlp", "embedding_dim": 1, "pair_bucket_count": 2, "hidden_dim": 1, "epochs": 2}),
    # The effects model uses no network size: zeros and a negative clip are accepted.
    ('{"embedding_dim": 0, "pair_bucket_count": 0, "hidden_dim": 0, "gradient_clip": -1.0}', None),
])
def test_pair_fit_option_forms(options, same_as):
    rows = pair_rows(20)
    expected = v.deep_directional_pair_fit_value(rows, None if same_as is None else json.dumps(same_as), "cpu")
    assert v.deep_directional_pair_fit_value(rows, options, "cpu") == expected


@pytest.mark.parametrize("options, message", [
    ("5", "invalid type: integer `5`, expected struct DirectionalPairFitOptions"),
    ('"x"', 'invalid type: string "x", expected struct DirectionalPairFitOptions'),
    ("true", "invalid type: boolean `true`, expected struct DirectionalPairFitOptions"),
    ('{"architecture": "pair_embedding_mlp", "pair_bucket_count": 1}',
     "invalid argument: embedding_dim, hidden_dim, and pair_bucket_count must be positive"),
    ('{"architecture": "pair_temporal_ssm", "embedding_dim": 0}',
     "invalid argument: embedding_dim, hidden_dim, and pair_bucket_count must be positive"),
    ('{"architecture": "pair_regime_moe", "hidden_dim": 0}',
     "invalid argument: embedding_dim, hidden_dim, and pair_bucket_count must be positive"),
    ('{"seed": 1.5}', "invalid type: floating point `1.5`, expected u64"),
])
def test_pair_fit_option_refusals(options, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        v.deep_directional_pair_fit_value(pair_rows(20), options, "cpu")


def test_pair_architectures_round_trip():
    rows = pair_rows(30, 3)
    new_rows = pair_rows(4, 3, targets=False)
    for architecture in ("shrinkage_effects", "pair_embedding_mlp", "pair_regime_moe", "pair_temporal_ssm"):
        options = json.dumps({**NETWORK, "architecture": architecture})
        artifact = v.deep_directional_pair_fit_value(rows, options, "cpu")
        assert artifact == v.deep_directional_pair_fit_value(rows, options, "cpu"), architecture
        record = json.loads(artifact)
        assert len(record) == 27 and record["architecture"] == architecture
        predictions = v.deep_directional_pair_predict_artifact_value(artifact, new_rows)
        assert len(predictions) == 4 and all(isinstance(p, float) and math.isfinite(p) for p in predictions)
    metal = v.deep_directional_pair_fit_value(rows, json.dumps(NETWORK))
    assert json.loads(metal)["backend"]["selected"] == "metal"


# Every architecture refuses rows of another width than the fit's: a narrower row once scored as if
# its missing features sat at their means. The counts are the caller's, before any widening.
def test_pair_prediction_rows_must_have_the_fit_width():
    rows = pair_rows(30, 3)
    for architecture in ("pair_embedding_mlp", "pair_regime_moe", "pair_temporal_ssm", "shrinkage_effects"):
        artifact = v.deep_directional_pair_fit_value(rows, json.dumps({**NETWORK, "architecture": architecture}), "cpu")
        for width in (2, 4):
            with pytest.raises(ValueError) as error:
                v.deep_directional_pair_predict_artifact_value(artifact, pair_rows(2, width, targets=False))
            if architecture != "shrinkage_effects":
                assert str(error.value) == f"invalid argument: directional pair rows have {width} features but the fit had 3"


# Each of these reached success (or an unreadable artifact) before its mend. JSON holds no
# non-finite number, so overflowing values stand in for them.
MENDED_PAIR_FAULTS = [
    ({"architecture": "pair_embedding_mlp", "gradient_clip": -1.0}, None, "gradient_clip must be a non-negative number"),
    ({"architecture": "pair_embedding_mlp", "embedding_dim": 2 ** 62}, None,
     "directional pair network is too large for embedding_dim 4611686018427387904, hidden_dim 12 and "
     "pair_bucket_count 64"),
    ({**NETWORK, "learning_rate": 1.0, "weight_decay": 1e6, "epochs": 200, "early_stopping_rounds": 1000}, None,
     "the fit produced a non-finite value in intercept"),
]


def test_sums_past_the_float_range_keep_finite_means():
    rows = json.loads(pair_rows(12))
    for row in rows[:2]:
        row["features"][0] = row["target"] = 1.7e308
    for options in ({}, {**NETWORK, "architecture": "pair_regime_moe"}):
        artifact = json.loads(v.deep_directional_pair_fit_value(json.dumps(rows), json.dumps(options), "cpu"))
        assert artifact["feature_means"][0] == pytest.approx(1.7e308 / 6, rel=1e-12)
        assert artifact["global_mean"] > 1e307


def test_mended_pair_faults():
    for options, huge, message in MENDED_PAIR_FAULTS:
        rows = json.loads(pair_rows(12))
        for row in rows[:2]:
            if huge == "features":
                row["features"][0] = 1.7e308
            elif huge == "target":
                row["target"] = 1.7e308
        with pytest.raises(ValueError) as error:
            v.deep_directional_pair_fit_value(json.dumps(rows), json.dumps(options), "cpu")
        assert str(error.value) == "invalid argument: " + message, options


# A row's array form is counted before its elements are read: an array too short for the row is
# refused as such, even where the value in a missing field's place has the wrong type for the
# field that would have read it.
@pytest.mark.parametrize("read, rows, message", [
    (v.deep_service_residual_fit_value, "[[5.0, [1.0]]]",
     "invalid length 2, expected struct DeepServiceResidualRow with 3 elements"),
    (v.deep_service_residual_fit_value, '[[5.0, "x"]]',
     "invalid length 2, expected struct DeepServiceResidualRow with 3 elements"),
    (v.deep_service_residual_fit_value, "[[5.0, null, [1.0], 2]]", "trailing characters"),
    (lambda rows: v.deep_response_curve_fit_value(rows, "real"), '[[[1.0], 3.0, "x"]]',
     "invalid length 3, expected struct DeepResponseRow with 5 elements"),
    (v.deep_directional_pair_fit_value, '[["a", "b", [1.0]]]',
     "invalid length 3, expected struct DeepDirectionalPairRow with 5 elements"),
    (v.deep_directional_pair_fit_value, '[["a", "b", 1.5, [1.0], null]]', "invalid type: floating point `1.5`"),
])
def test_row_array_forms(read, rows, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        read(rows)


def test_row_array_forms_read_as_the_objects():
    objects = [{"baseline_value": 10.0 + r, "actual_value": 10.5 + r, "features": [math.sin(r)]} for r in range(8)]
    arrays = [[row["baseline_value"], row["actual_value"], row["features"]] for row in objects]
    assert (v.deep_service_residual_fit_value(json.dumps(arrays), "cpu")
            == v.deep_service_residual_fit_value(json.dumps(objects), "cpu"))


@pytest.mark.parametrize("scale", [1e10, 1e20, 1e39])
def test_temporal_entity_forecasts_of_a_large_panel_scale_with_it(scale):
    # Far above the ridge's reach the fit sees only the panel's shape (up to the rounding of
    # near-dependent features), never noise amplified by the panel's scale.
    def forecast(s):
        y = json.dumps([[s * math.sin(t / 2), s * math.cos(t / 3)] for t in range(30)])
        return np.array(json.loads(v.deep_temporal_entity_predict_value(v.deep_temporal_entity_fit_value(y, 6, 3, "cpu"), 3)))
    assert np.allclose(forecast(scale) / scale, forecast(1e8) / 1e8, rtol=0, atol=0.05)


BEYOND_32_BITS = "invalid argument: feature 0 of a row is 1e+39 from its mean, beyond the 32-bit float range the network runs in"


@pytest.mark.parametrize("call", [
    # Finite features that the 32-bit networks cannot hold are refused for that reason.
    lambda: v.deep_response_curve_predict_value(v.deep_response_curve_fit_value(json.dumps(
        [{"features": [0.0], "candidate_value": r, "response": r} for r in range(2)]), "real", None, "cpu"),
        json.dumps([{"features": [1e39], "candidate_value": 1.0}])),
    lambda: v.deep_event_outcome_predict_value(v.deep_event_outcome_fit_value("[[0.0], [0.0]]", [0, 1], "cpu"), "[[1e39]]"),
    lambda: v.deep_service_residual_predict_value(v.deep_service_residual_fit_value(
        '[{"baseline_value": 1.0, "actual_value": 2.0, "features": [0.0]}]', "cpu"),
        '[{"baseline_value": 1.0, "features": [1e39]}]'),
])
def test_network_features_beyond_the_32_bit_range(call):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == BEYOND_32_BITS


@pytest.mark.parametrize("field", ["hidden_weights", "hidden_biases"])
def test_network_weights_beyond_the_32_bit_range_are_refused_by_name(field):
    # Any value of a network list loads where the 32-bit network can hold it; past that range it is
    # refused naming the list rather than as a dense-layer input that is not finite.
    rows = json.dumps([{"features": [float(r % 2)], "candidate_value": r % 5, "response": 0.3 * (r % 5)} for r in range(20)])
    text = v.deep_response_curve_fit_value(rows, "real", "increasing", "cpu")
    query = json.dumps([{"features": [0.0], "candidate_value": 2.0}])
    for value, refused in [(3e38, False), (1e39, True), (-1e39, True)]:
        artifact = json.loads(text)
        (artifact[field][0] if field == "hidden_weights" else artifact[field])[0] = value
        if not refused:
            v.deep_response_curve_predict_value(json.dumps(artifact), query)
            continue
        with pytest.raises(ValueError) as raised:
            v.deep_response_curve_predict_value(json.dumps(artifact), query)
        assert str(raised.value) == (f"invalid argument: artifact {field} holds {value:g}, "
                                     "beyond the 32-bit float range the network runs in")


def test_temporal_entity_model():
    y = panel()
    artifact = v.deep_temporal_entity_fit_value(y, 3, 2, "cpu")
    assert artifact == v.deep_temporal_entity_fit_value(y, 3, 2, "cpu")
    record = json.loads(artifact)
    assert list(record)[:3] == ["model_class", "model_version", "lookback"] and len(record) == 14
    assert (record["attention_heads"], len(record["decoder_weights"]), len(record["decoder_weights"][0][0])) == (3, 2, 9)
    assert len(json.loads(v.deep_temporal_entity_predict_value(artifact, 0))) == 2
    five = json.loads(v.deep_temporal_entity_predict_value(artifact + "\n", 5))
    assert len(five) == 5 and all(len(row) == 3 for row in five)
    with pytest.raises(OverflowError):
        v.deep_temporal_entity_fit_value(y, -1, 2)
    cases = [
        (lambda: v.deep_temporal_entity_fit_value(y, 3, 2 ** 64 - 2, "cpu"),
         "panel history must exceed lookback plus horizon"),
        (lambda: v.deep_temporal_entity_fit_value(y, 12, 2, "cpu"), "panel history must exceed lookback"),
        (lambda: v.deep_temporal_entity_fit_value("[]", 3, 2, "cpu"), "panel matrix must be non-empty"),
        (lambda: v.deep_temporal_entity_predict_value(artifact, 2 ** 31), "forecast horizon is too large"),
        (lambda: v.deep_temporal_entity_predict_value(artifact.replace('"entity_count":3', '"entity_count":4'), 1),
         "temporal entity artifact decoder_weights blocks need 4 entity rows (entity_count)"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == "invalid argument: " + message


CANDIDATES = json.dumps([
    {"decision_id": "d1", "candidate_id": "a", "candidate_value": 3, "utility": 1.0, "chosen": True},
    {"decision_id": "d1", "candidate_id": "b", "candidate_value": 5, "utility": 0.5},
    {"decision_id": "d0", "candidate_id": "c", "candidate_value": 1, "utility": 0.2, "chosen": True},
])


def test_selection_report_and_operator():
    select = v.deep_constrained_decision_select_value
    chosen = select(CANDIDATES, "max_score", "{}", "rank_all")
    assert chosen == select(CANDIDATES, "max_score", "{}", "rank_all", None) == select(
        CANDIDATES, "max_score", "{}", "rank_all", 0.0)
    assert [row["decision_id"] for row in json.loads(chosen)] == ["d0", "d1"]
    assert select("[]", "max_score", "{}", "raise") == "[]"
    for risk in (-1.0, float("inf")):
        with pytest.raises(ValueError, match="^invalid argument: risk_aversion must be a nonnegative finite value"):
            select("[]", "max_score", "{}", "raise", risk)
    with pytest.raises(ValueError, match="^invalid type"):
        select(CANDIDATES, "max_score", "[]", "raise")

    report = json.loads(v.deep_choice_set_transformer_report_value(CANDIDATES, 0.5, None, "cpu"))
    assert list(report) == ["predictions", "counterfactual_best", "calibration", "benchmark", "metadata"]
    with pytest.raises(TypeError, match="^argument 'temperature': "):
        v.deep_choice_set_transformer_report_value(CANDIDATES, None)
    with pytest.raises(ValueError, match="^invalid argument: choice-set candidates cannot be empty"):
        v.deep_choice_set_transformer_report_value("[]", -3.0)

    operator = v.deep_graph_neural_operator_predict_value
    field, coordinates = "[[1.0, 2.0], [2.0, 3.0]]", "[[0, 0], [1, 0]]"
    result = json.loads(operator(field, coordinates, [(0, 1, 0.5)], "[]", 0.5, 1.0))
    assert list(result) == ["future_field", "residual_field", "uncertainty_field", "metadata"]
    with pytest.raises(TypeError, match="^argument 'edges': "):
        operator(field, coordinates, [[0, 1, 0.5]], "[]", 0.5, 1.0)
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2"):
        operator(field, coordinates, [(0, 1)], "[]", 0.5, 1.0)
    with pytest.raises(ValueError, match="^invalid argument: smoothing must be finite and between 0 and 1"):
        operator("[]", "[]", [], "[]", 1.5, 1.0)
    benchmark = json.loads(v.deep_neural_operator_synthetic_benchmark_value())
    assert list(benchmark) == ["operator_rmse", "pointwise_mlp_rmse", "improvement", "metadata"]
    assert benchmark["metadata"] == {"baseline": "pointwise_mlp_proxy", "benchmark": "smooth_field_transfer",
                                     "capability_tier": "advanced_experimental"}


@pytest.mark.parametrize("temperature, utilities, expected", [
    (1.0, [1.0, 0.5], [0.639916, 0.360084]),
    (1e-300, [1.0, 0.5], [1.0, 0.0]),  # logits past the 32-bit range
    (1.0, [1e39, 0.0], [1.0, 0.0]),
    (1.0, [1e308, -1e308], [1.0, 0.0]),
    (1e308, [1.0, 0.5], [0.5, 0.5]),
])
def test_choice_probabilities_at_the_float_ranges(temperature, utilities, expected):
    candidates = json.dumps([{"decision_id": "d", "candidate_id": c, "candidate_value": i, "utility": u}
                             for i, (c, u) in enumerate(zip("ab", utilities))])
    report = json.loads(v.deep_choice_set_transformer_report_value(candidates, temperature, backend="cpu"))
    assert [round(p["choice_probability"], 6) for p in report["predictions"]] == expected


def test_choice_utility_whose_adjustment_overflows_is_refused_by_name():
    candidates = json.dumps([{"decision_id": "d", "candidate_id": c, "candidate_value": 1, "utility": u}
                             for c, u in (("a", 1.7e308), ("b", -1.7e308))])
    with pytest.raises(ValueError, match="^invalid argument: the utility of candidate a in decision d is not finite"):
        v.deep_choice_set_transformer_report_value(candidates, backend="cpu")


@pytest.mark.parametrize("weight", [1e308, 1.5e308])
def test_operator_diffusion_with_weights_whose_degree_overflows(weight):
    # Two parallel edges 0 -> 1: the degree 1 + 2w overflows, the weighted mean is node 0's value.
    # The chain beyond them makes the work large enough for another backend to diffuse it.
    nodes = 300
    field = json.dumps([[1.0] + [2.0] * (nodes - 1)] * 60)
    chain = [(i, i + 1, 1.0) for i in range(2, nodes - 1)]

    def diffused(w, backend):
        out = json.loads(v.deep_graph_neural_operator_predict_value(
            field, json.dumps([[0, 0]] * nodes), [(0, 1, w), (0, 1, w)] + chain, "[]", 1.0, 0.0, backend))
        return out["future_field"][0][:3]
    for backend in ("cpu", "metal"):
        assert diffused(weight, backend) == pytest.approx(diffused(1e300, backend), rel=1e-6)
        assert diffused(weight, backend) == pytest.approx([1.0, 1.0, 2.0], rel=1e-6)
    with pytest.raises(ValueError, match="^invalid argument: field_values must contain at least one column$"):
        v.deep_graph_neural_operator_predict_value("[[]]", "[]", [], "[]", 0.5, 1.0)


def test_fits_and_the_pair_fit_predict_release_the_lock():
    rows = pair_rows(12)
    long_fit = json.dumps({**NETWORK, "epochs": 20000, "early_stopping_rounds": 100000})
    turns, _ = turns_of_another_thread_during(lambda: v.deep_directional_pair_fit_value(rows, long_fit, "cpu"))
    assert turns >= RELEASED_LOCK_TURNS

    # Enough rows that the call lasts far longer than the other thread's turns.
    many = pair_rows(250000, 0)
    turns, _ = turns_of_another_thread_during(lambda: v.deep_directional_pair_predict_value(many))
    assert turns >= RELEASED_LOCK_TURNS


# Long texts refused only once read (an unknown backend): the reading itself runs without the lock.
@pytest.mark.parametrize("fit, item", [
    (lambda text: v.deep_event_outcome_fit_value(text, [0.0], "nonsense"), "[1.0,0.5,1.0]"),
    (lambda text: v.deep_response_curve_fit_value(text, "real", None, "nonsense"),
     '{"features":[1.0],"candidate_value":1,"response":0.3}'),
    (lambda text: v.deep_service_residual_fit_value(text, "nonsense"),
     '{"baseline_value":10.0,"actual_value":10.5,"features":[1.0]}'),
])
def test_long_json_texts_are_read_without_the_lock(fit, item):
    text = "[" + ",".join([item] * 600000) + "]"

    def refused():
        with pytest.raises(ValueError, match="unknown compute backend"):
            fit(text)

    turns, _ = turns_of_another_thread_during(refused)
    assert turns >= RELEASED_LOCK_TURNS

"""The sequence toolkit from Python: the compact JSON results and their key orders, the method and
mode words, the reading failures behind each function's prefix (without "invalid input: "), the
toolkit's refusals behind "invalid input: ", and the interpreter lock released while decoding."""

import json

import pytest

from booster_fixtures import RELEASED_LOCK_TURNS, error_text, turns_of_another_thread_during
from velquarion import (
    sequence_blend_value,
    sequence_generate_group_oof_candidate_rows_value,
    sequence_group_error_summary_value,
    sequence_reference_path_posterior_mean_value,
    sequence_reference_path_viterbi_value,
    sequence_state_space_value,
    sequence_validate_oof_meta_training_value,
    sequence_validate_value,
)

REFERENCE = json.dumps({"axis": [0, 1, 2], "signal": [0, 10, 30]})
SERIES = {
    "series_id": "s",
    "rows": [
        {"row_id": "a", "position": 0, "target": 9},
        {"row_id": "b", "position": 1, "target": 12},
        {"row_id": "c", "position": 2},
        {"row_id": "d", "position": 3},
    ],
}
SERIES_JSON = json.dumps(SERIES)
STATE_DEFAULTS = {
    "initial_axis_variance": 1.0,
    "initial_rate_variance": 1.0,
    "axis_process_variance": 0.001,
    "rate_process_variance": 0.001,
    "signal_observation_variance": 0.01,
    "sigma_point_alpha": 0.001,
    "sigma_point_beta": 2.0,
    "sigma_point_kappa": 0.0,
}
PATH_DEFAULTS = {
    "emission_scale": 1.0,
    "student_t_df": 4.0,
    "transition_penalty": 0.01,
    "smoothness_penalty": 0.0,
    "start_penalty": 0.0,
}
POINT_KEYS = [
    "row_id",
    "position",
    "observed",
    "predicted_axis",
    "predicted_rate",
    "predicted_signal",
    "covariance",
    "innovation",
    "innovation_variance",
]


def test_state_space_result_form_and_methods():
    text = sequence_state_space_value(SERIES_JSON, REFERENCE)
    assert " " not in text
    result = json.loads(text)
    assert list(result) == ["points", "log_likelihood"]
    assert [list(point) for point in result["points"]] == [POINT_KEYS] * 4
    # The first target only placed the start: no innovation, but the key is there.
    first = result["points"][0]
    assert first["innovation"] is None and first["innovation_variance"] is None
    assert first["observed"] == 9.0 and first["predicted_axis"] == 1.0
    assert result["points"][2]["observed"] is None
    assert isinstance(result["points"][1]["innovation"], float)
    assert len(first["covariance"]) == 2 and len(first["covariance"][1]) == 2

    assert sequence_state_space_value(SERIES_JSON, REFERENCE, None, " EKF ") == text
    assert sequence_state_space_value(SERIES_JSON, REFERENCE, method="Forward_EKF") == text
    assert sequence_state_space_value(SERIES_JSON, REFERENCE, json.dumps(STATE_DEFAULTS)) == text
    smoothed = json.loads(sequence_state_space_value(SERIES_JSON, REFERENCE, method=" RTS "))
    assert smoothed["log_likelihood"] == result["log_likelihood"]
    assert smoothed["points"][0]["predicted_axis"] != first["predicted_axis"]
    assert json.loads(sequence_state_space_value(SERIES_JSON, REFERENCE, method="ukf_reference"))["points"]

    continued = json.loads(sequence_state_space_value(SERIES_JSON, REFERENCE, method="continuation"))
    assert [point["row_id"] for point in continued["points"]] == ["c", "d"]
    assert continued["log_likelihood"] == 0.0 and "log_likelihood\":0.0" in sequence_state_space_value(
        SERIES_JSON, REFERENCE, method="missing_target_continuation"
    )


LINE_SERIES = json.dumps({"series_id": "s1", "rows": [{"row_id": f"r{i}", "position": float(i), "target": 0.5 * i}
                                                     for i in range(4)] + [{"row_id": "r4", "position": 4.0}]})
LINE = {"axis": [0.0, 1.0, 2.0, 3.0, 4.0], "signal": [0.0, 0.5, 1.0, 1.5, 2.0]}
WIDE_LINE = {"axis": [-2.0, *LINE["axis"], 5.0, 6.0], "signal": [-1.0, *LINE["signal"], 2.5, 3.0]}


# The sigma-point filter's weights are fixed: at the default alpha its centre weight is about -1e6,
# so a start on the reference's first point (where the lookup clamps) never moves, while alpha 1.0
# tracks; away from the ends a straight reference gives every alpha the extended filter's path.
@pytest.mark.parametrize("reference, alpha, axes, log_likelihood", [
    (LINE, 0.001, [0.0, 0.0, 0.0, 0.0, 0.0], -22.37),
    (LINE, 1.0, [0.0, 0.388, 1.509, 3.196, 4.0], -2.04),
    (WIDE_LINE, 0.001, [0.0, 0.98, 1.966, 2.981, 3.963], -0.52),
])
def test_sigma_point_filter_at_the_reference_ends(reference, alpha, axes, log_likelihood):
    config = json.dumps({**STATE_DEFAULTS, "sigma_point_alpha": alpha})
    result = json.loads(sequence_state_space_value(LINE_SERIES, json.dumps(reference), config, "ukf"))
    assert [round(p["predicted_axis"], 3) for p in result["points"]] == axes
    assert round(result["log_likelihood"], 2) == log_likelihood


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: sequence_state_space_value(SERIES_JSON, REFERENCE, method="kalman"),
         (ValueError, "invalid input: unknown sequence state-space method kalman")),
        (lambda: sequence_state_space_value(SERIES_JSON, REFERENCE, method="   "),
         (ValueError, "invalid input: unknown sequence state-space method ")),
        (lambda: sequence_state_space_value(SERIES_JSON, REFERENCE, json.dumps({**STATE_DEFAULTS, "sigma_point_kappa": -2})),
         (ValueError, "invalid input: sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive")),
        # The scale's square underflows: refused for the extended filter too.
        (lambda: sequence_state_space_value(SERIES_JSON, REFERENCE, json.dumps({**STATE_DEFAULTS, "sigma_point_alpha": 1e-200})),
         (ValueError, "invalid input: sigma-point scale alpha^2 * (state_dimension + kappa) must be finite and positive")),
        (lambda: sequence_state_space_value(json.dumps({"series_id": "s", "rows": []}), REFERENCE),
         (ValueError, "invalid input: sequence series requires at least two rows")),
    ],
)
def test_state_space_refusals(call, expected):
    assert error_text(call) == expected


def test_reading_failures_carry_the_function_prefix():
    cases = [
        (lambda: sequence_state_space_value("{", "{"), "invalid sequence series: "),
        (lambda: sequence_state_space_value(SERIES_JSON, "[1]"), "invalid reference signal: "),
        (lambda: sequence_state_space_value(SERIES_JSON, REFERENCE, "{}"), "invalid state-space config: "),
        (lambda: sequence_reference_path_viterbi_value("[]", "{"), "invalid sequence series: "),
        (lambda: sequence_reference_path_posterior_mean_value(SERIES_JSON, "{}"), "invalid reference signal: "),
        (lambda: sequence_reference_path_viterbi_value(SERIES_JSON, REFERENCE, "{}"), "invalid reference path config: "),
        (lambda: sequence_validate_value("{} x"), "invalid sequence frame: "),
        (lambda: sequence_blend_value("[", mode="average"), "invalid sequence candidates: "),
        (lambda: sequence_blend_value("[]", "[1]"), "invalid blend weights: "),
        (lambda: sequence_blend_value("[]", actuals_json="{}", mode="validation"), "invalid sequence actuals: "),
        (lambda: sequence_validate_oof_meta_training_value("{}"), "invalid OOF rows: "),
        (lambda: sequence_generate_group_oof_candidate_rows_value("[]"), "invalid OOF fold: "),
        (lambda: sequence_group_error_summary_value("[{}]"), "invalid group prediction rows: "),
    ]
    for call, prefix in cases:
        kind, text = error_text(call)
        assert kind is ValueError and text.startswith(prefix), (prefix, text)
        assert " at line " in text and "invalid input" not in text


def test_none_only_where_allowed():
    assert error_text(sequence_state_space_value, SERIES_JSON, REFERENCE, None, None)[0] is TypeError
    assert error_text(sequence_state_space_value, None, REFERENCE)[0] is TypeError
    assert error_text(sequence_blend_value, "[]", None, None, None)[0] is TypeError
    assert error_text(sequence_group_error_summary_value, None)[0] is TypeError
    assert error_text(sequence_reference_path_viterbi_value, SERIES_JSON, None)[0] is TypeError


def test_reference_paths():
    viterbi = json.loads(sequence_reference_path_viterbi_value(SERIES_JSON, REFERENCE))
    assert list(viterbi) == ["points", "score"]
    assert [list(point) for point in viterbi["points"]] == [["row_id", "position", "axis", "signal"]] * 4
    assert viterbi["points"][0] == {"row_id": "a", "position": 0.0, "axis": 1.0, "signal": 10.0}
    for decoder in (sequence_reference_path_viterbi_value, sequence_reference_path_posterior_mean_value):
        default = decoder(SERIES_JSON, REFERENCE)
        assert decoder(SERIES_JSON, REFERENCE, json.dumps(PATH_DEFAULTS)) == default
        assert decoder(SERIES_JSON, REFERENCE, json.dumps({**PATH_DEFAULTS, "start_axis": None})) == default
    posterior = json.loads(sequence_reference_path_posterior_mean_value(SERIES_JSON, REFERENCE))
    assert posterior["score"] == 0.0 and all(0.0 <= p["axis"] <= 2.0 for p in posterior["points"])

    missing = {key: value for key, value in PATH_DEFAULTS.items() if key != "smoothness_penalty"}
    kind, text = error_text(sequence_reference_path_viterbi_value, SERIES_JSON, REFERENCE, json.dumps(missing))
    assert kind is ValueError and text.startswith("invalid reference path config: missing field `smoothness_penalty`")
    assert error_text(
        sequence_reference_path_viterbi_value, SERIES_JSON, REFERENCE, json.dumps({**PATH_DEFAULTS, "student_t_df": 0})
    ) == (ValueError, "invalid input: student_t_df must be finite and positive")

    # Every start cost overflows: the posterior has no state left, and the points say so with null.
    lost = json.loads(
        sequence_reference_path_posterior_mean_value(
            SERIES_JSON, REFERENCE, json.dumps({**PATH_DEFAULTS, "start_axis": 1e308, "start_penalty": 1.0})
        )
    )
    assert all(point["axis"] is None and point["signal"] is None for point in lost["points"])


def candidates(*pairs):
    return json.dumps(
        [
            {"name": name, "predictions": [{"series_id": "s", "row_id": row, "value": value} for row, value in rows]}
            for name, rows in pairs
        ]
    )


ACTUALS = json.dumps([{"series_id": "s", "row_id": "9", "value": 0}, {"series_id": "s", "row_id": "10", "value": 0}])


def test_blend_modes_and_result_form():
    two = candidates(("b", [("9", 1.0), ("10", -1.0)]), ("a", [("9", 3**0.5), ("10", -(3**0.5))]))
    fixed = sequence_blend_value(two, json.dumps({"b": 2, "a": 2}), actuals_json="not json")
    assert fixed.startswith('{"predictions":[{"row_id":"10","series_id":"s","value":')
    result = json.loads(fixed)
    assert list(result) == ["predictions", "weights"] and result["weights"] == {"a": 2.0, "b": 2.0}
    assert list(result["weights"]) == ["a", "b"]
    assert [row["row_id"] for row in result["predictions"]] == ["10", "9"]

    derived = json.loads(sequence_blend_value(two, actuals_json=ACTUALS, mode=" Validation "))
    assert derived["weights"] == pytest.approx({"a": 0.25, "b": 0.75})
    same = candidates(("x", [("9", 1.0), ("10", 2.0)]), ("y", [("9", 1.0), ("10", 2.0)]))
    constrained = json.loads(sequence_blend_value(same, None, ACTUALS, "constrained_nonnegative_linear_blend"))
    assert constrained["weights"]["x"] == constrained["weights"]["y"] == 0.5
    # A blend past the float range is written as null, as every non-finite float of these texts.
    huge = candidates(("x", [("9", 1e308)]), ("y", [("9", 1e308)]))
    assert json.loads(sequence_blend_value(huge, '{"x": 1, "y": 1}'))["predictions"][0]["value"] is None


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        (("[]",), {"mode": "FIXED"}, "fixed sequence blending requires weights_json"),
        (("[]", "{}"), {"mode": "validation"}, "validation-derived sequence blending requires actuals_json"),
        (("[]",), {"mode": "nonnegative"}, "validation-derived sequence blending requires actuals_json"),
        (("[]", "{}"), {"mode": "average"}, "unknown sequence blend mode average"),
        (("[]", '{"a": -1e-300}'), {}, "invalid input: sequence blend weights must be finite and non-negative"),
        (("[]", '{"a": 1}'), {}, "invalid input: blend weight references unknown candidate 'a'"),
        ((candidates(("c", [("9", 1.0)])), '{"a": 1}'), {}, "invalid input: missing blend weight for candidate 'c'"),
        (("[]",), {"actuals_json": "[]", "mode": "validation"}, "invalid input: candidate predictions must be nonempty"),
        # Squared errors that overflow give every candidate a weight of 0.
        ((candidates(("a", [("9", 1e200)]), ("b", [("9", 3e200)])),),
         {"actuals_json": json.dumps([{"series_id": "s", "row_id": "9", "value": 2.5e200}]), "mode": "validation"},
         "invalid input: sequence blend requires at least one positive weight"),
    ],
)
def test_blend_refusals(args, kwargs, expected):
    assert error_text(sequence_blend_value, *args, **kwargs) == (ValueError, expected)


FOLD = {
    "validation_group_id": "g",
    "train_group_ids": ["t1", "t0"],
    "actuals": [{"series_id": "g", "row_id": "r1", "value": 1.0}, {"series_id": "g", "row_id": "r0", "value": 2}],
    "candidates": [
        {"name": "zeta", "predictions": [{"series_id": "g", "row_id": r, "value": 0.5} for r in ("r0", "r1")]},
        {"name": "alpha", "predictions": [{"series_id": "g", "row_id": r, "value": 1.5} for r in ("r1", "r0")]},
    ],
}


def test_out_of_fold_rows_round_trip():
    text = sequence_generate_group_oof_candidate_rows_value(json.dumps(FOLD))
    assert text.startswith('[{"group_id":"g","row_id":"r0","actual":2.0,"candidate_predictions":{"alpha":1.5,"zeta":0.5}')
    rows = json.loads(text)
    assert [list(row) for row in rows] == [["group_id", "row_id", "actual", "candidate_predictions", "train_group_ids"]] * 2
    assert rows[0]["train_group_ids"] == ["t1", "t0"]
    assert sequence_validate_oof_meta_training_value(text) is None

    assert error_text(sequence_validate_oof_meta_training_value, "[]") == (
        ValueError,
        "invalid input: OOF meta-training rows must be nonempty",
    )
    rows[1]["train_group_ids"].append("g")
    assert error_text(sequence_validate_oof_meta_training_value, json.dumps(rows)) == (
        ValueError,
        "invalid input: leakage check failed: validation group 'g' appears in its training groups",
    )
    leaking = {**FOLD, "train_group_ids": ["g"]}
    assert error_text(sequence_generate_group_oof_candidate_rows_value, json.dumps(leaking)) == (
        ValueError,
        "invalid input: leakage check failed: validation group 'g' appears in its training groups",
    )
    duplicate = {**FOLD, "candidates": [FOLD["candidates"][0], {**FOLD["candidates"][1], "name": "zeta"}]}
    assert error_text(sequence_generate_group_oof_candidate_rows_value, json.dumps(duplicate)) == (
        ValueError,
        "invalid input: duplicate OOF candidate name 'zeta'",
    )


def test_group_error_summary_and_validation_summary():
    rows = [
        {"group_id": "b", "row_id": "r", "actual": 3, "prediction": 1},
        {"group_id": "B", "row_id": "r", "actual": 1, "prediction": 0},
        {"group_id": "B", "row_id": "r", "actual": 1, "prediction": 2},
    ]
    assert sequence_group_error_summary_value(json.dumps(rows)) == (
        '{"B":{"count":2,"rmse":1.0,"mae":1.0},"b":{"count":1,"rmse":2.0,"mae":2.0}}'
    )
    assert error_text(sequence_group_error_summary_value, "[]") == (
        ValueError,
        "invalid input: group predictions must be nonempty",
    )
    # Squares past the float range do not hide an error that is itself a float.
    huge = [{"group_id": "g", "row_id": r, "actual": a, "prediction": -a} for r, a in (("1", 1e200), ("2", 1e200))]
    assert json.loads(sequence_group_error_summary_value(json.dumps(huge)))["g"] == {
        "count": 2, "rmse": 2e200, "mae": 2e200}
    # Nor does a sum of absolute errors past the float range hide a finite mean.
    wide = [{"group_id": "g", "row_id": r, "actual": a, "prediction": 0.0} for r, a in (("1", 1e308), ("2", -0.9e308))]
    assert json.loads(sequence_group_error_summary_value(json.dumps(wide)))["g"]["mae"] == 0.95e308
    beyond = [{"group_id": "g", "row_id": "1", "actual": 1e308, "prediction": -1e308}]
    assert json.loads(sequence_group_error_summary_value(json.dumps(beyond)))["g"] == {
        "count": 1, "rmse": None, "mae": None}

    frame = {"series": [{**SERIES, "series_id": "z"}, {**SERIES, "series_id": "a"}]}
    assert sequence_validate_value(json.dumps(frame)) == (
        '{"series":[{"known_prefix_rows":2,"prediction_row_ids":["c","d"],"series_id":"z"},'
        '{"known_prefix_rows":2,"prediction_row_ids":["c","d"],"series_id":"a"}]}'
    )
    frame["series"][1]["rows"] = SERIES["rows"][:1]
    assert error_text(sequence_validate_value, json.dumps(frame)) == (
        ValueError,
        "invalid input: sequence series requires at least two rows",
    )


def test_decoders_release_the_interpreter_lock():
    states = 600
    reference = json.dumps({"axis": list(range(states)), "signal": [float(k % 37) for k in range(states)]})
    rows = [{"row_id": f"r{i}", "position": i, "target": float(i % 30)} for i in range(60)]
    rows += [{"row_id": f"p{i}", "position": 60 + i} for i in range(60)]
    series = json.dumps({"series_id": "s", "rows": rows})
    turns, _ = turns_of_another_thread_during(lambda: sequence_reference_path_posterior_mean_value(series, reference))
    assert turns >= RELEASED_LOCK_TURNS

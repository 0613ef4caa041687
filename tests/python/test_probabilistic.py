"""The probabilistic scoring functions from Python: worked values, conversion failures, the library's
messages as ValueError, the JSON texts with their key orders, and the lock released around long work."""

import json
import math

import pytest

from booster_fixtures import RELEASED_LOCK_TURNS, turns_of_another_thread_during
import velquarion._native as native

INVALID = "invalid input: "


def invalid(message):
    return pytest.raises(ValueError, match="^" + __import__("re").escape(INVALID + message) + "$")


SIGNATURES = {
    "prob_pinball_loss_value": "(actual, prediction, quantile, backend=None, sample_weight=None)",
    "prob_interval_coverage_value": "(actual, lower, upper, backend=None, sample_weight=None)",
    "prob_mean_interval_width_value": "(lower, upper, backend=None, sample_weight=None)",
    "prob_brier_score_value": "(targets, probabilities, backend=None, sample_weight=None)",
    "prob_crps_approximation_value": "(actual, quantiles, predictions, backend=None)",
    "prob_weighted_interval_score_value": "(actual, median, intervals, backend=None)",
    "prob_pit_bins_value": "(actual, quantiles, predictions, bins, backend=None)",
    "prob_conditional_flow_fit_value": "(hidden, residuals, quantiles, sample_count, backend=None)",
    "prob_conditional_flow_predict_value": "(artifact_json, hidden, actual=None)",
    "prob_diffusion_scenario_generate_value":
        "(point_forecast, edges, scenario_count, diffusion_steps, shock_scale, backend=None)",
    "prob_split_conformal_residual_quantile_value":
        "(actual, prediction, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, test_start)",
    "prob_weighted_conformal_residual_quantile_value":
        "(actual, prediction, weights, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, "
        "test_start)",
    "prob_group_conformal_residual_quantiles_value":
        "(actual, prediction, groups, alpha, train_end_exclusive, calibration_start, calibration_end_exclusive, "
        "test_start)",
    "prob_rolling_origin_conformal_residual_quantiles_value": "(actual, prediction, cutoffs, alpha)",
    "prob_nearest_conformal_residual_quantiles_value":
        "(actual, prediction, calibration_x, calibration_y, query_x, query_y, neighbor_count, alpha, "
        "train_end_exclusive, calibration_start, calibration_end_exclusive, test_start, backend=None)",
    "prob_benchmark_calibration_report_fields_value":
        "(actual, lower, upper, horizons, spatial_blocks, residual_morans_i_after_calibration=None)",
    "calibrated_rank_bucket_probabilities_value":
        "(predicted_bucket, bucket_count, calibration_probabilities, shrinkage)",
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_text_signatures(name):
    function = getattr(native, name)
    assert function.__text_signature__ == SIGNATURES[name]
    assert function.__doc__ is None  # the docstring is the signature and "\n--\n\n" alone


def test_score_values():
    assert native.prob_pinball_loss_value([1.0], [0.0], 0.9) == pytest.approx(0.9)
    assert native.prob_pinball_loss_value([1.0], [0.0], 0.1) == pytest.approx(0.1)
    plain = native.prob_pinball_loss_value([1.0, 4.0, 2.0], [0.0, 5.0, 2.5], 0.3)
    assert native.prob_pinball_loss_value([1.0, 4.0, 2.0], [0.0, 5.0, 2.5], 0.3, None, None) == plain
    assert native.prob_pinball_loss_value([1.0, 4.0, 2.0], [0.0, 5.0, 2.5], 0.3, backend="cpu") == plain
    assert native.prob_pinball_loss_value((1, 4, 2), (0, 5, 2.5), 0.3, sample_weight=[1.0, 1.0, 1.0]) == \
        pytest.approx(plain, rel=1e-15)
    assert native.prob_interval_coverage_value([1.0, 5.0], [1.0, 0.0], [2.0, 4.0]) == 0.5
    assert native.prob_mean_interval_width_value([1.0, 0.0], [2.0, 4.0], sample_weight=[0.0, 2.0]) == 4.0
    assert native.prob_brier_score_value([0.0, 1.0], [0.0, 1.0]) == 0.0
    assert native.prob_crps_approximation_value([1.0, 3.0], [0.5], [[0.0], [4.0]]) == 1.0
    wis = native.prob_weighted_interval_score_value([1.0, 2.0], [1.5, 2.0], [(0.2, [0.0, 1.0], [2.0, 4.0])])
    assert wis == pytest.approx((0.5 * 0.25 + 0.1 * 2.5) / 0.6)
    assert native.prob_pit_bins_value([1.0], [0.5], [[0.0]], 2) == '{"edges":[0.0,0.5,1.0],"counts":[0,1]}'


@pytest.mark.parametrize("call, message", [
    (lambda: native.prob_pinball_loss_value([1.0], [0.0], 1.0), "quantile must be finite and strictly between zero and one"),
    (lambda: native.prob_pinball_loss_value([1.0], [0.0], math.nan), "quantile must be finite and strictly between zero and one"),
    (lambda: native.prob_brier_score_value([0.5], [0.5]), "targets must contain only zero and one"),
    (lambda: native.prob_pit_bins_value([1.0], [0.5], [[0.0]], 0), "bins must be positive"),
    (lambda: native.prob_crps_approximation_value([1.0], [0.5], [[0.0, 1.0]]), "each prediction row must match quantiles length"),
    (lambda: native.prob_weighted_interval_score_value([1.0], [1.0], []), "intervals must contain at least one central interval"),
    (lambda: native.prob_mean_interval_width_value([1.0, 2.0], [3.0]), "lower and upper must have the same length"),
    (lambda: native.prob_brier_score_value([1.0], [1.0], "quantum"),
     'unknown compute backend "quantum"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
])
def test_score_failures(call, message):
    with invalid(message):
        call()


def test_score_conversion_failures():
    with pytest.raises(TypeError, match="^argument 'actual': "):
        native.prob_pinball_loss_value("1.0", 7, 0.5)
    with pytest.raises(TypeError, match="^argument 'prediction': .*Sequence"):
        native.prob_pinball_loss_value([1.0], 7, 0.5)
    with pytest.raises(TypeError, match="^argument 'intervals': .*tuple"):
        native.prob_weighted_interval_score_value([1.0], [1.0], [[0.2, [0.0], [2.0]]])
    with pytest.raises(ValueError, match="^expected tuple of length 3, but got tuple of length 2$"):
        native.prob_weighted_interval_score_value([1.0], [1.0], [(0.2, [0.0])])
    with pytest.raises(OverflowError):
        native.prob_pit_bins_value([1.0], [0.5], [[0.0]], -1)
    with pytest.raises(OverflowError):
        native.prob_pit_bins_value([1.0], [0.5], [[0.0]], 2**64)
    with pytest.raises(TypeError, match="^argument 'bins': "):
        native.prob_pit_bins_value([1.0], [0.5], [[0.0]], 2.0)
    with pytest.raises(TypeError, match="^argument 'backend': "):
        native.prob_brier_score_value([1.0], [1.0], 3)


WINDOW = (5, 5, 9, 9)


def test_conformal_values():
    assert native.prob_split_conformal_residual_quantile_value([1, 2, 3, 4], [0, 0, 0, 0], 0.5, *WINDOW) == 3.0
    assert native.prob_split_conformal_residual_quantile_value([1, 2, 3, 4], [0] * 4, 0.01, *WINDOW) == 4.0
    assert native.prob_weighted_conformal_residual_quantile_value([1, 2, 3, 4], [0] * 4, [1] * 4, 0.5, *WINDOW) == 2.0
    groups = native.prob_group_conformal_residual_quantiles_value([5.0, 1.0, 7.0], [0.0] * 3, ["b", "a", "b"], 0.5,
                                                                  *WINDOW)
    assert groups == '{"a":1.0,"b":7.0}'
    assert native.prob_rolling_origin_conformal_residual_quantiles_value([1, 4, 2, 3], [0] * 4, [2, 4], 0.1) == [4.0, 4.0]
    assert native.prob_nearest_conformal_residual_quantiles_value(
        [5.0, 9.0, 1.0], [0.0] * 3, [1.0, -1.0, 10.0], [0.0] * 3, [0.0, 10.0], [0.0, 0.0], 1, 0.5, *WINDOW) == [5.0, 1.0]
    # Every squared distance of a far query overflows to a tie, which row order breaks; a count past
    # the rows takes them all.
    assert native.prob_nearest_conformal_residual_quantiles_value(
        [5.0, 9.0, 1.0], [0.0] * 3, [1.0, -1.0, 10.0], [0.0] * 3, [1e308, 0.0], [1e308, 0.0], 1, 0.5, *WINDOW) == [5.0, 5.0]
    assert native.prob_nearest_conformal_residual_quantiles_value(
        [5.0, 9.0, 1.0], [0.0] * 3, [1.0, -1.0, 10.0], [0.0] * 3, [0.0], [0.0], 2**64 - 1, 0.01, *WINDOW) == [9.0]
    report = native.prob_benchmark_calibration_report_fields_value([1.0, 5.0, 2.0], [0.0, 0.0, 2.0], [2.0, 4.0, 4.0],
                                                                   [10, 2, 10], ["n", "n", "s"])
    assert report == ('{"coverage_by_horizon":{"2":0.0,"10":1.0},"coverage_by_spatial_block":{"n":0.5,"s":1.0},'
                      '"width_by_horizon":{"2":4.0,"10":2.0},"residual_morans_i_after_calibration":null}')
    assert native.calibrated_rank_bucket_probabilities_value(0, 2, [[0.7, 0.3], [0.5]], 0.5) == pytest.approx([0.6, 0.4])


@pytest.mark.parametrize("call, message", [
    (lambda: native.prob_split_conformal_residual_quantile_value([1.0], [1.0], 2.0, 0, 0, 5, 5),
     "training split must contain at least one row"),
    (lambda: native.prob_split_conformal_residual_quantile_value([1.0], [1.0], 1.0, *WINDOW), "alpha must be finite and in (0, 1)"),
    (lambda: native.prob_group_conformal_residual_quantiles_value([1.0, 2.0], [1.0, 2.0], ["a"], 0.5, *WINDOW),
     "groups length must match actual length"),
    # Cut-offs run from 2 to the row count: the calibration window of a cut-off c is rows 1 .. c.
    (lambda: native.prob_rolling_origin_conformal_residual_quantiles_value([1.0, 2.0], [1.0, 2.0], [2, 1], 0.5),
     "calibration split must contain at least one row"),
    (lambda: native.prob_rolling_origin_conformal_residual_quantiles_value([1.0, 2.0], [1.0, 2.0], [0], 0.5),
     "each cutoff must be inside the calibration history"),
    (lambda: native.prob_nearest_conformal_residual_quantiles_value([1.0], [1.0], [1.0], [1.0], [0.0], [0.0], 0, 0.5,
                                                                    *WINDOW), "neighbor_count must be positive"),
    (lambda: native.prob_benchmark_calibration_report_fields_value([1.0], [0.0], [2.0], [1], ["a"], math.nan),
     "residual_morans_i_after_calibration must be finite when provided"),
    (lambda: native.calibrated_rank_bucket_probabilities_value(0, 0, [], 0.5), "bucket_count must be positive"),
])
def test_conformal_failures(call, message):
    with invalid(message):
        call()


def test_flow_fit_and_predict():
    artifact = native.prob_conditional_flow_fit_value([[2.0]], [3.0], [0.1, 0.5, 0.9], 200, "cpu")
    assert artifact.startswith('{"quantiles":[0.1,0.5,0.9],"sample_count":200,"location_weights":[3.0,-0.0],'
                               '"scale_weights":[0.0,-0.0],"residual_scale":3.0,"metadata":{"architecture":'
                               '"conditional_residual_sampler","backend_requested":"cpu","backend_selected":"cpu",'
                               '"invertible_flow":"false","quantiles":"[0.1,0.5,0.9]","sample_count":"200"},'
                               '"backend":{"requested":"cpu","selected":"cpu","available":["cpu","metal"')
    automatic = json.loads(native.prob_conditional_flow_fit_value([[2.0]], [3.0], [0.5], 2))
    assert (automatic["backend"]["requested"], automatic["backend"]["selected"]) == ("auto", "metal")
    bare = native.prob_conditional_flow_predict_value(artifact, [[1.0], [2.0]])
    assert list(json.loads(bare)) == ["samples", "log_likelihood", "marginal_quantiles", "joint_scenario_paths",
                                      "tail_risk_metrics", "metrics"]
    assert '"log_likelihood":[0.0,0.0]' in bare and bare.endswith('"metrics":{}}')
    scored = json.loads(native.prob_conditional_flow_predict_value(artifact, [[1.0], [2.0]], [3.5, 2.0]))
    assert list(scored["metrics"]) == ["crps", "interval_coverage", "interval_width", "joint_path_calibration",
                                       "log_likelihood_mean", "pinball_median", "tail_event_calibration"]
    assert len(scored["samples"][0]) == 200 and len(scored["joint_scenario_paths"]) == 200
    as_array = json.dumps(list(json.loads(artifact).values()))
    assert native.prob_conditional_flow_predict_value(as_array, [[1.0]]) == \
        native.prob_conditional_flow_predict_value(artifact, [[1.0]])


@pytest.mark.parametrize("call, message", [
    (lambda: native.prob_conditional_flow_fit_value([[1.0]], [1.0], [0.5], 0), "sample_count must be positive"),
    (lambda: native.prob_conditional_flow_fit_value([[1.0]], [1.0], [0.9, 0.1], 3), "quantiles must be strictly increasing"),
    (lambda: native.prob_conditional_flow_fit_value([[1e200], [2e200]], [1.0, 2.0], [0.5], 3),
     "conditional flow fit produced non-finite location_weights; the features or residuals overflow"),
    (lambda: native.prob_conditional_flow_predict_value('{"quantiles":[0.5]}', [[1.0]]),
     "missing field `sample_count` at line 1 column 19"),
    (lambda: native.prob_conditional_flow_predict_value(
        native.prob_conditional_flow_fit_value([[1.0]], [1.0], [0.5], 2, "cpu"), [[1.0], [2.0]], [1.0]),
     "actual and hidden must have the same length"),
])
def test_flow_failures(call, message):
    with invalid(message):
        call()


def test_flow_conversion_failures():
    with pytest.raises(OverflowError):
        native.prob_conditional_flow_fit_value([[1.0]], [1.0], [0.5], -1)
    with pytest.raises(TypeError, match="^argument 'hidden': "):
        native.prob_conditional_flow_fit_value("rows", [1.0], [0.5], 1)
    with pytest.raises(TypeError, match="^argument 'artifact_json': "):
        native.prob_conditional_flow_predict_value(None, [[1.0]])


def test_diffusion():
    text = native.prob_diffusion_scenario_generate_value([[10.0, 20.0]], [], 2, 1, 1.0)
    result = json.loads(text)
    assert list(result) == ["scenarios", "scenario_mean", "scenario_variance", "spatial_correlation",
                            "point_forecast_comparison", "metadata"]
    assert result["scenarios"] == [[[pytest.approx(10.491), pytest.approx(20.96)]],
                                   [[pytest.approx(9.54), pytest.approx(20.009)]]]
    assert result["scenario_mean"] == [[pytest.approx(10.0155), pytest.approx(20.4845)]]
    assert result["metadata"]["shock_scale"] == "1"
    assert native.prob_diffusion_scenario_generate_value([[10.0, 20.0]], [], 2, 1, 1.0, "cpu") == text
    with invalid("scenario_count must be positive"):
        native.prob_diffusion_scenario_generate_value([[1.0]], [], 0, 0, math.nan)
    with invalid("shock_scale must be finite and positive"):
        native.prob_diffusion_scenario_generate_value([[1.0]], [], 1, 1, 0.0)
    with invalid("edge source and target must reference point_forecast columns"):
        native.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [(0, 2, 1.0)], 1, 1, 1.0)
    with pytest.raises(TypeError, match="^argument 'edges': .*tuple"):
        native.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [[0, 1, 1.0]], 1, 1, 1.0)


def test_long_calls_release_the_lock():
    forecast = [[float(n) for n in range(300)] for _ in range(24)]
    edges = [(n, (n + 1) % 300, 0.5) for n in range(300)]
    turns, _ = turns_of_another_thread_during(
        lambda: native.prob_diffusion_scenario_generate_value(forecast, edges, 200, 60, 0.5))
    assert turns >= RELEASED_LOCK_TURNS


ARTIFACT = ('{"quantiles":[0.5],"sample_count":2,"location_weights":[1.0,0.5],"scale_weights":[0.0,0.0],'
            '"residual_scale":1.0,"metadata":{}}')


@pytest.mark.parametrize("call, message", [
    (lambda: native.prob_pinball_loss_value([1.0], [1.0, 2.0], 0.5), "actual and prediction must have the same length"),
    (lambda: native.prob_pinball_loss_value([], [], 0.5), "actual and prediction must contain at least one value"),
    (lambda: native.prob_pinball_loss_value([1.0, 2.0], [1.0, 2.0], 0.5, sample_weight=[-1.0, 2.0]),
     "sample_weight must be nonnegative"),
    (lambda: native.prob_pinball_loss_value([1.0, 2.0], [1.0, 2.0], 0.5, sample_weight=[0.0, 0.0]),
     "sample_weight must contain at least one positive value"),
    (lambda: native.prob_interval_coverage_value([1.0], [math.inf], [2.0]), "lower must contain only finite values"),
    (lambda: native.prob_interval_coverage_value([1.0], [3.0], [2.0]), "lower bounds must be less than or equal to upper bounds"),
    (lambda: native.prob_brier_score_value([1.0], [1.5]), "probabilities must be between zero and one"),
    (lambda: native.prob_brier_score_value([1.0], [1.0], "quantum", [1.0, 2.0]),
     "targets and sample_weight must have the same length"),
    (lambda: native.prob_crps_approximation_value([], [0.5], []), "actual must contain at least one value"),
    (lambda: native.prob_crps_approximation_value([1.0, 2.0], [], [[], []]), "quantiles must contain at least one level"),
    (lambda: native.prob_crps_approximation_value([1.0, 2.0], [0.5], [[1.0]]), "actual and predictions must have the same row count"),
    (lambda: native.prob_crps_approximation_value([1.0], [1.5], [[1.0]]), "alpha must be finite and in (0, 1)"),
    (lambda: native.prob_pit_bins_value([1.0], [0.5], [[math.nan]], 3), "prediction row must contain only finite values"),
    (lambda: native.prob_weighted_interval_score_value([1.0], [1.0], [(1.0, [0.0], [2.0])]), "alpha must be finite and in (0, 1)"),
    (lambda: native.prob_weighted_conformal_residual_quantile_value([1.0], [1.0], [0.0], 0.5, *WINDOW), "weights must be positive"),
    (lambda: native.prob_rolling_origin_conformal_residual_quantiles_value([1.0], [1.0], [], 0.5),
     "cutoffs must contain at least one cutoff"),
    (lambda: native.prob_rolling_origin_conformal_residual_quantiles_value([1.0], [1.0], [2], 0.5),
     "each cutoff must be inside the calibration history"),
    (lambda: native.prob_nearest_conformal_residual_quantiles_value([1.0], [1.0], [1.0], [1.0, 2.0], [0.0], [0.0], 1, 0.5,
                                                                    *WINDOW, backend="quantum"),
     'unknown compute backend "quantum"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
    (lambda: native.prob_nearest_conformal_residual_quantiles_value([1.0], [1.0], [1.0], [1.0, 2.0], [0.0], [0.0], 1, 0.5,
                                                                    *WINDOW), "calibration_x and calibration_y must have the same length"),
    (lambda: native.prob_benchmark_calibration_report_fields_value([1.0], [0.0], [2.0], [], []),
     "horizons length must match actual length"),
    (lambda: native.prob_benchmark_calibration_report_fields_value([1.0], [0.0], [2.0], [1], []),
     "spatial_blocks length must match actual length"),
    (lambda: native.prob_benchmark_calibration_report_fields_value([1.0], [3.0], [2.0], [1], ["a"]),
     "lower bounds must be less than or equal to upper bounds"),
    (lambda: native.prob_conditional_flow_fit_value([], [1.0], [0.5], 1), "hidden and residuals must contain at least one row"),
    (lambda: native.prob_conditional_flow_fit_value([[1.0]], [1.0, 2.0], [0.5], 1),
     "hidden and residuals must have the same row count"),
    (lambda: native.prob_conditional_flow_fit_value([[1.0], [1.0, 2.0]], [1.0, 2.0], [0.5], 1),
     "hidden must have a fixed positive width"),
    (lambda: native.prob_conditional_flow_fit_value([[math.nan]], [1.0], [0.5], 1), "hidden must contain only finite values"),
    (lambda: native.prob_conditional_flow_fit_value([[1.0]], [math.inf], [0.5], 1), "residuals must contain only finite values"),
    (lambda: native.prob_conditional_flow_fit_value([[1.0]], [1.0], [], 1), "quantiles must contain at least one value"),
    (lambda: native.prob_conditional_flow_fit_value([[1.0]], [1.0], [0.0, 0.5], 1), "alpha must be finite and in (0, 1)"),
    (lambda: native.prob_conditional_flow_predict_value(ARTIFACT, []), "hidden must contain at least one row"),
    (lambda: native.prob_conditional_flow_predict_value(ARTIFACT, [[1.0]], [math.nan]), "actual must contain only finite values"),
    (lambda: native.prob_conditional_flow_predict_value(ARTIFACT, [[1.0, 2.0]]), "feature width must match fitted flow artifact"),
    (lambda: native.prob_conditional_flow_predict_value(ARTIFACT.replace("[1.0,0.5]", "[1.0,1e300]"), [[1e300]]),
     "location and raw_scale must be finite"),
    (lambda: native.prob_diffusion_scenario_generate_value([[1.0]], [], 1, 1, 1.0, "quantum"),
     'unknown compute backend "quantum"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
    (lambda: native.prob_diffusion_scenario_generate_value([[1.0]], [], 1, 0, math.nan), "diffusion_steps must be positive"),
    (lambda: native.prob_diffusion_scenario_generate_value([], [], 1, 1, 1.0),
     "point_forecast must contain at least one horizon row"),
    (lambda: native.prob_diffusion_scenario_generate_value([[]], [], 1, 1, 1.0),
     "point_forecast must contain at least one node column"),
    (lambda: native.prob_diffusion_scenario_generate_value([[1.0, 2.0], [1.0]], [], 1, 1, 1.0),
     "point_forecast must have a fixed node width"),
    (lambda: native.prob_diffusion_scenario_generate_value([[math.nan]], [], 1, 1, 1.0),
     "point_forecast must contain only finite values"),
    (lambda: native.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [(0, 1, math.inf)], 1, 1, 1.0),
     "edge weights must be finite"),
    (lambda: native.prob_diffusion_scenario_generate_value([[1.0, 2.0]], [], 2**40, 1, 1.0),
     "scenario_count times the horizons and nodes must be at most 268435456"),
])
def test_library_messages(call, message):
    with invalid(message):
        call()


# An artifact edited one field at a time: what no fit writes is refused naming the field, and a
# head whose forecast overflows refuses it rather than writing null.
BOTH = (None, [1.0])


@pytest.mark.parametrize("edit, actuals, message", [
    ({"quantiles": []}, BOTH, "conditional flow artifact `quantiles` must contain at least one value"),
    ({"quantiles": [0.0, 0.5]}, BOTH, "conditional flow artifact `quantiles` must be finite and in (0, 1)"),
    ({"quantiles": [0.5, 1.5]}, BOTH, "conditional flow artifact `quantiles` must be finite and in (0, 1)"),
    ({"quantiles": [0.9, 0.1]}, BOTH, "conditional flow artifact `quantiles` must be strictly increasing"),
    ({"quantiles": [0.5, 0.5]}, BOTH, "conditional flow artifact `quantiles` must be strictly increasing"),
    ({"sample_count": 0}, BOTH, "conditional flow artifact `sample_count` must be positive"),
    ({"residual_scale": -1.0}, BOTH, "conditional flow artifact `residual_scale` must be finite and at least 1e-9"),
    ({"residual_scale": 0.0}, BOTH, "conditional flow artifact `residual_scale` must be finite and at least 1e-9"),
    ({"metadata": {"quantiles": "[0.1]"}}, BOTH,
     "conditional flow artifact `quantiles` must be the levels the fit recorded in `metadata.quantiles`"),
    ({"metadata": {"sample_count": "3"}}, BOTH,
     "conditional flow artifact `sample_count` must be the count the fit recorded in `metadata.sample_count`"),
    ({"scale_weights": [0.0]}, BOTH,
     "conditional flow artifact `scale_weights` must have one entry per entry of `location_weights`"),
    ({"scale_weights": [710.0, 0.0]}, BOTH, "the forecast is not finite"),
    ({"location_weights": [1.7e308, 0.0], "residual_scale": 1e308}, BOTH, "the forecast is not finite"),
])
def test_flow_artifacts_no_fit_writes_are_refused(edit, actuals, message):
    artifact = json.dumps({**json.loads(ARTIFACT), **edit})
    for actual in actuals:
        with invalid(message):
            native.prob_conditional_flow_predict_value(artifact, [[1.0]], actual)


@pytest.mark.parametrize("artifact, hidden, actual", [
    # Fitted on residuals near 1e80: the scale's square, and so each log-likelihood, overflows.
    (native.prob_conditional_flow_fit_value([[1.0], [2.0]], [1e80, -1e80], [0.1, 0.5, 0.9], 3, "cpu"),
     [[1.0], [2.0]], [1e80, -1e80]),
    (json.dumps({**json.loads(ARTIFACT), "residual_scale": 1e308}), [[1.0]], [1.0]),
])
def test_a_score_that_overflows_is_null_beside_the_forecast(artifact, hidden, actual):
    bare = json.loads(native.prob_conditional_flow_predict_value(artifact, hidden))
    scored = json.loads(native.prob_conditional_flow_predict_value(artifact, hidden, actual))
    for key in ("samples", "marginal_quantiles", "joint_scenario_paths", "tail_risk_metrics"):
        assert scored[key] == bare[key], key
    assert scored["log_likelihood"] == [None] * len(hidden) and scored["metrics"]["log_likelihood_mean"] is None
    assert all(math.isfinite(value) for key, value in scored["metrics"].items() if key != "log_likelihood_mean")

"""The geographic causal functions: argument forms and their errors, the order of checks, the
summary's backend members and key order, placebos agreeing across functions, and the JSON forms."""

import json
import math
import pathlib
import runpy

import numpy as np
import pytest

import velquarion

ASCENDING_SUMMARY_KEYS = [
    "assumptions", "backend_requested", "backend_selected", "effect", "placebo_estimates", "pre_synthetic_mean",
    "pre_treated_mean", "synthetic_post_mean", "time_weights", "treated_post_mean", "unit_weights", "warnings",
]
PLACEBO_MESSAGE = "placebo tests require treated units and more control units than treated units"


def row(unit, time, outcome, treated=False, lat=None, lon=None, covariates=None, label=None):
    return (unit, time, outcome, treated, covariates or {}, lat, lon, label)


def panel(controls=(("a", 8.0, 9.0), ("b", 12.0, 17.0))):
    """One treated unit T (pre 10, post 15) and controls (id, pre, post); periods t1, t2 | t3."""
    rows = [row("T", "t1", 10.0, True), row("T", "t2", 10.0, True), row("T", "t3", 15.0, True)]
    for unit, pre, post in controls:
        rows += [row(unit, "t1", pre), row(unit, "t2", pre), row(unit, "t3", post)]
    return rows


FIVE = panel((("a", 8, 9), ("b", 12, 17), ("c", 9.5, 11), ("d", 14, 13), ("e", 7, 12.5)))
PAIR = panel((("a", 1.0, 2.0),))


def test_summary_of_a_hand_computed_panel():
    # Both controls are 2 from the treated pre mean: equal weights, effect (15-10) - (13-10) = 2.
    text = velquarion.geo_causal_synthetic_did_summary(panel(), [], "t3", 0, 0)
    summary = json.loads(text)
    assert list(summary) == ASCENDING_SUMMARY_KEYS
    assert summary["effect"] == 2.0
    assert summary["unit_weights"] == {"a": 0.5, "b": 0.5}
    assert list(summary["time_weights"]) == ["t1", "t2"]
    assert summary["backend_requested"] == "cpu" and summary["backend_selected"] == "cpu"
    assert summary["placebo_estimates"] == [] and summary["warnings"] == []
    assert len(summary["assumptions"]) == 4
    assert text.startswith('{\n  "assumptions": [\n    "causal interpretation')
    assert '\n  "placebo_estimates": [],\n' in text and '"effect": 2.0,' in text


def test_summary_placebos_equal_the_placebo_function():
    summary = json.loads(velquarion.geo_causal_synthetic_did_summary(FIVE, [], "t3", 11, 3, backend="cpu"))
    placebos = velquarion.geo_causal_spatial_placebos(FIVE, [], "t3", 11, 3, backend="cpu")
    assert len(placebos) == 3 and summary["placebo_estimates"] == placebos
    sequential = velquarion.geo_causal_spatial_placebos(FIVE, [], "t3", 11, 3, backend="metal")
    assert sequential == placebos
    assert velquarion.geo_causal_spatial_placebos(FIVE, [], "t3", 11, 0) == []


def test_placebo_counts_need_enough_controls_and_memory():
    assert json.loads(velquarion.geo_causal_synthetic_did_summary(PAIR, [], "t3", 0, 0))["effect"] == 4.0
    for call in (lambda: velquarion.geo_causal_synthetic_did_summary(PAIR, [], "t3", 0, 1),
                 lambda: velquarion.geo_causal_spatial_placebos(PAIR, [], "t3", 0, 0)):
        with pytest.raises(ValueError, match=f"^{PLACEBO_MESSAGE}$"):
            call()
    with pytest.raises(ValueError, match="too large: its results cannot be allocated"):
        velquarion.geo_causal_spatial_placebos(FIVE, [], "t3", 0, 2**64 - 1)
    every_unit_treated = [r[:3] + (True,) + r[4:] for r in PAIR]
    with pytest.raises(ValueError, match="^at least one control unit is required$"):
        velquarion.geo_causal_spatial_placebos(every_unit_treated, [], "t3", 0, 0)


@pytest.mark.parametrize("rows, weights, exception, message", [
    ("rows", [], TypeError, "^argument 'rows': "),
    ([["T", "t1", 1.0, True, {}, None, None, None]], [], TypeError, "^argument 'rows': "),
    ([row("T", "t1", 1.0, 1)], [], TypeError, "^argument 'rows': "),
    ([row("T", "t1", 1.0, covariates={1: 2.0})], [], TypeError, "^argument 'rows': "),
    ([row("T", b"t1", 1.0)], [], TypeError, "^argument 'rows': "),
    ([row("T", "t1", 1.0)[:7]], [], ValueError, "^expected tuple of length 8, but got tuple of length 7$"),
    ([row("T", "t1", 1.0)], [("T", "T")], ValueError, "^expected tuple of length 3, but got tuple of length 2$"),
    ([row("T", "t1", 1.0)], "w", TypeError, "^argument 'spatial_weights': "),
    ([], [], ValueError, "^GeoCausalPanel requires at least one row$"),
    ([row("T", "t1", 1.0, lat=1.0)], [], ValueError, "^row 0 must provide both latitude and longitude or neither$"),
    ([row("T", "t1", 1.0)], [("T", "X", 1.0)], ValueError, "^spatial weight references unknown units T -> X$"),
])
def test_argument_forms_and_panel_checks(rows, weights, exception, message):
    with pytest.raises(exception, match=message):
        velquarion.geo_causal_synthetic_did_summary(rows, weights, "t3", 0, 0)


def test_conversion_comes_before_validation_and_counts_are_unsigned_64_bit():
    with pytest.raises(OverflowError):
        velquarion.geo_causal_synthetic_did_summary([row("T", "t1", 1.0, lat=1.0)], [], "t3", -1, 0)
    with pytest.raises(OverflowError):
        velquarion.geo_causal_spatial_placebos(FIVE, [], "t3", 2**64, 1)
    summary = json.loads(velquarion.geo_causal_synthetic_did_summary(FIVE, [], "t3", 2**64 - 1, 2))
    assert len(summary["placebo_estimates"]) == 2


def test_accepted_item_forms():
    # A tuple subclass, a NumPy boolean, covariates and a label, numbers with __float__.
    class Row(tuple):
        pass

    class Number:
        def __float__(self):
            return 8.0

    rows = [Row(r) for r in panel()]
    rows[0] = ("T", "t1", 10.0, np.bool_(True), {"x": 1}, 1.0, 2.0, "label")
    rows[3] = ("a", "t1", Number(), False, {}, None, None, None)
    assert json.loads(velquarion.geo_causal_synthetic_did_summary(tuple(rows), (), "t3", 0, 0))["effect"] == 2.0


def test_core_errors_pass_through_unchanged():
    with pytest.raises(ValueError, match="^unknown compute backend \"quantum\"; expected auto, cpu"):
        velquarion.geo_causal_synthetic_did_summary(panel(), [], "t3", 0, 0, "quantum")
    with pytest.raises(ValueError, match="^intervention_time must be provided$"):
        velquarion.geo_causal_synthetic_did_summary(panel(), [], "", 0, 0)
    with pytest.raises(ValueError, match="^candidate_count must be positive$"):
        velquarion.geo_causal_design_summary(panel(), [], "t3", 0, 0, 0)


def test_design_summary_is_the_cores_pretty_json():
    text = velquarion.geo_causal_design_summary(FIVE, [("a", "b", 1.0)], "t3", 3, 2, 20)
    summary = json.loads(text)
    assert list(summary) == ["candidate_test_geos", "balance_score", "estimated_detectable_lift", "placebo_estimates",
                             "assumptions", "warnings", "metadata"]
    assert len(summary["candidate_test_geos"]) == 2 and len(summary["placebo_estimates"]) == 20
    assert list(summary["metadata"].items()) == [("accelerated_operation", "affine"), ("requested_backend", "cpu"),
                                                 ("selected_backend", "cpu")]
    assert text.startswith('{\n  "candidate_test_geos": [\n    "')
    # Equal pre means leave the spatial exposure to rank: the least exposed units come first.
    flat = [r[:2] + (1.0, False) + r[4:] for r in FIVE]
    exposed = [("T", "a", 2.0), ("b", "c", 1.0)]
    assert json.loads(velquarion.geo_causal_design_summary(flat, exposed, "t3", 0, 3, 0))["candidate_test_geos"] == [
        "d", "e", "b"]


def test_spillover_diagnostics_json():
    rows = panel() + [row("T", "t4", 1.0, True, 0.0, 0.0), row("a", "t4", 1.0, False, 0.0, 180.0)]
    text = velquarion.geo_causal_spillover_diagnostics(rows, [("T", "a", 0.0), ("b", "b", 2.0)])
    d = json.loads(text)
    assert list(d) == ["adjacent_treated_control_pairs", "min_treated_control_distance",
                       "mean_treated_control_distance", "treated_weight_exposure", "control_weight_exposure",
                       "warnings"]
    assert d["adjacent_treated_control_pairs"] == [["T", "a", 0.0]]
    assert 20000.0 < d["min_treated_control_distance"] <= 12742.0176 * 1.5707963267948966
    assert d["control_weight_exposure"] == 2.0
    assert d["warnings"] == ["treated and control units are adjacent under spatial weights; spillover may bias "
                             "causal estimates"]
    bare = velquarion.geo_causal_spillover_diagnostics(panel(), [], backend="cpu")
    assert '"treated_weight_exposure": -0.0,\n  "control_weight_exposure": -0.0,' in bare
    assert '"min_treated_control_distance": null' in bare


def test_representation_report():
    features = [[0.1 * i + 2.0 * (i % 3), float(i % 5)] for i in range(30)]
    outcomes = [3.0 * 0.1 * i - 1.0 for i in range(30)]
    regions = ["north", "south", "west"] * 10
    text = velquarion.geo_causal_representation_report_value(features, outcomes, regions, "west", "cpu")
    assert text == velquarion.geo_causal_representation_report_value(features, outcomes, regions, "west", "cpu")
    report = json.loads(text)
    assert list(report) == ["transformed_features", "heldout_region", "raw_rmse", "invariant_rmse", "improvement",
                            "losses", "warnings", "metadata"]
    assert report["metadata"]["backend_requested"] == "cpu"
    assert list(report["losses"]) == sorted(report["losses"])
    assert json.loads(velquarion.geo_causal_representation_report_value(features, outcomes, regions, "west"))[
        "metadata"]["backend_requested"] == "auto"
    with pytest.raises(TypeError, match="^argument 'features': "):
        velquarion.geo_causal_representation_report_value(["abc"], [1.0], ["a"], "a")
    with pytest.raises(ValueError, match="^heldout_region must have both held-out and training rows$"):
        velquarion.geo_causal_representation_report_value(features, outcomes, regions, "")
    # Finite inputs whose squares overflow: large features are refused, large outcomes keep finite errors.
    with pytest.raises(ValueError, match="^affine score parameters must be finite$"):
        velquarion.geo_causal_representation_report_value([[1e160, 0.0]] + features[1:], outcomes, regions, "west")
    overflowing = json.loads(velquarion.geo_causal_representation_report_value(
        features, [1e300] + outcomes[1:], regions, "west", "cpu"))
    assert 1e299 < overflowing["raw_rmse"] < 1e301 and math.isfinite(overflowing["improvement"])


def test_example_prints_a_design_and_an_effect(capsys):
    runpy.run_path(str(pathlib.Path(__file__).resolve().parents[2] / "examples" / "geo_causal.py"), run_name="__main__")
    printed = capsys.readouterr().out
    assert printed.startswith("Proposed test geos: region-")
    assert "Estimated effect on the treated regions: " in printed

"""The automatic forecaster's single rules from Python: the candidate vocabulary and ranks, the
yes/no rules, the one-value candidate forecasts and the blend, the choices and their fallbacks,
ensemble weights, the lag-origin guard's text, proportional reconciliation and the validation
cut-offs (counts near 2^64 included), then every rule's refusals in their order and the argument
conversions that run before any rule."""

import math

import pytest

import velquarion as v
from booster_fixtures import error_text

INVALID = "invalid input: "
SHARED = [
    "shared_seasonal_base", "shared_calendar_dom", "shared_calendar_elapsed_phase", "shared_drift",
    "shared_half_drift", "shared_seasonal_drift", "shared_seasonal_cycle_drift_050",
    "shared_seasonal_cycle_drift_075",
]
AUTO = "velquarion_auto_forecast"
LAG = "velquarion_lag"
BIG = 2**64 - 1


# ---- Vocabulary ---------------------------------------------------------------------------------

def test_shared_names_and_complexity_ranks():
    assert v.forecast_shared_candidate_names_value() == SHARED
    ranks = {LAG: 0, "velquarion_autostats_bank": 1, "shared_half_drift": 3, "shared_calendar_elapsed_phase": 11,
             "shared_elapsed_phase_total_reconciled_050": 17, "shared_reconciled_autostats_blend": 19,
             "velquarion_point_auto": 24, "shared_total_reconciled_auto": 20,
             "shared_point_autostats_elapsed_phase_blend": 20, "unknown": 20, "": 20, " velquarion_lag": 20}
    assert {name: v.forecast_candidate_complexity_rank_value(name) for name in ranks} == ranks


@pytest.mark.parametrize(
    ("model", "source", "expected"),
    [
        (AUTO, "ordinary", [LAG, *SHARED]),
        (AUTO, "rank_portfolio", [LAG, *SHARED, "shared_market_neutral_zero", "shared_elapsed_phase_rank_blend",
                                  "velquarion_point_auto"]),
        (AUTO, "classical_competition_full", [LAG, *SHARED, "velquarion_autostats_bank"]),
        (AUTO, "hierarchical_reconciliation",
         [LAG, *SHARED, "velquarion_autostats_bank", "shared_calendar_autostats_blend",
          "shared_elapsed_phase_total_reconciled_020", "shared_elapsed_phase_total_reconciled_035",
          "shared_elapsed_phase_total_reconciled_050", "shared_reconciled_autostats_blend",
          "shared_point_autostats_elapsed_phase_blend", "shared_total_reconciled_auto"]),
        ("other_model", "hierarchical_reconciliation", SHARED),
    ],
)
def test_selectable_names(model, source, expected):
    assert v.forecast_selectable_candidate_names_value(model, source) == expected


# ---- Yes/no rules -------------------------------------------------------------------------------

@pytest.mark.parametrize(
    ("call", "args", "expected"),
    [
        (v.forecast_requires_lag_spine_value, ("low_frequency_competition", 12, 1), True),
        (v.forecast_requires_lag_spine_value, ("low_frequency_competition", 1, 7), True),
        (v.forecast_requires_lag_spine_value, ("low_frequency_competition", 1, 6), False),
        (v.forecast_requires_lag_spine_value, ("low_frequency_competition", 4, 20), False),
        (v.forecast_requires_lag_spine_value, ("rank_portfolio", 12, 100), False),
        (v.forecast_include_autostats_candidate_value, ("classical_competition", 12, 24), True),
        (v.forecast_include_autostats_candidate_value, ("classical_competition", 4, 0), True),
        (v.forecast_include_autostats_candidate_value, ("classical_competition", 12, 25), False),
        (v.forecast_include_autostats_candidate_value, ("classical_competition", 7, 1), False),
        (v.forecast_include_autostats_candidate_value, ("classical_competition_full", 0, BIG), True),
        (v.forecast_include_autostats_candidate_value, ("hierarchical_reconciliation", 0, 1000), True),
        (v.forecast_include_autostats_candidate_value, ("rank_portfolio", 12, 1), False),
        (v.forecast_native_auto_raw_candidate_is_confident_value, ("velquarion_raw", 0.5), True),
        (v.forecast_native_auto_raw_candidate_is_confident_value, ("velquarion_raw", 0.49), False),
        (v.forecast_native_auto_raw_candidate_is_confident_value, (None, 0.9), False),
        (v.forecast_native_auto_raw_candidate_is_confident_value, ("velquarion_raw", math.inf), False),
        (v.forecast_native_auto_raw_candidate_is_confident_value, ("velquarion_raw", math.nan), False),
        (v.forecast_native_auto_raw_candidate_is_confident_value, ("velquarion_raw",), False),
        (v.forecast_native_auto_raw_candidate_is_confident_value, (), False),
        (v.forecast_magnitude_guard_allows_value, (1000.0, 0.0), True),
        (v.forecast_magnitude_guard_allows_value, (1000.5, 10.0), False),
        (v.forecast_magnitude_guard_allows_value, (2000.0, 20.0), True),
        (v.forecast_magnitude_guard_allows_value, (-0.0, -0.0), True),
        (v.forecast_relative_loss_displacement_allowed_value, (2.0, 1.0, 0.5), True),
        (v.forecast_relative_loss_displacement_allowed_value, (2.0, 1.5, 0.5), False),
        (v.forecast_relative_loss_displacement_allowed_value, (-2.0, -3.0, 0.5), True),
        # A zero baseline divides by 1e-12, not by zero.
        (v.forecast_relative_loss_displacement_allowed_value, (0.0, -1e-12, 1.0), True),
        (v.forecast_relative_loss_displacement_allowed_value, (0.0, -1e-13, 1.0), False),
    ],
)
def test_yes_no_rules(call, args, expected):
    assert call(*args) is expected


# ---- Candidate forecasts ------------------------------------------------------------------------

@pytest.mark.parametrize(
    ("values", "step", "season_length", "mode", "expected"),
    [
        ([1.0, 2.0, 3.0], 2, 1, "drift", 5.0),
        ([1.0, 2.0, 3.0], 2, 1, "half_drift", 4.0),
        ([1.0, 2.0, 3.0, 4.0], 1, 2, "seasonal_drift", 4.0),
        ([1.0, 2.0, 3.0, 4.0], 2, 2, "seasonal_cycle_drift_050", 4.0),
        ([1.0, 2.0, 3.0, 4.0], 2, 2, "seasonal_cycle_drift_075", 4.5),
        # One value is its own forecast, whatever the mode.
        ([7.0], 3, 5, "not_a_mode", 7.0),
        # Seasons longer than half the history: 2s must not wrap and read before the history.
        ([1.0, 2.0, 3.0], 1, 2**63, "seasonal_cycle_drift_050", 3.0),
        ([1.0, 2.0, 3.0], 1, BIG, "seasonal_cycle_drift_050", 3.0),
        ([1.0, 2.0, 3.0], 1, BIG, "seasonal_drift", 4.0),
        # The percentage is read as a decimal number: exponents, fractions and a minus sign too.
        ([1.0, 2.0, 3.0, 4.0], 1, 2, "seasonal_cycle_drift_5e1", 3.5),
        ([1.0, 2.0, 3.0, 4.0], 1, 2, "seasonal_cycle_drift_50.5", 3.505),
        ([1.0, 2.0, 3.0, 4.0], 1, 2, "seasonal_cycle_drift_-50", 2.5),
    ],
)
def test_trend_candidate(values, step, season_length, mode, expected):
    assert v.forecast_trend_candidate_value(values, step, season_length, mode) == expected


@pytest.mark.parametrize(
    ("call", "args", "expected"),
    [
        (v.forecast_seasonal_naive_candidate_value, ([1.0, 2.0, 3.0], 5), 3.0),
        (v.forecast_seasonal_naive_candidate_value, ([1.0, 2.0, 3.0, 4.0], 2), 3.0),
        (v.forecast_seasonal_naive_candidate_value, ((1.0, 2.0, 3.0), 3), 1.0),
        (v.forecast_calendar_profile_candidate_value, ([1.0, 2.0, 3.0, 4.0], [5, 6, 5, 7], 5, "day_of_month"), 2.0),
        # No matching day: seven steps back from eight values, else the last value.
        (v.forecast_calendar_profile_candidate_value, ([0.0, 1, 2, 3, 4, 5, 6, 7], [1] * 8, 9, "day_of_month"), 1.0),
        (v.forecast_calendar_profile_candidate_value, ([0.0, 1, 2, 3, 4, 5, 6], [1] * 7, 9, "day_of_month"), 0.0),
        (v.forecast_calendar_profile_candidate_value, ([1.0, 2.0, 3.0], [1, 1, 1], 9, "day_of_month"), 3.0),
        (v.forecast_calendar_profile_candidate_value, ([1.0, 2.0], [2**32 - 1, 1], 2**32 - 1, "day_of_month"), 1.0),
        # Phase of the next step (7 mod 3 = 1): positions 1 and 4.
        (v.forecast_calendar_profile_candidate_value, ([0.0, 10, 20, 30, 40, 50, 60], [1] * 7, 1, "elapsed_phase", 3),
         25.0),
        (v.forecast_weighted_blend_candidate_value, ([], [], 0.5), []),
        (v.forecast_weighted_blend_candidate_value, ([1.0, 2.0], [10.0, 20.0], 1.0), [1.0, 2.0]),
        (v.forecast_weighted_blend_candidate_value, ([1.0, 2.0], [10.0, 20.0], 0.25), [7.75, 15.5]),
        (v.forecast_proportional_total_reconciliation_value, ([1.0, 3.0], -10.0, 1.0), [-2.5, -7.5]),
        (v.forecast_proportional_total_reconciliation_value, ([1.0, 3.0], 10.0, 0.5), [1.75, 5.25]),
        # A non-negative total is allocated on the positive parts only.
        (v.forecast_proportional_total_reconciliation_value, ([-1.0, 3.0], 10.0, 1.0), [0.0, 10.0]),
        # A basis whose sum overflows is scaled down first, so the results still add up to the total.
        (v.forecast_proportional_total_reconciliation_value, ([1e308, 1e308], 10.0, 1.0), [5.0, 5.0]),
        (v.forecast_proportional_total_reconciliation_value, ([1e308, 5e307, 1.7e308], 10.0, 1.0), [3.125, 1.5625, 5.3125]),
        # A total whose ratio to the basis overflows is still allocated by shares.
        (v.forecast_proportional_total_reconciliation_value, ([1e308, 1e308], 1e308, 0.5), [7.5e307, 7.5e307]),
        (v.forecast_proportional_total_reconciliation_value, ([2e-12], 1e300, 1.0), [1e300]),
    ],
)
def test_candidate_forecasts(call, args, expected):
    assert call(*args) == expected


# ---- Choices ------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    ("args", "expected"),
    [
        (("rank_portfolio", {"a": 2.0, "b": 1.0}), "b"),
        # Within 5% of the best the simpler candidate wins; 1.04 lies outside 1.05 x 0.99.
        (("ordinary", {"shared_drift": 1.0, "shared_seasonal_base": 1.04, "shared_calendar_dom": 0.99}),
         "shared_drift"),
        # The source is kept untrimmed, so the padded one is an ordinary source.
        (("rank_portfolio", {"a": 1.0, LAG: 1.01}), "a"),
        ((" rank_portfolio ", {"a": 1.0, LAG: 1.01}), LAG),
        # A 2% gain over the lag model is not enough to displace it.
        (("hierarchical_reconciliation", {LAG: 1.0, "shared_drift": 0.98}), LAG),
        (("hierarchical_reconciliation", {"shared_reconciled_autostats_blend": 1.0005, "shared_drift": 1.0}),
         "shared_reconciled_autostats_blend"),
        (("hierarchical_reconciliation", {"shared_reconciled_autostats_blend": 1.0005, "shared_drift": 1.0}, 2),
         "shared_drift"),
    ],
)
def test_candidate_choice(args, expected):
    assert v.forecast_candidate_choice_value(*args) == expected


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        # Nothing to consider: the lag model, and the bad training magnitude is never looked at.
        (("x", {}, {}, -1.0), LAG),
        (("a", {"a": 1.0}, {}, math.nan), LAG),
        (("b", {"a": 1.0, "b": 2.0}, {"a": 5.0, "b": 5.0}, 1.0), "b"),
        (("b", {"a": 1.0, "b": 2.0}, {"a": 5.0, "b": 5000.0}, 1.0), "a"),
        (("a", {"a": math.nan, "b": 2.0}, {"a": 1.0, "b": 1.0}, 0.0), "b"),
    ],
)
def test_stable_magnitude_choice(args, expected):
    assert v.forecast_stable_magnitude_candidate_choice_value(*args) == expected


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        ((AUTO, "classical_competition", [AUTO, LAG]), LAG),
        ((AUTO, "ordinary", [AUTO, LAG]), AUTO),
        (("m", "p", ["shared_drift", "shared_calendar_dom", "shared_half_drift"]), "shared_half_drift"),
        (("m", "p", ["zz", "yy"]), "zz"),
    ],
)
def test_validation_unavailable_choice(args, expected):
    assert v.forecast_validation_unavailable_candidate_choice_value(*args) == expected


# ---- Weights, guard, cut-offs -------------------------------------------------------------------

def test_validation_ensemble_weights():
    assert v.forecast_validation_ensemble_weights_value({"c": 1.0, "b": 0.0, "a": 0.0}) == {"a": 0.5, "b": 0.5}
    weights = v.forecast_validation_ensemble_weights_value({"b": 2.0, "a": 1.0})
    assert list(weights) == ["a", "b"] and weights == pytest.approx({"a": 0.8, "b": 0.2})
    six = v.forecast_validation_ensemble_weights_value({name: float(i + 1) for i, name in enumerate("fedcba")})
    assert list(six) == ["c", "d", "e", "f"] and sum(six.values()) == pytest.approx(1.0)


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        (("x", "o", [1.0, 2.0], [2.0, 1.0]),
         '{"candidate":"x","losing_origin_count":1,"mean_relative_gain_vs_lag":-0.25,'
         '"min_relative_gain_vs_lag":-1.0,"origin_count":2,'
         '"reason":"candidate_lost_at_least_one_inner_origin_to_lag"}'),
        # The shorter list sets the origins.
        (("x", "o", [1.0, 1.0, 1.0], [2.0, 2.0]),
         '{"candidate":"x","losing_origin_count":2,"mean_relative_gain_vs_lag":-1.0,'
         '"min_relative_gain_vs_lag":-1.0,"origin_count":2,'
         '"reason":"candidate_lost_at_least_one_inner_origin_to_lag"}'),
        (("x", "rank_portfolio", [1.0, 1.0], [2.0, 2.0]), None),
        ((LAG, "o", [1.0, 1.0], [2.0, 2.0]), None),
        (("x", "o", [1.0, 1.0], [0.5, 1.0]), None),
        # A zero lag score and a non-finite candidate score drop their origins, leaving one.
        (("x", "o", [1.0, 0.0, 1.0], [2.0, 2.0, math.nan]), None),
    ],
)
def test_lag_origin_guard_text(args, expected):
    assert v.forecast_lag_origin_consistency_guard_value(*args) == expected


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        ((100, 7), [79, 86, 93]),
        ((100, 7, "classical_competition"), [79, 86, 93]),
        ((100, 7, "hierarchical_reconciliation"), [86, 93]),
        ((20, 7, "ordinary"), []),
        ((9, 7), []),
        # Counts near 2^64: h + 2 and h*d must not wrap into a listed cut-off.
        ((10, BIG), []),
        ((BIG, 2**63), []),
        ((BIG, 2**62), [2**63 - 1, 3 * 2**62 - 1]),
    ],
)
def test_validation_cutoffs(args, expected):
    assert v.forecast_candidate_validation_cutoff_indices_value(*args) == expected


# ---- Refusals -----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    ("call", "args", "message"),
    [
        (v.forecast_candidate_choice_value, ("rank_portfolio", {}), "candidate selection requires at least one score"),
        (v.forecast_candidate_choice_value, ("  ", {}), "candidate selection source must be non-empty"),
        (v.forecast_trend_candidate_value, ([], 0, 0, "x"), "trend candidate requires non-empty history"),
        (v.forecast_trend_candidate_value, ([1.0], 0, 0, "x"), "trend candidate step must be positive"),
        (v.forecast_trend_candidate_value, ([1.0], 1, 0, "x"), "trend candidate season_length must be positive"),
        (v.forecast_trend_candidate_value, ([math.nan], 1, 1, "x"), "trend candidate history values must be finite"),
        (v.forecast_trend_candidate_value, ([1.0, 2.0], 1, 1, "Drift"), "unsupported trend candidate mode 'Drift'"),
        (v.forecast_trend_candidate_value, ([-1e308, 1e308], 2, 1, "drift"), "trend candidate forecast must be finite"),
        (v.forecast_trend_candidate_value, ([1.0, 2.0, 3.0, 4.0], 1, 2, "seasonal_cycle_drift_+50"),
         "unsupported trend candidate mode 'seasonal_cycle_drift_+50'"),
        (v.forecast_trend_candidate_value, ([1.0, 2.0, 3.0, 4.0], 1, 2, "seasonal_cycle_drift_1e400"),
         "unsupported trend candidate mode 'seasonal_cycle_drift_1e400'"),
        (v.forecast_trend_candidate_value, ([1.0, 2.0, 3.0, 4.0], 1, 2, "seasonal_cycle_drift_nan"),
         "trend candidate forecast must be finite"),
        (v.forecast_magnitude_guard_allows_value, (math.nan, -1.0), "forecast magnitude must be finite and non-negative"),
        (v.forecast_magnitude_guard_allows_value, (1.0, -1.0), "training magnitude must be finite and non-negative"),
        (v.forecast_seasonal_naive_candidate_value, ([], 0), "seasonal naive candidate requires non-empty history"),
        (v.forecast_seasonal_naive_candidate_value, ([1.0], 0), "seasonal naive candidate season_length must be positive"),
        (v.forecast_seasonal_naive_candidate_value, ([math.nan, 2.0], 2), "seasonal naive candidate forecast must be finite"),
        (v.forecast_weighted_blend_candidate_value, ([1.0], [], 2.0), "weighted blend forecast inputs must have equal length"),
        (v.forecast_weighted_blend_candidate_value, ([math.nan], [1.0], math.nan),
         "weighted blend forecast weight must be finite and between 0 and 1"),
        (v.forecast_weighted_blend_candidate_value, ([], [], 5.0), "weighted blend forecast weight must be finite and between 0 and 1"),
        (v.forecast_weighted_blend_candidate_value, ([1.0, 1.0], [1.0, math.inf], 0.5),
         "weighted blend forecast values must be finite"),
        (v.forecast_calendar_profile_candidate_value, ([], [], 1, "week"), "calendar profile candidate requires non-empty history"),
        (v.forecast_calendar_profile_candidate_value, ([math.nan, 1.0], [1], 1, "week"),
         "calendar profile candidate history values and day indexes must align"),
        (v.forecast_calendar_profile_candidate_value, ([math.nan], [1], 1, "week"),
         "calendar profile candidate history values must be finite"),
        (v.forecast_calendar_profile_candidate_value, ([1.0], [1], 1, "elapsed_phase"),
         "elapsed phase calendar profile requires a phase period"),
        (v.forecast_calendar_profile_candidate_value, ([1.0], [1], 1, "elapsed_phase", 1),
         "elapsed phase calendar profile period must be at least 2"),
        (v.forecast_calendar_profile_candidate_value, ([1.0], [1], 1, "week", 1),
         "unsupported calendar profile candidate mode 'week'"),
        (v.forecast_calendar_profile_candidate_value, ([1e308, 1e308], [1, 1], 1, "day_of_month"),
         "calendar profile candidate forecast must be finite"),
        (v.forecast_validation_ensemble_weights_value, ({},), "validation ensemble requires at least one candidate score"),
        (v.forecast_validation_ensemble_weights_value, ({" ": -1.0},), "validation ensemble candidate names must be non-empty"),
        # Entries in name order: "a" is checked before "b".
        (v.forecast_validation_ensemble_weights_value, ({"b": math.nan, "a": -1.0},),
         "validation ensemble score for 'a' must be finite and non-negative"),
        (v.forecast_relative_loss_displacement_allowed_value, (math.nan, math.nan, 2.0), "baseline loss must be finite"),
        (v.forecast_relative_loss_displacement_allowed_value, (1.0, math.inf, 2.0), "candidate loss must be finite"),
        (v.forecast_relative_loss_displacement_allowed_value, (1.0, 1.0, -0.1),
         "displacement relative gain must be finite and between 0 and 1"),
        (v.forecast_stable_magnitude_candidate_choice_value, ("a", {"a": 1.0}, {"a": -1.0}, math.nan),
         "forecast magnitude must be finite and non-negative"),
        (v.forecast_stable_magnitude_candidate_choice_value, ("a", {"a": 1.0}, {"a": 1.0}, math.inf),
         "training magnitude must be finite and non-negative"),
        (v.forecast_proportional_total_reconciliation_value, ([], math.nan, 5.0),
         "proportional reconciliation requires at least one base value"),
        (v.forecast_proportional_total_reconciliation_value, ([math.nan], math.nan, 5.0),
         "proportional reconciliation target total must be finite"),
        (v.forecast_proportional_total_reconciliation_value, ([math.nan], 1.0, 5.0),
         "proportional reconciliation gamma must be finite and between 0 and 1"),
        (v.forecast_proportional_total_reconciliation_value, ([math.nan], 1.0, 1.0),
         "proportional reconciliation base values must be finite"),
        (v.forecast_proportional_total_reconciliation_value, ([-1.0, 0.0], 10.0, 1.0),
         "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"),
        (v.forecast_candidate_validation_cutoff_indices_value, (0, 0), "candidate validation horizon must be positive"),
        (v.forecast_validation_unavailable_candidate_choice_value, (" ", "", []), "model name must not be empty"),
        (v.forecast_validation_unavailable_candidate_choice_value, ("m", "\t", []), "validation profile must not be empty"),
        (v.forecast_validation_unavailable_candidate_choice_value, ("m", "p", []),
         "validation fallback requires at least one available candidate"),
    ],
)
def test_rule_refusals_in_order(call, args, message):
    assert error_text(call, *args) == (ValueError, INVALID + message)


@pytest.mark.parametrize(
    ("call", "args", "expected"),
    [
        (v.forecast_candidate_choice_value, ("s", [("a", 1.0)]),
         (TypeError, "argument 'candidate_scores': 'list' object cannot be converted to 'dict'")),
        (v.forecast_validation_ensemble_weights_value, ([("a", 1.0)],),
         (TypeError, "argument 'candidate_scores': 'list' object cannot be converted to 'dict'")),
        (v.forecast_candidate_choice_value, ("s", {"a": "1"}), (TypeError, "argument 'candidate_scores': ")),
        (v.forecast_candidate_choice_value, (1, {"a": 1.0}),
         (TypeError, "argument 'source': 'int' object cannot be converted to 'str'")),
        (v.forecast_candidate_choice_value, ("s", {"a": 1.0}, -1), (OverflowError, "")),
        (v.forecast_trend_candidate_value, ("123", 1, 1, "drift"), (TypeError, "argument 'values': a str is not taken as a list")),
        (v.forecast_trend_candidate_value, ([1.0], 2**64, 1, "drift"), (OverflowError, "")),
        (v.forecast_calendar_profile_candidate_value, ([1.0], [1], 2**32, "day_of_month"), (OverflowError, "")),
        (v.forecast_calendar_profile_candidate_value, ([1.0], [-1], 1, "day_of_month"), (OverflowError, "")),
        (v.forecast_validation_unavailable_candidate_choice_value, ("m", "p", "ab"),
         (TypeError, "argument 'available_candidates': a str is not taken as a list")),
        (v.forecast_stable_magnitude_candidate_choice_value, ("a", {}, None, 1.0),
         (TypeError, "argument 'candidate_forecast_max_abs': ")),
    ],
)
def test_conversions_fail_before_any_rule(call, args, expected):
    kind, text = error_text(call, *args)
    assert kind is expected[0] and text.startswith(expected[1])


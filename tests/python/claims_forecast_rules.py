"""Claims of the automatic forecaster's single rules: choices among candidates, validation cut-offs,
guards, candidate lists and weights, reconciliation and blending."""

import math

from claims import Case, Check, Raises

SETUP = """
import json
"""


def refused(message):
    return Raises(ValueError, "invalid input: " + message)


NEGATIVE = Raises(OverflowError, "can't convert negative int to unsigned")
CHOICE = "v.forecast_candidate_choice_value"
FALLBACK = "v.forecast_validation_unavailable_candidate_choice_value"
CUTOFFS = "v.forecast_candidate_validation_cutoff_indices_value"
GUARD = "v.forecast_magnitude_guard_allows_value"

CLAIMS = {
    "forecast_candidate_choice_value": [
        Case("", f"{CHOICE}('daily', {{'shared_drift': 1.0, 'velquarion_lag': 1.04}})", "velquarion_lag"),
        Case("", f"{CHOICE}('classical_competition', {{'shared_drift': 1.0, 'velquarion_lag': 1.04}})", "shared_drift"),
        Case("", f"{CHOICE}('classical_competition_full', {{'b': 1.0, 'a': 1.0}})", "a"),
        Case("", f"{CHOICE}('daily', {{'shared_drift': -1.0, 'velquarion_lag': -0.99}})", "shared_drift",
             claim="1.05 × the best lies below every score and the band is empty"),
        Case("", f"{CHOICE}('anything', {{'shared_drift': 1.0, 'velquarion_lag': 1.04}})", "velquarion_lag",
             claim="any other text"),
        Case("", f"{CHOICE}('daily', {{'a': float('nan'), 'b': float('-inf')}})", "b",
             claim="no finite score: the lowest in IEEE total order"),
        Case("", f"{CHOICE}('daily', {{'a': float('inf'), 'b': 2.0}})", "b"),
        Case("", f"{CHOICE}('hierarchical_reconciliation', {{'x': 1.0, 'velquarion_lag': 1.02}})", "velquarion_lag"),
        Case("", f"{CHOICE}('hierarchical_reconciliation', {{'shared_reconciled_autostats_blend': 1.0005, 'x': 1.0, 'velquarion_lag': 1.5}})",
             "shared_reconciled_autostats_blend"),
        Case("inner_origin_count", f"{CHOICE}('hierarchical_reconciliation', {{'shared_reconciled_autostats_blend': 1.0005, 'x': 1.0,"
             " 'velquarion_lag': 1.5}, 2)", "x", claim="these two only with `inner_origin_count` None or at most 1"),
        Case("inner_origin_count", f"{CHOICE}('daily', {{'a': 1.0}}, -1)", NEGATIVE),
        Case("inner_origin_count", f"{CHOICE}('daily', {{'a': 1.0}}, 0)", "a"),
        Case("inner_origin_count", f"{CHOICE}('daily', {{'shared_drift': 1.0, 'velquarion_lag': 1.04}}, 7)", "velquarion_lag",
             claim='read only by "hierarchical_reconciliation"'),
        Case("source", f"{CHOICE}('  ', {{'a': 1.0}})", refused("candidate selection source must be non-empty")),
        Case("candidate_scores", f"{CHOICE}('daily', {{}})", refused("candidate selection requires at least one score")),
        Case("candidate_scores", f"{CHOICE}('daily', [('a', 1.0)])",
             Raises(TypeError, "argument 'candidate_scores': 'list' object cannot be converted to 'dict'")),
        Case("candidate_scores", f"{CHOICE}('daily', {{'a': 1.0}})", "a"),
        Case("", f"[{CHOICE}(s, {{'b': -0.0, 'a': 0.0}}) for s in ('rank_portfolio', 'classical_competition', 'hierarchical_reconciliation')]",
             ["a", "a", "a"], claim="the lowest score (ties, -0.0 and 0.0 among them: the name that sorts first)"),
        Case("", f"{CHOICE}('daily', {{'b': -float('nan'), 'a': float('-inf'), 'c': float('nan')}})", "b",
             claim='a NaN with its sign bit set, such as `-float("nan")`, before -inf'),
        Case("", f"[{CHOICE}('hierarchical_reconciliation', dict(zip(('shared_elapsed_phase_total_reconciled_' + s for s in names), scores)))"
             " for names, scores in ((('020', '050'), (1.0, 1.01)), (('a', 'b', 'c'), (1.0, 1.0, 1.01)))]",
             ["shared_elapsed_phase_total_reconciled_050", "shared_elapsed_phase_total_reconciled_b"],
             claim="on equal rank the lower score, then the name that sorts last"),
        Case("source", "v.forecast_candidate_choice_value(' rank_portfolio', {'shared_drift': 1.0, 'velquarion_lag': 1.04})", "velquarion_lag",
             claim='(" rank_portfolio" is another text)'),
        Case("", "v.forecast_candidate_choice_value('hierarchical_reconciliation', {'shared_elapsed_phase_total_reconciled_050': -1.0, 'shared_elapsed_phase_total_reconciled_020': -1.0})",
             "shared_elapsed_phase_total_reconciled_020", claim="with a negative best none of the three bands holds the best itself"),
        Case("source", f"[{CHOICE}(s, {{'a': 1.0}}) for s in ('\\x1c', '\\x1f', '\\u200b')]", ["a", "a", "a"],
             claim='but the separators "\\x1c" to "\\x1f", which `str.strip()` also removes, do not'),
        *[Case("source", f"{CHOICE}({s!r}, {{'a': 1.0}})", refused("candidate selection source must be non-empty"),
               claim="Unicode white space counts as blank") for s in ("\u3000", "\x85\xa0")],
        Case("source", f"{CHOICE}(' ', {{}})", refused("candidate selection source must be non-empty"),
             claim="a blank source with an empty dict reports the source"),
    ],
    "forecast_validation_unavailable_candidate_choice_value": [
        Case("", f"{FALLBACK}('mine', 'daily', ['shared_drift', 'shared_seasonal_base'])", "shared_seasonal_base"),
        Case("", f"{FALLBACK}('velquarion_auto_forecast', 'classical_competition', ['shared_drift', 'velquarion_lag'])", "velquarion_lag"),
        Case("", f"{FALLBACK}('shared_drift', 'daily', ['velquarion_lag', 'shared_drift'])", "shared_drift"),
        Case("", f"{FALLBACK}('m', 'daily', ['zz', 'yy'])", "zz"),
        Case("model", f"{FALLBACK}(' ', 'daily', ['a'])", refused("model name must not be empty")),
        Case("model", f"[{FALLBACK}(m, p, ['a']) for m, p in (('\\x1c', 'daily'), ('m', '\\x1f'))]", ["a", "a"],
             claim='but the separators "\\x1c" to "\\x1f", which `str.strip()` also removes, do not, here and in `validation_profile`'),
        Case("validation_profile", f"{FALLBACK}('m', ' ', ['a'])", refused("validation profile must not be empty")),
        Case("available_candidates", f"{FALLBACK}('mine', 'daily', [])",
             refused("validation fallback requires at least one available candidate")),
        Case("available_candidates", f"{FALLBACK}('mine', 'daily', ['a'])", "a"),
        Case("available_candidates", f"{FALLBACK}('m', 'daily', 'ab')",
             Raises(TypeError, "argument 'available_candidates': a str is not taken as a list")),
        Case("available_candidates", f"{FALLBACK}('m', 'daily', ('b', 'a'))", "b"),
        Case("", f"{FALLBACK}('m', 'daily', ['velquarion_point_auto', 'zz'])", "zz",
             claim="A name that table does not list ranks 20"),
        Case("", f"{FALLBACK}(' ', ' ', [])", refused("model name must not be empty"),
             claim="checked in the order of the table"),
        Case("", f"{FALLBACK}('m', ' ', [])", refused("validation profile must not be empty"),
             claim="checked in the order of the table"),
    ],
    "forecast_candidate_validation_cutoff_indices_value": [
        Case("", f"{CUTOFFS}(100, 7), {CUTOFFS}(60, 7, 'hierarchical_reconciliation'), {CUTOFFS}(20, 7)",
             ([79, 86, 93], [46, 53], [])),
        Case("timestamp_count", f"{CUTOFFS}(-1, 1)", NEGATIVE),
        Case("timestamp_count", f"{CUTOFFS}(0, 1)", []),
        Case("timestamp_count", f"{CUTOFFS}(9, 7), {CUTOFFS}(21, 7)", ([], [14])),
        Case("horizon", f"{CUTOFFS}(100, 0)", refused("candidate validation horizon must be positive")),
        Case("horizon", f"{CUTOFFS}(100, 1)", [97, 98, 99]),
        Case("validation_profile", f"{CUTOFFS}(60, 7, '')", [46, 53]),
        Case("", f"{CUTOFFS}(2**63, 2**62)", [2**62]),
        Case("timestamp_count", f"{CUTOFFS}(2**64, 1)", Raises(OverflowError, "int too big to convert")),
        Case("timestamp_count", f"{CUTOFFS}(2**64 - 1, 2**64 - 1), {CUTOFFS}(True, True)", ([], [])),
        Case("validation_profile", f"{CUTOFFS}(100, 7, 'Rank_Portfolio'), {CUTOFFS}(100, 7, 'rank_portfolio')", ([86, 93], [79, 86, 93]),
             claim="names are compared exactly"),
        Case("validation_profile", f"{CUTOFFS}(100, 0, '\\ud800')", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"),
             claim="before the horizon is checked"),
    ],
    "forecast_magnitude_guard_allows_value": [
        Case("", f"{GUARD}(1000.0, 0.0), {GUARD}(1000.5, 10.0), {GUARD}(1000.0000000001, 0.0)", (True, False, False)),
        Case("forecast_max_abs", f"{GUARD}(-1.0, 10.0)", refused("forecast magnitude must be finite and non-negative")),
        Case("forecast_max_abs", f"{GUARD}(float('nan'), 1.0)", refused("forecast magnitude must be finite and non-negative")),
        Case("forecast_max_abs", f"{GUARD}(-0.0, 10.0)", True),
        Case("training_max_abs", f"{GUARD}(1.0, -1.0)", refused("training magnitude must be finite and non-negative")),
        Case("training_max_abs", f"{GUARD}(1.0, float('inf'))", refused("training magnitude must be finite and non-negative")),
        Case("training_max_abs", f"{GUARD}(1e308, 1e306)", True),
        Case("forecast_max_abs", f"{GUARD}(2**1024, 1.0)", Raises(OverflowError, "int too large to convert to float"),
             claim="an int past the float range, as 2**1024, raises OverflowError"),
    ],
    "forecast_requires_lag_spine_value": [
        Case("", "v.forecast_requires_lag_spine_value('low_frequency_competition', 1, 7)", True),
        Case("", "v.forecast_requires_lag_spine_value('low_frequency_competition', 12, 1)", True),
        Case("", "v.forecast_requires_lag_spine_value('daily', 12, 7)", False),
        Case("", "v.forecast_requires_lag_spine_value(' low_frequency_competition', 12, 1)", False),
        Case("", "v.forecast_requires_lag_spine_value('low_frequency_competition', 1, 6)", False,
             claim="True exactly when `source` is \"low_frequency_competition\""),
        Case("season_length", "v.forecast_requires_lag_spine_value('x', -1, 1)", NEGATIVE, claim="never a ValueError"),
    ],
}

NAIVE = "v.forecast_seasonal_naive_candidate_value"
TREND = "v.forecast_trend_candidate_value"
CALENDAR = "v.forecast_calendar_profile_candidate_value"
WEIGHTS = "v.forecast_validation_ensemble_weights_value"
SHARED = ["shared_seasonal_base", "shared_calendar_dom", "shared_calendar_elapsed_phase", "shared_drift", "shared_half_drift",
          "shared_seasonal_drift", "shared_seasonal_cycle_drift_050", "shared_seasonal_cycle_drift_075"]

CLAIMS.update({
    "forecast_seasonal_naive_candidate_value": [
        Case("", f"{NAIVE}([1.0, 2.0, 3.0, 4.0], 2), {NAIVE}([1.0, 2.0, 3.0], 5)", (3.0, 3.0)),
        Case("values", f"{NAIVE}([], 1)", refused("seasonal naive candidate requires non-empty history")),
        Case("values", f"{NAIVE}([float('nan'), 1.0, 2.0], 1)", 2.0, claim="only the value returned must be finite"),
        Case("values", f"{NAIVE}([float('nan'), 1.0], 2)", refused("seasonal naive candidate forecast must be finite")),
        Case("season_length", f"{NAIVE}([1.0, 2.0], 0)", refused("seasonal naive candidate season_length must be positive")),
        Case("season_length", f"{NAIVE}([1.0, 2.0], 1)", 2.0),
    ],
    "forecast_trend_candidate_value": [
        Case("", f"[{TREND}([1.0, 2.0, 3.0, 4.0], 2, 2, m) for m in ['drift', 'half_drift', 'seasonal_drift', 'seasonal_cycle_drift_050']]",
             [6.0, 5.0, 5.0, 4.0]),
        Case("values", f"{TREND}([], 1, 1, 'drift')", refused("trend candidate requires non-empty history")),
        Case("values", f"{TREND}([5.0], 3, 1, 'drift')", 5.0),
        Case("values", f"{TREND}([float('nan'), 1.0, 2.0, 3.0], 1, 2, 'seasonal_drift')", refused("trend candidate history values must be finite")),
        Case("step", f"{TREND}([1.0, 2.0], 0, 1, 'drift')", refused("trend candidate step must be positive")),
        Case("step", f"{TREND}([1.0, 2.0], 1, 1, 'drift')", 3.0),
        Case("step", f"[{TREND}([1.0, 2.0], 2 ** 64 - 1, 2 ** 64 - 1, 'drift'), {TREND}([1.0], 2 ** 64, 1, 'drift')]",
             Raises(OverflowError, "int too big to convert"), claim="at most 2^64 − 1"),
        Case("season_length", f"{TREND}([1.0, 2.0], 1, 0, 'drift')", refused("trend candidate season_length must be positive")),
        Case("season_length", f"{TREND}([1.0, 2.0, 3.0, 4.0], 2, 1, 'seasonal_drift')", 6.0),
        Case("mode", f"{TREND}([1.0, 2.0], 1, 1, 'Drift')", refused("unsupported trend candidate mode 'Drift'")),
        Case("mode", f"{TREND}([1.0, 2.0, 3.0, 4.0], 2, 2, 'seasonal_cycle_drift_+50')",
             refused("unsupported trend candidate mode '…")),
        Case("mode", f"[{TREND}([1.0, 2.0, 3.0, 4.0], 2, 2, 'seasonal_cycle_drift_' + n) for n in ('50', '5e1', '050')]", [4.0, 4.0, 4.0]),
        Case("mode", f"{TREND}([1.0, 2.0, 3.0, 4.0], 2, 2, 'seasonal_cycle_drift_nan')", refused("trend candidate forecast must be finite")),
        Case("mode", f"{TREND}([1.0, 2.0], 2, 2, 'seasonal_cycle_drift_xyz')", 2.0, claim="the suffix then not read"),
        Case("", f"{TREND}([0.0, 1e308], 10, 1, 'drift')", refused("trend candidate forecast must be finite")),
        Case("", f"{TREND}([5e-324, 0.0], 3, 1, 'half_drift')", -1e-323, claim='"half_drift" x[n-1] + (h·0.5)·g (in that order'),
        Case("", f"{TREND}([7.0], 1, 1, 'nonsense')", 7.0, claim="One value is returned as it is, whatever the mode (an unknown one too"),
        Case("mode", "v.forecast_trend_candidate_value([1.0], 1, 1, '\\ud800')", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"), claim="a mode text holding a lone surrogate"),
        Case("mode", f"[{TREND}([1.0, 2.0, 3.0, 4.0], 2, 2, 'seasonal_cycle_drift_' + n) for n in ('x_50', '_50', '1e-400')]", [4.0, 4.0, 3.0],
             claim="read from the text after the last \"_\""),
        Case("", f"{TREND}([float('nan')], 0, 1, 'x')",
             refused("trend candidate step must be positive"), claim="Checks, in this order"),
        Case("", f"{TREND}([float('nan')], 1, 0, 'x')", refused("trend candidate season_length must be positive"), claim="Checks, in this order"),
        Case("", f"{TREND}([float('nan'), 1.0], 1, 1, 'x')", refused("trend candidate history values must be finite"), claim="Checks, in this order"),
        Case("", f"[{TREND}([-1e308, 0.0, 1e308], 1, 1, 'half_drift'), {TREND}([-1e308, 0.0, 1e308], 1, 3, 'seasonal_drift'), "
                 f"{TREND}([-1e308, 0.0, 1e308, 0.0], 1, 2, 'seasonal_cycle_drift_1'), {TREND}([1e308, -1e308], 1, 2, 'seasonal_drift')]",
             [1.5e308, 0.0, 1.01e308, -1e308], claim="a finite forecast is returned even where x[n-1] − x[0] or x[n-s] − x[n-2s] passes the float range"),
    ],
    "forecast_calendar_profile_candidate_value": [
        Case("", f"{CALENDAR}([1.0, 2.0, 3.0, 4.0], [1, 2, 1, 2], 1, 'day_of_month')", 2.0),
        Case("", f"{CALENDAR}([0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0], [1] * 7, 1, 'elapsed_phase', 3)", 2.5),
        Case("values", f"{CALENDAR}([], [], 1, 'day_of_month')", refused("calendar profile candidate requires non-empty history")),
        Case("values", f"{CALENDAR}([float('nan')], [1], 1, 'day_of_month')", refused("calendar profile candidate history values must be finite")),
        Case("values", f"{CALENDAR}([4.0], [1], 1, 'day_of_month')", 4.0),
        Case("day_of_months", f"{CALENDAR}([1.0], [1, 2], 1, 'day_of_month')",
             refused("calendar profile candidate history values and day indexes must align")),
        Case("day_of_months", f"{CALENDAR}([1.0, 3.0], [99, 99], 99, 'day_of_month')", 2.0, claim="not range-checked"),
        Case("day_of_months", f"{CALENDAR}([1.0], [-1], 1, 'day_of_month')", NEGATIVE),
        Case("day_of_months", f"[{CALENDAR}([1.0], [2**32 - 1], 2**32 - 1, 'day_of_month'), {CALENDAR}([2.0], [2**32 - 1], 0, 'day_of_month')]",
             [1.0, 2.0]),
        Case("day_of_months", f"{CALENDAR}([1.0], [2**32], 1, 'day_of_month')",
             Raises(OverflowError, "out of range integral type conversion attempted")),
        Case("target_day_of_month", f"{CALENDAR}([1.0], [1], 2**32, 'day_of_month')",
             Raises(OverflowError, "out of range integral type conversion attempted")),
        Case("values", f"{CALENDAR}([1e308, 1e308], [1, 1], 1, 'day_of_month')", refused("calendar profile candidate forecast must be finite"),
             claim="1e308 and 1e308 on the day"),
        Case("target_day_of_month", f"{CALENDAR}([1.0], [1], -1, 'day_of_month')", NEGATIVE),
        Case("target_day_of_month", f"{CALENDAR}([1.0, 5.0], [0, 1], 0, 'day_of_month')", 1.0),
        Case("mode", f"{CALENDAR}([1.0], [1], 1, 'Day_Of_Month')", refused("unsupported calendar profile candidate mode 'Day_Of_Month'")),
        Case("elapsed_phase_period", f"{CALENDAR}([1.0, 2.0], [1, 2], 1, 'elapsed_phase', 1)",
             refused("elapsed phase calendar profile period must be at least 2")),
        Case("elapsed_phase_period", f"{CALENDAR}([1.0, 2.0], [1, 2], 1, 'elapsed_phase')",
             refused("elapsed phase calendar profile requires a phase period")),
        Case("elapsed_phase_period", f"{CALENDAR}([1.0, 2.0, 3.0], [1, 2, 3], 1, 'elapsed_phase', 2)", 2.0),
        Case("elapsed_phase_period", f"{CALENDAR}([1.0], [1], 1, 'day_of_month', 0)", 1.0),
        Case("", f"{CALENDAR}([float(i) for i in range(8)], [1] * 8, 5, 'day_of_month'), {CALENDAR}([1.0, 2.0], [1, 1], 5, 'day_of_month')",
             (1.0, 2.0)),
        *[Case("elapsed_phase_period", f"v.forecast_calendar_profile_candidate_value([1.0], [1], 1, {mode!r}, -1)",
               Raises(OverflowError, "can't convert negative int to unsigned"), claim="in every mode") for mode in ("day_of_month", "elapsed_phase")],
        Case("elapsed_phase_period", f"{CALENDAR}([1.0], [1], 1, 'day_of_month', 2**64)", Raises(OverflowError, "int too big to convert"),
             claim="in every mode"),
        Case("day_of_months", f"{CALENDAR}([1.0, 3.0], [True, 2], 1, 'day_of_month')", 1.0, claim="a bool counts as 0 or 1"),
        Case("", f"{CALENDAR}([float('nan')], [1], 1, 'bad')",
             refused("calendar profile candidate history values must be finite"),
             claim="a NaN history with an unknown mode gives the finite-values message"),
        Case("", f"{CALENDAR}([float('nan')], [1, 2], 1, 'bad')",
             refused("calendar profile candidate history values and day indexes must align"), claim="Checks run in this order"),
        Case("", f"{CALENDAR}([], [1], 1, 'bad')", refused("calendar profile candidate requires non-empty history"), claim="Checks run in this order"),
    ],
    "forecast_validation_ensemble_weights_value": [
        Case("candidate_scores", f"[{WEIGHTS}({{t: 1.0}}) for t in ('\\x1c', '\\x1f')]", [{"\x1c": 1.0}, {"\x1f": 1.0}],
             claim='but the separators "\\x1c" to "\\x1f", which `str.strip()` also removes, do not'),
        Case("", f"{WEIGHTS}({{'a': 1.0, 'b': 2.0}}), {WEIGHTS}({{'a': 0.0, 'b': 0.0, 'c': 1.0}})",
             ({"a": 0.8, "b": 0.2}, {"a": 0.5, "b": 0.5})),
        Case("", f"{WEIGHTS}({{n: 1.0 for n in 'edcba'}})", {"a": 0.25, "b": 0.25, "c": 0.25, "d": 0.25},
             claim="only the weighted candidates"),
        Case("candidate_scores", f"{WEIGHTS}({{}})", refused("validation ensemble requires at least one candidate score")),
        Case("candidate_scores", f"{WEIGHTS}({{'a': -1.0}})", refused("validation ensemble score for 'a' must be finite and non-negative")),
        Case("candidate_scores", f"{WEIGHTS}({{'a': float('nan')}})", refused("validation ensemble score for 'a' must be finite and non-negative")),
        Case("candidate_scores", f"{WEIGHTS}({{'a': -0.0, 'b': 1.0}})", {"a": 1.0}),
        Case("candidate_scores", f"{WEIGHTS}({{' ': 1.0}})", refused("validation ensemble candidate names must be non-empty")),
        Case("candidate_scores", f"{WEIGHTS}({{'a': 5e-324, 'b': 1.0}})", {"a": 1.0, "b": 0.0}),
        Case("candidate_scores", f"{WEIGHTS}({{'a': 2**1100}})", Raises(OverflowError, "int too large to convert to float")),
    ],
    "forecast_shared_candidate_names_value": [
        Case("", "v.forecast_shared_candidate_names_value()", SHARED),
        Case("", "all(set(v.forecast_shared_candidate_names_value()) <= set(v.forecast_selectable_candidate_names_value(m, s)) "
                 "for m in ('velquarion_auto_forecast', 'other') for s in ('daily', 'rank_portfolio', 'classical_competition', 'hierarchical_reconciliation'))",
             True, claim="every list `forecast_selectable_candidate_names_value` gives holds them"),
    ],
    "forecast_selectable_candidate_names_value": [
        Case("", "v.forecast_selectable_candidate_names_value('velquarion_auto_forecast', 'daily')", ["velquarion_lag"] + SHARED),
        Case("model", "v.forecast_selectable_candidate_names_value('other', 'classical_competition')", SHARED,
             claim='only "velquarion_auto_forecast" adds names'),
        Case("", "v.forecast_selectable_candidate_names_value('velquarion_auto_forecast', 'rank_portfolio')[9:]",
             ["shared_market_neutral_zero", "shared_elapsed_phase_rank_blend", "velquarion_point_auto"]),
        Case("", "v.forecast_selectable_candidate_names_value('velquarion_auto_forecast', 'classical_competition_full')[9:]",
             ["velquarion_autostats_bank"]),
        Case("", "v.forecast_selectable_candidate_names_value('velquarion_auto_forecast', 'hierarchical_reconciliation')[9:]",
             ["velquarion_autostats_bank", "shared_calendar_autostats_blend", "shared_elapsed_phase_total_reconciled_020",
              "shared_elapsed_phase_total_reconciled_035", "shared_elapsed_phase_total_reconciled_050",
              "shared_reconciled_autostats_blend", "shared_point_autostats_elapsed_phase_blend", "shared_total_reconciled_auto"]),
        Case("", "v.forecast_selectable_candidate_names_value('', '')", SHARED, claim="No text is refused (empty texts too)"),
        Case("source", "v.forecast_selectable_candidate_names_value('velquarion_auto_forecast', 'anything')", ["velquarion_lag"] + SHARED,
             claim="any other source nothing"),
        Case("source", "v.forecast_selectable_candidate_names_value('velquarion_auto_forecast', '\\ud800')",
             Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"),
             claim="a text holding a lone surrogate"),
        Case("model", "v.forecast_selectable_candidate_names_value(1, 'daily')",
             Raises(TypeError, "argument 'model': 'int' object cannot be converted to 'str'")),
    ],
    "forecast_include_autostats_candidate_value": [
        Case("", "v.forecast_include_autostats_candidate_value('classical_competition', 12, 24), "
             "v.forecast_include_autostats_candidate_value('daily', 12, 24)", (True, False), claim="False for any other text"),
        Case("", "[v.forecast_include_autostats_candidate_value('classical_competition', s, h) for s, h in ((4, 25), (7, 1), (1, 0))]",
             [False, False, True]),
        Case("", "v.forecast_include_autostats_candidate_value('classical_competition_full', 7, 1000), "
             "v.forecast_include_autostats_candidate_value('hierarchical_reconciliation', 0, 0)", (True, True)),
        *[Case(argument, f"v.forecast_include_autostats_candidate_value('classical_competition_full', {s}, {h})", NEGATIVE,
           claim="a negative one raises OverflowError \"can't convert negative int to unsigned\", whatever text `source` holds")
      for argument, s, h in (("season_length", -1, 0), ("horizon", 0, -1))],
        Case("season_length", "v.forecast_include_autostats_candidate_value('classical_competition', 2**64 - 1, 1)", False),
        Case("horizon", "v.forecast_include_autostats_candidate_value('classical_competition_full', 2**64 - 1, 2**64 - 1)", True),
        *[Case("source", f"v.forecast_include_autostats_candidate_value({source}, -1, 1)", refusal, claim="a `source` that does not convert is reported first")
          for source, refusal in (("'\\ud800'", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …")),
                                  ("1", Raises(TypeError, "argument 'source': 'int' object cannot be converted to 'str'")))],
    ],
    "forecast_candidate_complexity_rank_value": [
        Case("", "[v.forecast_candidate_complexity_rank_value(c) for c in ['velquarion_lag', 'shared_drift', 'unknown']]", [0, 4, 20]),
        Case("candidate", "[v.forecast_candidate_complexity_rank_value(c) for c in ['shared_elapsed_phase_total_reconciled_035',"
             " 'shared_reconciled_autostats_blend', 'velquarion_point_auto', 'shared_total_reconciled_auto', '']]", [16, 19, 24, 20, 20],
             claim="20 any other name"),
        Case("candidate", "v.forecast_candidate_complexity_rank_value('\\ud800')",
             Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"),
             claim='one holding a lone surrogate such as "\\ud800" raises `UnicodeEncodeError`'),
        Case("candidate", "[v.forecast_candidate_complexity_rank_value(c) for c in ['Velquarion_lag', ' velquarion_lag', 'velquarion_lag\\x00']]",
             [20, 20, 20], claim="names match exactly"),
        Case("", "[v.forecast_candidate_choice_value(source, scores) for source, scores in ("
                 "('other', {'velquarion_lag': 1.02, 'shared_drift': 1.0}), ('hierarchical_reconciliation', {'velquarion_lag': 2.0, "
                 "'shared_elapsed_phase_total_reconciled_020': 1.0, 'shared_elapsed_phase_total_reconciled_050': 1.01}))]",
             ["velquarion_lag", "shared_elapsed_phase_total_reconciled_050"], claim="but the highest among the reconciled candidates"),
    ],
})

GUARD_LAG = "v.forecast_lag_origin_consistency_guard_value"
DISPLACE = "v.forecast_relative_loss_displacement_allowed_value"
STABLE = "v.forecast_stable_magnitude_candidate_choice_value"
PROPORTIONAL = "v.forecast_proportional_total_reconciliation_value"
BLEND2 = "v.forecast_weighted_blend_candidate_value"

CLAIMS.update({
    "forecast_native_auto_raw_candidate_is_confident_value": [
        Case("", "[v.forecast_native_auto_raw_candidate_is_confident_value(*a) for a in [('velquarion_raw', 0.5), "
             "('velquarion_raw', 0.4999), ('velquarion_raw', float('inf')), ('velquarion_raw',), ('x', 1.0), (None, 1.0), ()]]",
             [True, False, False, False, False, False, False],
             claim='True exactly when `selected_candidate` is "velquarion_raw" and the gain is finite and at least 0.5'),
    ],
    "forecast_lag_origin_consistency_guard_value": [
        Case("", f"{GUARD_LAG}('shared_drift', 'daily', [1.0, 1.0], [0.9, 0.8])", None),
        Case("", f"json.loads({GUARD_LAG}('shared_drift', 'daily', [1.0, 1.0, 1.0], [0.9, 1.2, 0.8]))['losing_origin_count']", 1),
        Case("source", f"[{GUARD_LAG}('x', s, [1.0, 1.0], [2.0, 2.0]) for s in ('rank_portfolio', 'classical_competition',"
             " 'classical_competition_full', 'hierarchical_reconciliation')]", [None] * 4,
             claim="no verdict for the four named profiles"),
        Case("candidate", f"{GUARD_LAG}('velquarion_lag', 'daily', [1.0, 1.0], [2.0, 2.0])", None),
        Case("lag_scores", f"{GUARD_LAG}('x', 'daily', [1.0], [2.0])", None, claim="at least 2 origins remain"),
        Case("lag_scores", f"json.loads({GUARD_LAG}('x', 'daily', [-1.0, 1.0, 1.0], [2.0, 2.0, 2.0]))['origin_count']", 2),
        Case("lag_scores", f"json.loads({GUARD_LAG}('x', 'daily', [1.0, 1.0, 1.0], [2.0, 2.0]))['origin_count']", 2,
             claim="(up to the shorter list)"),
        Case("lag_scores", f"{GUARD_LAG}('x', 'daily', {{'a': 1.0}}, [1.0])",
             Raises(TypeError, "argument 'lag_scores': 'dict' object cannot be converted to 'Sequence'")),
        Case("candidate_scores", f"json.loads({GUARD_LAG}('x', 'daily', [1.0, 1.0, 1.0], [float('nan'), 2.0, 2.0]))['origin_count']", 2),
        Case("", f"r = json.loads({GUARD_LAG}('x', 'daily', [1e-308, 1.0], [1e308, 2.0]))\n"
             "r['min_relative_gain_vs_lag'], r['mean_relative_gain_vs_lag']", (None, None)),
        Case("", f"r = json.loads({GUARD_LAG}('x', 'daily', [1.0, 1.0], [1.7e308, 1.7e308]))\n"
             "r['min_relative_gain_vs_lag'], r['mean_relative_gain_vs_lag']", (-1.7e308, -1.7e308),
             claim="finite gains whose sum alone passes the float range give their mean"),
        Case("", f"{GUARD_LAG}('', '', [], [])", None, claim="Never an error: any texts and lists pass"),
        Case("candidate", f"{GUARD_LAG}(chr(0xd800), 'daily', [1.0, 1.0], [2.0, 2.0])", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"),
             claim='a text holding a lone surrogate such as "\\ud800" raises `UnicodeEncodeError`'),
        Case("candidate_scores", f"{GUARD_LAG}('x', 'daily', [1.0, 1.0], [2 ** 1100, 2.0])", Raises(OverflowError, "int too large to convert to float"),
             claim="an int past the float range `OverflowError`"),
        Case("candidate_scores", f"{GUARD_LAG}('x', 'daily', [1.0, 1.0], 'ab')", Raises(TypeError, "argument 'candidate_scores': a str is not taken as a list"),
             claim="a text in place of a list `TypeError`"),
    ],
    "forecast_relative_loss_displacement_allowed_value": [
        Case("", f"{DISPLACE}(1.0, 0.9, 0.05), {DISPLACE}(1.0, 0.99, 0.05)", (True, False)),
        Case("", f"{DISPLACE}(0.0, -1e-13, 0.05)", True),
        Case("baseline_loss", f"{DISPLACE}(float('nan'), 0.0, 0.1)", refused("baseline loss must be finite")),
        Case("candidate_loss", f"{DISPLACE}(1.0, float('inf'), 0.1)", refused("candidate loss must be finite")),
        Case("min_relative_gain", f"{DISPLACE}(1.0, 0.0, 1.5)", refused("displacement relative gain must be finite and between 0 and 1")),
        Case("min_relative_gain", f"{DISPLACE}(1.0, 0.0, -0.1)", refused("displacement relative gain must be finite and between 0 and 1")),
        Case("min_relative_gain", f"{DISPLACE}(1.0, 0.0, 1.0), {DISPLACE}(1.0, 1.0, 0.0)", (True, True)),
        Case("", f"{DISPLACE}(1.0, 0.9, 0.1)", False, claim="(1.0, 0.9, 0.1) gives False"),
        Case("", f"{DISPLACE}(1e308, -1e308, 1.0), {DISPLACE}(-1e308, 1e308, 0.0)", (True, False)),
        Case("", f"{DISPLACE}(float('nan'), float('nan'), float('nan'))", refused("baseline loss must be finite"),
             claim="all three NaN gives the baseline's message"),
        Case("candidate_loss", f"{DISPLACE}(1.0, float('nan'), float('nan'))", refused("candidate loss must be finite"), claim="in argument order"),
        Case("", f"{DISPLACE}(True, False, True)", True, claim="a bool as 0.0 or 1.0"),
        Case("baseline_loss", f"{DISPLACE}(2**1024, 0.0, 0.0)", Raises(OverflowError, "int too large to convert to float")),
        Case("baseline_loss", f"{DISPLACE}('1', 0.0, 0.0)", Raises(TypeError, "argument 'baseline_loss': must be real number, not str")),
    ],
    "forecast_stable_magnitude_candidate_choice_value": [
        Case("", f"{STABLE}('b', {{'a': 1.0, 'b': 0.9}}, {{'a': 5.0, 'b': 1e6}}, 10.0)", "a"),
        Case("", f"{STABLE}('a', {{'a': 1.0}}, {{'a': 1.0}}, 1.0)", "a"),
        Case("selected_candidate", f"{STABLE}('zz', {{'a': 1.0}}, {{'a': 1.0, 'zz': 1.0}}, 1.0)", "a",
             claim="`selected_candidate` need not be among the scores"),
        Case("candidate_scores", f"{STABLE}('b', {{}}, {{}}, 10.0)", "velquarion_lag", claim="(also for empty dicts)"),
        Case("candidate_forecast_max_abs", f"{STABLE}('b', {{'a': 1.0}}, {{'a': -5.0}}, 10.0)",
             refused("forecast magnitude must be finite and non-negative")),
        Case("training_max_abs", f"{STABLE}('b', {{'a': 1.0}}, {{'a': 1.0}}, -1.0)", refused("training magnitude must be finite and non-negative")),
        Case("training_max_abs", f"{STABLE}('b', {{'a': float('nan')}}, {{'a': 1.0}}, -1.0)", "velquarion_lag",
             claim="met only by a candidate with a finite loss and a magnitude entry"),
        Case("inner_origin_count", f"{STABLE}('q', {{'shared_reconciled_autostats_blend': 1.0005, 'x': 1.0, 'velquarion_lag': 1.5}},"
             " {'shared_reconciled_autostats_blend': 1.0, 'x': 1.0, 'velquarion_lag': 1.0}, 1.0, 2)", "x"),
        *[Case("", f"{STABLE}('b', {{'a': 1.0, 'b': 1.0}}, {magnitudes}, -1.0)", refused(message), claim="so the first such candidate by name decides")
          for magnitudes, message in (("{'a': 1.0, 'b': -1.0}", "training magnitude must be finite and non-negative"),
                                      ("{'b': 1.0, 'a': -1.0}", "forecast magnitude must be finite and non-negative"))],
    ],
    "forecast_proportional_total_reconciliation_value": [
        Case("", f"{PROPORTIONAL}([1.0, 3.0], 8.0, 0.5), {PROPORTIONAL}([-1.0, 3.0], 8.0, 1.0)", ([1.5, 4.5], [0.0, 8.0])),
        Case("base_values", f"{PROPORTIONAL}([], 1.0, 0.5)", refused("proportional reconciliation requires at least one base value")),
        Case("base_values", f"{PROPORTIONAL}([float('nan')], 1.0, 0.5)", refused("proportional reconciliation base values must be finite")),
        Case("base_values", f"{PROPORTIONAL}([2.0], 4.0, 1.0)", [4.0]),
        Case("target_total", f"{PROPORTIONAL}([1.0], float('nan'), 0.5)", refused("proportional reconciliation target total must be finite")),
        Case("gamma", f"{PROPORTIONAL}([1.0, 3.0], 8.0, 1.5)", refused("proportional reconciliation gamma must be finite and between 0 and 1")),
        Case("gamma", f"{PROPORTIONAL}([1.0], 1.0, -0.1)", refused("proportional reconciliation gamma must be finite and between 0 and 1")),
        Case("gamma", f"{PROPORTIONAL}([1.0, 3.0], 8.0, 0.0)", [1.0, 3.0]),
        Case("", f"{PROPORTIONAL}([0.0, -1.0], 1.0, 0.5)",
             refused("proportional reconciliation cannot allocate a target total when the allocation basis sums to zero"),
             claim="all values ≤ 0 with a non-negative total"),
        Case("", f"{PROPORTIONAL}([1.0, -1.0], -1.0, 0.5)",
             refused("proportional reconciliation cannot allocate a target total when the allocation basis sums to zero")),
        Case("", f"{PROPORTIONAL}([1e-11, 1e-11], 1e300, 1.0)", [5e299, 5e299]),
        Case("", f"{PROPORTIONAL}([1e308, -0.9e308], -1e308, 1.0)", [float("-inf"), float("inf")], claim="The results are not checked"),
        # An allocation past the float range times gamma: 0 must leave the base values, and a small
        # gamma a finite move, not inf · 0 = NaN or inf.
        Case("gamma", f"{PROPORTIONAL}([2.0, -1.0], -1e308, 0.0)", [2.0, -1.0],
             claim="so that gamma 0 gives the base values"),
        Case("gamma", f"{PROPORTIONAL}([2.0, -1.0], -1e308, 1e-10)",
             Check("about [-2e298, 1e298]", lambda r: math.isclose(r[0], -2e298, rel_tol=1e-12) and math.isclose(r[1], 1e298, rel_tol=1e-12)),
             claim="a small gamma a finite result"),
        # A sum that overflows on the way (1e308 + 1e308) but cancels to 2**971: the bound holds on
        # the true sum, whatever the order of the values.
        Case("", f"[{PROPORTIONAL}(b, -1.0, 1.0)[0] for b in ([1e308, 1e308, -1e308, 2**971 - 1e308], [1e308, -1e308, 1e308, 2**971 - 1e308])]",
             [-5010420900022432.0] * 2, claim="the 1e-12 bound is on the true sum"),
        Case("", f"{PROPORTIONAL}([1e308, 1e308], 1e308, 0.5)", [7.5e307, 7.5e307], claim="two values of 1e308 share a total of 1e308 equally"),
        Case("gamma", f"{PROPORTIONAL}([float('nan')], 1.0, 2.0)", refused("proportional reconciliation gamma must be finite and between 0 and 1"),
             claim="Checked in this order: at least one value, `target_total`, `gamma`"),
        Case("target_total", f"{PROPORTIONAL}([float('nan')], float('nan'), 0.5)", refused("proportional reconciliation target total must be finite")),
    ],
    "forecast_weighted_blend_candidate_value": [
        Case("", f"{BLEND2}([1.0, 2.0], [3.0, 4.0], 0.25)", [2.5, 3.5]),
        Case("primary_forecast", f"{BLEND2}([float('nan')], [1.0], 0.5)", refused("weighted blend forecast values must be finite")),
        Case("primary_forecast", f"{BLEND2}([], [], 0.5)", []),
        Case("primary_forecast", f"{BLEND2}([], [], 1.5)", refused("weighted blend forecast weight must be finite and between 0 and 1")),
        Case("secondary_forecast", f"{BLEND2}([1.0, 2.0], [3.0], 0.25)", refused("weighted blend forecast inputs must have equal length")),
        Case("secondary_forecast", f"{BLEND2}([], [1.0], 0.5)", refused("weighted blend forecast inputs must have equal length")),
        Case("secondary_forecast", f"{BLEND2}([1.0], [float('inf')], 0.5)", refused("weighted blend forecast values must be finite")),
        Case("primary_weight", f"{BLEND2}([1.0], [3.0], float('nan'))", refused("weighted blend forecast weight must be finite and between 0 and 1")),
        Case("primary_weight", f"{BLEND2}([1.0], [3.0], 0.0), {BLEND2}([1.0], [3.0], 1.0)", ([3.0], [1.0])),
        Case("primary_weight", f"{BLEND2}([float('nan')], [3.0], 2.0)", refused("weighted blend forecast weight must be finite and between 0 and 1"),
             claim="Checked in this order: the lengths, the weight, then the values"),
        Case("primary_weight", f"{BLEND2}([1.0, 2.0], [3.0], float('nan'))", refused("weighted blend forecast inputs must have equal length")),
    ],
})

RECONCILE = "v.forecast_hierarchy_reconcile_value"
SETUP += """
h3 = [("total", None), ("a", "total"), ("b", "total")]
f3 = [[9.0], [4.0], [6.0]]
r3 = [[1.0, 2.0, 0.0, 3.0], [0.5, 1.0, 2.0, 0.0], [1.0, 0.0, 1.0, 2.0]]
def values(*args, **kwargs):
    return json.loads(v.forecast_hierarchy_reconcile_value(*args, backend="cpu", **kwargs))["values"]
"""

CLAIMS.update({
    "forecast_hierarchy_reconcile_value": [
        Case("hierarchy", "json.loads(v.forecast_hierarchy_reconcile_value([('\\x1c', None)], [[1.0]], backend='cpu'))['values']", [[1.0]],
             claim='but the separators "\\x1c" to "\\x1f", which `str.strip()` also removes, do not'),
        Case("", "values(h3, f3), values(h3, f3, 'top_down')", ([[10.0], [4.0], [6.0]], [[9.0], [3.6], [5.3999999999999995]])),
        Case("hierarchy", "values([['total', None]], [[1.0]])",
             Raises(TypeError, "argument 'hierarchy': 'list' object cannot be converted to 'tuple'")),
        Case("hierarchy", "values([], [])", refused("hierarchy must contain at least one node")),
        Case("hierarchy", "values([('total', None)], [[2.0]])", [[2.0]]),
        Case("hierarchy", "values([('total', None), ('a', 'total'), ('a', 'total')], [[1.0]] * 3)", refused("duplicate hierarchy node id 'a'")),
        Case("hierarchy", "values([('total', None), ('b', 'z')], [[1.0]] * 2)", refused("hierarchy parent 'z' for node 'b' is missing")),
        Case("hierarchy", "values([('a', 'total'), ('total', None)], [[1.0], [5.0]])", [[1.0], [1.0]]),
        Case("hierarchy", "values([('a', None), ('b', None)], [[1.0], [2.0]]), "
             "v.forecast_hierarchy_reconcile_value([('a', None), ('b', None)], [[1.0], [2.0]], 'top_down', backend='cpu')",
             refused("top-down reconciliation requires exactly one hierarchy root")),
        Case("base_forecasts", "values(h3, f3[:2])", refused("expected 3 forecast rows, got 2")),
        Case("base_forecasts", "values(h3, [[1.0], [1.0, 2.0], [1.0]])", refused("all forecast rows must have the same horizon length")),
        Case("base_forecasts", "values(h3, [[], [], []])", refused("forecasts must contain at least one horizon")),
        Case("base_forecasts", "values(h3, [[float('nan')], [1.0], [1.0]])", refused("forecasts must contain only finite values")),
        Case("base_forecasts", "values(h3, [[0.0, 1.0], [1.0, 2.0], [3.0, 4.0]])", [[4.0, 6.0], [1.0, 2.0], [3.0, 4.0]]),
        Case("method", "values(h3, f3, 'MinT')", Raises(ValueError, 'unsupported reconciliation method "MinT"')),
        Case("method", "[len(values(h3, f3, m)) for m in ('bottom_up', 'top_down', 'ols')]", [3, 3, 3]),
        Case("method", "values(h3, [[9.0], [-4.0], [6.0]], 'top_down')",
             refused("top-down and middle-out allocation bases must be finite and nonnegative")),
        Case("method", "values(h3, [[9.0], [0.0], [0.0]], 'top_down')",
             refused("top-down and middle-out allocation bases must have a positive finite sum")),
        Case("variances", "values(h3, f3, 'wls')", Raises(ValueError, "wls reconciliation requires variances")),
        Case("variances", "values(h3, f3, 'wls', variances=[1.0, 1.0])", refused("expected 3 reconciliation variances, got 2")),
        Case("variances", "values(h3, f3, 'wls', variances=[1.0, 0.0, 1.0])", refused("reconciliation variances must be finite and positive")),
        Case("variances", "values(h3, f3, 'wls', variances=[1.0, 5e-324, 1.0])", refused("bottom values must be finite")),
        Case("variances", "len(values(h3, f3, 'wls', variances=[1.0, 2.0, 3.0]))", 3),
        Case("residuals", "values(h3, f3, 'mint')", Raises(ValueError, "min_trace reconciliation requires residuals")),
        Case("residuals", "values(h3, f3, 'mint', residuals=[[1.0]] * 3)", refused("MinT residuals require at least two observations")),
        Case("residuals", "values(h3, f3, 'mint', residuals=[[1.0, 2.0], [1.0, 2.0, 3.0], [1.0, 2.0]])",
             refused("all forecast rows must have the same horizon length")),
        Case("residuals", "values(h3, f3, 'min_trace', residuals=r3)", [[9.59119496855346], [3.6918238993710686], [5.89937106918239]]),
        Case("residuals", "values(h3, f3, 'mint', residuals=[[1.0, 1.0]] * 3)", refused("reconciliation normal equations are singular"),
             claim="residuals constant in every node at any `shrinkage`"),
        Case("shrinkage", "values(h3, f3, 'mint', residuals=r3, shrinkage=1.5)", refused("MinT shrinkage must be finite and between 0 and 1")),
        Case("shrinkage", "values(h3, f3, 'mint', residuals=[[1.0, 2.0], [0.5, 1.0], [1.0, 0.0]], shrinkage=0.0)",
             refused("reconciliation normal equations are singular")),
        Case("shrinkage", "len(values(h3, f3, 'mint', residuals=r3, shrinkage=0.0)), len(values(h3, f3, 'mint', residuals=r3, shrinkage=1.0))",
             (3, 3)),
        Case("shrinkage", "values(h3, f3, 'ols', shrinkage=5.0) == values(h3, f3, 'ols')", True,
             claim="Inputs the method does not use are ignored unchecked"),
        Case("level", "values(h3, f3, 'middle_out')", Raises(ValueError, "middle_out reconciliation requires level")),
        Case("level", "values(h3, f3, 'middle_out', level=5)", refused("hierarchy has no nodes at middle-out level 5")),
        Case("level", "values(h3, f3, 'middle_out', level=1), values(h3, f3, 'middle_out', level=0)",
             ([[10.0], [4.0], [6.0]], [[9.0], [3.6], [5.3999999999999995]])),
        Case("backend", "v.forecast_hierarchy_reconcile_value(h3, f3, backend='gpu')", refused('unknown compute backend "gpu"…')),
        Case("backend", "json.loads(v.forecast_hierarchy_reconcile_value(h3, f3))['backend_selected']", "metal"),
        Case("", "values(h3, [[0.0], [1e308], [1e308]])", [[None], [1e308], [1e308]]),
        Case("", "values(h3, [[1e308], [1e308], [1e308]], 'ols')", refused("bottom values must be finite"),
             claim="as with every node forecast at 1e308"),
        *[Case("hierarchy", f"values({hierarchy}, [[1.0]] * {len(eval(hierarchy))})", refused(message)) for hierarchy, message in (
            ("[('', None)]", "hierarchy node ids must be non-empty"),
            ("[('a', 'a')]", "hierarchy node 'a' cannot be its own parent"),
            ("[('a', 'b'), ('b', 'a')]", "hierarchy must contain at least one root"))],
        Case("hierarchy", "v.forecast_hierarchy_reconcile_value([('r', None), ('a', 'b'), ('b', 'a')], [[1.0]] * 3, 'top_down', backend='cpu')",
             refused("hierarchy must be acyclic")),
        *[Case("hierarchy", f"values([('r', None), ('a', 'b'), ('b', 'a')], [[1.0]] * 3, {method!r}, variances=[1.0] * 3, "
               "residuals=[[0.1, 0.2]] * 3, level=1)", refused("hierarchy must be acyclic"), claim="checked by every method")
          for method in ("bottom_up", "ols", "wls", "min_trace", "top_down", "middle_out")],
        Case("hierarchy", "values([(' ', None)], [[1.0]])", refused("hierarchy node ids must be non-empty"), claim="ids not empty or blank"),
        Case("backend", "def reconciled(leaves, horizon, method, first=0.1, **backend):\n"
                        "    tree = [('total', None)] + [('l%d' % i, 'total') for i in range(leaves)]\n"
                        "    base = [[10.0] * horizon] + [[first if i == 0 else 0.1] * horizon for i in range(leaves)]\n"
                        "    return json.loads(v.forecast_hierarchy_reconcile_value(tree, base, method, **backend))['values'][0][0]\n"
                        "[reconciled(91, 1, 'bottom_up'), reconciled(91, 2, 'bottom_up'), reconciled(91, 2, 'bottom_up', backend='cpu'), "
                        "reconciled(91, 2, 'bottom_up', 1e39, backend='webgpu'), reconciled(91, 2, 'ols', 1e39) == reconciled(91, 2, 'ols', 1e39, backend='cpu')]",
             Check("64-bit below the size and on the CPU, 32-bit from it, 64-bit past the 32-bit range",
                   lambda x: x[0] == x[2] == 9.099999999999984 and x[1] == 9.099998474121094 and math.isclose(x[3], 1e39) and x[4]),
             claim="those steps run in 64 bits, as on \"cpu\""),
    ],
})


# Claims tried over generated values where the reading of the reference cannot make them.
import math  # noqa: E402

from claims import DOUBLES, Generated  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

_NAMES = st.one_of(st.sampled_from(["", "daily", "rank_portfolio", "classical_competition", "velquarion_auto_forecast",
                                    "velquarion_lag", "hierarchical_reconciliation", " daily"]), st.text(max_size=12))
_LOSSES = st.lists(DOUBLES, max_size=5)

GENERATED = {
    "forecast_selectable_candidate_names_value": [
        Generated("", "v.forecast_selectable_candidate_names_value(*X)", st.tuples(_NAMES, _NAMES),
                  lambda x, o: o.error is None and isinstance(o.value, list), claim="No text is refused (empty texts too)",
                  examples=(("", ""),)),
        Generated("model", "v.forecast_selectable_candidate_names_value(*X) == v.forecast_selectable_candidate_names_value('other', X[1])",
                  st.tuples(_NAMES, _NAMES), lambda x, o: o.value is True or x[0] == "velquarion_auto_forecast",
                  claim='only "velquarion_auto_forecast" adds names',
                  examples=(("Velquarion_auto_forecast", "rank_portfolio"), (" velquarion_auto_forecast", "hierarchical_reconciliation"))),
    ],
    "forecast_lag_origin_consistency_guard_value": [
        Generated("", "r = v.forecast_lag_origin_consistency_guard_value(*X)\nr is None or isinstance(json.loads(r), dict)",
                  st.tuples(_NAMES, _NAMES, _LOSSES, _LOSSES), lambda x, o: o.value is True,
                  claim="Never an error: any texts and lists pass",
                  examples=(("shared_drift", "daily", [1e-308, 1.0], [1e308, 1e308]), ("", "", [], []))),
    ],
    "forecast_hierarchy_reconcile_value": [
        Generated("shrinkage", "values(h3, f3, 'ols', shrinkage=X) == values(h3, f3, 'ols')", DOUBLES, lambda x, o: o.value is True,
                  claim="Inputs the method does not use are ignored unchecked", examples=(5.0, float("nan"))),
        Generated("level", "values(h3, f3, 'bottom_up', level=X[0], variances=X[1], residuals=X[2]) == values(h3, f3)",
                  st.tuples(st.integers(0, 2**31 - 1), st.lists(DOUBLES, max_size=4), st.lists(st.lists(DOUBLES, max_size=3), max_size=4)),
                  lambda x, o: o.value is True, claim="Inputs the method does not use are ignored unchecked",
                  examples=((5, [0.0], [[1.0]]),)),
    ],
    "forecast_candidate_choice_value": [
        Generated("candidate_scores", "v.forecast_candidate_choice_value('daily', X)",
                  st.dictionaries(st.sampled_from(["shared_drift", "velquarion_lag", "a", "shared_seasonal_base", "zz"]),
                                  st.floats(-1e300, 1e300), min_size=1).filter(lambda d: min(d.values()) < 0),
                  lambda x, o: o.error is None and o.value == min(sorted(x), key=x.get),
                  claim="the lowest score is chosen instead (ties: the name that sorts first), whatever its complexity",
                  examples=({"velquarion_lag": -1.0, "shared_drift": -1.0}, {"zz": -5e-324, "a": 0.0})),
    ],
    "forecast_requires_lag_spine_value": [
        Generated("", "v.forecast_requires_lag_spine_value(*X)",
                  st.tuples(st.sampled_from(["low_frequency_competition", " low_frequency_competition", "Low_frequency_competition", "daily"]),
                            st.integers(0, 2**32 - 1) | st.sampled_from([1, 12]), st.integers(0, 2**32 - 1) | st.sampled_from([6, 7])),
                  lambda x, o: o.error is None and o.value == (x[0] == "low_frequency_competition" and (x[1] == 12 or x[1] == 1 and x[2] >= 7)),
                  claim='True exactly when `source` is "low_frequency_competition" and either season_length is 12, or season_length is 1 and horizon is at least 7',
                  examples=(("low_frequency_competition", 1, 6), ("low_frequency_competition", 12, 0), ("low_frequency_competition", 1, 2**32 - 1))),
    ],
    "forecast_native_auto_raw_candidate_is_confident_value": [
        Generated("", "v.forecast_native_auto_raw_candidate_is_confident_value(*X)",
                  st.tuples(st.sampled_from([None, "velquarion_raw", "velquarion_raw ", "Velquarion_raw", ""]), st.none() | DOUBLES),
                  lambda x, o: o.error is None and o.value == (x[0] == "velquarion_raw" and x[1] is not None and math.isfinite(x[1]) and x[1] >= 0.5),
                  claim='True exactly when `selected_candidate` is "velquarion_raw" and the gain is finite and at least 0.5',
                  examples=(("velquarion_raw", 0.5), ("velquarion_raw", math.nextafter(0.5, 0)), ("velquarion_raw", math.inf))),
    ],
}

from claims import TakenIff  # noqa: E402

_NODES = [("total", None), ("a", "total"), ("b", "total"), ("b", "a"), ("c", "z")]


def _hierarchy_valid(nodes):
    ids = [node for node, _ in nodes]
    return bool(nodes) and len(set(ids)) == len(ids) and all(parent is None or parent in ids for _, parent in nodes)


GENERATED["forecast_hierarchy_reconcile_value"] = [
    Generated("hierarchy", "values(X, [[1.0]] * len(X))", st.lists(st.sampled_from(_NODES), max_size=4), TakenIff(_hierarchy_valid),
              claim="every parent listed (before or after its children", examples=([], [_NODES[1], _NODES[0]], [_NODES[0]] * 2)),
    Generated("residuals", "values(h3, f3, 'min_trace', residuals=[r[:X] for r in r3])", st.integers(0, 5), TakenIff(lambda x: x >= 2),
              claim="one list of at least two residuals per node", examples=(0, 1, 2)),
]
GENERATED["forecast_hierarchy_reconcile_value"].append(
    Generated("shrinkage", "values(h3, f3, 'ols', shrinkage=X) == values(h3, f3, 'ols')", DOUBLES, lambda x, o: o.value is True,
              claim="Inputs the method does not use are ignored unchecked", examples=(5.0, math.nan, -math.inf)))

CLAIMS["forecast_hierarchy_reconcile_value"] += [
    Case("method", "values([('total', None)] + [('l%d' % i, 'total') for i in range(200000)], [[1.0]] * 200001, 'ols')",
         refused("reconciliation system of size 200000 is too large")),
    Case("backend", "tree = [('total', None)] + [('l%d' % i, 'total') for i in range(11585)]\n"
                    "[json.loads(v.forecast_hierarchy_reconcile_value(tree, [[0.0]] + [[0.1]] * 11585, **b))['values'][0][0] for b in ({}, {'backend': 'cpu'})]",
         [1158.5000000000418] * 2, claim="as one root over 11,585 leaves, runs in 64 bits"),
    Case("level", "values([('t', None), ('m', 't'), ('n', 't'), ('a', 'm'), ('b', 'n')], [[1.0], [1e308], [1e308], [1.0], [1.0]], 'middle_out', level=1)",
         [[None], [1e308], [1e308], [1e308], [1e308]], claim="two nodes of 1e308 at its level"),
    Case("hierarchy", "values([('a', None, 1)], [[1.0]])", Raises(ValueError, "expected tuple of length 2, but got tuple of length 3")),
    Case("hierarchy", "values([('a', 1)], [[1.0]])", Raises(TypeError, "argument 'hierarchy': 'int' object cannot be converted to 'str'")),
    *[Case("residuals", f"values(h3, f3, 'mint', residuals={residuals})", refused(text)) for residuals, text in (
        ("r3[:2]", "expected 3 forecast rows, got 2"), ("[[1.0, float('nan')]] * 3", "forecasts must contain only finite values"),
        ("[[1.0, float('inf')]] * 3", "forecasts must contain only finite values"))],
    Case("backend", "json.loads(v.forecast_hierarchy_reconcile_value(h3, f3, backend='CPU'))['backend_selected']", "cpu", claim="case is ignored"),
    Case("backend", "v.forecast_hierarchy_reconcile_value(h3, f3, backend='cuda')",
         refused('requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    Case("backend", "def total(leaf, **backend):\n"
                    "    tree = [('total', None)] + [('l%d' % i, 'total') for i in range(91)]\n"
                    "    return json.loads(v.forecast_hierarchy_reconcile_value(tree, [[0.0] * 2] + [[leaf] * 2] * 91, **backend))['values'][0][0]\n"
                    "[total(1e-40), total(1e-40, backend='cpu'), total(1e-46), total(1e-46, backend='cpu') > 0]",
         [9.099950952014431e-39, 9.099999999999985e-39, 0.0, True], claim="below it they stay 32-bit"),
    *[Case(name, f"v.forecast_hierarchy_reconcile_value({args})", Raises(ValueError, text), claim=claim) for name, args, text, claim in (
        ("hierarchy", "[('r', None), ('a', 'b'), ('b', 'a')], [[1.0]], 'x', backend='x'", "invalid input: hierarchy must be acyclic", "The checks run in this order"),
        ("method", "h3, [[1.0]], 'x', backend='x'", 'unsupported reconciliation method "x"', "reports the method"),
        ("variances", "h3, [[1.0]], 'wls', backend='x'", "wls reconciliation requires variances", "the input the method requires"),
        ("backend", "h3, [[float('nan')]] * 3, 'wls', variances=[0.0] * 3, backend='x'", "invalid input: unknown compute backend…",
         "a NaN forecast with `backend=\"x\"` the backend"),
        ("base_forecasts", "h3, [[1.0]] * 2, 'wls', variances=[0.0] * 2, backend='cpu'", "invalid input: expected 3 forecast rows, got 2",
         "then the method's own inputs"),
        ("shrinkage", "h3, f3, 'mint', residuals=[[float('nan')]] * 3, shrinkage=2.0, backend='cpu'",
         "invalid input: MinT shrinkage must be finite and between 0 and 1", "`shrinkage` before the residuals"),
        ("level", "h3, [[-1.0]] * 3, 'middle_out', level=5, backend='cpu'", "invalid input: hierarchy has no nodes at middle-out level 5",
         "`level` before the allocation bases"))],
    # The singular-pivot bound is absolute: the inputs' scale decides it.
    *[Case(name, f"values(h3, f3, {args})", expect, claim=claim) for name, args, expect, claim in (
        ("variances", "'wls', variances=[1.5e12] * 3", refused("reconciliation normal equations are singular"),
         "variances all of 1.5e12 or more are refused"),
        ("variances", "'wls', variances=[1.3e12] * 3", [[9.333333333333334], [3.6666666666666674], [5.666666666666667]], "(1.3e12 is taken)"),
        ("variances", "'wls', variances=[1e-300, 1.0, 1.0]", refused("reconciliation normal equations are singular"),
         "variances spread as wide as 1e-300 beside 1.0"),
        ("variances", "'wls', variances=[5e-324, 1.0, 1.0]", refused("bottom values must be finite"), "(5e-324 beside 1.0)"),
        ("residuals", "'mint', residuals=[[x * 1e-6 for x in row] for row in r3]", refused("reconciliation normal equations are singular"),
         "of the example's 1e-6 or 1e150 times"),
        ("residuals", "'mint', residuals=[[x * 1e150 for x in row] for row in r3]", refused("reconciliation normal equations are singular"),
         "of the example's 1e-6 or 1e150 times"),
        ("residuals", "'mint', residuals=[[x * 1e-5 for x in row] for row in r3]", [[9.591194968553458], [3.6918238993710704], [5.899371069182387]],
         "(1e-5 times is taken)"),
        ("residuals", "'mint', residuals=[[x * 1e154 for x in row] for row in r3]", refused("bottom values must be finite"),
         "at 1e154 times their covariance overflows"))],
    Case("method", "values(h3, [[1.0], [1e308], [1e308]], 'top_down')",
         refused("top-down and middle-out allocation bases must have a positive finite sum"),
         claim="refuse finite bases whose sum passes the float range like a zero sum"),
]
CLAIMS["forecast_validation_ensemble_weights_value"] += [
    *[Case("candidate_scores", f"{WEIGHTS}({scores})", error, claim=claim) for scores, error, claim in (
        ("{'b': -1.0, 'a': float('nan')}", refused("validation ensemble score for 'a' must be finite and non-negative"), "checked in name order"),
        ("{'b': -1.0, ' ': 1.0}", refused("validation ensemble candidate names must be non-empty"), "each name before its loss"),
        ("{1: 1.0}", Raises(TypeError, "argument 'candidate_scores': 'int' object cannot be converted to 'str'"), ""),
        ("{'\\ud800': 1.0}", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"), ""))],
    Case("candidate_scores", "[v.forecast_validation_ensemble_weights_value({'e': e, 'a': 0.0, 'b': 0.0, 'c': 0.0, 'd': 0.0}) for e in (-0.0, 0.0)]",
         [{"a": 0.25, "b": 0.25, "c": 0.25, "e": 0.25}, {"a": 0.25, "b": 0.25, "c": 0.25, "d": 0.25}],
         claim="-0.0 before 0.0, as in IEEE total order; other ties by name"),
]

from claims import SURROGATE  # noqa: E402
CLAIMS["forecast_requires_lag_spine_value"] += [
    Case("source", "v.forecast_requires_lag_spine_value('\\ud800', 12, 1)", SURROGATE,
         claim="never a ValueError but the `UnicodeEncodeError` of a text holding a lone surrogate"),
]


_PROFILES = ("rank_portfolio", "classical_competition", "classical_competition_full", "hierarchical_reconciliation")


def _other_text_read(x, outcome):
    # The lag is within 1.05 of the best and ranks first: the band's rule picks it, the lowest-score
    # profiles pick the best.
    if not x.strip():
        return str(outcome.error) == "invalid input: candidate selection source must be non-empty"
    return x in _PROFILES or outcome.value == "velquarion_lag"



GENERATED.setdefault("forecast_candidate_choice_value", []).append(
    Generated("source", "v.forecast_candidate_choice_value(X, {'velquarion_lag': 1.04, 'shared_drift': 1.0})",
              st.one_of(st.text(max_size=12), st.sampled_from(_PROFILES).map(lambda p: p.upper()),
                        st.sampled_from(_PROFILES).map(lambda p: f" {p}\t")),
              _other_text_read, claim="any other text: among the scores at most 1.05 × the best",
              examples=("", " \t\n", "\u3000", "\u00a0", "rank_portfolio ", "Rank_Portfolio", "\x00")))


def _total_order(score):
    import struct
    bits = struct.unpack("<q", struct.pack("<d", score))[0]
    return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits


_NOT_FINITE = st.sampled_from((math.nan, -math.nan, math.inf, -math.inf))
GENERATED["forecast_candidate_choice_value"].append(
    Generated("candidate_scores", "v.forecast_candidate_choice_value('zz', X)",
              st.dictionaries(st.sampled_from(("shared_drift", "velquarion_lag", "b", "a")), _NOT_FINITE, min_size=1),
              lambda x, o: o.value == min(x, key=lambda name: (_total_order(x[name]), name)),
              claim="no finite score: the lowest in IEEE total order",
              examples=({"b": -math.nan, "a": -math.inf}, {"b": math.nan, "a": math.nan}, {"b": math.inf, "a": -math.nan})))
CLAIMS["forecast_magnitude_guard_allows_value"] += [
    Case("training_max_abs", f"{GUARD}(float('nan'), float('nan'))", refused("forecast magnitude must be finite and non-negative"),
         claim="checked after `forecast_max_abs`"),
]
CLAIMS["forecast_native_auto_raw_candidate_is_confident_value"] += [
    *[Case(argument, f"v.forecast_native_auto_raw_candidate_is_confident_value({args})", expect) for argument, args, expect in (
        ("selected_candidate", "1, 0.9", Raises(TypeError, "argument 'selected_candidate': 'int' object cannot be converted to 'str'")),
        ("selected_candidate", "'\\ud800', 0.9", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …")),
        ("inner_raw_relative_rmse_gain", "'velquarion_raw', 2**1024", Raises(OverflowError, "int too large to convert to float")),
        ("inner_raw_relative_rmse_gain", "'velquarion_raw', True", True),
        ("inner_raw_relative_rmse_gain", "'velquarion_raw', 1", True))],
]

# Three gains of −1.797e308: their shares overflow too, their mean does not.
CLAIMS["forecast_lag_origin_consistency_guard_value"] += [
    Case("", f"json.loads({GUARD_LAG}('x', 'daily', [1.0] * 3, [1.7976931348623157e308] * 3))['mean_relative_gain_vs_lag']",
         -1.7976931348623157e308, claim="finite gains whose sum alone passes the float range give their mean"),
]

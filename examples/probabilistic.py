"""Probabilistic forecasting walk-through: score a quantile forecast (pinball loss, coverage, CRPS,
weighted interval score, PIT histogram), widen a point forecast into a split-conformal band, and fit
the conditional-flow head on hidden features and residuals, then sample from it on new rows.

    python examples/probabilistic.py
"""

import json
import math
import random

import velquarion

LEVELS = [0.1, 0.5, 0.9]


def synthetic_series(n, seed=11):
    """Hidden features, a point forecast and the actual values, whose noise grows with feature 0."""
    rng = random.Random(seed)
    hidden, forecast, actual = [], [], []
    for i in range(n):
        features = [math.sin(i / 9.0), math.cos(i / 23.0), rng.uniform(-1.0, 1.0)]
        point = 50.0 + 8.0 * features[0] + 3.0 * features[1]
        noise = rng.gauss(0.0, 1.0 + 1.5 * abs(features[0]))
        hidden.append(features)
        forecast.append(point)
        actual.append(point + 0.7 * features[2] + noise)
    return hidden, forecast, actual


def main():
    hidden, forecast, actual = synthetic_series(600)
    train, calibration, test = slice(0, 300), slice(300, 450), slice(450, 600)

    # 1. Score a quantile forecast: a fixed ±2.2 spread around the point forecast.
    spread = {0.1: -2.2, 0.5: 0.0, 0.9: 2.2}
    rows = [[f + spread[q] for q in LEVELS] for f in forecast[test]]
    lower, median, upper = ([row[k] for row in rows] for k in range(3))
    y = actual[test]
    print("pinball at 0.9:", round(velquarion.prob_pinball_loss_value(y, upper, 0.9), 4))
    print("80% coverage:", round(velquarion.prob_interval_coverage_value(y, lower, upper), 4))
    print("CRPS:", round(velquarion.prob_crps_approximation_value(y, LEVELS, rows), 4))
    print("WIS:", round(velquarion.prob_weighted_interval_score_value(y, median, [(0.2, lower, upper)]), 4))
    print("PIT bins:", velquarion.prob_pit_bins_value(y, LEVELS, rows, 4))

    # 2. Split conformal: the half-width that covers 90% of the calibration residuals.
    half_width = velquarion.prob_split_conformal_residual_quantile_value(
        actual[calibration], forecast[calibration], 0.1, 300, 300, 450, 450)
    band_lower = [f - half_width for f in forecast[test]]
    band_upper = [f + half_width for f in forecast[test]]
    print("conformal half-width:", round(half_width, 4),
          "test coverage:", round(velquarion.prob_interval_coverage_value(y, band_lower, band_upper), 4))

    # 3. The conditional-flow head: the residual's location and scale as functions of the features.
    residuals = [a - f for a, f in zip(actual[train], forecast[train])]
    artifact = velquarion.prob_conditional_flow_fit_value(hidden[train], residuals, LEVELS, 100, "cpu")
    head = json.loads(artifact)
    print("location weights:", [round(w, 3) for w in head["location_weights"]])
    test_residuals = [a - f for a, f in zip(y, forecast[test])]
    prediction = json.loads(velquarion.prob_conditional_flow_predict_value(artifact, hidden[test], test_residuals))
    print("flow metrics:", {key: round(value, 4) for key, value in prediction["metrics"].items()})
    print("first row's 10%/50%/90% residual quantiles:", [round(v, 3) for v in prediction["marginal_quantiles"][0]])


if __name__ == "__main__":
    main()

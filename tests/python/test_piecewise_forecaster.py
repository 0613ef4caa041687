"""The piecewise-linear seasonal forecaster class from Python: constructor defaults, text
normalisation and the order of its checks; predict's and the exports' per-call inputs and error
orders; artifacts that read back byte for byte, hand-edited artifacts, sizes too large to hold, and
borrows under threads."""

import datetime
import json
import math

import numpy as np
import pytest

from booster_fixtures import Background, first_error_while
from velquarion import ForecastFrame, PiecewiseLinearSeasonalForecaster as P

BIG = 2**64 - 1


def frame(series_ids=("a", "b"), days=60, with_price=False):
    rows, covariates = [], []
    for k, sid in enumerate(series_ids):
        for d in range(days):
            day = (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat()
            rows.append((sid, day, 10.0 + 0.5 * d + 3.0 * (d % 7 == 0) + k))
            covariates.append({"price": float(d % 5)})
    if with_price:
        return ForecastFrame(rows, "D", known_future_covariates=["price"], row_covariates=covariates)
    return ForecastFrame(rows, "D")


def config(model):
    return json.loads(model.to_json())["model"]["config"]


def fitted(**settings):
    model = P(**settings)
    model.fit(frame(with_price="extra_regressors" in settings))
    return model


def raised(call):
    with pytest.raises(Exception) as info:
        call()
    return type(info.value), str(info.value)


# ---- Constructor --------------------------------------------------------------------------------

def test_defaults_and_record():
    c = config(P())
    assert (c["growth"], c["component_mode"], c["fit_loss"], c["regressor_standardization"],
            c["trend_uncertainty_policy"]) == ("Linear", "Additive", "Squared", "Auto", "Laplace")
    assert (c["changepoints"], c["changepoint_range"], c["huber_delta"], c["irls_iterations"]) == (25, 1.0, 1.345, 5)
    assert (c["yearly_fourier_order"], c["weekly_fourier_order"], c["daily_fourier_order"]) == (0, 3, 0)
    assert c["auto_yearly_seasonality"] and c["auto_weekly_seasonality"] and c["auto_daily_seasonality"]
    assert c["uncertainty_seed"] == 14172296343723622691 and c["floor"] == 0.0 and c["cap"] is None
    assert c["events"] == [] and c["trend_adjustments_by_series"] == {} and c["yearly_l2_regularization"] is None
    assert P.__text_signature__.startswith('(growth="linear", component_mode="additive", changepoints=25,')
    assert P.__text_signature__.endswith('fit_loss="squared", huber_delta=1.345, irls_iterations=5)')
    meta = P().metadata_json()
    assert " " not in meta and list(json.loads(meta)) == sorted(json.loads(meta))
    assert json.loads(meta)["model"] == "piecewise_linear_seasonal" and json.loads(meta)["residual_rmse"] is None


@pytest.mark.parametrize("argument, text, field, expected", [
    ("growth", " Logistic ", "growth", None),  # logistic needs a cap: checked by the record rule
    ("growth", "", "growth", "Linear"),
    ("growth", "FLAT", "growth", "Flat"),
    ("component_mode", "MULTIPLICATIVE", "component_mode", "Multiplicative"),
    ("fit_loss", "Least-Squares", "fit_loss", "Squared"),
    ("fit_loss", "Robust", "fit_loss", "Huber"),
    ("regressor_standardization", "OFF", "regressor_standardization", "None"),
    ("regressor_standardization", "false", "regressor_standardization", "None"),
    ("trend_uncertainty_policy", "Gaussian", "trend_uncertainty_policy", "Normal"),
    ("trend_uncertainty_policy", "   ", "trend_uncertainty_policy", "Laplace"),
    ("event_mode", "multiplicative", "event_mode", "Multiplicative"),
])
def test_vocabulary_texts_are_normalised(argument, text, field, expected):
    if expected is None:
        assert config(P(growth=text, cap=10.0))["growth"] == "Logistic"
    else:
        assert config(P(**{argument: text}))[field] == expected


@pytest.mark.parametrize("settings, error, message", [
    ({"growth": " Linear-Trend "}, ValueError, "growth must be 'linear', 'flat', or 'logistic', got linear_trend"),
    ({"growth": "logistics"}, ValueError, "growth must be 'linear', 'flat', or 'logistic', got logistics"),
    ({"component_mode": "mult"}, ValueError, "component_mode must be 'additive' or 'multiplicative', got mult"),
    ({"event_mode": "x"}, ValueError, "component_mode must be 'additive' or 'multiplicative', got x"),
    ({"fit_loss": "l1"}, ValueError, "fit_loss must be 'squared' or 'huber', got l1"),
    ({"regressor_standardization": "yes"}, ValueError, "regressor_standardization must be 'auto' or 'none', got yes"),
    ({"trend_uncertainty_policy": "t"}, ValueError, "trend_uncertainty_policy must be 'laplace' or 'normal', got t"),
    ({"extra_regressors": ["price", "promo"], "regressor_modes": {"promo": "worse", "price": "bad"}}, ValueError,
     "component_mode must be 'additive' or 'multiplicative', got bad"),
    ({"custom_seasonalities": [("m", 30.5, 5, "bad", None, None)]}, ValueError,
     "component_mode must be 'additive' or 'multiplicative', got bad"),
    ({"quantile_levels": [0.1, 0.5, 1.0]}, ValueError, "prediction interval levels must be finite values between 0 and 1"),
    ({"prediction_interval_levels": [float("nan")]}, ValueError,
     "prediction interval levels must be finite values between 0 and 1"),
    ({"prediction_interval_levels": [0.8, 0.8]}, ValueError, "invalid input: prediction interval levels must be unique"),
    # every argument converts before any text is mapped, and the levels come before the texts
    ({"prediction_interval_levels": [2.0], "growth": "bad"}, ValueError,
     "prediction interval levels must be finite values between 0 and 1"),
    ({"irls_iterations": 5.0, "growth": "bad"}, TypeError, "argument 'irls_iterations'"),
    ({"changepoint_timestamps": "2024-01-01"}, TypeError,
     "argument 'changepoint_timestamps': a str is not taken as a list"),
    ({"changepoint_timestamps": ["2024-01-01", " "]}, ValueError, "invalid input: forecast timestamp must not be empty"),
    ({"events": [("e", "2024-02-30", None, None)]}, ValueError,
     'invalid input: forecast timestamp "2024-02-30" is not parseable'),
    ({"events": [("e", "2024-02-01", 2**31, None)]}, OverflowError, "out of range integral type conversion attempted"),
    ({"events": [("e", "2024-02-01", None)]}, ValueError, "expected tuple of length 4, but got tuple of length 3"),
    ({"custom_seasonalities": [["m", 30.5, 5, None, None, None]]}, TypeError,
     "argument 'custom_seasonalities': 'list' object cannot be converted to 'tuple'"),
    ({"custom_seasonalities": [("m", 30.5, 5, None, None)]}, ValueError,
     "expected tuple of length 6, but got tuple of length 5"),
    ({"extra_regressors": ["price"], "extra_regressor_monotonic_constraints": {"price": 2}}, ValueError,
     "invalid input: extra regressor monotonic constraints must be -1, 0, or 1"),
    ({"extra_regressor_monotonic_constraints": {"price": 300}}, OverflowError, "out of range"),
    ({"changepoints": None}, TypeError, "argument 'changepoints'"),
    ({"changepoints": -1}, OverflowError, ""),
    ({"uncertainty_seed": 2**64}, OverflowError, ""),
    ({"auto_daily_seasonality": 1}, TypeError, "argument 'auto_daily_seasonality'"),
    ({"future_regressors": {"price": "1.0"}}, TypeError, "argument 'future_regressors'"),
    ({"trend_adjustments": {-1: 1.1}}, OverflowError, ""),
    ({"changepoint_range": 2.0}, ValueError, "invalid input: changepoint_range must be finite and in (0, 1]"),
    ({"uncertainty_samples": 2**62}, ValueError, "invalid input: uncertainty_samples must be at most 1000000"),
])
def test_constructor_errors_in_order(settings, error, message):
    kind, text = raised(lambda: P(**settings))
    assert kind is error and text.startswith(message)


def test_constructor_conversions():
    c = config(P(changepoint_timestamps=["2024-01-02", "2024-01-03 04:05"],
                 custom_seasonalities=[("monthly", 30.5, 5, None, None, None)],
                 events=[("sale", "2024-02-01", None, 2)],
                 future_regressors={"z": [1.0], "a": [2.0]},
                 trend_adjustments_by_series={"s": {10: 1.5, 2: 0.5}},
                 auto_daily_seasonality=np.bool_(False), uncertainty_seed=BIG, cap=None))
    assert c["changepoint_timestamps"] == ["2024-01-02T00:00:00", "2024-01-03T04:05:00"]
    assert c["custom_seasonalities"] == [{"name": "monthly", "period_days": 30.5, "fourier_order": 5, "mode": None,
                                          "condition_name": None, "l2_regularization": None}]
    assert c["events"] == [{"name": "sale", "timestamp": "2024-02-01T00:00:00", "lower_window": 0, "upper_window": 2}]
    assert list(c["future_regressors"]) == ["a", "z"]
    assert list(c["trend_adjustments_by_series"]["s"]) == ["2", "10"]
    assert c["auto_daily_seasonality"] is False and c["uncertainty_seed"] == BIG and c["cap"] is None


# ---- Methods ------------------------------------------------------------------------------------

def test_fit_stores_resolved_orders_and_predicts_every_series():
    model = P(weekly_fourier_order=0)
    model.fit(frame())
    assert config(model)["weekly_fourier_order"] == 3
    predictions = model.predict(3).predictions()
    assert [(p[0], p[1], p[2]) for p in predictions] == [
        (s, f"2024-03-0{h}T00:00:00", h) for s in ("a", "b") for h in (1, 2, 3)]
    assert all(p[3] == "piecewise_linear_seasonal" and math.isfinite(p[4]) for p in predictions)
    with pytest.raises(TypeError, match="argument 'frame'"):
        model.fit([("a", "2024-01-01", 1.0)])


@pytest.mark.parametrize("fit, call, message", [
    (False, lambda m: m.predict(0), "invalid input: forecaster must be fitted before predict"),
    (True, lambda m: m.predict(0), "invalid input: forecast horizon must be positive"),
    (False, lambda m: m.predict(2, future_timestamps=["2024-03-01", "bad"]),
     'invalid input: forecast timestamp "bad" is not parseable'),
    (False, lambda m: m.predict(2, future_timestamps=["2024-03-01", "2024-03-02"]),
     "invalid input: forecaster must be fitted before predict"),
    (True, lambda m: m.predict(2, future_timestamps=["2024-03-01", "2024-03-02", "2024-03-03"]),
     "future_timestamps length must match horizon; got 3 timestamps for horizon 2"),
    (True, lambda m: m.predict(1, future_timestamps=[], future_timestamps_by_series={}),
     "pass either future_timestamps or future_timestamps_by_series, not both"),
    (False, lambda m: m.predict(1, future_regressors={"p": [float("nan")]}, future_timestamps=[],
                                future_timestamps_by_series={}),
     "invalid input: future regressor p values must be finite"),
    (True, lambda m: m.predict(1, prediction_interval_levels=[1.0]),
     "prediction interval levels must be finite values between 0 and 1"),
    # series lists are read in ascending id order: a's bad list is reported before b's
    (True, lambda m: m.predict(1, future_timestamps_by_series={"b": ["x"], "a": ["2024-03-01", "2024-03-02"]}),
     "future_timestamps_by_series[a] length must match horizon; got 2 timestamps for horizon 1"),
    (True, lambda m: m.predict(1, future_timestamps_by_series={"a": ["2024-03-01"]}),
     "invalid input: future_timestamps_by_series is missing fitted series b"),
    (True, lambda m: m.predict(1, future_timestamps=["2024-02-29"]),
     "invalid input: future_timestamps for series a must be strictly after the last training timestamp and increasing"),
    (True, lambda m: m.predict(2**40), "invalid input: forecast horizon is too large"),
    (True, lambda m: m.predict(1, uncertainty_samples=BIG), "invalid input: uncertainty_samples must be at most 1000000"),
])
def test_predict_errors_in_order(fit, call, message):
    model = fitted() if fit else P()
    kind, text = raised(lambda: call(model))
    assert kind is ValueError and text == message


def test_call_inputs_live_only_in_the_call():
    model = fitted(prediction_interval_levels=[0.8])
    plain = model.predict(2)
    assert "prediction_lower_p80" in plain.columns()
    assert model.predict(2, prediction_interval_levels=[]).columns() == [
        "series_id", "timestamp", "horizon", "model", "prediction"]
    with pytest.raises(ValueError, match="future regressor p values must be finite"):
        model.predict(2, future_regressors={"p": [float("nan")]})
    adjusted = model.predict(2, trend_adjustments={1: 1.5})
    assert adjusted.predictions() != plain.predictions()
    assert model.predict(2).to_json() == plain.to_json()
    shared = model.predict(2, future_timestamps=["2024-03-05", "2024-03-09"]).predictions()
    assert [p[1] for p in shared] == ["2024-03-05T00:00:00", "2024-03-09T00:00:00"] * 2


UNFITTED = "invalid input: forecaster must be fitted before predict"
HORIZON = "invalid input: forecast horizon must be positive"


@pytest.mark.parametrize("fit, call, message", [
    # the exports test the horizon first, the fitted state second: the opposite of predict
    (False, lambda m: m.samples_json(0), HORIZON),
    (False, lambda m: m.components_json(0), HORIZON),
    (False, lambda m: m.quantiles_json(0), HORIZON),
    (False, lambda m: m.samples_json(1), UNFITTED),
    (False, lambda m: m.history_components_json(), UNFITTED),
    (True, lambda m: m.quantiles_json(1, [0.0]), "prediction interval levels must be finite values between 0 and 1"),
    (True, lambda m: m.components_json(1, trend_adjustments={0: 2.0}),
     "invalid input: trend_adjustments horizon keys must be positive"),
    (True, lambda m: m.samples_json(1, uncertainty_samples=BIG),
     "invalid input: uncertainty_samples must be at most 1000000"),
])
def test_export_errors_in_order(fit, call, message):
    model = fitted() if fit else P()
    kind, text = raised(lambda: call(model))
    assert kind is ValueError and text == message


def test_exports_use_their_own_copy():
    model = fitted(quantile_levels=[0.1, 0.9], uncertainty_samples=5)
    samples = model.samples_json(2)
    assert json.loads(samples)["model"] == "piecewise_linear_seasonal"
    assert model.samples_json(2, trend_adjustments={1: 3.0}) != samples
    assert model.samples_json(2, uncertainty_samples=2) != samples
    assert model.samples_json(2) == samples
    quantiles = json.loads(model.quantiles_json(1, quantile_levels=[0.5]))
    assert quantiles["quantile_levels"] == [0.5] and {r["quantile"] for r in quantiles["records"]} == {0.5}
    assert json.loads(model.quantiles_json(1))["quantile_levels"] == [0.1, 0.9]
    components = json.loads(model.components_json(2))
    assert [r["prediction"] for r in components["records"]] == [p[4] for p in model.predict(2).predictions()]
    history = json.loads(model.history_components_json())
    assert len(history["records"]) == 120
    with pytest.raises(TypeError):
        model.history_components_json(1)
    fitted_meta = json.loads(model.metadata_json())
    assert fitted_meta["model"] == "piecewise_linear_seasonal" and fitted_meta["residual_rmse"] is not None


# ---- Artifacts ----------------------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: P(),
    lambda: fitted(),
    lambda: fitted(extra_regressors=["price"], prediction_interval_levels=[0.8], uncertainty_samples=20,
                   future_regressors={"price": [1.0, 2.0]}, events=[("sale", "2024-02-01", -1, 1)]),
])
def test_artifact_reads_back_byte_for_byte(make):
    text = make().to_json()
    assert text.startswith('{"kind":"velquarion_piecewise_linear_seasonal","schema_version":1,"model":{"config":')
    again = P.from_json(text)
    assert again.to_json() == text
    if json.loads(text)["model"]["fitted"] is not None:
        assert again.predict(2).to_json() == make().predict(2).to_json()


def test_artifact_reading_errors():
    doc = json.loads(P().to_json())
    for key, value, message in [("kind", "other", 'unsupported piecewise linear seasonal artifact kind "other"'),
                                ("schema_version", 2,
                                 "unsupported piecewise linear seasonal artifact schema_version 2")]:
        with pytest.raises(ValueError) as info:
            P.from_json(json.dumps({**doc, key: value}))
        assert str(info.value) == "invalid input: " + message
    with pytest.raises(ValueError, match="^invalid input: failed to parse piecewise linear seasonal artifact: "):
        P.from_json("{not json")
    doc["model"]["config"]["changepoint_range"] = 0.0
    with pytest.raises(ValueError, match="changepoint_range must be finite"):
        P.from_json(json.dumps(doc))


@pytest.mark.parametrize("edit", [
    lambda s, fit: s.__setitem__("coefficients", s["coefficients"][:2]),
    lambda s, fit: s.__setitem__("coefficients", []),
    lambda s, fit: s["coefficient_covariance"][1].pop(),
    lambda s, fit: s["coefficient_covariance"].pop(),
    lambda s, fit: s.__setitem__("changepoints", s["changepoints"] + [1.0] * 40),
    lambda s, fit: s.__setitem__("regressor_stats", {}),
    lambda s, fit: s.__setitem__("residuals", []),
    lambda s, fit: fit["anchor_timestamp_by_series"].pop("a"),
    lambda s, fit: fit["frame"].__setitem__("rows", [r for r in fit["frame"]["rows"] if r["series_id"] != "a"]),
], ids=["short coefficients", "no coefficients", "ragged covariance", "short covariance", "extra changepoints",
        "series missing from regressor stats", "no residuals", "series missing from anchors", "series missing from frame"])
def test_hand_edited_artifact_predicts_or_refuses(edit):
    model = fitted(extra_regressors=["price"], prediction_interval_levels=[0.8], uncertainty_samples=50,
                   future_regressors={"price": [1.0, 2.0, 3.0]})
    doc = json.loads(model.to_json())
    edit(doc["model"]["fitted"]["series"]["a"], doc["model"]["fitted"])
    try:
        result = P.from_json(json.dumps(doc)).predict(3)
    except ValueError as error:
        assert str(error).startswith("invalid input: ")
    else:
        assert len(result.predictions()) == 6


def test_artifact_fitted_state_must_match_its_configuration_and_series():
    model = fitted()
    doc = json.loads(model.to_json())
    columns = len(doc["model"]["fitted"]["series"]["a"]["coefficients"])
    for coefficients in ([], doc["model"]["fitted"]["series"]["a"]["coefficients"][:-1]):
        edited = json.loads(model.to_json())
        edited["model"]["fitted"]["series"]["a"]["coefficients"] = coefficients
        with pytest.raises(ValueError) as info:
            P.from_json(json.dumps(edited))
        assert str(info.value) == (f'invalid input: piecewise linear seasonal artifact series "a" has {len(coefficients)} '
                                   f"coefficients and feature_count {columns}, but its design under the config and its changepoints has {columns} "
                                   "columns")
    edited = json.loads(model.to_json())
    del edited["model"]["fitted"]["series"]["b"]
    edited["model"]["fitted"]["frame"]["rows"] = [
        row for row in edited["model"]["fitted"]["frame"]["rows"] if row["series_id"] == "a"]
    with pytest.raises(ValueError) as info:
        P.from_json(json.dumps(edited))
    assert str(info.value) == ('invalid input: piecewise linear seasonal artifact history_frame has rows of series "b" '
                               "without fitted state")


# ---- Threads ------------------------------------------------------------------------------------

def test_predicts_share_the_model_while_a_fit_is_refused():
    # a one-row frame, so a fit that finds the borrow free refuses the data and leaves the model as it was
    refused = ForecastFrame([("a", "2024-01-01", 1.0)], "D")
    model = P(prediction_interval_levels=[0.5, 0.8, 0.95], uncertainty_samples=1000)
    model.fit(frame([f"s{i}" for i in range(40)], days=120))
    expected = model.predict(90).to_json()

    def probe():
        try:
            model.fit(refused)
        except ValueError:
            pass

    running = [Background(lambda: model.predict(90).to_json()) for _ in range(2)]
    error = first_error_while(running[0], probe)
    assert all(r.result() == expected for r in running)
    assert error is not None and str(error) == "Already borrowed"

"""The SpatialPiecewiseKrigingForecaster class from Python: its constructor's conversion, settings,
artifact and mode steps in their order, the saved configuration it takes, fit and predict on frames
in the three modes with their detail rows, and the metadata text."""

import datetime
import json

import numpy as np
import pytest

import velquarion as v
from booster_fixtures import Background, first_error_while, keys_sorted

DAYS = [f"2024-01-{d:02d}" for d in range(1, 15)]
COORDS = [("a", 0.0, 0.0), ("b", 1.0, 0.0), ("c", 0.0, 1.0)]


def frame(with_temp=False):
    rows, covariates = [], []
    for s, (series, base) in enumerate((("a", 1.0), ("b", 2.0), ("c", 4.0))):
        for i, day in enumerate(DAYS):
            rows.append((series, day, base + 0.3 * i + 0.2 * ((i * 5 + s) % 3)))
            # b carries the covariate on even days only; kriging fills the others.
            covariates.append({"temp": 10.0 + s + 0.5 * ((i * i + s) % 5)} if with_temp and (s != 1 or i % 2 == 0) else {})
    return v.ForecastFrame(rows, "D", row_covariates=covariates if with_temp else None)


def records(result):
    return json.loads(result.to_json())["records"]


# The saved form of an unfitted piecewise forecaster with three changepoints, flat growth and seed 7.
ARTIFACT = {
    "kind": "velquarion_piecewise_linear_seasonal", "schema_version": 1,
    "model": {"config": {
        "growth": "Flat", "component_mode": "Additive", "fit_loss": "Squared", "huber_delta": 1.345,
        "irls_iterations": 5, "changepoints": 3, "changepoint_range": 1.0, "changepoint_timestamps": [],
        "yearly_fourier_order": 0, "weekly_fourier_order": 3, "daily_fourier_order": 0,
        "auto_yearly_seasonality": True, "auto_weekly_seasonality": True, "auto_daily_seasonality": True,
        "custom_seasonalities": [], "changepoint_l2_regularization": 0.05, "changepoint_l1_regularization": 0.0,
        "seasonality_l2_regularization": 0.01, "yearly_l2_regularization": None, "weekly_l2_regularization": None,
        "daily_l2_regularization": None, "event_l2_regularization": 0.01, "regressor_l2_regularization": 0.01,
        "event_l2_regularization_by_name": {}, "regressor_l2_regularization_by_name": {}, "events": [],
        "event_mode": None, "extra_regressors": [], "regressor_modes": {},
        "extra_regressor_monotonic_constraints": {}, "regressor_standardization": "Auto",
        "future_regressors": {}, "future_regressors_by_series": {}, "trend_adjustments": {},
        "trend_adjustments_by_series": {}, "residual_shock_window": 0, "residual_shock_scale": 0.0,
        "residual_shock_decay": 1.0, "interval_levels": [0.8], "quantile_levels": [], "uncertainty_samples": 0,
        "trend_uncertainty_policy": "Laplace", "trend_uncertainty_scale": 1.0,
        "coefficient_uncertainty_scale": 1.0, "uncertainty_seed": 7, "cap": None, "floor": 0.0,
        "cap_regressor": None, "floor_regressor": None,
    }, "fitted": None},
}


def test_residual_kriging_fit_predict_and_metadata():
    model = v.SpatialPiecewiseKrigingForecaster(COORDS)
    before = json.loads(model.metadata_json())
    assert "cutoffs" not in before and "residual_rmse" not in before and "runtime_seconds" not in before
    assert before["variogram"]["variogram_model"] == "Exponential" and before["variogram"]["nugget"] == 1e-6
    assert before["mode"] == "residual_kriging" and before["series_count"] == 3

    model.fit(frame())
    result = model.predict(2)
    assert isinstance(result, v.ForecastResult)
    rows = records(result)
    assert len(rows) == 6
    for row in rows:
        assert row["model"] == "spatial_piecewise_kriging"
        assert row["prediction"] == pytest.approx(row["base_mean"] + row["spatial_correction"])
        assert row["series_id"] not in row["selected_neighbors"]
        assert row["metadata"]["cutoff"] == "2024-01-14T00:00:00"
        assert row["component_decomposition"]["prediction"] == row["base_mean"]
    text = model.metadata_json()
    assert " " not in text and "\n" not in text and keys_sorted(json.loads(text))
    after = json.loads(text)
    assert after["cutoffs"] == {"a": "2024-01-14T00:00:00", "b": "2024-01-14T00:00:00", "c": "2024-01-14T00:00:00"}
    assert after["residual_rmse"] >= 0.0


def test_kriged_regressor_modes():
    regressors = v.SpatialPiecewiseKrigingForecaster(COORDS, mode="Kriged-Regressors", spatial_regressors=["temp"])
    regressors.fit(frame(with_temp=True))
    meta = json.loads(regressors.metadata_json())
    assert meta["mode"] == "kriged_regressors" and meta["piecewise"]["extra_regressors"] == ["temp"]
    for row in records(regressors.predict(3)):
        assert "spatial_correction" not in row or row["spatial_correction"] is None
        assert row["metadata"]["correction_magnitude"] is None

    hybrid = v.SpatialPiecewiseKrigingForecaster(COORDS, mode="hybrid", spatial_regressors=("temp",),
                                                 residual_shrinkage=0.0, allow_neighbor_fallback=np.bool_(True))
    hybrid.fit(frame(with_temp=True))
    by_step = {(r["series_id"], r["horizon"]): r for r in records(hybrid.predict(2))}
    assert by_step[("a", 2)]["spatial_correction"] == 0.0
    assert by_step[("a", 1)]["metadata"]["neighbor_count"] == 2
    # Without the covariate in the frame the kriging has nothing to start from.
    with pytest.raises(ValueError, match="^invalid input: spatial regressor temp has no observed cutoff-safe values$"):
        hybrid.fit(frame())


def test_saved_configuration_is_used_without_its_fitted_state():
    model = v.SpatialPiecewiseKrigingForecaster(COORDS, piecewise_config_json=json.dumps(ARTIFACT))
    piecewise = json.loads(model.metadata_json())["piecewise"]
    assert piecewise["changepoints"] == 3 and piecewise["growth"] == "flat"
    model.fit(frame())
    assert any(r["horizon"] == 1 for r in records(model.predict(1)))


def test_fit_and_predict_failures():
    model = v.SpatialPiecewiseKrigingForecaster(COORDS)
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        model.predict(0)
    with pytest.raises(ValueError, match="^invalid input: forecaster must be fitted before predict$"):
        model.predict(1)
    lonely = v.SpatialPiecewiseKrigingForecaster([("a", 0.0, 0.0), ("z", 1.0, 1.0)])
    with pytest.raises(ValueError, match="^invalid input: missing spatial piecewise kriging coordinate for series b$"):
        lonely.fit(frame())
    with pytest.raises(TypeError):
        model.fit("not a frame")
    # One series in the frame: the fit passes, the residual kriging has no other series to draw on.
    single = v.ForecastFrame([("a", day, 1.0 + 0.3 * i) for i, day in enumerate(DAYS)], "D")
    model.fit(single)
    with pytest.raises(ValueError, match="^invalid input: residual kriging requires at least two spatial series"):
        model.predict(1)


WRONG_KIND = json.dumps({**ARTIFACT, "kind": "other"})


@pytest.mark.parametrize(
    "args, kwargs, kind, message",
    [
        ((COORDS,), {"mode": "  Residual-Kriging  "}, None, None),
        ((COORDS,), {"mode": "regressors", "spatial_regressors": ["t"]}, None, None),
        ((COORDS,), {"mode": "cubic"}, ValueError,
         "unsupported spatial piecewise kriging mode cubic; expected kriged_regressors, residual_kriging, or hybrid"),
        ((COORDS,), {"mode": "hybrid"}, ValueError,
         "invalid input: kriged_regressors and hybrid modes require at least one spatial_regressor"),
        # The artifact is read before the mode, and the kriging settings before either.
        ((COORDS,), {"mode": "cubic", "piecewise_config_json": "{"}, ValueError,
         "invalid input: failed to parse piecewise linear seasonal artifact: "),
        ((COORDS,), {"mode": "cubic", "piecewise_config_json": WRONG_KIND}, ValueError,
         "invalid input: unsupported piecewise linear seasonal artifact kind "),
        (([],), {"drift": "quadratic", "mode": "cubic"}, ValueError,
         "unsupported kriging drift quadratic; expected ordinary or linear"),
        (([],), {}, ValueError, "invalid input: spatial piecewise kriging coordinates must not be empty"),
        (([("a", float("nan"), 0.0)],), {}, ValueError,
         "invalid input: spatial piecewise kriging coordinate for series a must be finite"),
        ((COORDS,), {"residual_shrinkage": 1.5}, ValueError, "invalid input: residual_shrinkage must be finite and in [0, 1]"),
        ((COORDS,), {"spatial_regressors": ["t", "t"]}, ValueError,
         "invalid input: spatial_regressors must not contain duplicates"),
        ((COORDS,), {"min_neighbors": 0}, ValueError, "invalid input: min_neighbors must be positive"),
        (([("a", 0.0)],), {}, ValueError, "expected tuple of length 3, but got tuple of length 2"),
        ((COORDS,), {"spatial_regressors": "temp"}, TypeError, None),
        ((COORDS,), {"backend": None}, TypeError, None),
        ((COORDS,), {"max_neighbors": -1}, OverflowError, None),
    ],
)
def test_constructor_steps_in_order(args, kwargs, kind, message):
    if kind is None:
        v.SpatialPiecewiseKrigingForecaster(*args, **kwargs)
        return
    with pytest.raises(kind) as caught:
        v.SpatialPiecewiseKrigingForecaster(*args, **kwargs)
    if message is not None:
        assert str(caught.value).startswith(message)


def test_calls_during_a_fit_meet_its_exclusive_borrow():
    # Enough series that the kriging of every training day outlasts a few probes.
    ids = [f"s{k:03d}" for k in range(150)]
    days = [(datetime.date(2024, 1, 1) + datetime.timedelta(days=i)).isoformat() for i in range(90)]
    rows = [(s, day, 1.0 + k % 7 + 0.1 * i) for k, s in enumerate(ids) for i, day in enumerate(days)]
    covariates = [{"temp": float((k * i) % 11)} for k in range(len(ids)) for i in range(len(days))]
    panel = v.ForecastFrame(rows, "D", row_covariates=covariates)
    coordinates = [(s, float(k % 12), float(k // 12)) for k, s in enumerate(ids)]
    model = v.SpatialPiecewiseKrigingForecaster(coordinates, mode="hybrid", spatial_regressors=["temp"])
    fit = Background(model.fit, panel)
    during = {"predict": lambda: model.predict(1), "metadata": model.metadata_json, "fit": lambda: model.fit(panel)}
    errors = {name: first_error_while(fit, probe) for name, probe in during.items()}
    fit.result()
    refused = {name: str(error) for name, error in errors.items() if error is not None}
    assert refused.get("predict") == "Already mutably borrowed"
    expected = {"predict": "Already mutably borrowed", "metadata": "Already mutably borrowed", "fit": "Already borrowed"}
    assert all(expected[name] == text for name, text in refused.items())
    assert "cutoffs" in json.loads(model.metadata_json())

"""Every family whose fit accepts missing values saves what that fit makes: fitted on missing
targets (a NaN row marking a missing period), missing covariates or NaN features, the model writes
its state, reads it back predicting the same bits, and writes it again byte for byte. A missing
value is written as null, and read back only where a fit could have left one."""

import json
import math

import numpy as np
import pytest

import velquarion as v

NAN = math.nan


def forecast_frame(targets=(1.0, 3.0, NAN, 4.0, 6.0, 5.0, 7.0, 8.0), covariate=(0.5, NAN), **flags):
    days = [f"2024-01-{d:02d}" for d in range(1, len(targets) + 1)]
    rows = [(s, day, t + k) for k, s in enumerate("ab") for day, t in zip(days, targets)]
    covariates = [{"x": covariate[i % len(covariate)]} for i in range(len(rows))]
    return v.ForecastFrame(rows, "D", row_covariates=covariates, allow_missing_targets=True,
                           allow_missing_covariates=True, **flags)


def forecast_predictions(model):
    return model.predict(3).predictions()


def through_file(cls, tmp_path):
    def save_and_load(model):
        first = tmp_path / "first.json"
        model.save(first)
        loaded = cls.load(first)
        again = tmp_path / "again.json"
        loaded.save(again)
        return loaded, first.read_bytes(), again.read_bytes()
    return save_and_load


def through_text(cls):
    def save_and_load(model):
        text = model.to_json()
        loaded = cls.from_json(text)
        return loaded, text, loaded.to_json()
    return save_and_load


def graph_frame(masked):
    t = np.arange(24)[:, None]
    target = 10.0 + 3.0 * np.sin(0.4 * t + 0.7 * np.arange(3)[None, :])
    mask = np.ones_like(target, dtype=bool)
    if masked:
        target[[3, 10, 17], [0, 1, 2]] = NAN
        mask[[3, 10, 17], [0, 1, 2]] = False
    return v.GraphTemporalFrame.from_numpy(["n0", "n1", "n2"], list(range(24)), target, [0, 2, 4, 6],
                                           [0, 1, 1, 2, 2, 0], [0.5, 1.0, 0.5, 2.0, 0.5, 3.0], 2, "weekly",
                                           target_mask=mask)


def market_frame():
    primary = [[10.0 + day % 4, 12.0 + day % 3] for day in range(16)]
    primary[5][0] = NAN
    primary[9][1] = NAN
    return v.MarketPanelFrame(["a-b", "b-a"], list(range(16)), ["loads", "trucks"], primary, [[3.0, 4.0]] * 16,
                              ["a", "b"], ["b", "a"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[0.0]] * 16, horizon=2)


# (name, make, fit(model), predict(model), round trip(model, tmp_path) -> (loaded, first, again)).
FAMILIES = [
    ("naive", v.NaiveForecaster, lambda m: m.fit(forecast_frame()), forecast_predictions,
     lambda tmp: through_file(v.NaiveForecaster, tmp)),
    ("seasonal naive", lambda: v.SeasonalNaiveForecaster(season_length=2),
     lambda m: m.fit(forecast_frame(targets=(1.0, 3.0, 2.0, 4.0, 6.0, 5.0))), forecast_predictions,
     lambda tmp: through_file(v.SeasonalNaiveForecaster, tmp)),
    ("piecewise", lambda: v.PiecewiseLinearSeasonalForecaster(changepoints=2),
     lambda m: m.fit(forecast_frame()), forecast_predictions,
     lambda tmp: through_text(v.PiecewiseLinearSeasonalForecaster)),
    ("graph transformer", lambda: v.PaperGraphTransformerForecaster(
        "long_short_fusion", lookback=6, hidden_size=4, attention_heads=2, experts=2, periodicity=4,
        recent_window=2, epochs=1, batch_size=4),
     lambda m: m.fit(graph_frame(True)), lambda m: m.predict(2),
     lambda tmp: through_file(v.PaperGraphTransformerForecaster, tmp)),
    ("neural panel", lambda: v.NeuralPanelForecaster(epochs=1),
     lambda m: m.fit(forecast_frame(targets=tuple(float(i % 5) for i in range(20)), historical_covariates=["x"])),
     forecast_predictions, lambda tmp: through_text(v.NeuralPanelForecaster)),
    ("market", lambda: v.MarketStructureForecaster(neural_epochs=1, head_epochs=2),
     lambda m: m.fit(market_frame()), lambda m: m.predict_json(2, [[0.0]] * 2),
     lambda tmp: through_file(v.MarketStructureForecaster, tmp)),
]


@pytest.mark.parametrize("name, make, fit, predict, round_trip", FAMILIES, ids=[f[0] for f in FAMILIES])
def test_a_fit_on_missing_values_saves_and_loads_back_the_same_bits(tmp_path, name, make, fit, predict,
                                                                    round_trip):
    model = make()
    fit(model)
    loaded, first, again = round_trip(tmp_path)(model)
    assert again == first
    assert repr(predict(loaded)) == repr(predict(model))


def naive_state(tmp_path, **flags):
    model = v.NaiveForecaster()
    model.fit(forecast_frame(**flags))
    path = tmp_path / "naive.json"
    model.save(path)
    return path, json.loads(path.read_text())


def test_a_missing_value_reads_back_only_where_a_fit_could_leave_one(tmp_path):
    path, state = naive_state(tmp_path)
    rows = state["fitted"]["frame"]["rows"]
    assert rows[0]["covariates"] == {"x": 0.5} and rows[1]["covariates"] == {"x": None}
    # The fit dropped the missing periods, so its frame allows no missing target, and holds none
    # even where a frame given to the fit allowed them but had none.
    edited = json.loads(json.dumps(state))
    assert not edited["fitted"]["frame"]["metadata"]["allow_missing_targets"]
    edited["fitted"]["frame"]["rows"][0]["target"] = None
    edited["fitted"]["history_by_series"]["a"][0]["target"] = None
    for allowed, refusal in [(False, r"rows\[0\]\.target is null \(missing\), but allow_missing_targets is false"),
                             (True, r"frame\.rows\[0\]\.target must not be missing")]:
        edited["fitted"]["frame"]["metadata"]["allow_missing_targets"] = allowed
        path.write_text(json.dumps(edited))
        with pytest.raises(ValueError, match=refusal):
            v.NaiveForecaster.load(path)
    # A missing covariate stands only in a frame that allows missing covariates.
    edited = json.loads(json.dumps(state))
    edited["fitted"]["frame"]["metadata"]["allow_missing_covariates"] = False
    path.write_text(json.dumps(edited))
    with pytest.raises(ValueError, match=r"rows\[1\]\.covariates\.x is null \(missing\), but "
                                         "allow_missing_covariates is false"):
        v.NaiveForecaster.load(path)

    model = v.PiecewiseLinearSeasonalForecaster(changepoints=2)
    model.fit(forecast_frame())
    text = json.loads(model.to_json())
    history = text["model"]["fitted"]["history_frame"]
    assert history["rows"][2]["target"] is None and history["metadata"]["allow_missing_targets"]
    history["metadata"]["allow_missing_targets"] = False
    with pytest.raises(ValueError, match=r"rows\[2\]\.target is null \(missing\), but allow_missing_targets is false"):
        v.PiecewiseLinearSeasonalForecaster.from_json(json.dumps(text))

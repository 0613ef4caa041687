"""The neural panel and lane neural panel forecaster classes from Python: settings from keywords
(forms, words, defaults and the order of the checks), fits, forecasts, reports and the state text,
lane fallbacks, the unfitted and argument errors, borrow conflicts and parallel predicts."""

import datetime
import json
import math
import threading

import pytest

from velquarion import ForecastFrame, LaneNeuralPanelForecaster, NeuralPanelForecaster

SETTINGS = (
    'n_lags=8, n_forecasts=1, quantiles=None, trend="piecewise_linear", n_changepoints=10, changepoints_range=0.8, '
    'daily_fourier_order=0, weekly_fourier_order=0, yearly_fourier_order=0, custom_seasonalities=None, '
    'seasonality_mode="additive", events=None, event_mode="additive", future_regressors=None, '
    'lagged_regressors=None, ar_layers=None, lagged_reg_layers=None, trend_mode="global", '
    'seasonality_global_local="global", event_global_local="global", regressor_global_local="global", '
    'local_l2=0.0, seed=0, loss="smooth_l1", epochs=80, learning_rate=0.01, weight_decay=0.0, '
    'newer_sample_weight=False, backend=None')
SMALL = dict(n_lags=3, n_forecasts=2, n_changepoints=2, ar_layers=[4], epochs=3)
UNFITTED = "invalid input: NeuralPanelForecaster must be fit before predict"
LANE_UNFITTED = "invalid input: LaneNeuralPanelForecaster must be fit before predict"


def frame(series_ids=("a:b", "a:c", "d:b"), days=30, covariates=None):
    rows, row_covariates = [], []
    for k, sid in enumerate(series_ids):
        for d in range(days):
            t = datetime.date(2024, 1, 1) + datetime.timedelta(days=d)
            rows.append((sid, t.isoformat(), 10.0 + 2.0 * k + math.sin(0.9 * d) + 0.05 * d))
            row_covariates.append(covariates(k, d) if covariates else {})
    return ForecastFrame(rows, "D", row_covariates=row_covariates if covariates else None)


def means(result):
    return [p[4] for p in result.predictions()]


def config_of(model):
    return json.loads(model.metadata_json())["config"]


def raised(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the table compares the type and text
        return type(e), str(e)
    return None


# ---- Surface --------------------------------------------------------------------------------------

def test_signatures():
    assert NeuralPanelForecaster.__text_signature__ == f"({SETTINGS})"
    assert LaneNeuralPanelForecaster.__text_signature__ == f"({SETTINGS}, embedding_dim=8)"
    methods = {
        NeuralPanelForecaster: [("fit", "($self, frame)"), ("predict", "($self, horizon)"),
                                ("components_json", "($self, horizon, frame=None)"),
                                ("history_components_json", "($self)"),
                                ("predict_with_known_future", "($self, horizon, frame)"),
                                ("quantiles_json", "($self, horizon)"), ("metadata_json", "($self)"),
                                ("to_json", "($self)"), ("from_json", "($cls, value)")],
        LaneNeuralPanelForecaster: [("predict_for_lanes", "($self, horizon, series_ids)"),
                                    ("quantiles_json_for_lanes", "($self, horizon, series_ids)")],
    }
    for cls, table in methods.items():
        for name, signature in table:
            assert getattr(cls, name).__text_signature__ == signature, name


def test_defaults_read_back_through_the_metadata():
    config = config_of(NeuralPanelForecaster())
    backend = config.pop("backend")
    assert backend["requested"] == "auto" and backend["selected"] in backend["available"]
    assert config == {
        "ar_layers": [], "changepoints_range": 0.8, "custom_seasonalities": {}, "custom_seasonality_conditions": {},
        "daily_fourier_order": 0, "epochs": 80, "event_global_local": "Global", "event_mode": "Additive",
        "events": {}, "future_regressors": {}, "lagged_reg_layers": [], "lagged_regressors": {},
        "learning_rate": 0.01, "local_l2": 0.0, "loss": "SmoothL1", "n_changepoints": 10, "n_forecasts": 1,
        "n_lags": 8, "newer_sample_weight": False, "quantiles": [0.5], "regressor_global_local": "Global",
        "seasonality_global_local": "Global", "seasonality_mode": "Additive", "seed": 0,
        "trend": "PiecewiseLinear", "trend_mode": "Global", "weekly_fourier_order": 0, "weight_decay": 0.0,
        "yearly_fourier_order": 0}
    lane = json.loads(LaneNeuralPanelForecaster(embedding_dim=3).metadata_json())
    assert lane["lane_config"]["embedding_dim"] == 3
    assert lane["model"] == "neural_panel"


# ---- Settings -------------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, key, value", [
    (dict(trend="none"), "trend", "Off"),
    (dict(trend="linear"), "trend", "PiecewiseLinear"),
    (dict(loss="huber"), "loss", "SmoothL1"),
    (dict(loss="l2"), "loss", "Mse"),
    (dict(loss="l1"), "loss", "Mae"),
    (dict(loss="quantile"), "loss", "Pinball"),
    (dict(trend_mode="glocal", event_global_local="local"), "trend_mode", "Glocal"),
    (dict(future_regressors={"p": "multiplicative"}), "future_regressors", {"p": "Multiplicative"}),
    (dict(custom_seasonalities=[("m", 30.5, 3, None), ("m", 7.0, 2, "weekend")]), "custom_seasonalities",
     {"m": [7.0, 2]}),
    (dict(custom_seasonalities=[("m", 30.5, 3, None), ("m", 7.0, 2, "weekend")]), "custom_seasonality_conditions",
     {"m": "weekend"}),
    (dict(events={"e": [-1, 0, 1]}), "events", {"e": [-1, 0, 1]}),
    (dict(quantiles=(0.9, 0.1)), "quantiles", [0.1, 0.5, 0.9]),
    (dict(events={}, lagged_regressors={}, ar_layers=[], custom_seasonalities=[]), "events", {}),
    (dict(backend="cpu"), "backend", {"available": ["cpu", "metal", "webgpu"], "requested": "cpu",
                                      "selected": "cpu"}),
])
def test_settings_words_and_forms(kwargs, key, value):
    config = config_of(NeuralPanelForecaster(**kwargs))
    if key == "backend":
        assert config[key]["requested"] == "cpu" and config[key]["selected"] == "cpu"
    else:
        assert config[key] == value


UNKNOWN_BACKEND = ('invalid argument: unknown compute backend "gpu"; expected auto, cpu, cuda, directml, rocm (or hip), '
                   'metal, or webgpu')


@pytest.mark.parametrize("kwargs, kind, text", [
    (dict(trend="Linear"), ValueError, "unknown NeuralPanel trend mode Linear"),
    (dict(trend="piecewise-linear"), ValueError, "unknown NeuralPanel trend mode piecewise-linear"),
    (dict(trend="x", loss="y"), ValueError, "unknown NeuralPanel trend mode x"),
    (dict(future_regressors={"b": "bad_b", "a": "bad_a"}, trend="x"), ValueError,
     "unknown NeuralPanel component mode bad_a"),
    (dict(seasonality_mode="Additive"), ValueError, "unknown NeuralPanel component mode Additive"),
    (dict(event_mode=" additive"), ValueError, "unknown NeuralPanel component mode  additive"),
    (dict(trend_mode="both", loss="y"), ValueError, "unknown NeuralPanel global/local mode both"),
    (dict(loss="mse "), ValueError, "unknown NeuralPanel loss mse "),
    (dict(loss="x", backend="gpu"), ValueError, "unknown NeuralPanel loss x"),
    (dict(backend="gpu", epochs=0), ValueError, UNKNOWN_BACKEND),
    (dict(epochs=0), ValueError, "invalid argument: epochs must be positive"),
    (dict(custom_seasonalities=[("m", 1.0, 2)], trend="x"), TypeError,
     "argument 'custom_seasonalities': expected tuple of length 4, but got tuple of length 3"),
    (dict(custom_seasonalities=[["m", 1.0, 2, None]]), TypeError,
     "argument 'custom_seasonalities': 'list' object cannot be converted to 'tuple'"),
    (dict(quantiles="abc"), TypeError, "argument 'quantiles': a str is not taken as a list"),
    (dict(events={"e": "ab"}), TypeError, "argument 'events': a str is not taken as a list"),
    (dict(events={"e": [2 ** 31]}), OverflowError, None),
    (dict(n_lags=-1), OverflowError, None),
    (dict(trend=None), TypeError, "argument 'trend'"),
    (dict(newer_sample_weight=1), TypeError, "argument 'newer_sample_weight'"),
    (dict(future_regressors={"a": 1}), TypeError, "argument 'future_regressors'"),
    (dict(lagged_regressors=[("a", 1)]), TypeError, "argument 'lagged_regressors'"),
])
def test_settings_errors_in_their_order(kwargs, kind, text):
    for cls in (NeuralPanelForecaster, LaneNeuralPanelForecaster):
        got = raised(lambda: cls(**kwargs))
        assert got is not None and got[0] is kind
        if text is not None:
            assert got[1] == text or (text.endswith("'") and got[1].startswith(text))


def test_embedding_dim_is_checked_after_the_words_and_before_the_numbers():
    assert raised(lambda: LaneNeuralPanelForecaster(embedding_dim=0, epochs=0)) == (
        ValueError, "invalid argument: embedding_dim must be positive")
    assert raised(lambda: LaneNeuralPanelForecaster(embedding_dim=0, trend="x")) == (
        ValueError, "unknown NeuralPanel trend mode x")
    assert raised(lambda: LaneNeuralPanelForecaster(embedding_dim=2 ** 63)) == (
        ValueError,
        "invalid argument: embedding_dim 9223372036854775808 is too large: its lane features cannot be held")


# ---- NeuralPanelForecaster ------------------------------------------------------------------------

@pytest.fixture(scope="module")
def fitted_panel():
    model = NeuralPanelForecaster(quantiles=[0.1, 0.9], future_regressors={"price": "additive"}, **SMALL)
    model.fit(frame(covariates=lambda k, d: {"price": 1.0 + 0.1 * k}))
    return model


def test_panel_forecasts_reports_and_state_text(fitted_panel):
    result = fitted_panel.predict(3)
    assert {p[3] for p in result.predictions()} == {"neural_panel"}
    assert len(result.predictions()) == 9
    assert all(math.isfinite(m) for m in means(result))

    quantiles = json.loads(fitted_panel.quantiles_json(2))
    assert quantiles["quantile_levels"] == [0.1, 0.5, 0.9]
    assert sorted(quantiles["series"]) == ["a:b", "a:c", "d:b"]
    assert fitted_panel.components_json(3) == fitted_panel.components_json(3, None)
    assert "\n  " in fitted_panel.components_json(1)
    assert json.loads(fitted_panel.history_components_json())["series"]

    metadata = fitted_panel.metadata_json()
    assert "\n" not in metadata and '": ' not in metadata and ', "' not in metadata
    keys = list(json.loads(metadata))
    assert keys == sorted(keys) and keys[0] == "changepoints" and keys[-1] == "train_cutoff"

    text = fitted_panel.to_json()
    restored = NeuralPanelForecaster.from_json(text + " \n")
    assert type(restored) is NeuralPanelForecaster
    assert means(restored.predict(3)) == means(result)
    assert restored.to_json() == text
    got = raised(lambda: NeuralPanelForecaster.from_json(text + "x"))
    assert got[0] is ValueError and got[1].startswith("serialization error: ")


def test_known_future_covariates_reach_the_forecast(fitted_panel):
    shifted = fitted_panel.predict_with_known_future(2, ForecastFrame(
        [(sid, (datetime.date(2024, 1, 31) + datetime.timedelta(days=d)).isoformat(), 0.0)
         for sid in ("a:b", "a:c", "d:b") for d in range(2)], "D",
        row_covariates=[{"price": 50.0}] * 6))
    assert len(shifted.predictions()) == 6
    assert means(shifted) != means(fitted_panel.predict(2))


def test_unfitted_panel_refuses_every_forecast_and_keeps_its_state_text():
    model = NeuralPanelForecaster(**SMALL)
    future = frame(days=2)
    calls = [
        (lambda: model.predict(0), "invalid input: forecast horizon must be positive"),
        (lambda: model.predict(1), UNFITTED),
        (lambda: model.predict_with_known_future(1, future), UNFITTED),
        (lambda: model.quantiles_json(1), UNFITTED),
        (lambda: model.components_json(1), UNFITTED),
        (lambda: model.history_components_json(), UNFITTED),
    ]
    for call, text in calls:
        assert raised(call) == (ValueError, text)
    restored = NeuralPanelForecaster.from_json(model.to_json())
    assert raised(lambda: restored.predict(1)) == (ValueError, UNFITTED)
    assert json.loads(model.metadata_json())["train_cutoff"] is None


def test_changepoints_capped_when_made_but_a_saved_count_loads_as_its_list_bounds_it():
    assert raised(lambda: NeuralPanelForecaster(n_changepoints=1025)) == (
        ValueError, "invalid argument: n_changepoints must be at most 1024")
    model = NeuralPanelForecaster(**SMALL)
    model.fit(frame())
    state = json.loads(model.to_json())
    # A state of a build before the cap, with more changepoints than the cap, still loads.
    k, share = 1500, state["config"]["changepoints_range"]
    state["config"]["n_changepoints"] = k
    state["trend_changepoints"] = [(i + 1) * share / (k + 1) for i in range(k)]
    state["global_trend_coefficients"] += [0.0] * (k + 2 - len(state["global_trend_coefficients"]))
    assert len(NeuralPanelForecaster.from_json(json.dumps(state)).predict(2).predictions()) == 6
    # A count the file's own list does not hold is refused before it sizes anything.
    state["config"]["n_changepoints"] = 10**15
    kind, text = raised(lambda: NeuralPanelForecaster.from_json(json.dumps(state)))
    assert kind is ValueError and "`trend_changepoints` are not the 1000000000000000 changepoints" in text


def test_fit_errors():
    model = NeuralPanelForecaster(**SMALL)
    got = raised(lambda: model.fit("frame"))
    assert got[0] is TypeError and "argument 'frame'" in got[1]
    assert raised(lambda: model.fit(frame(days=4))) == (
        ValueError, "invalid input: invalid argument: series 'a:b' needs at least 5 rows for n_lags=3 and n_forecasts=2")


# ---- LaneNeuralPanelForecaster --------------------------------------------------------------------

@pytest.fixture(scope="module")
def fitted_lanes():
    model = LaneNeuralPanelForecaster(embedding_dim=2, **SMALL)
    model.fit(frame())
    return model


def test_lane_forecasts_and_fallbacks(fitted_lanes):
    predicted = fitted_lanes.predict(2)
    assert {p[3] for p in predicted.predictions()} == {"lane_neural_panel"}
    known = fitted_lanes.predict_with_known_future(2, frame(days=2))
    assert {p[3] for p in known.predictions()} == {"lane_neural_panel"}
    lane = json.loads(fitted_lanes.metadata_json())["lane_config"]
    biases = lane["lane_biases"]
    ab = fitted_lanes.predict_for_lanes(2, ["a:b"])
    assert means(ab) == means(predicted)[:2]
    assert [a - b for a, b in zip(means(predicted)[:2], means(known)[:2])] == pytest.approx([biases["a:b"]] * 2)

    unseen = fitted_lanes.predict_for_lanes(1, ["a:x", "y:b", "q:r"])
    rows = {p[0]: p for p in unseen.predictions()}
    assert rows["a:x"][1] == "2024-01-31T00:00:00"
    panel = dict(zip([p[0] for p in known.predictions()][::2], means(known)[::2]))
    assert rows["a:x"][4] == pytest.approx((panel["a:b"] + panel["a:c"]) / 2 + (biases["a:b"] + biases["a:c"]) / 2)
    assert rows["q:r"][4] == pytest.approx(sum(panel.values()) / 3 + sum(biases.values()) / 3)

    report = json.loads(fitted_lanes.quantiles_json_for_lanes(1, ["z:z", "a:x", "z:z"]))
    assert report["quantile_levels"] == [0.5] and list(report["series"]) == ["a:x", "z:z"]
    assert report["series"]["a:x"] == [[rows["a:x"][4]]]
    assert sorted(lane) == ["destination_embeddings", "embedding_dim", "fallback_index",
                            "generated_lane_feature_names", "graph_directional_features", "graph_features",
                            "lane_biases", "lane_embeddings", "origin_embeddings", "static_covariates"]
    assert len(lane["generated_lane_feature_names"]) == 10
    assert json.loads(fitted_lanes.quantiles_json(1))["series"].keys() == {"a:b", "a:c", "d:b"}


def test_lane_errors_in_their_order(fitted_lanes):
    new = LaneNeuralPanelForecaster(**SMALL)
    future = frame(days=2)
    calls = [
        (lambda: new.predict(0), "invalid input: forecast horizon must be positive"),
        (lambda: new.predict(1), UNFITTED),
        (lambda: new.predict_for_lanes(0, ["a:b"]), LANE_UNFITTED + "_for_lanes"),
        (lambda: new.predict_with_known_future(0, future), "invalid input: forecast horizon must be positive"),
        (lambda: new.predict_with_known_future(1, future), LANE_UNFITTED),
        (lambda: new.quantiles_json_for_lanes(0, ["a:b"]), "invalid input: forecast horizon must be positive"),
        (lambda: new.quantiles_json_for_lanes(1, []), "invalid input: series_ids must contain at least one lane"),
        (lambda: new.quantiles_json_for_lanes(1, ["a:b"]), UNFITTED),
        (lambda: new.quantiles_json(1), UNFITTED),
        (lambda: new.components_json(1), UNFITTED),
        (lambda: new.history_components_json(), UNFITTED),
        (lambda: fitted_lanes.predict_for_lanes(0, ["a:b"]), "invalid input: forecast horizon must be positive"),
        (lambda: fitted_lanes.predict_for_lanes(1, []), "invalid input: series_ids must contain at least one lane"),
        (lambda: fitted_lanes.predict_for_lanes(1, ["a:x", "a:x"]),
         "invalid input: duplicate forecast prediction for series a:x, timestamp 2024-01-31 00:00:00, horizon 1, "
         "model lane_neural_panel"),
        (lambda: new.fit(frame(series_ids=("a:b", "abc"))),
         "invalid input: lane neural panel expects series_id='origin:destination', got 'abc'"),
    ]
    for call, text in calls:
        assert raised(call) == (ValueError, text)
    got = raised(lambda: fitted_lanes.predict_for_lanes(1, "a:b"))
    assert got == (TypeError, "argument 'series_ids': a str is not taken as a list")
    arrows = LaneNeuralPanelForecaster(**SMALL)
    arrows.fit(frame(series_ids=("a->b", "a:c")))
    assert len(arrows.predict(1).predictions()) == 2


def test_a_failed_lane_refit_keeps_the_previous_fit():
    model = LaneNeuralPanelForecaster(**SMALL)
    model.fit(frame())
    before, metadata = means(model.predict_for_lanes(2, ["a:x"])), model.metadata_json()
    with pytest.raises(ValueError, match="got 'abc'"):
        model.fit(frame(series_ids=("x:y", "abc")))
    assert model.metadata_json() == metadata
    assert means(model.predict_for_lanes(2, ["a:x"])) == before


# ---- Borrows and threads --------------------------------------------------------------------------

@pytest.mark.parametrize("cls", [NeuralPanelForecaster, LaneNeuralPanelForecaster])
def test_fit_holds_the_object_against_other_calls(cls):
    model = cls(n_lags=3, n_forecasts=2, ar_layers=[16], epochs=200)
    small, big = frame(), frame(series_ids=[f"o{i}:d{i % 5}" for i in range(40)], days=200)
    model.fit(small)
    thread = threading.Thread(target=lambda: model.fit(big))
    thread.start()
    seen = set()
    while thread.is_alive():
        for call in (lambda: model.predict(1), lambda: model.fit(small)):
            try:
                call()
            except RuntimeError as e:
                seen.add(str(e))
    thread.join()
    assert seen == {"Already mutably borrowed", "Already borrowed"}


def test_predicts_run_in_parallel_threads(fitted_panel, fitted_lanes):
    expected = (means(fitted_panel.predict(7)), means(fitted_lanes.predict_for_lanes(7, ["a:x"])))
    out = []

    def run():
        out.append((means(fitted_panel.predict(7)), means(fitted_lanes.predict_for_lanes(7, ["a:x"]))))

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == [expected] * 4

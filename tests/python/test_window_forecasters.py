"""NBeatsForecaster and NHiTSForecaster from Python: signatures, the constructor's conversions and
checks in their order, fits and step-by-step forecasts, the failed fits that keep the earlier fit,
the predict errors, the metadata text, borrows and parallel predicts."""

import datetime
import json
import threading

import numpy as np
import pytest

import velquarion as v
from booster_fixtures import Background, first_error_while

NBEATS_SIGNATURE = "(input_size=8, hidden_size=16, epochs=80, learning_rate=0.01, backend=None)"
NHITS_SIGNATURE = "(input_size=12, hidden_size=16, epochs=80, learning_rate=0.01, pooling_size=2, backend=None)"


def frame(days=10, series=("a", "b"), short=None, gap=False, flat=False):
    """Daily series with their own levels; `short` maps a series to a shorter length; `gap` leaves
    one target missing."""
    rows = []
    for k, sid in enumerate(series):
        for d in range((short or {}).get(sid, days)):
            t = (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat()
            y = 4.0 if flat else 5.0 + 4.0 * k + np.sin(0.8 * d) + 0.05 * d
            rows.append((sid, t, float("nan") if gap and d == 3 else y))
    return v.ForecastFrame(rows, "D", allow_missing_targets=gap)


def means(result):
    return [p[4] for p in result.predictions()]


def test_signatures_and_documentation():
    assert v.NBeatsForecaster.__text_signature__ == NBEATS_SIGNATURE
    assert v.NHiTSForecaster.__text_signature__ == NHITS_SIGNATURE
    for cls in (v.NBeatsForecaster, v.NHiTSForecaster):
        assert cls.fit.__text_signature__ == "($self, frame)"
        assert cls.predict.__text_signature__ == "($self, horizon)"
        assert cls.metadata_json.__text_signature__ == "($self)"
        assert cls.__module__ == "builtins"


UNKNOWN_BACKEND = ('invalid argument: unknown compute backend "gpu"; expected auto, cpu, cuda, directml, '
                   "rocm (or hip), metal, or webgpu")
LEARNING_RATE = "invalid argument: learning_rate must be finite and positive"
POOLING = "invalid argument: pooling_size must be between 1 and input_size"


# Each row: the class, its keywords, the exception type and its text (a prefix for the backend
# refusals, whose list of available backends depends on the machine). Later keywords of a row are
# wrong too, so the row pins the order of the checks.
@pytest.mark.parametrize("cls, kwargs, error, text", [
    ("NBeatsForecaster", dict(input_size=0, backend="gpu"), ValueError, UNKNOWN_BACKEND),
    ("NHiTSForecaster", dict(pooling_size=0, backend="gpu"), ValueError, UNKNOWN_BACKEND),
    ("NBeatsForecaster", dict(input_size=0, backend="cuda"), ValueError,
     'invalid argument: requested compute backend "cuda" is not available in this build; available backends: '),
    ("NBeatsForecaster", dict(input_size=0, hidden_size=0, epochs=0), ValueError,
     "invalid argument: input_size must be positive"),
    ("NHiTSForecaster", dict(hidden_size=0, epochs=0, learning_rate=0.0), ValueError,
     "invalid argument: hidden_size must be positive"),
    ("NBeatsForecaster", dict(epochs=0, learning_rate=0.0), ValueError, "invalid argument: epochs must be positive"),
    ("NBeatsForecaster", dict(learning_rate=0.0), ValueError, LEARNING_RATE),
    ("NBeatsForecaster", dict(learning_rate=-0.0), ValueError, LEARNING_RATE),
    ("NBeatsForecaster", dict(learning_rate=-0.01), ValueError, LEARNING_RATE),
    ("NHiTSForecaster", dict(learning_rate=float("inf"), pooling_size=0), ValueError, LEARNING_RATE),
    ("NHiTSForecaster", dict(learning_rate=float("nan")), ValueError, LEARNING_RATE),
    ("NHiTSForecaster", dict(pooling_size=0), ValueError, POOLING),
    ("NHiTSForecaster", dict(input_size=12, pooling_size=13), ValueError, POOLING),
    ("NBeatsForecaster", dict(input_size=2**40, hidden_size=2**30), ValueError,
     "invalid argument: hidden_size 1073741824 and input_size 1099511627776 give a network of 1073741824 hidden "
     "units over 1099511627776 inputs, too large to hold"),
    ("NBeatsForecaster", dict(input_size=-1), OverflowError, ""),
    ("NHiTSForecaster", dict(pooling_size=2**64), OverflowError, ""),
    ("NBeatsForecaster", dict(input_size=1.5), TypeError, "argument 'input_size': "),
    ("NBeatsForecaster", dict(hidden_size=None), TypeError, "argument 'hidden_size': "),
    ("NHiTSForecaster", dict(learning_rate="fast"), TypeError, "argument 'learning_rate': "),
    ("NBeatsForecaster", dict(backend=3), TypeError, "argument 'backend': "),
])
def test_constructor_refusals(cls, kwargs, error, text):
    with pytest.raises(error) as raised:
        getattr(v, cls)(**kwargs)
    assert type(raised.value) is error
    assert str(raised.value).startswith(text)
    if error is ValueError and "available backends" not in text:
        assert str(raised.value) == text


@pytest.mark.parametrize("cls, kwargs", [
    (v.NBeatsForecaster, dict(learning_rate=1e-300, input_size=np.int64(5), backend="cpu")),
    (v.NHiTSForecaster, dict(input_size=12, pooling_size=12)),
    (v.NHiTSForecaster, dict(input_size=12, pooling_size=5)),
    (v.NBeatsForecaster, dict(backend="cpu", epochs=True)),
])
def test_constructor_accepts(cls, kwargs):
    model = cls(**kwargs)
    model.fit(frame(days=14))
    assert len(model.predict(2).predictions()) == 4


def test_fit_and_forecast_every_series_step_by_step():
    model = v.NBeatsForecaster(backend="cpu")
    model.fit(frame())
    rows = model.predict(3).predictions()
    assert [(p[0], p[1], p[2], p[3]) for p in rows] == [
        (sid, f"2024-01-{10 + h:02d}T00:00:00", h, "nbeats") for sid in ("a", "b") for h in (1, 2, 3)]
    hits = v.NHiTSForecaster(input_size=8, pooling_size=3, backend="cpu")
    hits.fit(frame())
    assert {p[3] for p in hits.predict(2).predictions()} == {"nhits"}


def test_cpu_fits_are_repeatable_and_flat_series_forecast_their_value():
    a, b = v.NBeatsForecaster(backend="cpu"), v.NBeatsForecaster(backend="cpu")
    data = frame(days=40)
    a.fit(data)
    b.fit(data)
    first = means(a.predict(5))
    assert means(b.predict(5)) == first
    a.fit(data)
    assert means(a.predict(5)) == first
    flat = v.NHiTSForecaster(backend="cpu")
    flat.fit(frame(days=14, flat=True))
    assert means(flat.predict(4)) == [4.0] * 8
    # The default backend trains on the compute device in single precision.
    device = v.NBeatsForecaster()
    device.fit(data)
    assert means(device.predict(5)) == pytest.approx(first, abs=1e-3)


def weekly_panel(series=12, days=150):
    """Levels 10 to 98 apart under one weekly sine of amplitude 5, each series with its own phase;
    the last 14 days are returned apart."""
    rows, held = [], {}
    for s in range(series):
        values = [20.0 + 8.0 * s + 5.0 * np.sin(2 * np.pi * d / 7 + 0.9 * s) for d in range(days)]
        dates = [(datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat() for d in range(days)]
        rows += [(f"s{s:02d}", dates[d], values[d]) for d in range(days - 14)]
        held[f"s{s:02d}"] = values[days - 14:]
    return v.ForecastFrame(rows, "D"), held


# Series of unlike levels under one scaler: each window is read relative to its own level, else
# the network spends its range on the levels and misses the weekly swing by up to 4.
@pytest.mark.parametrize("cls, kwargs", [
    (v.NBeatsForecaster, {}),
    (v.NHiTSForecaster, {}),
    (v.NBeatsForecaster, dict(input_size=14, learning_rate=0.001)),
    (v.NHiTSForecaster, dict(input_size=14, pooling_size=2, epochs=20)),
])
def test_noiseless_weekly_panel_is_recovered_two_weeks_ahead(cls, kwargs):
    data, held = weekly_panel()
    model = cls(backend="cpu", **kwargs)
    model.fit(data)
    errors = [abs(mean - held[sid][h - 1]) for sid, _, h, _, mean in model.predict(14).predictions()]
    assert max(errors) < 0.05


@pytest.mark.parametrize("cls, kwargs, data, text", [
    (v.NBeatsForecaster, {}, frame(short={"b": 8}), "invalid input: invalid argument: series 'b' needs more than 8 rows"),
    (v.NHiTSForecaster, {}, frame(days=14, short={"a": 12}),
     "invalid input: invalid argument: series 'a' needs more than 12 rows"),
    (v.NBeatsForecaster, {}, frame(gap=True), "invalid input: invalid argument: scaler values must be finite"),
    # A diverging run is refused instead of being kept to fail in predict.
    (v.NBeatsForecaster, dict(learning_rate=1e6), frame(days=20),
     "invalid input: window network training produced non-finite parameters"),
])
def test_failed_fits_keep_the_earlier_fit(cls, kwargs, data, text):
    model = cls(backend="cpu", **kwargs)
    with pytest.raises(ValueError) as unfitted:
        model.fit(data)
    assert str(unfitted.value) == text
    with pytest.raises(ValueError, match="must be fit before predict$"):
        model.predict(1)
    if "learning_rate" in kwargs:
        return
    model.fit(frame(days=20))
    before = means(model.predict(3))
    with pytest.raises(ValueError) as refit:
        model.fit(data)
    assert str(refit.value) == text
    assert means(model.predict(3)) == before


def test_fit_takes_only_forecast_frames():
    with pytest.raises(TypeError, match="^argument 'frame': "):
        v.NBeatsForecaster().fit([("a", "2024-01-01", 1.0)])


@pytest.mark.parametrize("cls, fitted, horizon, error, text", [
    (v.NBeatsForecaster, False, 0, ValueError, "invalid input: forecast horizon must be positive"),
    (v.NHiTSForecaster, False, 0, ValueError, "invalid input: forecast horizon must be positive"),
    (v.NBeatsForecaster, False, 1, ValueError, "invalid input: NBeatsForecaster must be fit before predict"),
    (v.NHiTSForecaster, False, 1, ValueError, "invalid input: NHiTSForecaster must be fit before predict"),
    (v.NBeatsForecaster, True, 2**31, ValueError, "invalid input: forecast horizon is too large"),
    (v.NHiTSForecaster, True, 2**64 - 1, ValueError, "invalid input: forecast horizon is too large"),
    (v.NBeatsForecaster, True, 2**31 - 1, ValueError,
     "invalid input: a forecast of 2 series over 2147483647 steps is too large to hold"),
    (v.NBeatsForecaster, True, -1, OverflowError, None),
    (v.NBeatsForecaster, True, 1.0, TypeError, "argument 'horizon': "),
])
def test_predict_errors(cls, fitted, horizon, error, text):
    model = cls(backend="cpu")
    if fitted:
        model.fit(frame(days=14))
    with pytest.raises(error) as raised:
        model.predict(horizon)
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value).startswith(text)
        assert error is not ValueError or str(raised.value) == text


def test_metadata_reports_the_settings_before_and_after_fit():
    model = v.NBeatsForecaster(backend="cpu")
    text = model.metadata_json()
    assert " " not in text and "\n" not in text
    meta = json.loads(text)
    assert list(meta) == ["backend", "epochs", "hidden_size", "input_size", "learning_rate", "model"]
    assert meta["model"] == "nbeats" and meta["input_size"] == 8 and meta["hidden_size"] == 16
    assert meta["epochs"] == 80 and meta["learning_rate"] == 0.01
    assert meta["backend"]["requested"] == "cpu" and meta["backend"]["selected"] == "cpu"
    assert list(meta["backend"]) == ["available", "requested", "selected"]
    model.fit(frame())
    assert model.metadata_json() == text

    hits = json.loads(v.NHiTSForecaster().metadata_json())
    assert list(hits) == ["backend", "epochs", "hidden_size", "input_size", "learning_rate", "model", "pooling_size"]
    assert hits["model"] == "nhits" and hits["input_size"] == 12 and hits["pooling_size"] == 2
    assert hits["backend"]["requested"] == "auto"


def test_fit_holds_the_object_while_predicts_share_it():
    model = v.NBeatsForecaster(hidden_size=32, backend="cpu")
    model.fit(frame())
    big = frame(days=300, series=[f"s{i:03d}" for i in range(120)])
    fit = Background(model.fit, big)
    during = {"predict": lambda: model.predict(1), "metadata": model.metadata_json, "fit": lambda: model.fit(big)}
    errors = {name: first_error_while(fit, probe) for name, probe in during.items()}
    fit.result()
    refused = {name: str(error) for name, error in errors.items() if error is not None}
    assert refused.get("predict") == "Already mutably borrowed"
    expected = {"predict": "Already mutably borrowed", "metadata": "Already mutably borrowed", "fit": "Already borrowed"}
    assert all(expected[name] == text for name, text in refused.items())

    expected_means = means(model.predict(30))
    out = []
    threads = [threading.Thread(target=lambda: out.append(means(model.predict(30)))) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert out == [expected_means] * 2

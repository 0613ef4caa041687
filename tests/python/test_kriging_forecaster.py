"""The KrigingForecaster class from Python: the coordinate map (a repeated series takes its last
pair), the kriging settings road of its constructor, fit and predict on frames, the metadata key
order and the exclusive borrow of a fit."""

import datetime
import json

import pytest
from booster_fixtures import Background, first_error_while, keys_sorted

import velquarion as v

DAYS = [f"2024-01-{d:02d}" for d in range(1, 8)]


def frame():
    rows = []
    for series, base in (("a", 1.0), ("b", 2.0), ("c", 4.0)):
        rows += [(series, day, base + i * 0.1) for i, day in enumerate(DAYS)]
    return v.ForecastFrame(rows, "D")


COORDS = [("a", 0.0, 0.0), ("b", 1.0, 0.0), ("c", 0.0, 1.0)]


def test_fit_predict_and_metadata():
    model = v.KrigingForecaster(COORDS)
    model.fit(frame())
    result = model.predict(2)
    assert isinstance(result, v.ForecastResult)
    text = model.metadata_json()
    assert " " not in text and "\n" not in text

    assert keys_sorted(json.loads(text))


def test_repeated_series_takes_the_last_pair():
    first = v.KrigingForecaster(COORDS + [("a", 5.0, 5.0)])
    same = v.KrigingForecaster([("b", 1.0, 0.0), ("c", 0.0, 1.0), ("a", 5.0, 5.0)])
    assert first.metadata_json() == same.metadata_json()
    assert json.loads(first.metadata_json())["series_count"] == 3


@pytest.mark.parametrize(
    "limit, message",
    [
        ({}, "invalid input: kriging found 2 neighbors, but min_neighbors is 3"),  # every other series
        ({"max_neighbors": 5}, "invalid input: kriging found 2 neighbors, but min_neighbors is 3"),
        ({"max_distance": 10.0}, "invalid input: kriging found 2 neighbors, but min_neighbors is 3"),
        ({"min_neighbors": 2}, None),
    ],
)
def test_min_neighbors_is_checked_with_or_without_a_neighbour_limit(limit, message):
    model = v.KrigingForecaster(COORDS, **({"min_neighbors": 3} | limit))
    model.fit(frame())
    if message is None:
        assert len(model.predict(1).predictions()) == 3
    else:
        with pytest.raises(ValueError) as caught:
            model.predict(1)
        assert str(caught.value) == message


@pytest.mark.parametrize(
    "args, kwargs, kind, message",
    [
        ((COORDS,), {"drift": "quadratic"}, ValueError, "unsupported kriging drift quadratic; expected ordinary or linear"),
        ((COORDS,), {"min_neighbors": 0}, ValueError, "invalid input: min_neighbors must be positive"),
        (([],), {}, ValueError, "invalid input: kriging coordinates must not be empty"),
        (("abc",), {}, TypeError, None),
        (([["a", 0.0, 0.0]],), {}, TypeError, None),
        ((COORDS,), {"backend": None}, TypeError, None),
    ],
)
def test_construction_failures(args, kwargs, kind, message):
    with pytest.raises(kind) as caught:
        v.KrigingForecaster(*args, **kwargs)
    if message is not None:
        assert str(caught.value) == message


def test_calls_during_a_fit_meet_its_exclusive_borrow():
    # A probe refused by its arguments (TypeError) once it holds the borrow never changes the model.
    # The fit is linear in the rows: enough of them keep it running while the probes try.
    days = [(datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat() for d in range(600)]
    series = [f"s{s}" for s in range(800)]
    big = v.ForecastFrame([(name, day, s % 7 + i * 0.1) for s, name in enumerate(series) for i, day in enumerate(days)], "D")
    model = v.KrigingForecaster([(name, float(s % 40), float(s // 40)) for s, name in enumerate(series)])
    probes = {
        "metadata_json": model.metadata_json,
        "predict": lambda: model.predict("abc"),
        "fit": lambda: model.fit("abc"),
    }
    seen = {}
    for name, probe in probes.items():
        fit = Background(model.fit, big)
        seen[name] = str(first_error_while(fit, probe, ignored=TypeError))
        fit.result()
    assert seen == {"metadata_json": "Already mutably borrowed", "predict": "Already mutably borrowed",
                    "fit": "Already borrowed"}

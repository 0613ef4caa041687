"""The KrigingForecaster class from Python: the coordinate map (a repeated series takes its last
pair), the kriging settings road of its constructor, fit and predict on frames, the metadata key
order and the exclusive borrow of a fit."""

import json

import pytest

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

    def keys_sorted(value):
        if isinstance(value, dict):
            return list(value) == sorted(value) and all(keys_sorted(x) for x in value.values())
        if isinstance(value, list):
            return all(keys_sorted(x) for x in value)
        return True

    assert keys_sorted(json.loads(text))


def test_repeated_series_takes_the_last_pair():
    first = v.KrigingForecaster(COORDS + [("a", 5.0, 5.0)])
    same = v.KrigingForecaster([("b", 1.0, 0.0), ("c", 0.0, 1.0), ("a", 5.0, 5.0)])
    assert first.metadata_json() == same.metadata_json()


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

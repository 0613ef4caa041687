"""ForecastFrame and ForecastResult from Python: frequency words, the single-series id, sorted
rows, timestamp forms, the sample-weight merge, the order of the construction errors, the exact
metadata text, the result's sorting, columns and its records document read back."""

import json
import math

import pytest

import velquarion as v
from velquarion import ForecastFrame, ForecastResult, NaiveForecaster

DAILY = [("a", "2024-01-01", 1.0), ("a", "2024-01-02", 2.0), ("a", "2024-01-03", 3.0)]


def test_text_signatures():
    assert ForecastFrame.__text_signature__.startswith("(rows, frequency, timestamp_col=None,")
    assert ForecastFrame.__text_signature__.endswith("allow_missing_covariates=False)")
    assert ForecastResult.__text_signature__ == "(predictions)"
    assert ForecastFrame.rows.__text_signature__ == "($self)"
    assert ForecastResult.from_json.__text_signature__ == "(value)"


@pytest.mark.parametrize("word,name", [("h", "hourly"), ("hourly", "hourly"), ("D", "daily"), ("week", "weekly")])
def test_frequency_words(word, name):
    step = {"hourly": "2024-01-01T01:00", "daily": "2024-01-02", "weekly": "2024-01-08"}[name]
    frame = ForecastFrame([("a", "2024-01-01", 1.0), ("a", step, 2.0)], word)
    assert frame.frequency() == name


@pytest.mark.parametrize("word", ["Hourly", " D", "daily ", "M"])
def test_unsupported_frequency_quotes_the_text(word):
    with pytest.raises(ValueError) as caught:
        ForecastFrame(DAILY, word)
    assert str(caught.value) == f'invalid input: unsupported forecast frequency "{word}"; expected H, D, or W'


def test_single_series_sorted_rows_and_timestamp_forms():
    frame = ForecastFrame([("", " 2024-01-02 ", 2.0), ("", "2024-01-01T00:00", 1.0)], "D")
    assert frame.rows() == [("__single__", "2024-01-01T00:00:00", 1.0), ("__single__", "2024-01-02T00:00:00", 2.0)]
    assert frame.series_ids() == ["__single__"]
    assert json.loads(frame.metadata_json())["is_panel"] is False
    panel = ForecastFrame([("b", "2024-01-01", 5.0), ("a", "2024-01-02", 2.0), ("a", "2024-01-01", 1.0)], "D")
    assert [r[:2] for r in panel.rows()] == [("a", "2024-01-01T00:00:00"), ("a", "2024-01-02T00:00:00"),
                                             ("b", "2024-01-01T00:00:00")]
    assert panel.series_ids() == ["a", "b"]
    assert panel.row_covariates() == [{}, {}, {}]
    hourly = ForecastFrame([("a", "2024-01-01T05:30", 1.0)], "H")
    assert hourly.rows()[0][1] == "2024-01-01T05:30:00"


# The tuples show whole seconds; every text that is read back (result records, saved states) keeps
# a fraction in 3, 6 or 9 digits, and a whole second gets none.
@pytest.mark.parametrize("second, record", [
    ("00", "2024-01-01T05:00:00"),
    ("00.5", "2024-01-01T05:00:00.500"),
    ("00.25+00:00", "2024-01-01T05:00:00.250"),
    ("00.000001", "2024-01-01T05:00:00.000001"),
    ("00.1234567891", "2024-01-01T05:00:00.123456789"),
])
def test_fractions_of_a_second_in_each_text_form(second, record, tmp_path):
    frame = ForecastFrame([("a", f"2024-01-01T{h:02d}:00:{second}", float(h)) for h in range(5)], "H")
    assert frame.rows()[0][1] == "2024-01-01T00:00:00"
    forecast = NaiveForecaster()
    forecast.fit(frame)
    result = forecast.predict(1)
    assert result.predictions()[0][1] == "2024-01-01T05:00:00"
    assert json.loads(result.to_json())["records"][0]["timestamp"] == record
    assert json.loads(ForecastResult.from_json(result.to_json()).to_json()) == json.loads(result.to_json())
    forecast.save(str(tmp_path / "naive.json"))
    assert NaiveForecaster.load(str(tmp_path / "naive.json")).predict(1).to_json() == result.to_json()


def test_missing_targets_only_when_allowed():
    rows = [("a", "2024-01-01", 1.0), ("a", "2024-01-02", float("nan"))]
    with pytest.raises(ValueError, match="forecast targets must be finite unless allow_missing_targets"):
        ForecastFrame(rows, "D")
    frame = ForecastFrame(rows, "D", allow_missing_targets=True)
    assert math.isnan(frame.rows()[1][2])


def test_sample_weights_merge_rows():
    rows = [("a", "2024-01-01", 2.0), ("a", "2024-01-01", 6.0)]
    merged = ForecastFrame(rows, "D", row_covariates=[{}, {}], sample_weights=[1.0, 3.0])
    assert merged.row_count() == 1
    assert merged.rows()[0][2] == 5.0
    weighted = ForecastFrame(rows, "D", row_covariates=[{"w": 0.0}, {"w": 0.0}], sample_weights=[1.0, 3.0],
                             sample_weight_col="w")
    assert weighted.row_covariates() == [{"w": 4.0}]
    unweighted = ForecastFrame(DAILY, "D", sample_weight_col="w")
    assert unweighted.row_count() == 3


@pytest.mark.parametrize(
    "kwargs,message",
    [
        ({"sample_weights": [1.0, 1.0, 1.0]}, "invalid input: sample_weights require row_covariates"),
        ({"row_covariates": [{}]}, "invalid input: row_covariates length must match rows length"),
        ({"frequency": "x", "sample_weights": [1.0]}, 'invalid input: unsupported forecast frequency "x"'),
    ],
)
def test_construction_error_order(kwargs, message):
    args = {"rows": DAILY, "frequency": "D", **kwargs}
    with pytest.raises(ValueError) as caught:
        ForecastFrame(**args)
    assert str(caught.value).startswith(message)


def test_conversion_errors():
    with pytest.raises(ValueError, match="expected tuple of length 3, but got tuple of length 2"):
        ForecastFrame([("a", "2024-01-01")], "D")
    with pytest.raises(TypeError, match="argument 'allow_irregular'"):
        ForecastFrame(DAILY, "D", allow_irregular=None)
    with pytest.raises(TypeError, match="argument 'rows'"):
        ForecastFrame([("a", "2024-01-01", None)], "D")
    with pytest.raises(ValueError, match="forecast frame must contain at least one row"):
        ForecastFrame([], "D")
    with pytest.raises(ValueError, match="duplicate forecast timestamp 2024-01-01 00:00:00 for series a"):
        ForecastFrame([("a", "2024-01-01", 1.0), ("a", "2024-01-01", 2.0)], "D")


def test_metadata_json_exact_text():
    frame = ForecastFrame(DAILY, "daily", target_col="y", static_covariates=["s"])
    assert frame.metadata_json() == (
        '{\n  "allow_irregular": false,\n  "allow_missing_covariates": false,\n  "allow_missing_targets": false,\n'
        '  "frequency": "daily",\n  "historical_covariates": [],\n  "is_panel": true,\n'
        '  "known_future_covariates": [],\n  "n_rows": 3,\n  "series_id_col": null,\n  "series_ids": [\n    "a"\n  ],\n'
        '  "static_covariates": [\n    "s"\n  ],\n  "target_col": "y",\n  "timestamp_col": null\n}'
    )


PREDICTIONS = [("b", "2024-01-01", 1, "naive", 2.0), ("a", "2024-01-02T00:00:00+02:00", 2, "naive", 1.5),
               ("a", "2024-01-01", 1, "naive", 1.0)]


def test_result_sorts_and_writes_tuples():
    result = ForecastResult(PREDICTIONS)
    assert result.predictions() == [("a", "2024-01-01T00:00:00", 1, "naive", 1.0),
                                    ("a", "2024-01-01T22:00:00", 2, "naive", 1.5),
                                    ("b", "2024-01-01T00:00:00", 1, "naive", 2.0)]
    assert result.columns() == ["series_id", "timestamp", "horizon", "model", "prediction"]
    assert ForecastResult([("", "2024-01-01", 1, "m", 1.0)]).predictions()[0][0] == ""


@pytest.mark.parametrize(
    "predictions,message",
    [
        ([], "invalid input: forecast result must contain at least one prediction"),
        ([("a", "2024-01-01", 0, "m", 1.0)], "invalid input: forecast horizon values must be positive"),
        ([("a", "2024-01-01", 1, "m", float("nan"))], "invalid input: forecast means must be finite"),
        ([("a", "2024-01-01", 1, "m", 1.0), ("a", "2024-01-01", 1, "m", 2.0)], "invalid input: duplicate"),
        ([("a", "  ", 1, "m", 1.0)], "invalid input: forecast timestamp must not be empty"),
        ([("a", "soon", 1, "m", 1.0)], 'invalid input: forecast timestamp "soon" is not parseable'),
    ],
)
def test_result_refusals(predictions, message):
    with pytest.raises(ValueError) as caught:
        ForecastResult(predictions)
    assert str(caught.value).startswith(message)


def test_result_conversion_errors():
    with pytest.raises(OverflowError):
        ForecastResult([("a", "2024-01-01", -1, "m", 1.0)])
    with pytest.raises(ValueError, match="expected tuple of length 5, but got tuple of length 4"):
        ForecastResult([("a", "2024-01-01", 1, "m")])
    with pytest.raises(TypeError, match="argument 'predictions'"):
        ForecastResult("a")
    with pytest.raises(TypeError, match="argument 'value'"):
        ForecastResult.from_json(3)


def test_result_json_round_trip():
    result = ForecastResult(PREDICTIONS)
    text = result.to_json()
    document = json.loads(text)
    assert document["columns"] == result.columns()
    assert list(document["records"][0]) == ["horizon", "model", "prediction", "series_id", "timestamp"]
    assert ForecastResult.from_json(text).predictions() == result.predictions()
    with pytest.raises(ValueError, match="serialization error"):
        ForecastResult.from_json("{")


def test_result_reads_intervals_from_record_form():
    record = {
        "predictions": [{"series_id": "a", "timestamp": "2024-01-01T00:00:00", "horizon": 1, "model": "m", "mean": 1.0}],
        "intervals": [{"series_id": "a", "timestamp": "2024-01-01T00:00:00", "horizon": 1, "model": "m",
                       "level": level, "lower": 0.0, "upper": 2.0} for level in (0.8, 0.955)],
        "details": [],
    }
    result = ForecastResult.from_json(json.dumps(record))
    assert result.columns()[5:] == ["prediction_lower_p80", "prediction_upper_p80", "prediction_lower_0_955",
                                    "prediction_upper_0_955"]
    back = json.loads(ForecastResult.from_json(result.to_json()).to_json())
    assert back["records"][0]["prediction_lower_0_955"] == 0.0


def test_result_missing_key_names_it():
    text = json.dumps({"columns": [], "records": [{"series_id": "a", "timestamp": "2024-01-01T00:00:00",
                                                   "horizon": 1, "prediction": 1.0}]})
    with pytest.raises(ValueError, match="forecast JSON missing model"):
        ForecastResult.from_json(text)


def _hourly(series, hours):
    return ForecastFrame([(f"s{s}", f"2024-01-{1 + h // 24:02d}T{h % 24:02d}:00:00", 10.0 + (h * 7 + s) % 11 + 0.1 * s)
                          for s in range(series) for h in range(hours)], "H")


def _fitted(model):
    model.fit(_hourly(3, 50))
    return model


# Texts written a record at a time (so that Ctrl-C stops a long one): each must be the whole
# document's text, indentation and separators included; intervals, details and both component
# reports among them.
@pytest.mark.parametrize("text, separators", [
    (lambda: _fitted(v.NaiveForecaster(prediction_interval_levels=[0.8, 0.955])).predict(3).to_json(), None),
    (lambda: _fitted(v.SpatialPiecewiseKrigingForecaster([("s0", 0.0, 0.0), ("s1", 1.0, 0.0), ("s2", 0.0, 1.0)]))
     .predict(2).to_json(), None),
    (lambda: _fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=3)).components_json(3), (",", ":")),
    (lambda: _fitted(v.PiecewiseLinearSeasonalForecaster(changepoints=3)).history_components_json(), (",", ":")),
], ids=["intervals", "details", "components", "history components"])
def test_texts_written_a_record_at_a_time_are_the_whole_documents(text, separators):
    written = text()
    whole = json.loads(written)
    assert written == (json.dumps(whole, indent=2) if separators is None else json.dumps(whole, separators=separators))

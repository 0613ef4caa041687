"""AutoStatsBank from Python: the objective words and their one bare refusal, the window check, the
default expert lists, metadata before and after a fit, the predict checks in order, relabelled
predictions without intervals, and a failed fit that keeps the earlier one."""

import datetime
import json
import math

import pytest

from booster_fixtures import error_text
from velquarion import AutoStatsBank, ForecastFrame

UNSUPPORTED = "unsupported validation_objective {}; expected mean_squared_error or smape_mase_average"


def daily_frame(days=60, **kwargs):
    start = datetime.date(2024, 1, 1)
    rows = [
        (s, (start + datetime.timedelta(days=d)).isoformat(), 20.0 + (i + 1) * math.sin(2 * math.pi * d / 7) + 0.05 * d)
        for i, s in enumerate(("a", "b"))
        for d in range(days)
    ]
    return ForecastFrame(rows, "D", **kwargs)


@pytest.mark.parametrize(
    ("objective", "expected"),
    [
        (" Mean-Squared-Error\t", "mean_squared_error"),
        ("MSE", "mean_squared_error"),
        ("OWA-PROXY", "smape_mase_average"),
        ("smape_mase_average", "smape_mase_average"),
    ],
)
def test_objective_words(objective, expected):
    bank = AutoStatsBank(7, validation_objective=objective)
    assert json.loads(bank.metadata_json())["classical_bank"]["validation_objective"] == expected


@pytest.mark.parametrize(
    ("args", "kwargs", "expected"),
    [
        ((7,), {"validation_objective": "rmse"}, (ValueError, UNSUPPORTED.format("rmse"))),
        ((7,), {"validation_objective": ""}, (ValueError, UNSUPPORTED.format(""))),
        ((7,), {"validation_objective": " Mean Squared "}, (ValueError, UNSUPPORTED.format("mean squared"))),
        # The objective is read before the window.
        ((7, 0), {"validation_objective": "rmse"}, (ValueError, UNSUPPORTED.format("rmse"))),
        ((7, 0), {}, (ValueError, "invalid input: validation_window must be positive when provided")),
    ],
)
def test_constructor_refusals(args, kwargs, expected):
    assert error_text(AutoStatsBank, *args, **kwargs) == expected


def test_constructor_argument_forms():
    with pytest.raises(TypeError):
        AutoStatsBank()
    with pytest.raises(TypeError):
        AutoStatsBank(7, validation_objective=None)
    with pytest.raises(OverflowError):
        AutoStatsBank(-1)
    assert AutoStatsBank.__text_signature__ == (
        '(season_length, validation_window=None, validation_objective="mean_squared_error")'
    )


@pytest.mark.parametrize(("season_length", "experts"), [(0, 13), (1, 13), (12, 20)])
def test_default_expert_lists(season_length, experts):
    # Season length 0 with the sMAPE-MASE objective is accepted (its seasonality becomes 1).
    bank = AutoStatsBank(season_length, validation_objective="smape_mase_average")
    meta = json.loads(bank.metadata_json())
    assert meta["season_length"] == season_length
    listed = meta["classical_bank"]["experts"]
    assert len(listed) == experts
    seasonal = [e for e in listed if "season_length" in e and e["season_length"] is not None]
    assert all(e["season_length"] == 12 for e in seasonal)
    assert len(seasonal) == (7 if season_length > 1 else 0)


def test_metadata_before_fit():
    text = AutoStatsBank(7, 4).metadata_json()
    assert " " not in text
    meta = json.loads(text)
    assert list(meta) == ["classical_bank", "model", "season_length", "selected_expert"]
    assert meta["model"] == "autostats_bank" and meta["selected_expert"] is None
    bank = meta["classical_bank"]
    assert list(bank) == ["experts", "model", "selected_expert", "validation_objective", "validation_scores",
                          "validation_window"]
    assert bank["model"] == "classical_expert_bank" and bank["selected_expert"] is None
    assert bank["validation_scores"] == [] and bank["validation_window"] == 4
    assert bank["experts"][0] == {"mode": "naive"}
    assert bank["experts"][3] == {"alpha": 0.2, "mode": "theta", "theta": 2.0}


def test_smape_mase_objective_without_a_season_of_history_scores_no_expert():
    start = datetime.date(2024, 1, 1)
    frame = ForecastFrame([("a", (start + datetime.timedelta(days=d)).isoformat(), float(d % 3)) for d in range(30)], "D")
    assert AutoStatsBank(40).fit(frame) is None
    assert error_text(AutoStatsBank(40, validation_objective="owa_proxy").fit, frame) == (
        ValueError,
        "invalid input: no classical expert has enough training history for an honest validation score",
    )


def test_fit_predict_and_refusals():
    bank = AutoStatsBank(7)
    assert error_text(bank.predict, 0) == (ValueError, "invalid input: forecast horizon must be positive")
    assert error_text(bank.predict, 3) == (ValueError, "invalid input: forecaster must be fitted before predict")
    bank.fit(daily_frame())
    result = bank.predict(5)
    predictions = result.predictions()
    assert len(predictions) == 10
    assert {p[3] for p in predictions} == {"autostats_bank"}
    assert result.columns() == ["series_id", "timestamp", "horizon", "model", "prediction"]  # no intervals
    meta = json.loads(bank.metadata_json())
    assert meta["selected_expert"] == meta["classical_bank"]["selected_expert"] is not None
    scores = meta["classical_bank"]["validation_scores"]
    assert scores and list(scores[0]) == ["expert", "mse", "validation_loss", "validation_rows"]
    assert scores[0]["validation_rows"] == 16  # two series, window min(60 // 5, 8)
    losses = [s["validation_loss"] for s in scores]
    assert losses == sorted(losses)

    # Frame checks name the bank's own model, and a failed fit keeps the earlier one.
    assert error_text(bank.fit, daily_frame(allow_irregular=True)) == (
        ValueError,
        "invalid input: autostats_bank requires a regular ForecastFrame; use a regularized frame or a model that "
        "supports irregular history",
    )
    assert error_text(bank.fit, daily_frame(days=1)) == (
        ValueError,
        "invalid input: classical expert bank requires at least two rows per series for a real holdout",
    )
    assert bank.predict(5).to_json() == result.to_json()

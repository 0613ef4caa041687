"""MarketPanelFrame and MarketStructureForecaster from Python: signatures, the frame constructor's
check order, the forecaster's option checks, fit and the JSON reports, the state text and files,
and the receiver borrows."""

import json
import math
import threading

import numpy as np
import pytest

from booster_fixtures import Background, first_error_while
from velquarion import MarketPanelFrame, MarketStructureForecaster

PREFIX = "invalid graph temporal frame: "


def parts(lanes=6, steps=40):
    primary = np.array([[20 + 5 * math.sin(0.9 * t + 0.3 * i) for i in range(lanes)] for t in range(steps)])
    return dict(
        lane_ids=[f"L{i}" for i in range(lanes)], timestamps=list(range(100, 100 + steps)), target_names=["loads", "trucks"],
        primary=primary, secondary=[[3 + math.cos(0.9 * t + i) for i in range(lanes)] for t in range(steps)],
        origin_ids=[f"o{i % 2}" for i in range(lanes)], destination_ids=[f"d{i % 3}" for i in range(lanes)],
        coordinates=[[i % 2, 0.0, 3.0 + i % 3, 1.0] for i in range(lanes)],
        calendar=[[float(t % 7 >= 5)] for t in range(steps)],
        expert_priors_json='[{"version":"v","source_lane_id":"L0","target_lane_id":"L5","allowed":true,"weight":0.4}]',
        expert_labels_json='[["L1",130,"market","v"]]', horizon=7)


def frame(**changes):
    arguments = parts()
    arguments.update(changes)
    return MarketPanelFrame(**arguments)


@pytest.fixture(scope="module")
def fitted():
    forecaster = MarketStructureForecaster(neural_epochs=3, neural_hidden_dim=4, head_epochs=5)
    forecaster.fit(frame())
    return forecaster


def test_signatures():
    assert MarketPanelFrame.__text_signature__ == (
        '(lane_ids, timestamps, target_names, primary, secondary, origin_ids, destination_ids, coordinates, calendar, '
        'hierarchy_groups=None, mix=None, expert_priors_json="[]", expert_labels_json="[]", horizon=1, frequency="daily")')
    assert MarketStructureForecaster.__text_signature__ == (
        "(top_k=8, neural_hidden_dim=16, neural_epochs=20, head_epochs=80, head_learning_rate=0.02, huber_delta=1.0, "
        "quantile_levels=None, graph_strength=0.55, local_strength=0.35, correlation_floor=0.10, shift_zscore=2.0, "
        'calibrate_intervals=True, backend="cpu")')
    assert MarketStructureForecaster.predict_json.__text_signature__ == "($self, horizon, future_calendar)"
    assert MarketStructureForecaster.load.__text_signature__ == "($cls, path)"


def test_frame_checks_in_order():
    built = frame()
    assert built.lane_ids == [f"L{i}" for i in range(6)] and built.target_names == ["loads", "trucks"]
    cases = [
        # The coordinate rows are read before the expert texts.
        (dict(coordinates=[[1, 2, 3]] * 6, expert_priors_json="{"), ValueError,
         "each coordinate row must contain origin_x, origin_y, destination_x, destination_y"),
        (dict(expert_priors_json="{}"), ValueError, "invalid expert priors JSON: invalid type: map, expected a sequence at line 1 column 0"),
        (dict(expert_labels_json='[["L1",130,"Market","v"]]'), ValueError,
         "invalid expert labels JSON: unknown variant `Market`, expected one of `market`, `local_or_mix`, `no_shift` at line 1 column 19"),
        (dict(horizon=40), ValueError, PREFIX + "market frame requires lanes and more rows than a positive horizon"),
        (dict(target_names=["a"]), ValueError, PREFIX + "market frame requires two distinct nonempty target names"),
        (dict(expert_labels_json='[["L1",99,"market","v"]]'), ValueError,
         PREFIX + "expert labels must reference a known lane, observed timestamp, and version"),
        (dict(lane_ids="abcdef"), TypeError, "argument 'lane_ids': a str is not taken as a list"),
    ]
    for changes, kind, message in cases:
        with pytest.raises(kind) as caught:
            frame(**changes)
        assert str(caught.value) == message, changes
    with pytest.raises(OverflowError):
        frame(horizon=-1)
    unobserved = parts()["primary"].copy()
    unobserved[:, 2] = np.nan
    with pytest.raises(ValueError, match="lane 'L2' has no observed primary values and no hierarchy group"):
        frame(primary=unobserved)
    assert frame(primary=unobserved, hierarchy_groups=[["g"]] * 6).lane_ids[2] == "L2"


def test_forecaster_options():
    assert MarketStructureForecaster(backend="AUTO").backend() == "metal"
    for options in [dict(top_k=9), dict(top_k=0), dict(head_epochs=0), dict(graph_strength=0.7), dict(correlation_floor=float("nan"))]:
        with pytest.raises(ValueError, match="^" + PREFIX + "invalid market structure configuration$"):
            MarketStructureForecaster(**options)
    with pytest.raises(ValueError, match="quantile levels must be strictly increasing"):
        MarketStructureForecaster(quantile_levels=[0.5, 1.0])
    with pytest.raises(ValueError, match="invalid market accelerator backend: unknown compute backend"):
        MarketStructureForecaster(backend="gpu")
    MarketStructureForecaster(graph_strength=0.65, local_strength=0.35, correlation_floor=-0.5, neural_epochs=0, quantile_levels=[0.05, 0.95])
    # The step size has no upper bound: heads that diverge fail the fit, which stays unfitted.
    diverging = MarketStructureForecaster(neural_epochs=1, head_epochs=80, head_learning_rate=1e4)
    with pytest.raises(ValueError, match="^" + PREFIX + r'the forecast of lane "L\d" at step 1 is not finite$'):
        diverging.fit(frame())
    with pytest.raises(ValueError, match="model must be fit before prediction"):
        diverging.nowcast_json()


def test_reports(fitted):
    unfitted = MarketStructureForecaster()
    for call in (lambda: unfitted.predict_json(3, None), unfitted.relationships_json, unfitted.nowcast_json):
        with pytest.raises(ValueError, match="^model must be fit before prediction$"):
            call()
    rows = json.loads(fitted.predict_json(3, [[0.0], [1.0], [0.0], [math.nan]]))
    assert len(rows) == 18 and list(rows[0]) == ["lane_id", "timestamp", "horizon", "primary", "primary_lower", "primary_upper", "secondary"]
    with pytest.raises(ValueError, match="future calendar must provide finite features for every forecast step"):
        fitted.predict_json(3, [[0.0], [1.0]])
    with pytest.raises(ValueError, match="future calendar is required because calendar features were fitted"):
        fitted.predict_json(3, None)
    with pytest.raises(ValueError, match="forecast horizon must be positive"):
        fitted.predict_json(0, [[math.nan]])
    for text in (fitted.predict_json(2, [[0.0]] * 2), fitted.weekly_rollups_json(3, [[0.0]] * 3), fitted.nowcast_json(),
                 fitted.relationships_json(), fitted.explorer_json(2)):
        assert " " not in text and "\n" not in text
    assert list(json.loads(fitted.explorer_json(2))) == ["explanations", "forecasts", "kernels", "lanes", "target_names"]
    nowcast = json.loads(fitted.nowcast_json())
    assert nowcast[1]["lane_id"] == "L1" and nowcast[1]["support"] == "lane"


def test_state_text_and_files(fitted, tmp_path):
    text = fitted.to_json()
    again = MarketStructureForecaster.from_json(text)
    assert again.to_json() == text
    assert again.predict_json(4, [[1.0]] * 4) == fitted.predict_json(4, [[1.0]] * 4)
    path = tmp_path / "market.json"
    path.write_text("older")
    fitted.save(path)
    assert path.read_text() == text
    assert MarketStructureForecaster.load(str(path)).to_json() == text
    with pytest.raises(ValueError, match="^io error: "):
        MarketStructureForecaster.load(tmp_path / "missing.json")
    with pytest.raises(ValueError, match="^serialization error: missing field `config` at line 1 column 2$"):
        MarketStructureForecaster.from_json("{}")
    state = json.loads(text)
    state["primary_history"][0].pop()
    with pytest.raises(ValueError, match="^serialization error: invalid market forecaster state: `primary_history`"):
        MarketStructureForecaster.from_json(json.dumps(state))
    unfitted = MarketStructureForecaster()
    assert MarketStructureForecaster.from_json(unfitted.to_json()).to_json() == unfitted.to_json()


def test_calls_during_a_fit_meet_its_exclusive_borrow(fitted):
    forecaster = MarketStructureForecaster(neural_epochs=0, head_epochs=300, calibrate_intervals=False)
    fit = Background(forecaster.fit, frame(**parts(lanes=40, steps=120) | dict(expert_priors_json="[]", expert_labels_json="[]")))
    probes = {"predict": lambda: forecaster.predict_json(1, [[0.0]]), "to_json": forecaster.to_json,
              "nowcast": forecaster.nowcast_json}
    errors = {name: first_error_while(fit, probe, ignored=(ValueError,)) for name, probe in probes.items()}
    fit.result()
    assert {str(error) for error in errors.values() if error is not None} <= {"Already mutably borrowed"}
    assert errors["predict"] is not None
    # Shared calls run side by side and give the single-thread text.
    expected = fitted.predict_json(28, [[1.0]] * 28)
    results = []
    threads = [threading.Thread(target=lambda: results.append(fitted.predict_json(28, [[1.0]] * 28))) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 4

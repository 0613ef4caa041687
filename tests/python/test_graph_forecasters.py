"""The four graph forecaster classes from Python: signatures and member order, the constructors'
order (backend before options), predictions, scores, the backtest and delay reports, persistence
round trips, refused records, and the borrow a running fit holds."""

import json
import math

import numpy as np
import pytest

from booster_fixtures import Background, first_error_while
from velquarion import (DCRNNForecaster, GraphTemporalFrame, GraphWaveNetForecaster, PropagationDelayGraphForecaster,
                        STAEformerForecaster)

PREFIX = "invalid graph temporal frame: "
CLASSES = [DCRNNForecaster, STAEformerForecaster, GraphWaveNetForecaster, PropagationDelayGraphForecaster]


def ring_frame(nodes=4, steps=40, horizon=2, scale=1.0):
    t = np.arange(steps)[:, None]
    i = np.arange(nodes)[None, :]
    target = scale * (10.0 + 3.0 * np.sin(0.4 * t + 0.7 * i) + 0.1 * ((i * t) % 7))
    indptr = [2 * k for k in range(nodes + 1)]
    indices = [j for k in range(nodes) for j in (k, (k + 1) % nodes)]
    data = [w for k in range(nodes) for w in (0.5, 1.0 + k)]
    return GraphTemporalFrame.from_numpy([f"n{k}" for k in range(nodes)], list(range(steps)), target, indptr, indices,
                                         data, horizon, "D")


def small(cls):
    return {DCRNNForecaster: lambda: DCRNNForecaster(hidden_size=4, epochs=5),
            STAEformerForecaster: lambda: STAEformerForecaster(lookback=4, attention_heads=2),
            GraphWaveNetForecaster: lambda: GraphWaveNetForecaster(lookback=4, dilation_depth=2),
            PropagationDelayGraphForecaster: lambda: PropagationDelayGraphForecaster()}[cls]()


def test_signatures_and_member_order():
    assert DCRNNForecaster.__text_signature__ == (
        "(diffusion_steps=2, hidden_size=8, epochs=160, learning_rate=0.03, teacher_forcing_start=1.0, "
        "teacher_forcing_end=0.2, ridge=0.0001, backend=None)")
    assert STAEformerForecaster.__text_signature__ == (
        "(lookback=8, attention_heads=4, hidden_size=8, epochs=120, learning_rate=0.02, ridge=0.0001, backend=None)")
    assert PropagationDelayGraphForecaster.__text_signature__ == (
        "(horizon=1, edge_delay_prior=None, ridge=0.000001, backend=None)")
    members = {cls: [name for name in vars(cls) if not name.startswith("__")] for cls in CLASSES}
    assert members[DCRNNForecaster] == ["fit", "predict", "backtest", "save", "load", "to_json", "backend",
                                        "from_json"]
    shared = ["fit", "predict", "score", "save", "load", "to_json", "from_json", "backend"]
    assert members[STAEformerForecaster] == members[GraphWaveNetForecaster] == shared
    assert members[PropagationDelayGraphForecaster] == shared[:3] + ["edge_delay_sensitivity"] + shared[3:]
    assert DCRNNForecaster.backtest.__text_signature__ == "($self, frame, train_size)"
    assert DCRNNForecaster.from_json.__text_signature__ == "($cls, value)"
    for cls in CLASSES:
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", CLASSES)
def test_backend_is_resolved_before_the_options(cls):
    for name in (None, "CPU", "cPu"):
        assert cls(backend=name).backend() == "cpu"
    assert cls(backend="AuTo").backend() in ("cpu", "metal", "webgpu")
    with pytest.raises(ValueError, match="^invalid compute backend: "):
        cls(0, backend="nonesuch")
    with pytest.raises(OverflowError):
        cls(-1, backend="nonesuch")


@pytest.mark.parametrize("call, message", [
    (lambda: DCRNNForecaster(epochs=0), "diffusion_steps, hidden_size, and epochs must be positive"),
    (lambda: DCRNNForecaster(learning_rate=0.0), "learning_rate must be positive"),
    (lambda: DCRNNForecaster(learning_rate=math.nan), "learning_rate must be positive"),
    (lambda: STAEformerForecaster(attention_heads=0), "lookback, attention_heads, hidden_size, and epochs must be positive"),
    (lambda: GraphWaveNetForecaster(learning_rate=-1.0), "learning_rate must be positive"),
    (lambda: PropagationDelayGraphForecaster(horizon=0), "horizon must be positive"),
    (lambda: PropagationDelayGraphForecaster(ridge=-1.0), "ridge must be finite and non-negative"),
    (lambda: PropagationDelayGraphForecaster(edge_delay_prior=[2, 0]), "edge_delay_prior values must be positive"),
])
def test_option_tests(call, message):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value) == PREFIX + message


def test_options_accepted():
    DCRNNForecaster(learning_rate=1e-300, ridge=0.0)
    STAEformerForecaster(ridge=-0.0)
    GraphWaveNetForecaster(ridge=-0.0)
    PropagationDelayGraphForecaster(ridge=-0.0)
    assert (PropagationDelayGraphForecaster(edge_delay_prior=[]).to_json()
            == PropagationDelayGraphForecaster(edge_delay_prior=None).to_json())
    with pytest.raises(TypeError):
        PropagationDelayGraphForecaster(edge_delay_prior="12")


@pytest.mark.parametrize("cls", CLASSES)
def test_predict_before_and_after_a_fit(cls):
    model = small(cls)
    with pytest.raises(ValueError, match=f"^{PREFIX}prediction horizon must be positive$"):
        model.predict(0)
    with pytest.raises(ValueError, match="^model must be fit before prediction$"):
        model.predict(1)
    model.fit(ring_frame(nodes=5))
    forecast = model.predict(3)
    assert len(forecast) == 3 and all(len(row) == 5 and all(isinstance(v, float) for v in row) for row in forecast)


@pytest.mark.parametrize("cls, message", [
    (STAEformerForecaster, PREFIX + "actual horizon cannot be empty"),
    (GraphWaveNetForecaster, PREFIX + "prediction horizon must be positive"),
    (PropagationDelayGraphForecaster, PREFIX + "actual must contain at least one row"),
])
def test_scores(cls, message):
    model = small(cls)
    model.fit(ring_frame())
    with pytest.raises(ValueError) as error:
        model.score([])
    assert str(error.value) == message
    forecast = model.predict(2)
    assert model.score(forecast) == 0.0
    with pytest.raises(ValueError, match="width"):
        model.score([[1.0]])
    with pytest.raises(TypeError):
        model.score("12")
    # Errors whose squares overflow still score as the error they are.
    assert model.score([[1e200] * 4, [1e200] * 4]) == pytest.approx(1e200, rel=1e-12)


@pytest.mark.parametrize("cls", CLASSES)
def test_targets_whose_sum_overflows_fit_as_scaled_targets(cls):
    unit, large = small(cls), small(cls)
    unit.fit(ring_frame())
    large.fit(ring_frame(scale=1e306))
    assert np.allclose(np.array(large.predict(3)) / 1e306, unit.predict(3), rtol=1e-6)


def test_backtest_report():
    frame = ring_frame(nodes=4, steps=30, horizon=3)
    model = DCRNNForecaster(hidden_size=4)
    for train_size in (0, 28):
        with pytest.raises(ValueError, match=f"^{PREFIX}train_size must leave a full forecast horizon$"):
            model.backtest(frame, train_size)
    report = json.loads(model.backtest(frame, 27))
    assert list(report) == ["by_horizon", "by_node", "graph_distance_residuals"]
    assert [row["horizon"] for row in report["by_horizon"]] == [1, 2, 3]
    assert [row["node_id"] for row in report["by_node"]] == ["n0", "n1", "n2", "n3"]
    distances = report["graph_distance_residuals"]
    assert distances[0]["distance"] == 0 and distances[0]["count"] == 4 * 3
    assert [row["distance"] for row in distances] == [0, 1, 2, 3]
    assert model.to_json() == DCRNNForecaster(hidden_size=4).to_json()  # the receiver is untouched


def test_edge_delay_sensitivity():
    model = PropagationDelayGraphForecaster()
    assert model.edge_delay_sensitivity() == '{"graph_signal_coefficient":0.0,"delay_counts":[]}'
    model.fit(ring_frame())
    report = json.loads(model.edge_delay_sensitivity())
    assert list(report) == ["graph_signal_coefficient", "delay_counts"] and report["delay_counts"] == [[1, 8]]
    delayed = PropagationDelayGraphForecaster(edge_delay_prior=[1, 2] * 4)
    delayed.fit(ring_frame())
    assert json.loads(delayed.edge_delay_sensitivity())["delay_counts"] == [[1, 4], [2, 4]]


@pytest.mark.parametrize("cls", CLASSES)
def test_persistence_round_trips(cls, tmp_path):
    unfitted = small(cls)
    assert cls.from_json(unfitted.to_json()).to_json() == unfitted.to_json()
    model = small(cls)
    model.fit(ring_frame())
    text = model.to_json()
    again = cls.from_json(text)
    assert type(again) is cls and again.to_json() == text and again.predict(4) == model.predict(4)
    path = tmp_path / "model.json"
    path.write_text("x" * 100000)
    model.save(path)
    saved = path.read_text()
    assert not saved.endswith("\n") and saved.startswith('{\n  "config": {')
    loaded = cls.load(str(path))
    assert loaded.to_json() == text and loaded.predict(4) == model.predict(4)
    path.write_text(saved + "\n \t\n")
    assert cls.load(path).to_json() == text
    path.write_text(saved + "x")
    with pytest.raises(ValueError, match="^serialization error: trailing characters"):
        cls.load(path)
    with pytest.raises(ValueError, match="^io error: "):
        cls.load(tmp_path / "missing.json")
    with pytest.raises(TypeError):
        model.save(b"bytes.json")
    with pytest.raises(TypeError):
        cls.from_json(b"{}")
    other = next(c for c in CLASSES if c is not cls)
    with pytest.raises(ValueError, match="^serialization error: missing field"):
        cls.from_json(small(other).to_json())


def test_records_refused_or_accepted_as_read():
    model = DCRNNForecaster(hidden_size=4, epochs=5)
    model.fit(ring_frame())
    record = json.loads(model.to_json())
    record["encoder_weights"][1].pop()
    with pytest.raises(ValueError, match=f"^{PREFIX}fitted record `encoder_weights` must hold hidden_size rows"):
        DCRNNForecaster.from_json(json.dumps(record))
    unfitted = json.loads(DCRNNForecaster().to_json())
    unfitted["config"]["epochs"] = 0
    read = DCRNNForecaster.from_json(json.dumps(unfitted))
    with pytest.raises(ValueError, match=f"^{PREFIX}diffusion_steps, hidden_size, and epochs must be positive$"):
        read.fit(ring_frame())
    waves = json.loads(STAEformerForecaster().to_json())
    waves["config"]["lookback"] = 0
    with pytest.raises(ValueError, match=f"^{PREFIX}lookback, attention_heads"):
        STAEformerForecaster.from_json(json.dumps(waves)).fit(ring_frame())

    delay = PropagationDelayGraphForecaster()
    delay.fit(ring_frame())
    state = json.loads(delay.to_json())
    state["config"]["edge_delay_prior"] = [0] * 8
    with pytest.raises(ValueError, match=f"^{PREFIX}edge_delay_prior values must be positive$"):
        PropagationDelayGraphForecaster.from_json(json.dumps(state))
    state["config"]["edge_delay_prior"] = [1]
    with pytest.raises(ValueError, match=f"^{PREFIX}edge_delay_prior must match edge count$"):
        PropagationDelayGraphForecaster.from_json(json.dumps(state))


def test_a_running_fit_holds_the_model(tmp_path):
    frame = ring_frame(nodes=300, steps=300, horizon=6)
    model = DCRNNForecaster(hidden_size=16)
    fit = Background(model.fit, frame)
    probes = {"backend": model.backend, "to_json": model.to_json, "predict": lambda: model.predict(1),
              "save": lambda: model.save(tmp_path / "during.json"), "fit": lambda: model.fit(frame)}
    errors = {name: first_error_while(fit, probe, ignored=(ValueError,)) for name, probe in probes.items()}
    fit.result()
    refused = {name: str(error) for name, error in errors.items() if error is not None}
    assert refused.get("backend") == "Already mutably borrowed"
    assert all(text == ("Already borrowed" if name == "fit" else "Already mutably borrowed")
               for name, text in refused.items())
    with pytest.raises(TypeError, match="DCRNNForecaster"):
        DCRNNForecaster.fit(STAEformerForecaster(), frame)

"""The graph transformer class from Python: the constructor's refusals in order, fitting and
forecasts per profile, files and JSON text, the reports, the shard round exchange and its files,
and the borrow a running fit holds."""

import json
import math

import numpy as np
import pytest

from booster_fixtures import Background, first_error_while
from velquarion import GraphTemporalFrame, PaperGraphTransformerForecaster as Transformer

PREFIX = "invalid graph temporal frame: "
NOT_FIT = "model must be fit before prediction"
CONFIG_ERROR = PREFIX + "invalid paper graph transformer configuration"
PROFILES = ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
            "spatial_shift_graphon_moe"]
SMALL = dict(lookback=6, hidden_size=4, attention_heads=2, experts=2, periodicity=4, recent_window=2, epochs=2,
             batch_size=4)


def ring_frame(nodes=3, steps=30, horizon=2, shift=0.0, owner_mask=None):
    t = np.arange(steps)[:, None]
    i = np.arange(nodes)[None, :]
    target = 10.0 + shift + 3.0 * np.sin(0.4 * t + 0.7 * i)
    indptr = [2 * k for k in range(nodes + 1)]
    indices = [j for k in range(nodes) for j in (k, (k + 1) % nodes)]
    data = [w for k in range(nodes) for w in (0.5, 1.0 + k)]
    return GraphTemporalFrame.from_numpy([f"n{k}" for k in range(nodes)], list(range(steps)), target, indptr, indices,
                                         data, horizon, "weekly", owner_mask=owner_mask)


def fitted(profile="long_short_fusion", frame=None, **options):
    model = Transformer(profile, **{**SMALL, **options})
    model.fit(frame or ring_frame())
    return model


def identity(node_registry="shard-a", epoch=1):
    return json.dumps({"backbone_id": "b", "equipment_category": "pump", "target_unit": "kW",
                       "node_registry_fingerprint": node_registry, "graph_cutoff": "2026-01-01",
                       "shard_policy_fingerprint": "p", "epoch": epoch})


def test_signatures():
    assert Transformer.__text_signature__ == (
        "(profile, lookback=12, hidden_size=16, attention_heads=4, graph_order=2, experts=4, periodicity=24, "
        "recent_window=12, epochs=80, learning_rate=0.01, weight_decay=0.00001, batch_size=32, backend=None)")
    assert Transformer.fit_shard_round.__text_signature__ == (
        '($self, frame, shared_state_path, checkpoint_path, identity_json, objective_weight, phase="supervised", '
        "normalization_mean=None, normalization_scale=None)")
    assert Transformer.reduce_shard_rounds.__text_signature__ == "(rounds, expected_base_hash)"
    assert Transformer.load_shard_pair.__text_signature__ == "($cls, local_path, shared_path, manifest_path)"
    assert Transformer.predict_conformal_json.__text_signature__ == (
        "($self, horizon, calibration_actual, calibration_median, alpha=0.1)")


def test_defaults_and_backend():
    model = Transformer("heterogeneous_moe")
    config = json.loads(model.to_json())["config"]
    assert {key: config[key] for key in ("lookback", "hidden_size", "attention_heads", "graph_order", "experts",
                                         "periodicity", "recent_window", "epochs", "learning_rate",
                                         "weight_decay", "batch_size")} == {
        "lookback": 12, "hidden_size": 16, "attention_heads": 4, "graph_order": 2, "experts": 4, "periodicity": 24,
        "recent_window": 12, "epochs": 80, "learning_rate": 0.01, "weight_decay": 0.00001, "batch_size": 32}
    assert config["profile"] == "heterogeneous_mo_e"
    assert model.backend() == "cpu" and Transformer("gated_graph_temporal", backend="CPU").backend() == "cpu"
    assert all(Transformer("long_short_fusion", weight_decay=w) for w in (0.0, -0.0))
    assert Transformer("heterogeneous_moe", lookback=8, recent_window=12)


@pytest.mark.parametrize("args, kwargs, error, text", [
    (("Long_Short_Fusion",), {}, ValueError, 'unknown graph transformer profile "Long_Short_Fusion"'),
    (("heterogeneous_mo_e",), {}, ValueError, 'unknown graph transformer profile "heterogeneous_mo_e"'),
    (('a"b\n',), {}, ValueError, 'unknown graph transformer profile "a\\"b\\n"'),
    (("nope",), {"backend": "no-such-device"}, ValueError, 'unknown graph transformer profile "nope"'),
    (("long_short_fusion",), {"backend": "no-such-device", "batch_size": 0}, ValueError,
     "invalid compute backend: "),
    (("long_short_fusion",), {"hidden_size": 10}, ValueError, CONFIG_ERROR),
    (("long_short_fusion",), {"batch_size": 0}, ValueError, CONFIG_ERROR),
    (("long_short_fusion",), {"batch_size": 33}, ValueError, CONFIG_ERROR),
    (("long_short_fusion",), {"weight_decay": -1e-9}, ValueError, CONFIG_ERROR),
    (("long_short_fusion",), {"learning_rate": 0.0}, ValueError, CONFIG_ERROR),
    (("long_short_fusion",), {"lookback": 8, "recent_window": 12}, ValueError, CONFIG_ERROR),
    ((), {}, TypeError, "profile"),
    ((3,), {}, TypeError, "profile"),
    (("long_short_fusion",), {"epochs": -1}, OverflowError, ""),
])
def test_constructor_refusals_in_order(args, kwargs, error, text):
    with pytest.raises(error) as raised:
        Transformer(*args, **kwargs)
    assert str(raised.value).startswith(text) if error is ValueError else text in str(raised.value)
    if error is ValueError and text.startswith("unknown"):
        assert str(raised.value) == text


def test_refusals_before_and_without_a_fit(tmp_path):
    model = Transformer("long_short_fusion", **SMALL)
    with pytest.raises(ValueError, match="^" + PREFIX + "prediction horizon must be positive$"):
        model.predict(0)
    for call in (lambda: model.predict(1), lambda: model.predict_owned(1), lambda: model.score([[1.0]]),
                 model.historical_fits, model.parameter_inventory_json, model.memory_telemetry_json,
                 model.edge_diagnostics_json, lambda: model.save_local(tmp_path / "local.json")):
        with pytest.raises(ValueError, match="^" + NOT_FIT + "$"):
            call()
    assert not (tmp_path / "local.json").exists()
    model.save(tmp_path / "unfitted.json")
    assert Transformer.load(tmp_path / "unfitted.json").to_json() == model.to_json()
    with pytest.raises(ValueError, match="^io error: "):
        model.save(tmp_path / "missing" / "m.json")
    assert not (tmp_path / "missing").exists()
    with pytest.raises(ValueError, match="^serialization error: "):
        Transformer.from_json("{}")
    with pytest.raises(TypeError):
        model.save(b"bytes.json")
    with pytest.raises(TypeError):
        type("Sub", (Transformer,), {})


@pytest.mark.parametrize("profile", PROFILES)
def test_each_profile_fits_predicts_and_round_trips(profile, tmp_path):
    model = fitted(profile)
    forecast = model.predict(3)
    assert len(forecast) == 3 and all(len(row) == 3 and all(math.isfinite(v) for v in row) for row in forecast)
    assert model.predict_median(3) == forecast and model.predict_owned(3) == forecast
    model.save(tmp_path / "m.json")
    assert [p.name for p in tmp_path.iterdir()] == ["m.json"]
    assert Transformer.load(tmp_path / "m.json").predict(3) == forecast
    assert Transformer.from_json(model.to_json()).predict(3) == forecast
    actual = [[10.0, 11.0, 12.0], [9.0, 9.5, 10.0]]
    expected = math.sqrt(sum((a - p) ** 2 for ar, pr in zip(actual, forecast) for a, p in zip(ar, pr)) / 6)
    assert model.score(actual) == pytest.approx(expected, rel=1e-12)
    with pytest.raises(ValueError, match="^" + PREFIX + "actual horizon cannot be empty$"):
        model.score([])
    with pytest.raises(ValueError, match="same width"):
        model.score([[1.0]])
    with pytest.raises(TypeError):
        model.score("1,2")
    lookback, fits = model.historical_fits()
    assert lookback == SMALL["lookback"] and len(fits) == 30 - lookback and len(fits[0]) == 3


def test_reports():
    model = fitted("long_short_fusion")
    architecture = json.loads(model.architecture_json())
    assert architecture["profile"] == "long_short_fusion" and len(architecture["components"]) in (13, 14)
    assert "graphon_expert_count" in architecture
    inventory = json.loads(model.parameter_inventory_json())
    assert [row["ownership"] for row in inventory[:5]] == ["shared"] * 5
    assert [row["name"] for row in inventory[5:]] == [f"local_{k}" for k in range(len(inventory) - 5)]
    assert all(row["byte_size"] == 8 * row["shape"][0] and len(row["hash"]) == 16 for row in inventory)
    telemetry = json.loads(model.memory_telemetry_json())
    assert telemetry["total_accounted_bytes"] == sum(v for k, v in telemetry.items() if k != "total_accounted_bytes")
    edges = json.loads(model.edge_diagnostics_json())
    assert len(edges) == 6
    for row in range(3):
        assert sum(e["normalized_attention"] for e in edges if e["target"] == row) == pytest.approx(1.0, rel=1e-12)
    assert all(len(e["horizon_sensitivity"]) == 2 for e in edges)


def test_owned_rows():
    model = fitted("gated_graph_temporal", frame=ring_frame(owner_mask=np.array([True, False, True])))
    forecast = model.predict(2)
    assert model.predict_owned(2) == [[row[0], row[2]] for row in forecast]
    assert sorted({edge["target"] for edge in json.loads(model.edge_diagnostics_json())}) == [0, 2]


def test_conformal_json():
    model = fitted()
    median = [[float(round(v)) for v in row] for row in model.predict(2)]
    residuals = [float(k + 1) for k in range(10)]
    actual = [[[m + r for m in row] for row in median] for r in residuals]
    band = json.loads(model.predict_conformal_json(2, actual, [median] * 10))
    assert band["radius_by_horizon"] == [10.0, 10.0] and band["calibration_coverage_by_horizon"] == [1.0, 1.0]
    residuals = [float(k + 1) for k in range(100)]
    actual = [[[m + r for m in row] for row in median] for r in residuals]
    band = json.loads(model.predict_conformal_json(2, actual, [median] * 100, alpha=0.1))
    assert band["radius_by_horizon"][0] == pytest.approx(91.0)
    for kwargs in ({"alpha": 0.0}, {"alpha": 1.0}):
        with pytest.raises(ValueError, match="conformal calibration requires"):
            model.predict_conformal_json(2, [median], [median], **kwargs)
    with pytest.raises(ValueError, match="conformal calibration requires"):
        model.predict_conformal_json(2, [median] * 3, [median] * 2)


def round_text(model, frame, tmp_path, shared=None, **kwargs):
    shared = shared or tmp_path / "absent.json"
    return model.fit_shard_round(frame, shared, tmp_path / f"ck-{kwargs.pop('tag', 'a')}.json",
                                 kwargs.pop("identity_json", identity()), kwargs.pop("objective_weight", 1.0), **kwargs)


def test_shard_round_refusals(tmp_path):
    model = Transformer("long_short_fusion", **SMALL)
    frame = ring_frame()
    with pytest.raises(ValueError, match="^normalization_mean and normalization_scale must be supplied together$"):
        round_text(model, frame, tmp_path, normalization_mean=1.0)
    for weight in (0.0, -0.0, -1.0, math.nan, math.inf):
        with pytest.raises(ValueError, match="objective weight must be finite and positive"):
            round_text(model, frame, tmp_path, objective_weight=weight)
    with pytest.raises(ValueError, match='unknown LSTTN shard training phase "Supervised"'):
        round_text(model, frame, tmp_path, phase="Supervised")
    with pytest.raises(ValueError, match="^" + PREFIX + "invalid LSTTN shard identity: "):
        round_text(model, frame, tmp_path, identity_json="{}")
    with pytest.raises(TypeError):
        Transformer.reduce_shard_rounds("text", 0)
    with pytest.raises(ValueError, match="at least one round"):
        Transformer.reduce_shard_rounds([], 0)
    with pytest.raises(ValueError, match="^" + NOT_FIT + "$"):
        model.prepare_shard_warm_start(identity())
    assert json.loads(round_text(model, frame, tmp_path, objective_weight=1e-310))["objective_weight"] == 1e-310


def test_shard_rounds_reduce_and_files_round_trip(tmp_path):
    frame = ring_frame()
    first = json.loads(round_text(Transformer("long_short_fusion", **SMALL), frame, tmp_path))
    assert first["version"] == 1 and first["shard_id"] == "shard-a" and first["base_shared_hash"] == 0
    shared = tmp_path / "shared.json"
    shared.write_text(json.dumps(first["shared"], separators=(",", ":")))
    hashes = [json.loads(round_text(Transformer("long_short_fusion", **SMALL), frame, tmp_path, shared=shared,
                                    tag=str(k)))["base_shared_hash"] for k in range(2)]
    assert hashes[0] == hashes[1] != 0
    shared.write_text(shared.read_text() + " ")
    spaced = json.loads(round_text(Transformer("long_short_fusion", **SMALL), frame, tmp_path, shared=shared,
                                   tag="s"))["base_shared_hash"]
    assert spaced != hashes[0]

    def with_values(shard_id, value, weight):
        record = json.loads(json.dumps(first))
        record.update(shard_id=shard_id, objective_weight=weight)
        for segment in record["shared"]["segments"]:
            for key in ("parameters", "first_moment", "second_moment"):
                segment[key] = [value] * len(segment[key])
        return json.dumps(record)

    rounds = [with_values("a", 1.0, 1.0), with_values("b", 4.0, 2.0)]
    reduced = Transformer.reduce_shard_rounds(rounds, 0)
    assert Transformer.reduce_shard_rounds(rounds[::-1], 0) == reduced
    values = {v for s in json.loads(reduced)["segments"] for v in s["parameters"]}
    assert values == {3.0}
    with pytest.raises(ValueError, match="do not share a valid frozen base"):
        Transformer.reduce_shard_rounds(rounds, 1)
    with pytest.raises(ValueError, match="duplicate shard identities"):
        Transformer.reduce_shard_rounds([rounds[0], rounds[0]], 0)


def test_shard_pair_and_local_files(tmp_path):
    model = Transformer("long_short_fusion", **SMALL)
    round_text(model, ring_frame(), tmp_path)
    (tmp_path / "pair").mkdir()
    paths = [tmp_path / "pair" / name for name in ("local.json", "shared.json", "manifest.json")]
    model.save_shard_pair(*paths)
    assert sorted(p.name for p in (tmp_path / "pair").iterdir()) == ["local.json", "manifest.json", "shared.json"]
    loaded = Transformer.load_shard_pair(*paths)
    assert loaded.predict(2) == model.predict(2)
    assert Transformer.load_shard(paths[0], paths[1]).predict(2) == model.predict(2)
    local = paths[0].read_bytes()
    paths[0].write_bytes(local.replace(b'"frequency":"weekly"', b'"frequency":"Weekly"'))
    with pytest.raises(ValueError, match="incomplete or does not match its commit manifest"):
        Transformer.load_shard_pair(*paths)
    paths[0].write_bytes(local)

    shared = json.loads(paths[1].read_text())
    for mean, scale in ((4.0, 0.0), (4.0, math.nan), (math.inf, 2.0)):
        bad = tmp_path / "bad.json"
        bad.write_text(json.dumps({**shared, "target_mean": mean, "target_scale": scale}).replace("NaN", "null"))
        with pytest.raises(ValueError):
            Transformer.load_shard(paths[0], bad)
    scaled = tmp_path / "scaled.json"
    scaled.write_text(json.dumps({**shared, "target_mean": 4.0, "target_scale": 2.0}))
    state = json.loads(Transformer.load_shard(paths[0], scaled).to_json())["trainable_state"]
    assert state["normalized_zero"] == -2.0 and state["target_scale"] == 2.0

    model.save_local(tmp_path / "pretty-local.json")
    assert "\n  " in (tmp_path / "pretty-local.json").read_text()
    full = json.loads(model.to_json())["trainable_state"]
    alone = json.loads(Transformer.load(tmp_path / "pretty-local.json").to_json())["trainable_state"]
    assert len(alone["parameters"]) == len(full["parameters"])
    assert 0.0 in alone["parameters"]


def test_a_running_fit_holds_the_object():
    frame = ring_frame(steps=200)
    model = Transformer("long_short_fusion", **{**SMALL, "epochs": 40})
    model.fit(frame)
    fit = Background(model.fit, frame)
    error = first_error_while(fit, lambda: model.predict(1))
    fit.result()
    assert error is not None and str(error) == "Already mutably borrowed"
    both = [Background(model.predict, 2) for _ in range(2)]
    assert [b.result() for b in both] == [model.predict(2)] * 2


def test_stored_states_no_fit_could_make_are_refused(tmp_path):
    """Each edit makes a state that loads today's reader into another network than the fit built:
    the seasonal lag the fit derived from a weekly frame, local ranges that put the weights
    elsewhere, checkpoint counters past the work they count (which would skip training)."""
    model = fitted()
    full = json.loads(model.to_json())
    model.save_local(tmp_path / "local.json")
    local = json.loads((tmp_path / "local.json").read_text())
    incompatible = "incompatible with the current native architecture"
    records = [
        (full, lambda s: s.update(periodic_short_lag=2 ** 53), incompatible),
        (full, lambda s: s.update(periodic_short_lag=0), incompatible),
        (local, lambda s: s["local_parameter_ranges"].reverse(), "compact shard-local LSTTN state is incompatible"),
    ]
    for k, (record, change, says) in enumerate(records):
        changed = json.loads(json.dumps(record))
        change(changed["trainable_state"])
        with pytest.raises(ValueError, match=says):
            Transformer.from_json(json.dumps(changed))
        (tmp_path / "edited.json").write_text(json.dumps(changed))
        with pytest.raises(ValueError, match=says):
            Transformer.load(tmp_path / "edited.json")

    checkpoint = tmp_path / "ck.json"
    Transformer("long_short_fusion", **SMALL).fit_checkpointed(ring_frame(), checkpoint)
    saved = json.loads(checkpoint.read_text())
    for counter in ("pretraining_completed", "supervised_batches_completed"):
        checkpoint.write_text(json.dumps({**saved, counter: saved[counter] + 1}))
        with pytest.raises(ValueError, match=f"LSTTN checkpoint .* counts"):
            Transformer("long_short_fusion", **SMALL).fit_checkpointed(ring_frame(), checkpoint)
    checkpoint.write_text(json.dumps(saved))
    Transformer("long_short_fusion", **SMALL).fit_checkpointed(ring_frame(), checkpoint)

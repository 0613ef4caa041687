"""The graph transformer: each of its five profiles fitted for a few epochs on a small ring graph,
saved, loaded and forecasting identically; then one round of two shards trained apart, their
shared blocks averaged, and a shard joined to the average."""

import json
import os
import tempfile

import numpy as np

from velquarion import GraphTemporalFrame, PaperGraphTransformerForecaster

nodes, steps = 4, 60
t, i = np.arange(steps)[:, None], np.arange(nodes)[None, :]
target = 20.0 + 5.0 * np.sin(0.5 * t - 0.9 * i)
indptr = [2 * k for k in range(nodes + 1)]
indices = [j for k in range(nodes) for j in (k, (k + 1) % nodes)]
frame = GraphTemporalFrame.from_numpy([f"s{k}" for k in range(nodes)], list(range(steps)), target, indptr, indices,
                                      [1.0] * (2 * nodes), 2, "weekly")
options = dict(lookback=6, hidden_size=8, attention_heads=2, experts=2, periodicity=4, recent_window=2, epochs=5)
profiles = ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
            "spatial_shift_graphon_moe"]

with tempfile.TemporaryDirectory() as folder:
    for profile in profiles:
        model = PaperGraphTransformerForecaster(profile, **options)
        model.fit(frame)
        forecast = model.predict(2)
        path = os.path.join(folder, f"{profile}.json")
        model.save(path)
        assert PaperGraphTransformerForecaster.load(path).predict(2) == forecast
        parameters = sum(row["shape"][0] for row in json.loads(model.parameter_inventory_json()))
        print(f"{profile:>26}: {parameters} parameters, step 1 of s0 {forecast[0][0]:.2f}")

    # Two shards, each with its own history, start from no shared state and train one round.
    shared_path = os.path.join(folder, "shared.json")
    rounds = []
    for shard, shift in (("north", 0.0), ("south", 1.5)):
        shard_frame = GraphTemporalFrame.from_numpy([f"{shard}{k}" for k in range(nodes)], list(range(steps)),
                                                    target + shift, indptr, indices, [1.0] * (2 * nodes), 2,
                                                    "weekly")
        identity = json.dumps({"backbone_id": "ring", "equipment_category": "sensor", "target_unit": "veh/h",
                               "node_registry_fingerprint": shard, "graph_cutoff": "2026-01-01",
                               "shard_policy_fingerprint": "even", "epoch": 1})
        model = PaperGraphTransformerForecaster("long_short_fusion", **options)
        rounds.append(model.fit_shard_round(shard_frame, shared_path, os.path.join(folder, f"{shard}.ckpt.json"),
                                            identity, 1.0))
        model.save_local(os.path.join(folder, f"{shard}.local.json"))
    with open(shared_path, "w") as out:
        out.write(PaperGraphTransformerForecaster.reduce_shard_rounds(rounds, 0))
    joined = PaperGraphTransformerForecaster.load_shard(os.path.join(folder, "north.local.json"), shared_path)
    print("north joined to the averaged shared blocks, step 1 of north0:", round(joined.predict(2)[0][0], 2))

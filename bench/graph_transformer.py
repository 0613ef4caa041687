"""The graph transformer class end to end from Python at 207 nodes: per profile a fit, a 12-step
predict, save and load; one two-shard round of long_short_fusion and its reduction; the four
reports. Each line prints the call's time and an estimate of the binding layer's share: the time
Python needs to copy the call's result (nested lists or str) divided by the call's time, the
conversion being the binding's only per-result work (aim: below 2% of every call above 10 ms, and
a 12 x 207 predict converted in under 1 ms).

    python bench/graph_transformer.py           # 207 nodes x 120 steps, 1 epoch
    python bench/graph_transformer.py --quick   # 32 nodes x 120 steps, 1 epoch

At 207 nodes (lookback 8, hidden 4) one epoch of the heterogeneous_moe fit took 177 s on the shared
machine and its 12-step predict 2.5 s, so the full run takes several minutes per profile. One
--quick run: every call above 10 ms under 0.8% (fits, shard rounds, historical fits near 0%,
predicts 0.3 to 0.5%, save and load about 0.25%); the deep copy overstates the binding's own
conversion, which builds the lists once from native rows.
"""

import argparse
import copy
import json
import os
import tempfile
import time

import numpy as np

from velquarion import GraphTemporalFrame, PaperGraphTransformerForecaster as Transformer

PROFILES = ["heterogeneous_moe", "efficient_high_order", "long_short_fusion", "gated_graph_temporal",
            "spatial_shift_graphon_moe"]


def ring_frame(nodes, steps, prefix="n"):
    t, i = np.arange(steps)[:, None], np.arange(nodes)[None, :]
    target = 30.0 + 8.0 * np.sin(0.3 * t - 0.05 * i)
    indptr = [2 * k for k in range(nodes + 1)]
    indices = [j for k in range(nodes) for j in ((k + 1) % nodes, (k + 3) % nodes)]
    return GraphTemporalFrame.from_numpy([f"{prefix}{k}" for k in range(nodes)], list(range(steps)), target, indptr,
                                         indices, [1.0, 0.5] * nodes, 12, "weekly")


def timed(label, call):
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    copy_start = time.perf_counter()
    if isinstance(result, (list, tuple, str)):
        copy.deepcopy(result)
    share = (time.perf_counter() - copy_start) / seconds if seconds > 0 else 0.0
    print(f"{label:>44}: {seconds * 1e3:10.2f} ms, binding share estimate {100 * share:6.3f}%")
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    nodes, steps, epochs = (32, 120, 1) if args.quick else (207, 120, 1)
    frame = ring_frame(nodes, steps)
    options = dict(lookback=8, hidden_size=4, attention_heads=2, experts=2, periodicity=4, recent_window=4,
                   epochs=epochs, batch_size=16)
    with tempfile.TemporaryDirectory() as folder:
        for profile in PROFILES:
            model = Transformer(profile, **options)
            timed(f"{profile} fit", lambda: model.fit(frame))
            forecast = timed(f"{profile} predict 12", lambda: model.predict(12))
            path = os.path.join(folder, f"{profile}.json")
            timed(f"{profile} save", lambda: model.save(path))
            loaded = timed(f"{profile} load", lambda: Transformer.load(path))
            assert loaded.predict(12) == forecast
        start = time.perf_counter()
        copy.deepcopy(forecast)
        print(f"{f'12 x {nodes} forecast copied by Python':>44}: {(time.perf_counter() - start) * 1e3:10.3f} ms")

        shared = os.path.join(folder, "shared.json")
        rounds = []
        for shard in ("east", "west"):
            identity = json.dumps({"backbone_id": "ring", "equipment_category": "sensor", "target_unit": "u",
                                   "node_registry_fingerprint": shard, "graph_cutoff": "2026-01-01",
                                   "shard_policy_fingerprint": "p", "epoch": 1})
            model = Transformer("long_short_fusion", **options)
            rounds.append(timed(f"shard {shard} fit_shard_round", lambda: model.fit_shard_round(
                ring_frame(nodes, steps, shard), shared, os.path.join(folder, f"{shard}.ckpt.json"), identity, 1.0)))
        timed("reduce_shard_rounds of 2", lambda: Transformer.reduce_shard_rounds(rounds, 0))
        for report in ("architecture_json", "parameter_inventory_json", "memory_telemetry_json",
                       "edge_diagnostics_json"):
            timed(report, getattr(model, report))
        timed("historical_fits", model.historical_fits)


if __name__ == "__main__":
    main()

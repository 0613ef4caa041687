"""The directional pair and temporal entity models from Python, on "cpu" and "metal" (the software
device on a machine without a GPU): shrinkage-effects fits of 1M rows, "pair_embedding_mlp" fits
on 5k rows x 8 features, and a 200-entity x 500-step panel (fit with lookback 8 and horizon 4, then
a 28-step forecast). Seconds per call, JSON writing of the inputs excluded.

One run on the shared 8-core machine at a load of about 19: shrinkage fit of 1M rows 2.2 s on
"cpu" (1.9 s "metal", the same closed form), network fit 5k x 8 at 40 epochs 0.5 to 0.6 s, its
prediction 8 ms ("cpu") and 16 ms (software device); the panel fit 0.56 s on "cpu", 0.73 s with
the two dense layers per entity on the software device, and a 28-step forecast 34 ms on "cpu".

    python bench/deep_pairs.py            # the sizes above
    python bench/deep_pairs.py --quick    # 100k shrinkage rows, 1k network rows, 50 x 200 panel
"""

import argparse
import json
import math
import time

import velquarion as v


def pair_rows(n, width, ids):
    rows = []
    for r in range(n):
        features = [math.sin(0.37 * r + c) for c in range(width)]
        rows.append({"source_id": f"s{r % ids}", "target_id": f"t{(r * 7) % ids}", "timestamp": r * 3600,
                     "features": features, "target": 1.0 + features[0] + 0.1 * (r % 5)})
    return json.dumps(rows)


def timed(call):
    start = time.perf_counter()
    value = call()
    return time.perf_counter() - start, value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    shrink_n, mlp_n, entities, steps = (100_000, 1000, 50, 200) if args.quick else (1_000_000, 5000, 200, 500)

    shrink = pair_rows(shrink_n, 4, 1000)
    mlp = pair_rows(mlp_n, 8, 50)
    panel = json.dumps([[math.sin(0.05 * t + e) for e in range(entities)] for t in range(steps)])
    options = json.dumps({"architecture": "pair_embedding_mlp", "epochs": 40})
    print(f"{'case':<34} {'backend':<7} {'seconds':>9}")
    for backend in ("cpu", "metal"):
        seconds, _ = timed(lambda: v.deep_directional_pair_fit_value(shrink, None, backend))
        print(f"{f'shrinkage fit {shrink_n} rows':<34} {backend:<7} {seconds:9.3f}")
        seconds, artifact = timed(lambda: v.deep_directional_pair_fit_value(mlp, options, backend))
        print(f"{f'pair_embedding_mlp fit {mlp_n} x 8':<34} {backend:<7} {seconds:9.3f}")
        seconds, _ = timed(lambda: v.deep_directional_pair_predict_artifact_value(artifact, mlp))
        print(f"{f'pair_embedding_mlp predict {mlp_n}':<34} {backend:<7} {seconds:9.3f}")
        seconds, entity = timed(lambda: v.deep_temporal_entity_fit_value(panel, 8, 4, backend))
        print(f"{f'entity fit {entities} x {steps}':<34} {backend:<7} {seconds:9.3f}")
        # The 32-bit normal equations of an accelerated fit can make the recursive forecast grow
        # past the 32-bit range, which the dense layer then refuses.
        try:
            seconds, _ = timed(lambda: v.deep_temporal_entity_predict_value(entity, 28))
            print(f"{'entity forecast 28 steps':<34} {backend:<7} {seconds:9.3f}")
        except ValueError as error:
            print(f"{'entity forecast 28 steps':<34} {backend:<7} refused: {error}")


if __name__ == "__main__":
    main()

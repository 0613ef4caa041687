"""MarketStructureForecaster from Python: a fit of 1000 lanes (50 origins) x 365 daily rows, then
predict_json(28), weekly_rollups_json(28), nowcast_json, explorer_json(28), to_json / from_json
(MB/s and size), save / load, and two threads predicting on one forecaster against one. Aims: each
report under 0.1 s; the state written and read at 100 MB/s or more; two threads in about the time
of one.

    python bench/market.py            # 1000 lanes
    python bench/market.py --quick    # 100 lanes
"""

import argparse
import math
import os
import tempfile
import threading
import time

import velquarion as v


def best_of(repeats, work):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def panel(lanes, days=365, origins=50):
    primary = [[30 + 6 * math.sin(0.9 * t + 0.37 * (i % 11)) for i in range(lanes)] for t in range(days)]
    secondary = [[4 + 1.5 * math.cos(0.9 * t + 0.37 * (i % 11)) for i in range(lanes)] for t in range(days)]
    destinations = [(i // origins + 3 * i) % origins for i in range(lanes)]
    return v.MarketPanelFrame(
        [f"lane{i}" for i in range(lanes)], list(range(days)), ["loads", "trucks"], primary, secondary,
        [f"o{i % origins}" for i in range(lanes)], [f"d{d}" for d in destinations],
        [[i % origins, 0.5 * (i % origins), d, 1 + 0.25 * d] for i, d in enumerate(destinations)],
        [[float(t % 7 >= 5)] for t in range(days)], hierarchy_groups=[[f"region{i % 5}"] for i in range(lanes)],
        horizon=28)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    lanes = 100 if args.quick else 1000
    frame = panel(lanes)
    model = v.MarketStructureForecaster()
    start = time.perf_counter()
    model.fit(frame)
    print(f"fit {lanes} lanes x 365 rows: {time.perf_counter() - start:.2f} s")
    future = [[float(t % 7 >= 5)] for t in range(365, 393)]
    reports = {
        "predict_json(28)": lambda: model.predict_json(28, future),
        "weekly_rollups_json(28)": lambda: model.weekly_rollups_json(28, future),
        "nowcast_json": model.nowcast_json,
        "explorer_json(28)": lambda: model.explorer_json(28),
    }
    for name, work in reports.items():
        print(f"{name:<24} {best_of(3, work):.4f} s")
    text = model.to_json()
    megabytes = len(text.encode()) / 1e6
    written = best_of(3, model.to_json)
    read = best_of(3, lambda: v.MarketStructureForecaster.from_json(text))
    print(f"state {megabytes:.1f} MB: to_json {megabytes / written:.0f} MB/s, from_json {megabytes / read:.0f} MB/s")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "market.json")
        print(f"save {best_of(3, lambda: model.save(path)):.4f} s, "
              f"load {best_of(3, lambda: v.MarketStructureForecaster.load(path)):.4f} s")
    one = best_of(3, lambda: model.predict_json(28, future))
    threads = [threading.Thread(target=lambda: model.predict_json(28, future)) for _ in range(2)]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(f"one predict {one:.4f} s, two threads at once {time.perf_counter() - start:.4f} s")


if __name__ == "__main__":
    main()

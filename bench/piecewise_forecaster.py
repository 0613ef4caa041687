"""The piecewise-linear seasonal forecaster class from Python: 100 daily series of three years,
fitted once, then a 90-step predict with two interval levels and 1,000 trend samples. Every predict
copies the whole model (training frame and fitted series) under the interpreter lock before it
forecasts; that copy is timed apart as a 1-step predict without intervals, whose forecast work is
negligible beside it. Deterministic data, all cores.

    python bench/piecewise_forecaster.py            # 100 series x 1,095 rows
    python bench/piecewise_forecaster.py --quick    # 20 series x 1,095 rows

One run on the shared 8-core machine under load from other work: fit 0.112 s; predict 90 steps x
1000 samples 0.287 s; model copy 15.2 ms.
"""

import argparse
import datetime
import math
import time


def timed(call, repeat=1):
    best = math.inf
    for _ in range(repeat):
        began = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - began)
    return best


def main():
    import velquarion as v

    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    series_count, row_count = (20, 1095) if args.quick else (100, 1095)
    start = datetime.date(2022, 1, 1)
    dates = [(start + datetime.timedelta(days=i)).isoformat() for i in range(row_count)]
    rows = [(f"s{s:04d}", dates[i],
             10.0 + 0.01 * s + 0.05 * i + 3.0 * math.sin(2 * math.pi * i / 365.25) + math.cos(2 * math.pi * i / 7)
             + 0.5 * math.sin(1.7 * i + s))
            for s in range(series_count) for i in range(row_count)]
    frame = v.ForecastFrame(rows, "D")
    model = v.PiecewiseLinearSeasonalForecaster(prediction_interval_levels=[0.8, 0.95], uncertainty_samples=1000)
    fit_seconds = timed(lambda: model.fit(frame))
    predict_seconds = timed(lambda: model.predict(90), repeat=3)
    copy_seconds = timed(lambda: model.predict(1, prediction_interval_levels=[]), repeat=5)
    print(f"{series_count} series x {row_count} rows: fit {fit_seconds:.3f} s; predict 90 steps x 1000 samples "
          f"{predict_seconds:.3f} s; model copy (1-step predict without intervals) {copy_seconds * 1e3:.1f} ms")


if __name__ == "__main__":
    main()

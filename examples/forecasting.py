"""Classical forecasts of a two-series daily panel: theta, exponential smoothing and automatic
ARIMA forecasts printed side by side, then a naive model saved to a file and loaded back."""

import json
import math
import os
import tempfile

import velquarion as v


def panel_rows():
    rows = []
    for day in range(42):
        date = f"2024-{1 + day // 31:02d}-{1 + day % 31:02d}"
        rows.append(("north", date, 100.0 + 0.5 * day + 8.0 * math.sin(2 * math.pi * day / 7)))
        rows.append(("south", date, 60.0 + 3.0 * math.cos(2 * math.pi * day / 7) + (day % 3)))
    return rows


def main():
    frame = v.ForecastFrame(panel_rows(), "daily")
    print(f"frame: {frame.row_count()} rows, series {frame.series_ids()}")

    models = {
        "theta": v.ThetaForecaster(season_length=7, seasonality="additive"),
        "ets": v.ETSForecaster(alpha=0.4, beta=0.05, gamma=0.2, season_length=7),
        "auto_arima": v.AutoARIMAForecaster(),
    }
    forecasts = {}
    for name, model in models.items():
        model.fit(frame)
        forecasts[name] = model.predict(7).predictions()
    print(f"{'series':<7} {'date':<11} " + " ".join(f"{name:>10}" for name in models))
    for rows in zip(*forecasts.values()):
        series_id, timestamp = rows[0][0], rows[0][1][:10]
        print(f"{series_id:<7} {timestamp:<11} " + " ".join(f"{row[4]:>10.2f}" for row in rows))
    print("auto_arima chose", json.loads(models["auto_arima"].metadata_json())["selected_order"])

    naive = v.NaiveForecaster()
    naive.fit(frame)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "naive.json")
        naive.save(path)
        loaded = v.NaiveForecaster.load(path)
        same = loaded.predict(3).predictions() == naive.predict(3).predictions()
        print(f"naive model saved ({os.path.getsize(path)} bytes) and loaded: same forecasts {same}")


if __name__ == "__main__":
    main()

"""A boosted lag forecaster on a small synthetic panel: fit three daily series, forecast 14 days,
print the metadata, and blend the forecast with a naive one."""

import datetime
import json
import math

import velquarion as v


def panel_rows(series=("north", "south", "east"), days=120):
    rows = []
    start = datetime.date(2024, 1, 1)
    for k, series_id in enumerate(series):
        for day in range(days):
            weekly = 6.0 * math.sin(2 * math.pi * day / 7 + k)
            rows.append((series_id, (start + datetime.timedelta(days=day)).isoformat(),
                         50.0 + 20.0 * k + 0.2 * day + weekly))
    return rows


def main():
    frame = v.ForecastFrame(panel_rows(), "daily")
    model = v.VelquarionLagForecaster(n_estimators=60, learning_rate=0.1, min_samples_leaf=5)
    model.fit(frame)
    forecast = model.predict(14).predictions()
    print(f"{len(forecast)} forecasts; the first three:")
    for series_id, timestamp, horizon, name, mean in forecast[:3]:
        print(f"  {series_id} {timestamp[:10]} h={horizon} {name}: {mean:.2f}")

    metadata = json.loads(model.metadata_json())
    print("features:", ", ".join(metadata["feature_names"][:6]), "...")
    print(f"trained on {metadata['training_rows']} rows of {metadata['series_count']} series,"
          f" target mode {metadata['target_mode']}")

    # A fixed 3:1 blend with the last observed value; the ensemble holds copies of both models.
    naive = v.NaiveForecaster()
    naive.fit(frame)
    blend = v.WeightedEnsembleForecaster([("lag", model, 3.0), ("naive", naive, 1.0)])
    print("blend weights:", json.loads(blend.metadata_json())["weights"])
    for lag_row, blend_row in list(zip(forecast, blend.predict(14).predictions()))[:3]:
        print(f"  {lag_row[0]} {lag_row[1][:10]} lag {lag_row[4]:.2f} blend {blend_row[4]:.2f}")


if __name__ == "__main__":
    main()

"""Neural forecasters on a small synthetic panel: a weekly-seasonal panel of four daily series, a
NeuralPanelForecaster with quantiles forecasting 14 days, its state saved as JSON and restored with
identical forecasts, and an N-BEATS forecast of the same panel."""

import datetime
import json
import math

import velquarion as v


def weekly_panel(series=("north", "south", "east", "west"), days=140):
    rows = []
    start = datetime.date(2024, 1, 1)
    for k, series_id in enumerate(series):
        for day in range(days):
            weekly = 5.0 * math.sin(2 * math.pi * day / 7 + k)
            rows.append((series_id, (start + datetime.timedelta(days=day)).isoformat(),
                         40.0 + 15.0 * k + 0.1 * day + weekly))
    return v.ForecastFrame(rows, "daily")


def main():
    frame = weekly_panel()
    model = v.NeuralPanelForecaster(n_lags=14, n_forecasts=7, quantiles=[0.1, 0.9], weekly_fourier_order=3,
                                    ar_layers=[16], epochs=40, backend="cpu")
    model.fit(frame)
    forecast = model.predict(14).predictions()
    print(f"{len(forecast)} neural panel forecasts; the first three:")
    for series_id, timestamp, horizon, name, mean in forecast[:3]:
        print(f"  {series_id} {timestamp[:10]} h={horizon} {name}: {mean:.2f}")

    quantiles = json.loads(model.quantiles_json(14))
    low, median, high = quantiles["series"]["north"][0]
    print(f"north, day 1: 10% {low:.2f}, median {median:.2f}, 90% {high:.2f}")

    # The whole fitted state as JSON text; the restored model forecasts the same bits.
    restored = v.NeuralPanelForecaster.from_json(model.to_json())
    assert restored.predict(14).predictions() == forecast
    print("state restored from JSON: identical forecasts")

    nbeats = v.NBeatsForecaster(input_size=14, hidden_size=16, epochs=40, backend="cpu")
    nbeats.fit(frame)
    first = nbeats.predict(14).predictions()[0]
    print(f"N-BEATS: {first[0]} {first[1][:10]} h={first[2]}: {first[4]:.2f}")


if __name__ == "__main__":
    main()

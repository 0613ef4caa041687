"""Neural forecasters on a small synthetic panel: a weekly-seasonal panel of four daily series, a
NeuralPanelForecaster with quantiles forecasting 14 days (a week of one series beside the truth, and
the panel's error beside the seasonal naive forecast's), its state saved as JSON and restored with
identical forecasts, an N-BEATS forecast of the same panel, and N-BEATS and N-HiTS scored on its
last 14 days held out beside the seasonal naive forecast."""

import datetime
import json
import math

import velquarion as v


SERIES = ("north", "south", "east", "west")
DAYS = 140
START = datetime.date(2024, 1, 1)


def value(k, day):
    return 40.0 + 15.0 * k + 0.1 * day + 5.0 * math.sin(2 * math.pi * day / 7 + k)


def weekly_panel(series=SERIES, days=DAYS):
    rows = []
    for k, series_id in enumerate(series):
        for day in range(days):
            rows.append((series_id, (START + datetime.timedelta(days=day)).isoformat(), value(k, day)))
    return v.ForecastFrame(rows, "daily")


def window_forecasts_beside_seasonal_naive(days=140, held_out=14):
    """N-BEATS and N-HiTS fitted without the last 14 days, scored on them beside the seasonal naive
    forecast (each day repeats the last observed day of its weekday)."""
    history = weekly_panel(days=days - held_out)
    last = days - held_out - 1
    naive = [abs(value(k, last - 6 + (h - 1) % 7) - value(k, last + h))
             for k in range(len(SERIES)) for h in range(1, held_out + 1)]
    print(f"14 held-out days, mean absolute error: seasonal naive {sum(naive) / len(naive):.3f}")
    for name, model in (("N-BEATS", v.NBeatsForecaster(input_size=28, hidden_size=64, epochs=40, backend="cpu")),
                        ("N-HiTS", v.NHiTSForecaster(input_size=28, hidden_size=64, pooling_size=2, epochs=40,
                                                     backend="cpu"))):
        model.fit(history)
        errors = [abs(mean - value(SERIES.index(series_id), last + h))
                  for series_id, _, h, _, mean in model.predict(held_out).predictions()]
        print(f"  {name}: {sum(errors) / len(errors):.3f}")


def main():
    frame = weekly_panel()
    # Each series' own trend and weekly terms (their phases differ), an autoregressive network for the
    # rest, at the small learning rate that keeps it from overshooting on realistic panels.
    model = v.NeuralPanelForecaster(n_lags=14, n_forecasts=7, quantiles=[0.1, 0.9], weekly_fourier_order=3,
                                    trend_mode="local", seasonality_global_local="local", ar_layers=[16], epochs=40,
                                    learning_rate=0.001, backend="cpu")
    model.fit(frame)
    forecast = model.predict(14).predictions()
    print(f"{len(forecast)} neural panel forecasts; north's first week against the truth:")
    north = SERIES.index("north")
    for series_id, timestamp, horizon, name, mean in forecast:
        if series_id == "north" and horizon <= 7:
            print(f"  {timestamp[:10]} h={horizon}: {mean:6.2f}  truth {value(north, DAYS - 1 + horizon):6.2f}")
    errors = [abs(mean - value(SERIES.index(sid), DAYS - 1 + h)) for sid, _, h, _, mean in forecast]
    naive = [abs(value(k, DAYS - 8 + (h - 1) % 7 + 1) - value(k, DAYS - 1 + h)) for k in range(4) for h in range(1, 15)]
    print(f"mean absolute error over 14 days: neural panel {sum(errors) / len(errors):.2f}, "
          f"seasonal naive {sum(naive) / len(naive):.2f}")

    quantiles = json.loads(model.quantiles_json(14))
    low, median, high = quantiles["series"]["north"][0]
    print(f"north, day 1: 10% {low:.2f}, median {median:.2f}, 90% {high:.2f}")

    # The whole fitted state as JSON text; the restored model forecasts the same bits.
    restored = v.NeuralPanelForecaster.from_json(model.to_json())
    assert restored.predict(14).predictions() == forecast
    print("state restored from JSON: identical forecasts")

    # A window of four weeks: several seasons, as the window forecasters need.
    nbeats = v.NBeatsForecaster(input_size=28, hidden_size=64, epochs=40, backend="cpu")
    nbeats.fit(frame)
    first = nbeats.predict(14).predictions()[0]
    print(f"N-BEATS: {first[0]} {first[1][:10]} h={first[2]}: {first[4]:.2f}")
    window_forecasts_beside_seasonal_naive()


if __name__ == "__main__":
    main()

"""The market structure forecaster on a synthetic freight panel: 12 lanes between four cities over
120 days with a weekend calendar feature, an expert relationship prior and two event labels; a fit,
14-day forecasts with intervals, weekly rollups, the nowcast's shift per lane, and a save and load
round trip that forecasts the same."""

import json
import math
import os
import tempfile

import velquarion as v

CITIES = {"chicago": (0.0, 0.0), "dallas": (-1.0, -8.0), "atlanta": (6.0, -6.0), "denver": (-9.0, -1.0)}


def freight_panel(days=120):
    pairs = [(o, d) for o in CITIES for d in CITIES if o != d]  # 12 lanes
    lane_ids = [f"{o}-{d}" for o, d in pairs]
    calendar = [[1.0 if day % 7 in (5, 6) else 0.0] for day in range(days)]
    primary, secondary = [], []
    for day in range(days):
        weekend = calendar[day][0]
        primary.append([(30.0 + 4.0 * k % 7) * (1.0 + 0.2 * math.sin(2 * math.pi * day / 7 + k)) * (1.0 - 0.3 * weekend)
                        for k in range(len(pairs))])
        secondary.append([8.0 + 2.0 * math.cos(2 * math.pi * day / 7 + k) for k in range(len(pairs))])
    coordinates = [[*CITIES[o], *CITIES[d]] for o, d in pairs]
    priors = [{"version": "desk-1", "source_lane_id": "chicago-dallas", "target_lane_id": "atlanta-denver",
               "allowed": True, "weight": 0.5}]
    labels = [["chicago-dallas", 110, "market", "desk-1"], ["dallas-chicago", 111, "no_shift", "desk-1"]]
    return v.MarketPanelFrame(
        lane_ids, list(range(days)), ["loads", "trucks"], primary, secondary, [o for o, _ in pairs],
        [d for _, d in pairs], coordinates, calendar, hierarchy_groups=[[o] for o, _ in pairs],
        expert_priors_json=json.dumps(priors), expert_labels_json=json.dumps(labels), horizon=14)


def main():
    frame = freight_panel()
    model = v.MarketStructureForecaster(neural_epochs=10, head_epochs=40, backend="cpu")
    model.fit(frame)
    future = [[1.0 if day % 7 in (5, 6) else 0.0] for day in range(120, 134)]
    forecasts = json.loads(model.predict_json(14, future))
    print(f"{len(forecasts)} lane forecasts; the first two:")
    for row in forecasts[:2]:
        print(f"  {row['lane_id']} day {row['timestamp']}: {row['primary']:.1f} loads "
              f"[{row['primary_lower']:.1f}, {row['primary_upper']:.1f}], {row['secondary']:.1f} trucks")
    weeks = json.loads(model.weekly_rollups_json(14, future))
    print(f"{len(weeks)} weekly rollups; {weeks[0]['lane_id']} from day {weeks[0]['week_start_timestamp']}: "
          f"{weeks[0]['days']} days, {weeks[0]['secondary']:.1f} trucks")
    shifts = {row["lane_id"]: row["shift"] for row in json.loads(model.nowcast_json())}
    print("nowcast shifts:", shifts)
    print(f"{len(json.loads(model.relationships_json()))} learned relationships")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "market.json")
        model.save(path)
        restored = v.MarketStructureForecaster.load(path)
    assert restored.predict_json(14, future) == model.predict_json(14, future)
    print("saved and loaded: identical forecasts")


if __name__ == "__main__":
    main()

"""Deep decision models on synthetic price rows: a response curve learns how conversion falls with
price, scores a grid of candidate prices per market, one price per market is chosen under a floor
and a risk limit, the choice-set report scores the same candidates, and a directional pair model
forecasts flows between cities."""

import json
import math

import velquarion as v

# Conversion falls with price and rises with demand; rows carry the demand feature, the price and
# the observed conversion.
rows = []
for i in range(240):
    demand = 0.5 + 0.5 * math.sin(0.37 * i)
    price = 8.0 + (i % 9)
    rows.append({"features": [demand], "candidate_value": price,
                 "response": 1.0 if 0.9 + 1.5 * demand - 0.15 * price + 0.3 * math.sin(1.7 * i) > 0 else 0.0})
curve = v.deep_response_curve_fit_value(json.dumps(rows), "binary", "decreasing", "cpu")
slope = json.loads(curve)["candidate_slope"]
print(f"response curve: candidate slope {slope:.4f} (conversion falls with price)")

# Candidate prices per market, scored by the curve: expected revenue = price × conversion.
markets = {"north": 0.9, "south": 0.3, "west": 0.6}
grid = [{"features": [demand], "candidate_value": price, "group_id": market, "candidate_id": f"{market}-{price}"}
        for market, demand in markets.items() for price in (8.0, 10.0, 12.0, 14.0)]
scored = json.loads(v.deep_response_curve_predict_value(curve, json.dumps(grid)))
candidates = []
for row in scored:
    p = row["calibrated_probability"]
    candidates.append({"decision_id": row["group_id"], "candidate_id": row["candidate_id"],
                       "candidate_value": row["candidate_value"], "response_probability": p,
                       "expected_value": p * row["candidate_value"], "risk_score": 1.0 - p,
                       "utility": math.log(max(p, 1e-9)) + 0.1 * row["candidate_value"]})

constraints = {"min_candidate_value": 9.0, "max_risk_score": 0.8}
chosen = json.loads(v.deep_constrained_decision_select_value(json.dumps(candidates), "expected_value",
                                                             json.dumps(constraints), "rank_all", 0.1))
print("chosen prices (floor 9, risk at most 0.8):")
for row in chosen:
    print(f"  {row['decision_id']:6s} {row['candidate_id']:9s} score {row['score']:.3f} ({row['reason_code']})")

report = json.loads(v.deep_choice_set_transformer_report_value(json.dumps(candidates), 1.0, None, "cpu"))
best = {row["decision_id"]: row["candidate_id"] for row in report["counterfactual_best"]}
print(f"choice-set report: {len(report['predictions'])} candidates scored, best per market {best}")

# Directed flows between cities: a -> b differs from b -> a.
cities = ["lyon", "nantes", "paris", "lille"]
flows = []
for day in range(60):
    for k, source in enumerate(cities):
        target = cities[(k + 1 + day % 3) % 4]
        flows.append({"source_id": source, "target_id": target, "timestamp": day * 86400,
                      "features": [math.sin(day / 7.0)], "target": 10.0 + 3.0 * k + 2.0 * math.sin(day / 7.0)})
options = json.dumps({"architecture": "pair_embedding_mlp", "epochs": 60, "seed": 1})
artifact = v.deep_directional_pair_fit_value(json.dumps(flows), options, "cpu")
ahead = [{"source_id": "paris", "target_id": "lille", "features": [0.5]},
         {"source_id": "lille", "target_id": "paris", "features": [0.5]}]
forecast = v.deep_directional_pair_predict_artifact_value(artifact, json.dumps(ahead))
rmse = json.loads(artifact)["train_metrics"]["rmse"]
print(f"pair forecast (train rmse {rmse:.3f}): paris->lille {forecast[0]:.2f}, lille->paris {forecast[1]:.2f}")

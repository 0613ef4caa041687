"""Geographic experiment walk-through: on a synthetic weekly panel of 40 regions, propose test geos
with the design summary, then estimate the effect of an intervention on the regions that were
treated with synthetic difference-in-differences and placebo tests.

    python examples/geo_causal.py
"""

import json
import math
import random

import velquarion

WEEKS = [f"2025-W{week:02d}" for week in range(1, 27)]
INTERVENTION = "2025-W19"


def synthetic_panel(seed=3):
    rng = random.Random(seed)
    rows, weights = [], []
    for region in range(40):
        unit = f"region-{region:02d}"
        treated = region % 8 == 0
        level = rng.gauss(200.0, 25.0)
        lat, lon = 40.0 + rng.uniform(-5, 5), -3.0 + rng.uniform(-8, 8)
        for index, week in enumerate(WEEKS):
            lift = 12.0 if treated and week >= INTERVENTION else 0.0
            outcome = level + 2.0 * math.sin(index / 4.0) + lift + rng.gauss(0.0, 1.5)
            rows.append((unit, week, outcome, treated, {"index": float(index)}, lat, lon, None))
        if region + 1 < 40:
            weights.append((unit, f"region-{region + 1:02d}", 0.2))
    return rows, weights


def main():
    rows, weights = synthetic_panel()
    design = json.loads(velquarion.geo_causal_design_summary(rows, weights, INTERVENTION, 11, 5, 100))
    print("Proposed test geos:", ", ".join(design["candidate_test_geos"]))
    print(f"  balance score {design['balance_score']:.3f}, "
          f"detectable lift {100 * design['estimated_detectable_lift']:.2f}% of the pre-period mean")

    summary = json.loads(velquarion.geo_causal_synthetic_did_summary(rows, weights, INTERVENTION, 11, 200))
    placebos = summary["placebo_estimates"]
    extreme = sum(abs(p) >= abs(summary["effect"]) for p in placebos)
    print(f"Estimated effect on the treated regions: {summary['effect']:.2f} "
          f"(placebo p-value {(extreme + 1) / (len(placebos) + 1):.3f})")
    for warning in summary["warnings"]:
        print("  warning:", warning)
    print(json.dumps({key: summary[key] for key in ("effect", "pre_treated_mean", "pre_synthetic_mean",
                                                     "treated_post_mean", "synthetic_post_mean")}, indent=2))


if __name__ == "__main__":
    main()

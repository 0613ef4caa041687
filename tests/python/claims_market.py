"""Claims of the market panel frame and the market structure forecaster."""

from claims import Case, Raises

SETUP = """
import json, math
import numpy as np
def market(**changes):
    days = changes.pop("days", 10)
    args = dict(lane_ids=["a-b", "b-a"], timestamps=list(range(days)), target_names=["loads", "trucks"],
                primary=[[10.0 + d, 12.0] for d in range(days)], secondary=[[3.0, 4.0]] * days,
                origin_ids=["a", "b"], destination_ids=["b", "a"],
                coordinates=[[0.0, 0.0, 1.0, 1.0], [1.0, 1.0, 0.0, 0.0]], calendar=[[float(d % 7 == 5)] for d in range(days)])
    args.update(changes)
    return v.MarketPanelFrame(**args)
"""

V = ValueError
G = "invalid graph temporal frame: "

CLAIMS = {
    "MarketPanelFrame": [
        Case("lane_ids", "market(lane_ids=[], primary=[[]] * 10, secondary=[[]] * 10, origin_ids=[], destination_ids=[], coordinates=[])",
             Raises(V, G + "market frame requires lanes and more rows than a positive horizon")),
        Case("lane_ids", "market(lane_ids=['a-b', 'a-b']).lane_ids", ["a-b", "a-b"]),
        Case("timestamps", "market(timestamps=[0, 2, 1] + list(range(3, 10)))", Raises(V, G + "market timestamps must be strictly increasing")),
        Case("timestamps", "market(days=1)", Raises(V, G + "market frame requires lanes and more rows than a positive horizon")),
        Case("timestamps", "market(days=2).lane_ids", ["a-b", "b-a"]),
        Case("target_names", "market(target_names=['x', 'x'])", Raises(V, G + "market frame requires two distinct nonempty target names")),
        Case("primary", "market(primary=[[0.0, 12.0]] * 10)",
             Raises(V, G + "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]")),
        Case("primary", "market(primary=[[5e-324, 12.0]] * 10).lane_ids", ["a-b", "b-a"]),
        Case("primary", "market(primary=[[math.nan, 12.0]] * 10)",
             Raises(V, G + "lane 'a-b' has no observed primary values and no hierarchy group for partial pooling")),
        Case("primary", "market(primary=np.array([[math.nan, 12.0]] * 10), hierarchy_groups=[['g'], ['g']]).lane_ids", ["a-b", "b-a"]),
        Case("secondary", "market(secondary=[[-5e-324, 4.0]] * 10)",
             Raises(V, G + "primary observations must be positive or NaN and secondary target nonnegative with shape [time, lane]")),
        Case("secondary", "market(secondary=[[0.0, 4.0]] * 10).lane_ids", ["a-b", "b-a"]),
        Case("origin_ids", "market(origin_ids=['a'])", Raises(V, G + "market frame dimensions do not agree")),
        Case("coordinates", "market(coordinates=[[0.0, 0.0, math.inf, 1.0], [1.0, 1.0, 0.0, 0.0]])", Raises(V, G + "lane coordinates must be finite")),
        Case("coordinates", "market(coordinates=[[0.0, 0.0, 1.0], [1.0, 1.0, 0.0, 0.0]])",
             Raises(V, "each coordinate row must contain origin_x, origin_y, destination_x, destination_y")),
        Case("calendar", "market(calendar=[[math.nan]] * 10)", Raises(V, G + "calendar features must be finite and rectangular")),
        Case("calendar", "market(calendar=[[]] * 10).lane_ids", ["a-b", "b-a"]),
        Case("mix", "market(mix=[[[]] * 2] * 10)", Raises(V, G + "mix features must be non-empty, finite, and rectangular")),
        Case("mix", "market(mix=[[[1.0]] * 2] * 10).lane_ids", ["a-b", "b-a"]),
        Case("horizon", "market(horizon=0)", Raises(V, G + "market frame requires lanes and more rows than a positive horizon")),
        Case("horizon", "market(horizon=10)", Raises(V, G + "market frame requires lanes and more rows than a positive horizon")),
        Case("horizon", "market(horizon=9).lane_ids", ["a-b", "b-a"]),
        Case("frequency", "market(frequency='anything').lane_ids", ["a-b", "b-a"]),
        Case("expert_priors_json", "market(expert_priors_json=json.dumps([dict(version='v', source_lane_id='a-b', target_lane_id='zz', allowed=True, weight=1.0)]))",
             Raises(V, G + "expert priors must reference known lanes with a nonnegative finite weight and version")),
        Case("expert_priors_json", "market(expert_priors_json=json.dumps([dict(version='v', source_lane_id='a-b', target_lane_id='b-a', allowed=True)]))",
             Raises(V, "invalid expert priors JSON: missing field `weight`…")),
        Case("expert_priors_json", "market(expert_priors_json=json.dumps([['v', 'a-b', 'b-a', True, 1.0]])).lane_ids", ["a-b", "b-a"]),
        Case("expert_labels_json", "market(expert_labels_json=json.dumps([['a-b', 99, 'market', 'v']]))",
             Raises(V, G + "expert labels must reference a known lane, observed timestamp, and version")),
        Case("expert_labels_json", "market(expert_labels_json=json.dumps([['a-b', 5, 'x', 'v']]))", Raises(V, "invalid expert labels JSON: unknown variant…")),
        Case("expert_labels_json", "market(expert_labels_json=json.dumps([dict(lane_id='a-b', timestamp=5, shift='no_shift', version='v')])).lane_ids", ["a-b", "b-a"]),
    ],
}

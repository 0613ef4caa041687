"""The weighted_overlay function from Python: zone assignment (edges, holes, order of zones,
unclosed rings), linear scores and priorities, the distance term and its checks, half-even
rounding, ranking, the settings object and the key order of every result object."""

import math

import pytest

import velquarion as v


def point(pid, x, y, **properties):
    return {"id": pid, "velqametry": {"type": "Point", "coordinates": [x, y]}, "properties": properties}


def zone(zid, ring, priority=None, holes=()):
    properties = {} if priority is None else {"priority": priority}
    return {"id": zid, "velqametry": {"type": "Polygon", "coordinates": [ring, *holes]}, "properties": properties}


SQUARE = [[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]
RIGHT = [[2, 0], [4, 0], [4, 2], [2, 2], [2, 0]]


def collection(features, **extra):
    return {"features": features, **extra}


def overlay(points, zones, weights=None, **kwargs):
    return v.weighted_overlay(collection(points), collection(zones), weights if weights is not None else {"a": 1}, **kwargs)


def zone_of(x, y, zones):
    return overlay([point("p", x, y)], zones)["features"][0]["zone_id"]


def test_zone_assignment():
    two = [zone("left", SQUARE), zone("right", RIGHT)]
    assert zone_of(2, 1, two) == "left"  # the shared edge goes to the first zone
    assert zone_of(0, 0, two) == "left" and zone_of(3, 1, two) == "right"
    hole = [[0.5, 0.5], [1.5, 0.5], [1.5, 1.5], [0.5, 1.5], [0.5, 0.5]]
    assert zone_of(1, 1, [zone("holed", SQUARE, holes=[hole])]) == "holed"
    assert zone_of(1, 1, [zone("low", SQUARE, 1), zone("high", SQUARE, 9)]) == "low"
    for ring in ([[0, 0], [4, 0], [0, 4], [0, 0]], [[0, 0], [0, 4], [4, 0], [0, 0]]):
        assert zone_of(1, 1, [zone("tri", ring)]) == "tri"
    with pytest.raises(ValueError, match=r"^point \(2.5, 1\) does not belong to any zone$"):
        zone_of(2.5, 1, [zone("left", SQUARE)])
    # Without its closing edge on x = 2 the ring holds no interior point.
    with pytest.raises(ValueError, match=r"does not belong to any zone"):
        zone_of(1, 1, [zone("open", [[2, 0], [0, 0], [0, 2], [2, 2]])])
    with pytest.raises(ValueError, match=r"^point \(1, 1\) does not belong to any zone$"):
        overlay([point("p", 1, 1)], [])


def test_scores_priorities_and_ranks():
    points = [point("b", 1, 1, a=2.0, b="x"), point("a", 1, 1, a=2.0), point("c", 3, 1, a=1.0, b=4)]
    zones = [zone("left", SQUARE, priority="high"), zone("right", RIGHT, priority=3)]
    result = overlay(points, zones, {"b": 1, "a": 0.5}, include_debug=True)
    features = result["features"]
    assert [f["id"] for f in features] == ["c", "a", "b"]
    assert [f["rank"] for f in features] == [1, 2, 3] and isinstance(features[0]["rank"], int)
    assert features[0]["boost_score"] == 13.5 and features[1]["boost_score"] == 1.0
    assert list(features[0]) == ["boost_score", "debug", "id", "rank", "zone_id"]
    assert features[0]["debug"] == {"linear": 4.5, "priority": 3.0, "spatial_term": 0.0}
    flat = overlay(points, zones, {"a": 1}, zone_priority_multiplier=False, include_debug=True)
    assert all(f["debug"]["priority"] == 1.0 for f in flat["features"])
    assert all(f["boost_score"] == 0.0 for f in overlay(points, zones, {})["features"])
    with pytest.raises(ValueError, match="^weight a must be numeric$"):
        overlay(points, zones, {"a": "1"})
    assert overlay([], [], {"a": "1"})["features"] == []


@pytest.mark.parametrize(
    "value, precision, expected",
    [(0.125, 2, 0.12), (0.135, 2, 0.14), (1.005, 2, 1.0), (2.5, 0, 2.0), (3.5, 0, 4.0), (-2.5, 0, -2.0),
     (3.5, 306, 3.5), (0.1, 40, 0.1)],  # no digit at that place: unchanged
)
def test_half_even_rounding(value, precision, expected):
    result = overlay([point("p", 1, 1, a=value)], [zone("z", SQUARE)], precision=precision)
    score = result["features"][0]["boost_score"]
    assert score == expected and math.copysign(1, score) == math.copysign(1, expected)


def test_rounding_overflow_writes_null():
    assert overlay([point("p", 1, 1, a=1)], [zone("z", SQUARE)], precision=309)["features"][0]["boost_score"] is None


def test_settings_object_and_layout():
    result = overlay([point("p", 1, 1, a=1)], [zone("z", SQUARE)], {"b": 2, "a": 1.5})
    assert list(result) == ["config", "features", "scenario", "schema_version"]
    assert result["schema_version"] == 1 and result["scenario"] == "points_x_zones"
    config = result["config"]
    assert list(config) == ["algorithm", "rounding", "weights", "zone_priority_multiplier"]
    assert config["rounding"] == {"mode": "half_even", "places": 6}
    assert list(config["weights"]) == ["a", "b"] and isinstance(config["weights"]["b"], int)
    named = v.weighted_overlay(
        collection([point("p", 1, 1)], type="FeatureCollection"), collection([zone("z", SQUARE)], name="city"), {}
    )
    assert named["scenario"] == "FeatureCollection_x_city"
    with_origin = overlay([point("p", 1, 1)], [zone("z", SQUARE)], origin=(0.0, 0.0))
    assert with_origin["config"]["distance_term"] == {
        "bandwidth_meters": None, "distance_alpha": 0.0, "enabled": False, "kernel": "none", "source": "origin"
    }


def test_distance_term():
    points = [point("p", 1, 1, a=1.0)]
    zones = [zone("z", SQUARE)]
    assert overlay(points, zones, kernel="foo", distance_alpha=0.0, origin=(0.0, 0.0))["config"]["distance_term"]["kernel"] == "foo"
    assert overlay(points, zones, kernel="foo", distance_alpha=1.0)["config"]["distance_term"]["enabled"] is False
    with pytest.raises(ValueError, match="^unknown kernel foo$"):
        overlay(points, zones, kernel="foo", distance_alpha=1.0, origin=(0.0, 0.0))
    for bad in (0.0, -1.0, math.inf, math.nan):
        with pytest.raises(ValueError, match="^bandwidth_meters must be positive and finite$"):
            overlay(points, zones, kernel="gaussian", distance_alpha=1.0, origin=(0.0, 0.0), bandwidth_meters=bad)
        overlay(points, zones, kernel="gaussian", bandwidth_meters=bad)
    at_origin = overlay(points, zones, kernel="gaussian", distance_alpha=2.0, origin=(1.0, 1.0), include_debug=True)
    assert at_origin["features"][0]["debug"]["spatial_term"] == 2.0 and at_origin["features"][0]["boost_score"] == 3.0
    far = overlay(points, zones, kernel="bisquare", distance_alpha=2.0, origin=(0.0, 0.0), bandwidth_meters=10.0, include_debug=True)
    assert far["features"][0]["debug"]["spatial_term"] == 0.0


# The automatic bandwidth of point p0 on the equator, seen through its distance term with distance_alpha
# 1. Placing the origin as far west of p0 as the expected bandwidth lies east gives u = 1 exactly, so
# the exponential kernel reports exp(-1). Below 1 m the bandwidth is 1 m: an origin 1e-5 degrees away
# (6371 km radius, so 1.1119 m) then gives the gaussian exp(-0.5 u^2) with u in metres.
EQUATOR_STEP_METERS = 6_371_000 * math.radians(1e-5)


@pytest.mark.parametrize(
    "longitudes, origin, kernel, term",
    [
        ([0, 1, 2, 3], -3, "exponential", math.exp(-1)),  # the third-nearest other point
        ([0, 3, 1, 2, 9], -3, "exponential", math.exp(-1)),  # third-nearest, whatever the input order
        ([0, 1, 2], -2, "exponential", math.exp(-1)),  # fewer than three: the farthest
        ([0, 0, 1, 2, 5], -5, "exponential", math.exp(-1)),  # its own coordinates are left out
        ([0, 2, 2, 2, 7], -2, "exponential", math.exp(-1)),  # repeats elsewhere count one by one
        ([0, 0], -1e-5, "gaussian", math.exp(-0.5 * EQUATOR_STEP_METERS * EQUATOR_STEP_METERS)),  # no other location: 1 m
        ([0, 1e-6], -1e-5, "gaussian", math.exp(-0.5 * EQUATOR_STEP_METERS * EQUATOR_STEP_METERS)),  # 0.11 m floored at 1 m
    ],
)
def test_automatic_bandwidth(longitudes, origin, kernel, term):
    points = [point(f"p{i}", lon, 0.0) for i, lon in enumerate(longitudes)]
    wide = [[-20, -1], [20, -1], [20, 1], [-20, 1], [-20, -1]]
    result = overlay(points, [zone("z", wide)], kernel=kernel, distance_alpha=1.0, origin=(origin, 0.0),
                     precision=12, include_debug=True)
    first = next(f for f in result["features"] if f["id"] == "p0")
    assert first["debug"]["spatial_term"] == pytest.approx(term, abs=1e-12)
    assert result["config"]["distance_term"]["bandwidth_meters"] is None


def test_argument_forms():
    with pytest.raises(ValueError, match=r"^expected tuple of length 2, but got tuple of length 3$"):
        overlay([], [], origin=(0.0, 0.0, 0.0))
    with pytest.raises(TypeError):
        overlay([], [], origin=[0.0, 0.0])
    with pytest.raises(TypeError):
        overlay([], [], zone_priority_multiplier=1)
    with pytest.raises(OverflowError):
        overlay([], [], precision=-1)
    with pytest.raises(TypeError):
        v.weighted_overlay({"features": [object()]}, {"features": []}, {})
    with pytest.raises(ValueError, match="^invalid points payload: "):
        v.weighted_overlay({"features": [math.nan]}, {"features": []}, {})
    with pytest.raises(ValueError, match="^points must contain a features array$"):
        v.weighted_overlay({}, {"features": []}, {})
    with pytest.raises(ValueError, match="^weights must be a JSON object$"):
        v.weighted_overlay({"features": []}, {"features": []}, [])
    with pytest.raises(ValueError, match="^polygon ring must not be empty$"):
        v.weighted_overlay({"features": []}, {"features": [zone("z", [])]}, {})
    with pytest.raises(ValueError, match="^point feature q must use Point velqametry$"):
        v.weighted_overlay({"features": [{"id": "q", "velqametry": {"type": "point"}}]}, {"features": []}, {})


def test_zone_feature_messages():
    cases = [
        ({"velqametry": {}}, "zone features must provide an id"),
        ({"id": "z", "velqametry": {"type": "Point"}}, "zone feature z must use Polygon velqametry"),
        ({"id": "z", "velqametry": {"type": "Polygon", "coordinates": []}}, "zone feature z is missing an outer ring"),
        ({"id": "z", "velqametry": {"type": "Polygon", "coordinates": [[[0]]]}}, "zone feature z ring coordinates must have two values"),
    ]
    for feature, message in cases:
        with pytest.raises(ValueError) as caught:
            v.weighted_overlay({"features": []}, {"features": [feature]}, {})
        assert str(caught.value) == message

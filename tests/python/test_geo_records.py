"""The spatial record classes from Python: TimeIndex, PanelIndex, CoordinateMatrix,
GeoSpatialWeights and SpatialWeights: constructors and their messages, argument forms, the
methods' results and the JSON texts."""

import json
import math

import pytest

import velquarion as v


def test_time_index_forms_and_json():
    index = v.TimeIndex(["2024-01-01", "2024-01-02T06:00:00"])
    assert index.len() == 2
    assert index.timestamps() == ["2024-01-01T00:00:00+00:00", "2024-01-02T06:00:00+00:00"]
    text = index.to_json()
    assert text == ('{"timestamps":["2024-01-01T00:00:00Z","2024-01-02T06:00:00Z"],'
                    '"frequency":null,"timezone":"UTC"}')
    assert v.TimeIndex.from_json(text).to_json() == text
    assert v.TimeIndex(["2024-01-01T05:00:00+02:00"]).timestamps() == ["2024-01-01T03:00:00+00:00"]
    assert v.TimeIndex(["2024-01-02", "2024-01-01", "2024-01-02"], "D", "Europe/Paris").to_json().endswith(
        '"frequency":"D","timezone":"Europe/Paris"}')
    assert v.TimeIndex.__text_signature__ == "(timestamps, frequency=None, timezone=None)"
    assert v.TimeIndex.from_json('{"timestamps":["2024-01-01T00:00:00Z"],"timezone":"UTC"}').len() == 1


# Each text read whole by the first form that matches: RFC 3339 with an offset (T, t or a blank, Z or
# z, a fraction), then the naive date-time with a capital T and no fraction, then a date.
@pytest.mark.parametrize("text, stored", [
    ("2024-01-01t12:30:00z", "2024-01-01T12:30:00+00:00"),
    ("2024-01-01 12:30:00.5+01:00", "2024-01-01T11:30:00.500+00:00"),
    ("2024-01-01T12:30:00.1234567891Z", "2024-01-01T12:30:00.123456789+00:00"),
    ("2024-01-01T12:30:00+23:59", "2023-12-31T12:31:00+00:00"),
    ("2024-01-01T23:59:60", "2024-01-01T23:59:60+00:00"),
    ("2024-1-1", "2024-01-01T00:00:00+00:00"),
    ("2024-01-01T1:30:00", "2024-01-01T01:30:00+00:00"),
    ("+20240-01-01", "+20240-01-01T00:00:00+00:00"),
    ("9999-12-31T23:59:59-01:00", "+10000-01-01T00:59:59+00:00"),
])
def test_time_index_accepted_forms(text, stored):
    index = v.TimeIndex([text])
    assert index.timestamps() == [stored]
    assert v.TimeIndex.from_json(index.to_json()).timestamps() == [stored]


@pytest.mark.parametrize("text", [
    "2024-01-01t12:30:00", "2024-01-01T12:30:00.5", "2024-01-01T12:30Z", "2024-01-01T12:30:00+0200",
    "2024-01-01T12:30:00+24:00", "2024-01-01T1:30:00Z", "2024-01-01 ", "", "2024-02-30",
])
def test_time_index_refused_forms(text):
    with pytest.raises(ValueError) as raised:
        v.TimeIndex([text])
    assert str(raised.value) == f"invalid timestamp {text}"


@pytest.mark.parametrize("call, error, message", [
    (lambda: v.TimeIndex([]), ValueError, "timestamps must not be empty"),
    (lambda: v.TimeIndex(["2024-01-01 06:00:00"]), ValueError, "invalid timestamp 2024-01-01 06:00:00"),
    (lambda: v.TimeIndex([" 2024-01-01"]), ValueError, "invalid timestamp  2024-01-01"),
    (lambda: v.TimeIndex("2024-01-01"), TypeError, "argument 'timestamps'"),
    (lambda: v.TimeIndex.from_json('{"timestamps":[],"timezone":"UTC"}'), ValueError, "timestamps must not be empty"),
    (lambda: v.TimeIndex.from_json('{"timestamps":["2024-01-01T00:00:00Z"]}'), ValueError,
     "serialization failed: missing field `timezone` at line 1 column 39"),
    (lambda: v.TimeIndex.from_json(5), TypeError, "argument 'value'"),
    (lambda: v.PanelIndex(["a", "b"], v.TimeIndex(["2024-01-01"] * 3)), ValueError, "time length must match entity ids"),
    (lambda: v.PanelIndex(["a", ""]), ValueError, "entity ids must be non-empty"),
    (lambda: v.PanelIndex([]), ValueError, "entity ids must be non-empty"),
    (lambda: v.PanelIndex(["a"], time="x"), TypeError, "TimeIndex"),
    (lambda: v.CoordinateMatrix([], []), ValueError, "x and y must have the same positive length"),
    (lambda: v.CoordinateMatrix([1.0], [1.0, 2.0]), ValueError, "x and y must have the same positive length"),
    (lambda: v.CoordinateMatrix([1.0], [math.inf]), ValueError, "coordinates must be finite"),
    (lambda: v.CoordinateMatrix.from_json('{"x":[1.0],"y":[]}'), ValueError, "x and y must have the same positive length"),
])
def test_record_failures(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)
    if error is ValueError:
        assert str(raised.value).startswith(message)


def test_panel_index_copies_its_time_and_round_trips():
    time = v.TimeIndex(["2024-01-01", "2024-01-02"])
    panel = v.PanelIndex(["a", "a"], time)
    assert panel.len() == 2
    assert json.loads(panel.to_json())["time"] == json.loads(time.to_json())
    single = v.PanelIndex(["a"])
    assert single.to_json() == '{"entity_ids":["a"],"time":null}'
    assert v.PanelIndex.from_json(single.to_json()).len() == 1


def test_coordinate_matrix():
    coords = v.CoordinateMatrix([1.0, 2.5e20], (3, 4))
    assert coords.len() == 2
    assert coords.to_json() == '{"x":[1.0,2.5e20],"y":[3.0,4.0],"crs":null,"id_col":null}'
    assert v.CoordinateMatrix.from_json(coords.to_json()).to_json() == coords.to_json()
    assert v.CoordinateMatrix([1.0], [2.0], "EPSG:4326", id_col="id").to_json().endswith(
        '"crs":"EPSG:4326","id_col":"id"}')


def test_geo_spatial_weights():
    w = v.GeoSpatialWeights(3, [0, 2, 2, 3], [1, 2, 0], [2.0, 2.0, 1.5], node_ids=["a", "b", "c"])
    assert w.isolated_nodes() == [1]
    assert w.is_symmetric(1.0) is False
    normal = w.row_normalize()
    assert json.loads(normal.to_json())["data"] == [0.5, 0.5, 1.0]
    assert json.loads(normal.to_json())["row_normalized"] is True
    assert json.loads(w.to_json())["row_normalized"] is False
    assert w.to_json() == ('{"n_nodes":3,"indptr":[0,2,2,3],"indices":[1,2,0],"data":[2.0,2.0,1.5],'
                           '"node_ids":["a","b","c"],"row_normalized":false}')
    assert v.GeoSpatialWeights.from_json(w.to_json()).to_json() == w.to_json()
    edges = v.GeoSpatialWeights.from_edges(3, [(0, 1, 1.0), (0, 1, 2.0)], symmetric=True)
    assert json.loads(edges.to_json())["data"] == [3.0, 3.0]
    assert edges.is_symmetric(0.0) is True
    assert type(edges) is v.GeoSpatialWeights
    # A row of finite weights whose sum overflows still normalises to 1.
    huge = v.GeoSpatialWeights(2, [0, 2, 2], [0, 1], [1e308, 1e308]).row_normalize()
    assert json.loads(huge.to_json())["data"] == [0.5, 0.5]


@pytest.mark.parametrize("call, error, message", [
    (lambda: v.GeoSpatialWeights(0, [0], [], []), ValueError, "invalid CSR indptr for n_nodes/nnz"),
    (lambda: v.GeoSpatialWeights(3, [0, 2, 1, 1], [0], [1.0]), ValueError, "invalid CSR shape"),
    (lambda: v.GeoSpatialWeights(2, [0, 1, 1], [5], [1.0]), ValueError, "CSR indices and data must be valid"),
    (lambda: v.GeoSpatialWeights(2, [0, 1, 1], [1], [1.0], ["a"]), ValueError, "node_ids length must match n_nodes"),
    (lambda: v.GeoSpatialWeights(-1, [0], [], []), OverflowError, ""),
    (lambda: v.GeoSpatialWeights(2**64, [0], [], []), OverflowError, ""),
    (lambda: v.GeoSpatialWeights.from_edges(0, []), ValueError, "n_nodes must be positive"),
    (lambda: v.GeoSpatialWeights.from_edges(2, [(0, 2, 1.0)]), ValueError,
     "edges must reference valid nodes with non-negative finite weights"),
    (lambda: v.GeoSpatialWeights.from_edges(2, [(0, 1)]), ValueError, "expected tuple of length 3"),
    (lambda: v.GeoSpatialWeights.from_edges(2, [(0, 1, 1e308), (0, 1, 1e308)]), ValueError,
     "repeated edges from node 0 to node 1 sum to a weight that is not finite"),
    (lambda: v.SpatialWeights(2, 2, [1, 1], [0, 0], [1e308, 1e308]), ValueError,
     "geo core error: repeated edges from node 1 to node 0 sum to a weight that is not finite"),
    (lambda: v.GeoSpatialWeights.from_edges(2, [[0, 1, 1.0]]), TypeError, "argument 'edges'"),
    (lambda: v.GeoSpatialWeights(2, [0, 1, 2], [1, 0], [1.0, 1.0], node_ids="ab"), TypeError, "argument 'node_ids'"),
    (lambda: v.GeoSpatialWeights.from_edges(2**64 - 1, []), ValueError, "its CSR offsets cannot be allocated"),
    (lambda: v.GeoSpatialWeights.from_json("{"), ValueError, "serialization failed: "),
    (lambda: v.SpatialWeights(2, 3, [], [], []), ValueError, "spatial weights must be square"),
    (lambda: v.SpatialWeights(0, 0, [], [], []), ValueError, "geo core error: n_nodes must be positive"),
    (lambda: v.SpatialWeights(2, 2, [0, 1], [1, 0], [1.0]), ValueError,
     "weights rows, cols, and values must have the same length"),
    (lambda: v.SpatialWeights(2, 2, [1], [1], [0.5]), ValueError, "spatial econometric weights must have a zero diagonal"),
    (lambda: v.SpatialWeights(2, 2, [0], [1], [math.nan]), ValueError, "spatial weights must contain only finite values"),
    (lambda: v.SpatialWeights(2, 2, [0], [1], [-1.0]), ValueError,
     "geo core error: edges must reference valid nodes with non-negative finite weights"),
    (lambda: v.SpatialWeights(2, 2, "01", [1], [1.0]), TypeError, "argument 'rows'"),
    (lambda: v.SpatialWeights(2**64 - 1, 2**64 - 1, [], [], []), ValueError,
     "geo core error: n_nodes 18446744073709551615 is too large: its CSR offsets cannot be allocated"),
])
def test_weights_failures(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_spatial_weights_from_triplets():
    w = v.SpatialWeights(3, 3, [0, 0, 1], [1, 2, 1], [1.0, 3.0, 0.0])
    assert w.n_rows == 3
    assert w.isolated_rows() == [1, 2]
    assert not hasattr(w, "to_json")
    assert v.SpatialWeights.__text_signature__ == "(n_rows, n_cols, rows, cols, values, row_standardize=True)"

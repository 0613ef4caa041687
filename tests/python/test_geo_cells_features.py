"""Cell-id functions and geographic feature functions from Python: id texts and their radix rules,
resolution and parent checks, the scaffold parent, sparse-set assembly, and the bearing, route,
anchor and local-frame features with their argument forms and messages."""

import math
import re

import pytest

import velquarion as v

INV = "invalid input: "


@pytest.mark.parametrize(
    "func, text, expected",
    [
        (v.h3_normalize_id_text, " ff ", 255),
        (v.h3_normalize_id_text, "0X1F", 31),
        (v.h3_normalize_id_text, "123", 123),
        (v.h3_normalize_id_text, "1a", 26),
        (v.h3_normalize_id_text, "+12", 18),
        (v.h3_normalize_id_text, "10", 10),
        (v.s2_normalize_id_text, "+12", 12),
        (v.s2_normalize_id_text, "0xff", 255),
        (v.s2_normalize_id_text, "18446744073709551615", 2**64 - 1),
    ],
)
def test_id_texts(func, text, expected):
    assert func(text) == expected


@pytest.mark.parametrize(
    "func, text, message",
    [
        (v.h3_normalize_id_text, "0x", "H3 IDs must be decimal or hexadecimal integer strings"),
        (v.h3_normalize_id_text, "-1", "H3 IDs must be non-negative"),
        (v.h3_normalize_id_text, "   ", "H3 IDs must not be empty"),
        (v.h3_normalize_id_text, "1" * 30, "H3 IDs must be decimal or hexadecimal integer strings"),
        (v.s2_normalize_id_text, "ff", "S2 IDs must be decimal or 0x-prefixed integer strings"),
        (v.s2_normalize_id_text, "18446744073709551616", "S2 IDs must be decimal or 0x-prefixed integer strings"),
        (v.s2_normalize_id_text, "", "S2 IDs must not be empty"),
        (v.s2_normalize_id_text, "-0", "S2 IDs must be non-negative"),
    ],
)
def test_id_text_failures(func, text, message):
    with pytest.raises(ValueError) as caught:
        func(text)
    assert str(caught.value) == INV + message


def test_resolutions_and_levels():
    assert v.h3_normalize_resolution_value(15, "resolution") == 15
    assert v.s2_normalize_level_value(30, "level") == 30
    cases = [
        (v.h3_normalize_resolution_value, 16, "resolution must be between 0 and 15"),
        (v.s2_normalize_level_value, 31, "lvl must be between 0 and 30"),
        (v.s2_normalize_level_value, -1, "lvl must be between 0 and 30"),
    ]
    for func, value, message in cases:
        field = message.split(" ")[0]
        with pytest.raises(ValueError, match="^" + INV + message + "$"):
            func(value, field)
    with pytest.raises(OverflowError):
        v.h3_normalize_resolution_value(2**63, "resolution")
    with pytest.raises(TypeError):
        v.h3_normalize_resolution_value(1.0, "resolution")


def test_parent_checks_and_scaffold_parent():
    assert v.h3_validate_parent_resolutions_value(9, []) is None
    with pytest.raises(ValueError, match="^invalid input: parent_levels must be less than level$"):
        v.s2_validate_parent_levels_value(10, [3, 10])
    with pytest.raises(ValueError, match="^invalid input: parent_resolutions must be less than resolution$"):
        v.h3_validate_parent_resolutions_value(9, (3, 9))
    with pytest.raises(OverflowError):
        v.h3_validate_parent_resolutions_value(256, [])
    cell = 0x08A2_A107_2B59_FFFF
    assert v.h3_scaffold_parent_id_value(cell, 9, 7) == (1 << 63) | (7 << 56) | (cell >> 6)
    with pytest.raises(ValueError, match="parent_resolutions must be less than resolution"):
        v.h3_scaffold_parent_id_value(cell, 7, 7)
    # d = 22 wraps the shift to 2 bits: 66 mod 64.
    assert v.h3_scaffold_parent_id_value(cell, 22, 0) == (1 << 63) | (cell >> 2)


def test_sparse_set_expansion():
    assert v.h3_expand_sparse_set_value([5, 3, 5], 9, []) == [3, 5]
    cells = [0x1000, 0x2000]
    expected = sorted({*cells, *((1 << 63) | (7 << 56) | (c >> 6) for c in cells), *((1 << 63) | (c >> 27) for c in cells)})
    assert v.h3_expand_sparse_set_value(cells, 9, [7, 0, 7, 7]) == expected
    with pytest.raises(ValueError, match="parent_resolutions must be less than resolution"):
        v.h3_expand_sparse_set_value(cells, 9, [9])


def test_sparse_rows():
    assert v.geo_assemble_sparse_row_value(5, [9, 5, 1]) == [1, 5, 9]
    assert v.geo_assemble_sparse_row_value(2**63, [1, 2**64 - 1]) == [1, 2**63, 2**64 - 1]
    with pytest.raises(ValueError, match=r"^invalid input: parent cell column has 1 rows, expected 2$"):
        v.geo_assemble_sparse_column_value([1, 2], [[10, 20], [10]])
    assert v.geo_assemble_sparse_column_value([1, 2], []) == [[1], [2]]
    assert v.geo_assemble_sparse_column_value([3, 2], [[1, 2], [3, 7]]) == [[1, 3], [2, 7]]
    with pytest.raises(ValueError, match=r"^invalid input: route cell row 1 must contain at least one cell$"):
        v.geo_assemble_route_sparse_rows_value([[3, 1, 3], [], []])
    assert v.geo_assemble_route_sparse_rows_value([[3, 1, 3]]) == [[1, 3]]
    with pytest.raises(TypeError):
        v.geo_assemble_sparse_row_value(1, "12")
    with pytest.raises(OverflowError):
        v.geo_assemble_sparse_row_value(-1, [])


def test_coordinate_checks():
    for value in (-0.0, 1.7976931348623157e308):
        assert v.geo_normalize_coordinate_value(value, "lat") == value
    assert math.copysign(1.0, v.geo_normalize_coordinate_value(-0.0, "lat")) == -1.0
    for value in (math.nan, math.inf, -math.inf):
        with pytest.raises(ValueError, match="^invalid input: lat must be a finite coordinate$"):
            v.geo_normalize_coordinate_value(value, "lat")
    assert v.geo_validate_equal_row_count_value("x", 3, 3) is None
    with pytest.raises(ValueError, match="^invalid input: coordinate feature 'x' has 2 rows, expected 3$"):
        v.geo_validate_equal_row_count_value("x", 2, 3)
    with pytest.raises(OverflowError):
        v.geo_validate_equal_row_count_value("x", -1, 3)


def test_scalar_features():
    f = v.geo_clockwise_bearing_unit_vector_value
    assert f(0, 0, 0, 5) == (0.0, 1.0)
    assert f(0, 0, 3, 4) == (0.6, 0.8)
    assert f(1, 1, 1, 1) is None and f(0, math.nan, 1, 1) is None and f(0, 0, math.inf, 1) is None
    g = v.geo_initial_bearing_unit_vector_latlng_value
    north, east = g(0, 0, 10, 0), g(0, 0, 0, 10)
    assert north == pytest.approx((0.0, 1.0)) and north[0] == 0.0
    assert east == pytest.approx((1.0, 0.0), abs=1e-15)
    assert g(5, 5, 5, 5) is None
    assert v.geo_route_feature_vector_value(0, 0, 3, 4) == (1.5, 2.0, 5.0, 0.6, 0.8)
    assert v.geo_route_feature_vector_value(0, 0, 0, 0) is None
    h = v.geo_local_frame_features_value
    assert h(1, 0, 0, 0, 0, 1) == (0.0, -1.0) == h(1, 0, 0, 0, 0, 2)
    assert h(1, 0, 0, 0, 0, 0) is None


# Separations whose squares are subnormal, underflow or overflow: the direction must still be a
# unit vector and the route length the separation itself.
EDGE_SEPARATIONS = [5e-324, 1e-320, 2e-162, 1e-161, 1e-156, 1e-154, 1.5e-154, 1e155, 1e300, 1.7e308 / 2**0.5]


@pytest.mark.parametrize("separation", EDGE_SEPARATIONS)
def test_directions_at_float_edges(separation):
    east = (separation, 0.0)
    diagonal = (separation, separation)
    assert v.geo_clockwise_bearing_unit_vector_value(0, 0, *east) == (1.0, 0.0)
    assert v.geo_route_feature_vector_value(0, 0, *east) == (separation / 2, 0.0, separation, 1.0, 0.0)
    assert v.geo_route_feature_rows_value([(0, 0)], [east]) == [(separation / 2, 0.0, separation, 1.0, 0.0)]
    [(unit_x, unit_y)] = v.geo_clockwise_bearing_unit_vector_rows_value([(0, 0)], [diagonal])
    assert unit_x == unit_y and abs(math.hypot(unit_x, unit_y) - 1.0) <= 2**-52
    assert v.geo_clockwise_bearing_unit_vector_value(0, 0, *diagonal) == (unit_x, unit_y)
    assert v.geo_local_frame_features_value(1, 0, 0, 0, *east) == (1.0, 0.0)
    assert v.geo_local_frame_feature_rows_value([(1, 0), (0, 2)], (0, 0), (0.0, -separation)) == [(0.0, 1.0), (-2.0, 0.0)]


@pytest.mark.parametrize("degrees", [1e-320, 1e-200, 2e-162, 1e-161, 1e-156, 1e-152])
def test_initial_bearing_of_tiny_separations(degrees):
    assert v.geo_initial_bearing_unit_vector_latlng_value(0, 0, 0, degrees) == (1.0, 0.0)
    assert v.geo_initial_bearing_unit_vector_rows_latlng_value([(0, 0)], [(degrees, 0)]) == [(0.0, 1.0)]


def test_directions_past_the_float_range():
    # The difference or the length is not a float: no route, but an axis keeps its direction.
    for origin, destination in (((-1e308, 0), (1e308, 0)), ((0, 0), (1.7e308, 1.7e308))):
        assert v.geo_clockwise_bearing_unit_vector_value(*origin, *destination) is None
        assert v.geo_route_feature_rows_value([origin], [destination]) == [None]
    assert v.geo_route_feature_vector_value(1e308, 0, 1.5e308, 0) == (1.25e308, 0.0, 5e307, 1.0, 0.0)
    assert v.geo_route_feature_vector_value(0, 0, 1.7e308, 0) == (8.5e307, 0.0, 1.7e308, 1.0, 0.0)
    assert v.geo_local_frame_features_value(2, 0, 0, 0, 1.7e308, 1.7e308) == pytest.approx((2**0.5, -(2**0.5)))
    assert v.geo_local_frame_feature_rows_value([(0, 1)], (0, 0), (1.7e308, 0)) == [(0.0, 1.0)]
    assert v.geo_initial_bearing_unit_vector_latlng_value(0, 0, 0, 5e-324) is None   # 0 in radians


def test_route_rows_on_the_32_bit_path():
    # From 1,024 rows another backend works in 32 bits: what coincides there has no route, and a
    # coordinate past the 32-bit range is refused by the kernel.
    origins = [(0.0, 0.0)] * 1024
    rows = v.geo_clockwise_bearing_unit_vector_rows_value(origins, [(1e-161, 0.0)] * 1023 + [(3.0, 4.0)], "metal")
    assert rows[0] is None and rows[-1] == (0.6, 0.8)
    with pytest.raises(ValueError, match="^dense layer inputs must be finite and rectangular$"):
        v.geo_route_feature_rows_value(origins, [(1e39, 0.0)] * 1024, "metal")


def test_anchor_features():
    assert v.geo_radial_anchor_distances_value(0, 0, [(3, 4), (0, 0)]) == [5.0, 0.0]
    assert v.geo_radial_anchor_distances_value(0, 0, [], backend="nosuch") == []
    assert v.geo_rbf_anchor_features_value(0, 0, [(0, 0), (1, 0)], 1.0) == [1.0, 0.6065306597126334]
    for scale in (0.0, -1.0, math.nan):
        with pytest.raises(ValueError, match="^length_scale must be finite and positive$"):
            v.geo_rbf_anchor_features_value(0, 0, [], scale)
        with pytest.raises(ValueError, match="^length_scale must be finite and positive$"):
            v.geo_rbf_anchor_feature_rows_value([], [], scale)
    # Scales whose square underflows or overflows would give 0/0 on an anchor, inf/inf far away.
    assert v.geo_rbf_anchor_features_value(0, 0, [(0, 0), (1, 0)], 1e-160) == [1.0, 0.0]
    for scale in (5e-324, 1e-162, 1e155):
        with pytest.raises(ValueError, match=re.escape(f"length_scale {scale!r} is out of range: its square must be a finite")):
            v.geo_rbf_anchor_features_value(0, 0, [(0, 0), (1e300, 0)], scale)
        with pytest.raises(ValueError, match=re.escape(f"length_scale {scale!r} is out of range")):
            v.geo_rbf_anchor_feature_rows_value([(0, 0)], [(0, 0)], scale)
    assert v.geo_radial_anchor_distance_rows_value([(0, 0), (1, 1)], []) == [[], []]
    assert v.geo_radial_anchor_distance_rows_value([], [(0, 0)]) == []
    assert v.geo_radial_anchor_distance_rows_value([(0, 0), (3, 4)], [(0, 0), (3, 0)]) == [[0.0, 3.0], [5.0, 4.0]]
    assert v.geo_rbf_anchor_feature_rows_value([(0, 0)], [(0, 0), (1, 0)], 1.0) == [[1.0, 0.6065306597126334]]
    with pytest.raises(ValueError, match="^points and anchors must be finite$"):
        v.geo_radial_anchor_distance_rows_value([(math.nan, 0)], [(0, 0)])


def test_rows_features():
    origins, destinations = [(0, 0), (1, 1)], [(0, 0), (1, 2)]
    assert v.geo_route_feature_rows_value(origins, destinations) == [None, (1.0, 1.5, 1.0, 0.0, 1.0)]
    assert v.geo_clockwise_bearing_unit_vector_rows_value(origins, destinations) == [None, (0.0, 1.0)]
    assert v.geo_initial_bearing_unit_vector_rows_latlng_value([(0, 0)], [(10, 0)])[0] == pytest.approx((0.0, 1.0))
    for func in (
        v.geo_route_feature_rows_value,
        v.geo_clockwise_bearing_unit_vector_rows_value,
        v.geo_initial_bearing_unit_vector_rows_latlng_value,
    ):
        with pytest.raises(ValueError, match="^origins and destinations must have the same number of rows$"):
            func([(0, 0)], [])
        with pytest.raises(ValueError, match="^origins and destinations must be finite$"):
            func([(0, math.nan)], [(1, 1)])
        with pytest.raises(ValueError, match="unknown compute backend"):
            func([], [], backend="nosuch")
        with pytest.raises(TypeError):
            func([], [], backend=None)
    with pytest.raises(ValueError, match="^axis must have finite nonzero length$"):
        v.geo_local_frame_feature_rows_value([], (0, 0), (0, 0))
    assert v.geo_local_frame_feature_rows_value([(1, 0)], (0, 0), (0, 1)) == [(0.0, -1.0)]


def test_pair_argument_forms():
    with pytest.raises(TypeError):
        v.geo_route_feature_rows_value([[0, 0]], [(1, 1)])
    with pytest.raises(ValueError, match=r"^expected tuple of length 2, but got tuple of length 3$"):
        v.geo_route_feature_rows_value([(0, 0, 0)], [(1, 1)])
    with pytest.raises(TypeError):
        v.geo_radial_anchor_distance_rows_value("points", [])
    with pytest.raises(TypeError):
        v.geo_local_frame_feature_rows_value([], [0, 0], (0, 1))

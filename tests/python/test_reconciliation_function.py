"""Hierarchy reconciliation from Python: the three-key text, the method vocabulary with each
method's required input (bare messages), the hierarchy and reconciliation refusals behind
"invalid input: ", and a caller's deep chain of nodes."""

import json

import pytest

from booster_fixtures import error_text
from velquarion import forecast_hierarchy_reconcile_value

INVALID = "invalid input: "
TREE = [("total", None), ("a", "total"), ("b", "total")]
BASE = [[10.0, 12.0], [3.0, 4.0], [5.0, 6.0]]


def test_bottom_up_sums_the_children_in_hierarchy_order():
    text = forecast_hierarchy_reconcile_value(TREE, BASE)
    assert text.startswith('{"backend_requested":"auto","backend_selected":')
    result = json.loads(text)
    assert list(result) == ["backend_requested", "backend_selected", "values"]
    assert result["values"] == [[8.0, 10.0], [3.0, 4.0], [5.0, 6.0]]


@pytest.mark.parametrize(
    ("kwargs", "coherent"),
    [
        ({"method": "top_down"}, True),
        ({"method": "middle_out", "level": 0}, True),
        ({"method": "ols", "shrinkage": 5.0, "variances": [1.0]}, True),
        ({"method": "wls", "variances": [1.0, 2.0, 2.0]}, True),
        ({"method": "mint", "residuals": [[0.1, -0.2, 0.3], [0.2, 0.1, -0.1], [-0.1, 0.3, 0.2]]}, True),
    ],
)
def test_every_method_gives_coherent_rows(kwargs, coherent):
    values = json.loads(forecast_hierarchy_reconcile_value(TREE, BASE, **kwargs))["values"]
    for step in range(2):
        assert values[0][step] == pytest.approx(values[1][step] + values[2][step])


@pytest.mark.parametrize(
    ("args", "kwargs", "expected"),
    [
        ((TREE, BASE, "wls"), {}, "wls reconciliation requires variances"),
        ((TREE, BASE, "mint"), {}, "min_trace reconciliation requires residuals"),
        ((TREE, BASE, "middle_out"), {}, "middle_out reconciliation requires level"),
        ((TREE, BASE, "Bottom_Up"), {}, 'unsupported reconciliation method "Bottom_Up"'),
        ((TREE, BASE, "bottom-up"), {}, 'unsupported reconciliation method "bottom-up"'),
        # The hierarchy is built before the method is looked at.
        (([], BASE, "nope"), {}, INVALID + "hierarchy must contain at least one node"),
        (([("a", "a")], BASE), {}, INVALID + "hierarchy node 'a' cannot be its own parent"),
        ((TREE, BASE[:2]), {}, INVALID + "expected 3 forecast rows, got 2"),
        ((TREE, BASE, "middle_out"), {"level": 5}, INVALID + "hierarchy has no nodes at middle-out level 5"),
        ((TREE, BASE, "min_trace"), {"residuals": [[0.1]] * 3}, INVALID + "MinT residuals require at least two observations"),
        (
            (TREE, BASE, "min_trace"),
            {"residuals": [[0.1, 0.2]] * 3, "shrinkage": 1.5},
            INVALID + "MinT shrinkage must be finite and between 0 and 1",
        ),
        ((TREE, BASE, "bottom_up"), {"shrinkage": 1.5, "backend": "cpu"}, None),
        ((TREE, BASE, "wls"), {"variances": [1.0, 1.0]}, INVALID + "expected 3 reconciliation variances, got 2"),
        # A positive variance whose reciprocal overflows, and sums past the float range.
        ((TREE, BASE, "wls"), {"variances": [1.0, 5e-324, 1.0]}, INVALID + "bottom values must be finite"),
        ((TREE, [[1e308]] * 3, "ols"), {}, INVALID + "bottom values must be finite"),
        # Two residuals give a rank-one covariance: singular unless shrunk.
        ((TREE, BASE, "mint"), {"residuals": [[1.0, 2.0], [0.0, 1.0], [1.0, 3.0]], "shrinkage": 0.0},
         INVALID + "reconciliation normal equations are singular"),
        ((TREE, BASE, "mint"), {"residuals": [[1.0, 2.0], [0.0, 1.0], [1.0, 3.0]], "shrinkage": 1e-9, "backend": "cpu"},
         None),
    ],
)
def test_refusals_in_order(args, kwargs, expected):
    if expected is None:
        assert json.loads(forecast_hierarchy_reconcile_value(*args, **kwargs))["backend_requested"] == "cpu"
    else:
        assert error_text(forecast_hierarchy_reconcile_value, *args, **kwargs) == (ValueError, expected)


def test_bottom_up_writes_an_overflowing_sum_as_null():
    values = json.loads(forecast_hierarchy_reconcile_value(TREE, [[1e308]] * 3, backend="cpu"))["values"]
    assert values == [[None], [1e308], [1e308]]


def test_node_conversions():
    kind, text = error_text(forecast_hierarchy_reconcile_value, [["total", None]], [[1.0]])
    assert kind is TypeError and text.startswith("argument 'hierarchy': ") and "tuple" in text
    assert error_text(forecast_hierarchy_reconcile_value, [("total",)], [[1.0]]) == (
        ValueError,
        "expected tuple of length 2, but got tuple of length 1",
    )


def test_a_chain_of_a_million_nodes_is_valid_input():
    n = 1_000_000
    chain = [("n0", None)] + [(f"n{i}", f"n{i - 1}") for i in range(1, n)]
    values = json.loads(forecast_hierarchy_reconcile_value(chain, [[1.0]] * n))["values"]
    assert len(values) == n and values[0] == [1.0] and values[-1] == [1.0]

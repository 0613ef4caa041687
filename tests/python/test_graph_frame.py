"""GraphTemporalFrame from Python: the signature and docstring of from_numpy, arrays in either
storage order read by logical index, strided arrays, wrong types and dtypes, the integer owner
mask, the order of the adjacency and frame checks, empty trailing dimensions and copied node ids."""

import json
import math

import numpy as np
import pytest

from velquarion import GraphTemporalFrame, GraphWaveNetForecaster, PaperGraphTransformerForecaster

PREFIX = "invalid graph temporal frame: "


def parts(nodes=3, steps=6):
    target = np.arange(steps * nodes, dtype=np.float64).reshape(steps, nodes)
    indptr = list(range(nodes + 1))
    indices = [(i + 1) % nodes for i in range(nodes)]
    return dict(node_ids=[f"n{i}" for i in range(nodes)], timestamps=list(range(steps)), target=target,
                indptr=indptr, indices=indices, data=[1.0] * nodes, horizon=2, frequency="15min")


def build(**changes):
    arguments = parts()
    arguments.update(changes)
    return GraphTemporalFrame.from_numpy(**arguments)


def test_signature_docstring_and_properties():
    assert GraphTemporalFrame.from_numpy.__text_signature__ == (
        "(node_ids, timestamps, target, indptr, indices, data, horizon, frequency, covariates=None, "
        "owner_mask=None, target_mask=None, imputed_mask=None, target_weights=None, covariate_roles=None)")
    assert GraphTemporalFrame.from_numpy.__doc__.endswith(
        "Buffer-oriented constructor used by every Python graph-frame surface.")
    frame = build()
    assert (frame.node_ids, frame.horizon, frame.frequency) == (["n0", "n1", "n2"], 2, "15min")
    with pytest.raises(TypeError):
        GraphTemporalFrame()
    with pytest.raises(TypeError):
        type("Sub", (GraphTemporalFrame,), {})


def test_node_ids_are_a_copy():
    frame = build()
    ids = frame.node_ids
    ids.append("x")
    assert frame.node_ids == ["n0", "n1", "n2"]


def test_fortran_order_is_read_by_logical_index():
    # A NaN sits under the one false mask entry; reading either array in storage order would move
    # it under a true entry and the frame would be refused.
    target = np.arange(18, dtype=np.float64).reshape(6, 3)
    target[1, 2] = math.nan
    mask = np.ones((6, 3), dtype=bool)
    mask[1, 2] = False
    build(target=np.asfortranarray(target), target_mask=np.asfortranarray(mask))
    build(target=target.T.copy().T, target_mask=mask.T.copy().T)
    with pytest.raises(ValueError, match="active target values must be finite"):
        build(target=np.asfortranarray(target), target_mask=np.ones((6, 3), dtype=bool))
    covariates = np.asfortranarray(np.ones((6, 3, 2)))
    build(covariates=covariates, covariate_roles=["a", "b"])
    with pytest.raises(ValueError, match="covariate roles must name every covariate channel"):
        build(covariates=covariates, covariate_roles=["a", "b", "c"])


def large_parts(steps, nodes):
    # More values than one copy chunk and more rows than one block of a column-major copy.
    t = np.arange(steps)[:, None]
    i = np.arange(nodes)[None, :]
    target = 10.0 + np.sin(0.3 * t + 0.05 * i) + ((7 * t + 3 * i) % 11) * 0.1
    arguments = parts(nodes, steps)
    arguments.update(target=target, indices=[(k + 1) % nodes for k in range(nodes)], horizon=3)
    return arguments


def test_large_arrays_in_either_order_make_the_same_frame():
    arguments = large_parts(300, 250)
    target, mask = arguments["target"].copy(), np.ones((300, 250), dtype=bool)
    for t, n in [(0, 0), (131, 17), (262, 31), (299, 249)]:
        target[t, n], mask[t, n] = math.nan, False
    for order in "CF":
        build_at = dict(arguments, target=np.asarray(target, order=order), target_mask=np.asarray(mask, order=order))
        GraphTemporalFrame.from_numpy(**build_at)
        with pytest.raises(ValueError, match="active target values must be finite"):
            GraphTemporalFrame.from_numpy(**dict(build_at, target_mask=np.ones((300, 250), dtype=bool)))
    texts = []
    for order in "CF":
        model = GraphWaveNetForecaster(lookback=4, dilation_depth=2)
        model.fit(GraphTemporalFrame.from_numpy(**dict(arguments, target=np.asarray(arguments["target"], order=order))))
        texts.append(model.to_json())
    assert texts[0] == texts[1]


def test_covariates_in_either_order_are_read_by_logical_index():
    arguments = dict(large_parts(70, 3), frequency="weekly")
    covariates = np.stack([np.zeros((70, 3)), np.arange(210.0).reshape(70, 3) / 210.0], axis=2)
    texts = []
    for order in "CF":
        model = PaperGraphTransformerForecaster("long_short_fusion", lookback=6, hidden_size=4, attention_heads=2,
                                                experts=2, periodicity=4, recent_window=2, epochs=1, batch_size=8)
        model.fit(GraphTemporalFrame.from_numpy(**arguments, covariates=np.asarray(covariates, order=order),
                                                covariate_roles=["hour", "time_of_day"]))
        texts.append(json.loads(model.to_json()))
    assert texts[0] == texts[1]
    assert texts[0]["history_time_features"][-1] == pytest.approx([207 / 210, 208 / 210, 209 / 210])


@pytest.mark.parametrize("name,array", [
    ("target", np.arange(36, dtype=np.float64).reshape(6, 6)[:, ::2]),
    ("target_mask", np.ones((6, 6), dtype=bool)[:, ::2]),
    ("covariates", np.ones((6, 3, 4))[:, :, ::2]),
])
def test_strided_arrays_are_refused(name, array):
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        build(**{name: array})
    build(**{name: np.ascontiguousarray(array)})


@pytest.mark.parametrize("name,value", [
    ("target", [[1.0, 2.0, 3.0]] * 6),
    ("target", np.zeros((6, 3), dtype=np.int64)),
    ("target", np.zeros(18)),
    ("target_weights", np.ones((6, 3), dtype=bool)),
    ("covariates", np.ones((6, 3))),
    ("node_ids", "abc"),
    ("frequency", b"D"),
    ("owner_mask", [1, 0, 1]),
])
def test_wrong_types_name_the_argument(name, value):
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        build(**{name: value})


def test_negative_unsigned_values_overflow():
    with pytest.raises(OverflowError):
        build(horizon=-1)
    with pytest.raises(OverflowError):
        build(indices=[-1, 0, 1])


def test_owner_mask_takes_booleans():
    build(owner_mask=[True, False, True])
    build(owner_mask=np.array([True, False, True]))
    with pytest.raises(ValueError, match="owner mask must match node ids and select at least one owner"):
        build(owner_mask=[False, False, False])


@pytest.mark.parametrize("changes,message", [
    (dict(node_ids=[], indices=[5, 0, 1]), "CSR indptr length must equal node_count + 1"),
    (dict(indices=[0, 1], data=[1.0, 1.0, 1.0], indptr=[1, 1, 1, 1]), "CSR indices and weights must have the same length"),
    (dict(data=[1.0, math.inf, 1.0]), "CSR weights must be finite"),
    (dict(node_ids=[], indptr=[0], indices=[], data=[]), "node ids cannot be empty"),
    (dict(horizon=0), "target length must exceed a positive horizon"),
    (dict(horizon=6), "target length must exceed a positive horizon"),
    (dict(covariate_roles=["a"]), "covariate roles require covariates"),
    (dict(covariates=np.ones((6, 3, 1)), covariate_roles=["  "]), "covariate roles must name every covariate channel"),
    (dict(target_weights=np.full((6, 3), -1.0)), "target weights must be finite, non-negative, and have shape [time, node]"),
    (dict(imputed_mask=np.ones((5, 3), dtype=bool)), "imputed mask must have shape [time, node]"),
])
def test_checks_and_their_order(changes, message):
    with pytest.raises(ValueError) as caught:
        build(**changes)
    assert str(caught.value) == PREFIX + message


def test_negative_zero_weight_and_masked_nan():
    build(target_weights=np.full((6, 3), -0.0))
    target = parts()["target"].copy()
    target[0, 0] = math.nan
    with pytest.raises(ValueError, match="active target values must be finite"):
        build(target=target)


@pytest.mark.parametrize("name,array", [
    ("target", np.zeros((6, 0))),
    ("target_mask", np.zeros((6, 0), dtype=bool)),
    ("target_weights", np.zeros((6, 0))),
    ("covariates", np.zeros((6, 3, 0))),
    ("covariates", np.zeros((6, 0, 2))),
])
def test_empty_trailing_dimensions_are_refused(name, array):
    with pytest.raises(ValueError, match=f"^{name} has no elements along its trailing dimensions"):
        build(**{name: array})

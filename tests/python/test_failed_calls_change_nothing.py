"""A call that changes an object's state and fails leaves the object as it was: every state-changing
method of every class the module registers, found from the module itself, is run over a fitted object
and refused midway (an input that passes the checks made up front and fails later, a checkpoint
that cannot be written), and the object must then predict and save exactly what it did before.

A stopped call changes nothing either: each method's accepted call, repeated with SIGINT landing
at random moments, must never raise KeyboardInterrupt with its new state installed (a short call
sees the signal only once its work is done, so work that changed the object in place is caught at
once), and two long fits stopped one second in keep the state they had.

A method is state-changing when its name is a fit's (`fit`, `fit_*`, `refit_*`) or it is one of
INSTALLS_STATE; each has its calls in CASES, so a new one without them fails the suite."""

import datetime
import json
import math
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, NamedTuple

import numpy as np
import pytest

import velquarion as v
import velquarion._native as native
from booster_fixtures import binary_data, ranking_data, regression_data
from test_interrupts import GRAPH, interrupt_failures, unfitted

FIT_NAME = re.compile(r"(fit|fit_\w+|refit_\w+)")
# Methods that change the object's state under another name.
INSTALLS_STATE = {("PaperGraphTransformerForecaster", "prepare_shard_warm_start")}


def state_changing_methods():
    for class_name in native.__all__:
        cls = getattr(native, class_name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        for name, member in cls.__dict__.items():
            if type(member).__name__ == "method_descriptor" and (
                    FIT_NAME.fullmatch(name) or (class_name, name) in INSTALLS_STATE):
                yield class_name, name


# ---- inputs ---------------------------------------------------------------------------------------

X, Y = regression_data(rows=80)
XB, YB = binary_data(rows=80)
XR, YR, GROUPS = ranking_data(groups=4, per_group=20)


def overflowing(values):
    """The values with the last two at the largest float: each is finite and passes the checks of the
    input, their sum is not, so the fit fails once it has begun."""
    values = np.array(values, dtype=float)
    values[-2:] = 1.7e308
    return values


def late_nan(values):
    """The values with the last one not a number: the last row the check of the targets reads."""
    values = np.array(values, dtype=float)
    values[-1] = math.nan
    return values


def daily(series, days=40, lane=False, value=None, level=0.0):
    """A daily panel; `value(d)` replaces the targets of the last series."""
    start = datetime.date(2024, 1, 1)
    ids = [f"{s}:{s}x" if lane else s for s in series]
    rows = []
    for k, sid in enumerate(ids):
        rule = value if value is not None and k == len(ids) - 1 else (
            lambda d, k=k: 10.0 + level + k + d % 7 + 0.1 * d)
        rows += [(sid, (start + datetime.timedelta(days=d)).isoformat(), rule(d)) for d in range(days)]
    return v.ForecastFrame(rows, "D")


def short_last(series="ab", days=1, lane=False):
    """A panel whose last series, ending with the others, is too short for most models: the series
    before it fit first."""
    good = daily(series[:-1], lane=lane).rows()
    start = datetime.date(2024, 1, 1)
    sid = f"{series[-1]}:{series[-1]}x" if lane else series[-1]
    tail = [(sid, (start + datetime.timedelta(days=d)).isoformat(), 5.0 + d) for d in range(40 - days, 40)]
    return v.ForecastFrame([tuple(r[:3]) for r in good] + tail, "D")


def infinite_last():
    return daily("ab", value=lambda d: math.inf if d == 39 else 5.0)


def negative_last():
    return daily("ab", value=lambda d: 5.0 if d < 39 else -1.0)


def graph_frame(steps=30, nodes=3, shift=0.0):
    t, i = np.arange(steps)[:, None], np.arange(nodes)[None, :]
    values = 10.0 + shift + 3.0 * np.sin(0.4 * t + 0.7 * i)
    return v.GraphTemporalFrame.from_numpy([f"n{k}" for k in range(nodes)], list(range(steps)), values,
                                           [2 * k for k in range(nodes + 1)],
                                           [j for k in range(nodes) for j in (k, (k + 1) % nodes)],
                                           [1.0] * (2 * nodes), 2, "weekly")


def market_frame(days=30, huge=False, level=0.0):
    """A huge frame's observations are finite and its forecasts overflow."""
    primary = [[1.7e308 * (0.5 + 0.5 * (d % 2)), 1.7e308] if huge else
               [10.0 + level + math.sin(d), 12.0 + math.cos(d)] for d in range(days)]
    return v.MarketPanelFrame(["a-b", "b-a"], list(range(days)), ["loads", "trucks"], primary, [[3.0, 4.0]] * days,
                              ["a", "b"], ["b", "a"], [[0, 0, 1, 1], [1, 1, 0, 0]], [[0.0]] * days, horizon=7)


SITES = [("a", 0.0, 0.0), ("b", 1.0, 0.0), ("c", 2.0, 0.0)]
RING = [(i, (i + 1) % 8) for i in range(8)] + [((i + 1) % 8, i) for i in range(8)]
TYPED_RING = [(i, (i + 1) % 8, i % 2) for i in range(8)]
TYPES = [i % 2 for i in range(8)]
HIN_RING = [(i, (i + 1) % 8, TYPES[i]) for i in range(8)]
TRIPLES = [(0, 0, 1), (1, 1, 0)]
FEATURES = [[float(i % 2), float(i % 3)] for i in range(8)]
ROWS, TARGETS = [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0]
# Finite, with a finite mean, but their residuals from it overflow the booster's first tree once the
# embeddings are trained.
BAD_TARGETS = [-1.7e308, 1.7e308, 1.7e308, 1.7e308]
# Finite, but they overflow the first layer of a graph encoder as it trains.
HUGE_FEATURES = [[1.7e308, 1.7e308]] * 8


def features(k):
    """The node features of the k-th accepted call: consecutive calls train different encoders."""
    return [[f + k % 2 for f in row] for row in FEATURES]


def targets(k):
    return [t + k % 2 for t in TARGETS]


def edge_weights(count, k):
    return None if k % 2 == 0 else [1.0 + i % 2 for i in range(count)]
GT_SMALL = dict(lookback=6, hidden_size=4, attention_heads=2, experts=2, periodicity=4, recent_window=2, epochs=1,
                batch_size=4)


def identity(shard="north"):
    return json.dumps({"backbone_id": "ring", "equipment_category": "sensor", "target_unit": "veh/h",
                       "node_registry_fingerprint": shard, "graph_cutoff": "2026-01-01",
                       "shard_policy_fingerprint": "even", "epoch": 1})


def no_folder(tmp_path):
    """A checkpoint path whose folder does not exist: every write there fails."""
    return str(tmp_path / "missing" / "state.ckpt.json")


def blocked_checkpoint(tmp_path):
    """A checkpoint path under a file where its folder should be: a folder without write permission
    would not stop the tests when they run as root."""
    (tmp_path / "blocked").write_text("")
    return str(tmp_path / "blocked" / "state.ckpt.json")


def shard_trained(tmp_path):
    """A forecaster after one shard round (no shared state yet)."""
    model = v.PaperGraphTransformerForecaster("gated_graph_temporal", **GT_SMALL)
    model.fit_shard_round(graph_frame(), str(tmp_path / "shared.json"), str(tmp_path / "first.ckpt.json"),
                          identity(), 1.0)
    return model


# ---- what an object shows ---------------------------------------------------------------------------

def plain(value):
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    return value


def saved(method):
    """The bytes a file method writes."""
    def look(model, tmp_path):
        path = tmp_path / f"look-{method}.out"
        getattr(model, method)(str(path))
        return path.read_bytes()
    return look


def shown(call):
    return lambda model, tmp_path: plain(call(model))


def forecast(model):
    return model.predict(2).to_json()


# ---- the table ------------------------------------------------------------------------------------

class Calls(NamedTuple):
    refused: Callable       # (model, tmp_path) -> raises `error` midway
    error: type
    accepted: Callable      # (model, tmp_path, k) -> succeeds; consecutive k leave different states


class Case(NamedTuple):
    make: Callable          # tmp_path -> a fitted object
    looks: tuple            # (model, tmp_path) -> what it predicts or saves
    calls: dict             # method -> Calls


def fitted(make, fit):
    """`make()` fitted by `fit(model, 0)`, the first of the accepted calls."""
    def build(tmp_path):
        model = make()
        fit(model, 0)
        return model
    return build


def frame_forecaster(cls, *looks, frame=None, refusal=None, **settings):
    """A forecaster of ForecastFrame panels, refused by a panel whose last series fails the fit after
    the first series fit."""
    frame = frame or (lambda k: daily("ab", level=5.0 * (k % 2)))
    fit = lambda m, k: m.fit(frame(k))
    return Case(fitted(lambda: cls(**settings), fit), (shown(forecast), *looks),
                {"fit": Calls(lambda m, p: m.fit((refusal or short_last)()), ValueError, lambda m, p, k: fit(m, k))})


def metadata(model, tmp_path):
    return model.metadata_json()


def to_json(model, tmp_path):
    return model.to_json()


def graph_forecaster(cls, **settings):
    # These fits take any finite frame their checks pass: the refusal is the frame's length.
    fit = lambda m, k: m.fit(graph_frame(shift=k % 2))
    return Case(fitted(lambda: cls(**settings), fit), (shown(lambda m: m.predict(2)), to_json),
                {"fit": Calls(lambda m, p: m.fit(graph_frame(steps=2)), ValueError, lambda m, p, k: fit(m, k))})


def residual_overflowing(values):
    """One target at the largest float beside the rest at its negative: each is finite and the mean
    is too, but that target's distance from the mean is not, so the first tree's leaf overflows."""
    values = np.full(len(values), -1.7e308)
    values[0] = 1.7e308
    return values


def booster(cls, x, y, *groups):
    # The regressor fails on a residual past the float range (its trees take large targets at a
    # scale of their own, so targets whose sum overflows now fit), the others (whose targets are
    # labels) on their weights' sum; its accepted calls shift the targets, theirs weigh the rows.
    regressor = cls is v.VelquarionRegressor
    bad_y = residual_overflowing(y) if regressor else y
    bad_weight = None if regressor else overflowing(np.ones(len(y)))

    def y_of(k):
        return y + k % 2 if regressor else y

    def weight_of(k):
        return None if regressor or k % 2 == 0 else 1.0 + np.arange(len(y)) % 3

    def listed(weight):
        return None if weight is None else weight.tolist()

    calls = {"fit": Calls(lambda m, p: m.fit(x.tolist(), bad_y.tolist(), *groups, sample_weight=listed(bad_weight)),
                          ValueError,
                          lambda m, p, k: m.fit(x.tolist(), y_of(k).tolist(), *groups, sample_weight=listed(weight_of(k)))),
             "fit_arrays": Calls(lambda m, p: m.fit_arrays(x, bad_y, *groups, sample_weight=bad_weight), ValueError,
                                 lambda m, p, k: m.fit_arrays(x, y_of(k), *groups, sample_weight=weight_of(k)))}
    if regressor:
        calls["fit_mixed"] = Calls(lambda m, p: m.fit_mixed(x, bad_y, []), ValueError,
                                   lambda m, p, k: m.fit_mixed(x, y_of(k), []))
    return Case(fitted(lambda: cls(n_estimators=3, min_samples_leaf=5), lambda m, k: m.fit_arrays(x, y, *groups)),
                (shown(lambda m: m.predict_arrays(x[:5])), saved("save")), calls)


def spatial(cls):
    n = 12
    weights = v.SpatialWeights(n, n, [i for i in range(n) for _ in (0, 1)],
                               [j for i in range(n) for j in ((i + 1) % n, (i - 1) % n)], [1.0] * (2 * n))
    x = [[math.sin(2.1 * i * i + 0.3), math.cos(1.7 * i ** 3)] for i in range(n)]
    y = [1.0 + a - 0.5 * b + 0.3 * math.sin(7.3 * i) for i, (a, b) in enumerate(x)]
    collinear = [[a, 2.0 * a] for a, _ in x]  # a design without full rank fails at its solve
    fit = lambda m, k: m.fit(x, [t + k % 2 for t in y], weights)
    return Case(fitted(cls, fit), (shown(lambda m: m.predict(x, weights)), saved("save")),
                {"fit": Calls(lambda m, p: m.fit(collinear, y, weights), ValueError, lambda m, p, k: fit(m, k))})


def standalone(make, fit, bad_fit, predict):
    """A standalone regressor or link predictor, which saves through `save_artifact_json`."""
    return Case(fitted(make, fit), (shown(predict), saved("save_artifact_json")),
                {"fit": Calls(lambda m, p: bad_fit(m), ValueError, lambda m, p, k: fit(m, k))})


def encoder(make, fit, bad_fit, encode):
    return Case(fitted(make, fit), (shown(encode), lambda m, p: m.to_artifact_json()),
                {"fit": Calls(lambda m, p: bad_fit(m), ValueError, lambda m, p, k: fit(m, k))})


def guarded(look):
    """A look that may be refused (a prediction of the other fit's kind): its refusal is what it shows."""
    def safe(model, tmp_path):
        try:
            return look(model, tmp_path)
        except ValueError as error:
            return str(error)
    return safe


COORDS = np.array([[float(i % 5), float(i // 5)] for i in range(20)])
NNGP_TARGETS = np.sin(COORDS[:, 0]) + COORDS[:, 1]
DISTANCES = np.abs(np.subtract.outer(np.arange(6.0), np.arange(6.0)))
ASYMMETRIC = DISTANCES.copy()
ASYMMETRIC[5, 4] += 1.0  # met after every earlier row's checks
IDS = np.array([5, 3, 5, 9], dtype=np.uint64)


def direct(cls):
    frame = lambda k: daily("ab", level=5.0 * (k % 2))
    return Case(fitted(lambda: cls(fit_horizon=2, lags=[1, 7], n_estimators=3), lambda m, k: m.fit(frame(k))),
                (shown(forecast), metadata),
                {"fit": Calls(lambda m, p: m.fit(short_last(days=5)), ValueError, lambda m, p, k: m.fit(frame(k))),
                 "refit_horizon": Calls(lambda m, p: m.refit_horizon(short_last(days=5), 3), ValueError,
                                        lambda m, p, k: m.refit_horizon(frame(k), 2 + k % 2))})


CASES = {
    "VelquarionRegressor": booster(v.VelquarionRegressor, X, Y),
    "VelquarionClassifier": booster(v.VelquarionClassifier, XB, YB),
    "VelquarionRanker": booster(v.VelquarionRanker, XR, YR, GROUPS),
    "QuantileRegressorSet": Case(
        fitted(lambda: v.QuantileRegressorSet([0.1, 0.9], n_estimators=3, min_samples_leaf=5),
               lambda m, k: m.fit(X, Y + k % 2)),
        (shown(lambda m: m.predict_quantiles(X[:5])), lambda m, p: m.dumps()),
        {"fit": Calls(lambda m, p: m.fit(X, late_nan(Y)), ValueError, lambda m, p, k: m.fit(X, Y + k % 2))}),
    "NearestNeighborGPRegressor": Case(
        fitted(lambda: v.NearestNeighborGPRegressor(n_neighbors=4, brute_force_threshold=4),
               lambda m, k: m.fit(COORDS, NNGP_TARGETS)),
        (guarded(shown(lambda m: m.predict(COORDS[:3] + 0.25))),
         guarded(shown(lambda m: m.predict_from_distance_matrix(DISTANCES[:2])))),
        # a repeated point is found only once the whole set is sorted
        {"fit": Calls(lambda m, p: m.fit(np.vstack([COORDS, COORDS[:1]]), np.append(NNGP_TARGETS, 0.0)), ValueError,
                      lambda m, p, k: m.fit(COORDS, NNGP_TARGETS + k % 2)),
         "fit_from_distance_matrix": Calls(lambda m, p: m.fit_from_distance_matrix(ASYMMETRIC, np.arange(6.0)),
                                           ValueError,
                                           lambda m, p, k: m.fit_from_distance_matrix(DISTANCES, np.arange(6.0) + k % 2))}),
    **{name: spatial(getattr(v, name)) for name in
       ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares")},
    # The few that fit a series of any length and sign refuse an infinite target, in the last row.
    "NaiveForecaster": frame_forecaster(v.NaiveForecaster, saved("save"), refusal=infinite_last),
    "SeasonalNaiveForecaster": frame_forecaster(v.SeasonalNaiveForecaster, saved("save"), season_length=7),
    "ThetaForecaster": frame_forecaster(v.ThetaForecaster, metadata),
    "OptimizedThetaForecaster": frame_forecaster(v.OptimizedThetaForecaster, metadata),
    "PiecewiseLinearSeasonalForecaster": frame_forecaster(v.PiecewiseLinearSeasonalForecaster, to_json,
                                                          changepoints=2),
    "ETSForecaster": frame_forecaster(v.ETSForecaster, metadata, shown(lambda m: m.fitted_values("a"))),
    "ArimaForecaster": frame_forecaster(v.ArimaForecaster, metadata),
    "AutoARIMAForecaster": frame_forecaster(v.AutoARIMAForecaster, metadata, max_p=1, max_q=1),
    "AutoStatsBank": frame_forecaster(v.AutoStatsBank, metadata, season_length=7),
    "CrostonForecaster": frame_forecaster(v.CrostonForecaster, metadata, refusal=negative_last),
    "SbaForecaster": frame_forecaster(v.SbaForecaster, metadata, refusal=negative_last),
    "TsbForecaster": frame_forecaster(v.TsbForecaster, metadata, refusal=negative_last),
    "KalmanForecaster": frame_forecaster(v.KalmanForecaster, metadata),
    "LocalLevelKalmanForecaster": frame_forecaster(v.LocalLevelKalmanForecaster, metadata, refusal=infinite_last),
    "AutoKalmanForecaster": frame_forecaster(v.AutoKalmanForecaster, metadata),
    "AutoLocalLevelKalmanForecaster": frame_forecaster(v.AutoLocalLevelKalmanForecaster, metadata),
    "KrigingForecaster": frame_forecaster(v.KrigingForecaster, metadata,
                                          frame=lambda k: daily("abc", level=5.0 * (k % 2)),
                                          refusal=lambda: daily("abc", value=lambda d: math.inf),
                                          coordinates=SITES, range=2.0),
    "SpatialPiecewiseKrigingForecaster": frame_forecaster(
        v.SpatialPiecewiseKrigingForecaster, metadata, frame=lambda k: daily("abc", level=5.0 * (k % 2)),
        refusal=lambda: short_last("abc"), coordinates=SITES, range=2.0),
    "NBeatsForecaster": frame_forecaster(v.NBeatsForecaster, metadata, refusal=lambda: short_last(days=5),
                                         input_size=7, epochs=2),
    "NHiTSForecaster": frame_forecaster(v.NHiTSForecaster, metadata, refusal=lambda: short_last(days=5),
                                        input_size=7, epochs=2),
    "NeuralPanelForecaster": frame_forecaster(v.NeuralPanelForecaster, to_json, refusal=lambda: short_last(days=5),
                                              n_lags=7, epochs=2, backend="cpu"),
    "LaneNeuralPanelForecaster": frame_forecaster(v.LaneNeuralPanelForecaster, metadata,
                                                  frame=lambda k: daily("ab", lane=True, level=5.0 * (k % 2)),
                                                  refusal=lambda: short_last(days=5, lane=True),
                                                  n_lags=7, epochs=2, backend="cpu"),
    "AutoForecastModel": frame_forecaster(v.AutoForecastModel, metadata, refusal=lambda: short_last(days=3),
                                          n_estimators=3, season_length=7),
    "VelquarionLagForecaster": frame_forecaster(v.VelquarionLagForecaster, metadata,
                                                refusal=lambda: short_last(days=5), lags=[1, 7], n_estimators=3),
    "WeightedEnsembleForecaster": frame_forecaster(
        v.WeightedEnsembleForecaster, metadata,
        members=[("naive", v.NaiveForecaster(), 1.0), ("theta", v.ThetaForecaster(), 1.0)]),
    "VelquarionDirectForecaster": direct(v.VelquarionDirectForecaster),
    "RectifiedRecursiveForecaster": direct(v.RectifiedRecursiveForecaster),
    "MarketStructureForecaster": Case(
        fitted(lambda: v.MarketStructureForecaster(neural_epochs=2, head_epochs=3),
               lambda m, k: m.fit(market_frame(level=k % 2))),
        (lambda m, p: m.predict_json(3, [[0.0]] * 3), to_json),
        {"fit": Calls(lambda m, p: m.fit(market_frame(huge=True)), ValueError,
                      lambda m, p, k: m.fit(market_frame(level=k % 2)))}),
    "DCRNNForecaster": graph_forecaster(v.DCRNNForecaster, hidden_size=4, epochs=2),
    "STAEformerForecaster": graph_forecaster(v.STAEformerForecaster, epochs=2),
    "GraphWaveNetForecaster": graph_forecaster(v.GraphWaveNetForecaster, epochs=2),
    "PropagationDelayGraphForecaster": graph_forecaster(v.PropagationDelayGraphForecaster),
    # A profile whose training writes no checkpoint as it goes: the one write comes once the fit
    # is done, and cannot be made. Each accepted round trains on from the state the last one left.
    "PaperGraphTransformerForecaster": Case(
        shard_trained,
        (shown(lambda m: m.predict(2)), to_json),
        {"fit": Calls(lambda m, p: m.fit(graph_frame(shift=5.0), checkpoint_path=blocked_checkpoint(p)), ValueError,
                      lambda m, p, k: m.fit(graph_frame(shift=k % 2))),
         "fit_checkpointed": Calls(lambda m, p: m.fit_checkpointed(graph_frame(shift=5.0), no_folder(p)), ValueError,
                                   lambda m, p, k: m.fit_checkpointed(graph_frame(shift=k % 2),
                                                                      str(p / f"fit-{k}.ckpt.json"))),
         "fit_shard_round": Calls(lambda m, p: m.fit_shard_round(graph_frame(), str(p / "shared.json"),
                                                                 blocked_checkpoint(p), identity(), 1.0), ValueError,
                                  lambda m, p, k: m.fit_shard_round(graph_frame(), str(p / "shared.json"),
                                                                    str(p / f"round-{k}.ckpt.json"), identity(), 1.0)),
         "prepare_shard_warm_start": Calls(lambda m, p: m.prepare_shard_warm_start(identity("south")), ValueError,
                                           lambda m, p, k: m.prepare_shard_warm_start(identity()))}),
    "NeuralEmbeddingFeatures": Case(
        fitted(lambda: v.NeuralEmbeddingFeatures(2, random_state=7),
               lambda m, k: m.fit(IDS, np.array([1.0, 2.0, 1.5, -1.0]) + k % 2)),
        (shown(lambda m: m.transform(np.array([3, 5, 11], dtype=np.uint64))), saved("export")),
        {name: Calls(lambda m, p, name=name: getattr(m, name)(IDS, late_nan([1.0, 2.0, 1.5, -1.0])), ValueError,
                     lambda m, p, k, name=name: getattr(m, name)(IDS, np.array([1.0, 2.0, 1.5, -1.0]) + k % 2))
         for name in ("fit", "fit_transform")}),
    "GraphSageEncoder": encoder(
        lambda: v.GraphSageEncoder(2, hidden_dims=[4], epochs=2, backend="cpu"),
        lambda m, k: m.fit(8, RING, features(k)), lambda m: m.fit(8, RING, HUGE_FEATURES),
        lambda m: m.encode(FEATURES)),
    "HeteroGraphSageEncoder": encoder(
        lambda: v.HeteroGraphSageEncoder(2, 2, hidden_dims=[4], epochs=2, backend="cpu"),
        lambda m, k: m.fit(8, TYPED_RING, features(k)), lambda m: m.fit(8, TYPED_RING, HUGE_FEATURES),
        lambda m: m.encode(FEATURES)),
    "HinSageEncoder": encoder(
        lambda: v.HinSageEncoder(2, 2, TRIPLES, hidden_dims=[4], epochs=2, backend="cpu"),
        lambda m, k: m.fit(TYPES, HIN_RING, features(k)), lambda m: m.fit(TYPES, HIN_RING, HUGE_FEATURES),
        lambda m: m.encode(FEATURES)),
    "Node2VecEncoder": encoder(
        lambda: v.Node2VecEncoder(dim=4, epochs=1), lambda m, k: m.fit(8, RING, edge_weights(len(RING), k)),
        lambda m: m.fit(8, RING, [1.0] * (len(RING) - 1) + [math.nan]), lambda m: m.encode()),
    "StandaloneNeuralEmbeddingRegressor": standalone(
        lambda: v.StandaloneNeuralEmbeddingRegressor(2, n_estimators=3, min_samples_leaf=1),
        lambda m, k: m.fit(ROWS, targets(k)), lambda m: m.fit(ROWS, BAD_TARGETS), lambda m: m.predict([1, 2, 99])),
    "StandaloneNode2VecRegressor": standalone(
        lambda: v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=3),
        lambda m, k: m.fit(8, RING, ROWS, targets(k)), lambda m: m.fit(8, RING, ROWS, BAD_TARGETS),
        lambda m: m.predict([4, 5])),
    "StandaloneGraphSageRegressor": standalone(
        lambda: v.StandaloneGraphSageRegressor(2, hidden_dims=[4], epochs=2, n_estimators=3, backend="cpu"),
        lambda m, k: m.fit(FEATURES, RING, ROWS, targets(k)), lambda m: m.fit(FEATURES, RING, ROWS, BAD_TARGETS),
        lambda m: m.predict(FEATURES, [4, 5])),
    "StandaloneHeteroGraphSageRegressor": standalone(
        lambda: v.StandaloneHeteroGraphSageRegressor(2, 2, hidden_dims=[4], epochs=2, n_estimators=3, backend="cpu"),
        lambda m, k: m.fit(FEATURES, TYPED_RING, ROWS, targets(k)),
        lambda m: m.fit(FEATURES, TYPED_RING, ROWS, BAD_TARGETS), lambda m: m.predict(FEATURES, [4, 5])),
    "StandaloneHinSageRegressor": standalone(
        lambda: v.StandaloneHinSageRegressor(2, 2, TRIPLES, hidden_dims=[4], epochs=2, n_estimators=3, backend="cpu"),
        lambda m, k: m.fit(FEATURES, TYPES, HIN_RING, ROWS, targets(k)),
        lambda m: m.fit(FEATURES, TYPES, HIN_RING, ROWS, BAD_TARGETS), lambda m: m.predict(FEATURES, [4, 5])),
    "StandaloneNode2VecLinkPredictor": standalone(
        lambda: v.StandaloneNode2VecLinkPredictor(dim=4, epochs=1, backend="cpu"),
        lambda m, k: m.fit(8, RING, edge_weights(len(RING), k)), lambda m: m.fit(8, RING + [(0, 8)]),
        lambda m: m.predict_scores([(0, 1), (0, 3)])),
    "StandaloneGraphSageLinkPredictor": standalone(
        lambda: v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[4], epochs=2, backend="cpu"),
        lambda m, k: m.fit(features(k), RING), lambda m: m.fit(HUGE_FEATURES, RING),
        lambda m: m.predict_scores(FEATURES, [(0, 1), (0, 4)])),
    "StandaloneHeteroGraphSageLinkPredictor": standalone(
        lambda: v.StandaloneHeteroGraphSageLinkPredictor(2, 2, hidden_dims=[4], epochs=2, backend="cpu"),
        lambda m, k: m.fit(features(k), TYPED_RING), lambda m: m.fit(HUGE_FEATURES, TYPED_RING),
        lambda m: m.predict_scores(FEATURES, [(0, 1), (0, 4)])),
    "StandaloneHinSageLinkPredictor": standalone(
        lambda: v.StandaloneHinSageLinkPredictor(2, 2, TRIPLES, hidden_dims=[4], epochs=2, backend="cpu"),
        lambda m, k: m.fit(features(k), TYPES, HIN_RING), lambda m: m.fit(HUGE_FEATURES, TYPES, HIN_RING),
        lambda m: m.predict_scores(FEATURES, [(0, 1), (1, 2)])),
}

METHODS = sorted(state_changing_methods())


def test_every_state_changing_method_has_its_calls_and_every_call_a_method():
    covered = {(name, method) for name, case in CASES.items() for method in case.calls}
    assert sorted(set(METHODS) - covered) == [], "state-changing methods without their calls"
    assert sorted(covered - set(METHODS)) == [], "calls of no state-changing method"


@pytest.mark.parametrize("class_name, method", METHODS, ids=[f"{c}.{m}" for c, m in METHODS])
def test_a_refused_call_leaves_the_fitted_object_predicting_and_saving_as_before(tmp_path, class_name, method):
    case = CASES[class_name]
    model = case.make(tmp_path)
    before = [look(model, tmp_path) for look in case.looks]
    calls = case.calls[method]
    with pytest.raises(calls.error):
        calls.refused(model, tmp_path)
    assert [look(model, tmp_path) for look in case.looks] == before


# ---- stopped calls ----------------------------------------------------------------------------------

# {name: (set-up, long call, probe, what the probe prints)}, as test_interrupts.py runs them.
STOPPED = {
    # Every pair of points is compared against the tolerance: a fit that runs for minutes.
    "nearest-neighbour GP fit keeps its earlier fit":
    ("import numpy as np\nfrom velquarion import NearestNeighborGPRegressor\nr = np.random.default_rng(0)\n"
     "coords = r.uniform(0, 100, size=(2000, 2))\n"
     "model = NearestNeighborGPRegressor(n_neighbors=8, duplicate_tolerance=1e-9)\n"
     "model.fit(coords, np.sin(coords[:, 0]))\nbefore = model.predict(coords[:2])\n"
     "points = r.uniform(0, 100, size=(400000, 2))",
     "model.fit(points, np.cos(points[:, 0]))", "print(model.predict(coords[:2]) == before)", "True"),
    "graph transformer shard round leaves a fresh forecaster unfitted":
    (GRAPH + "import json\nfrom velquarion import PaperGraphTransformerForecaster\nframe = graph_frame(200, 4)\n"
     "model = PaperGraphTransformerForecaster('gated_graph_temporal', lookback=6, hidden_size=8, attention_heads=2,\n"
     "                                        epochs=10**7)\n"
     f"identity = {identity()!r}",
     "model.fit_shard_round(frame, 'shared.json', 'round.ckpt.json', identity, 1.0)",
     unfitted("model.predict(2)"), "unfitted True"),
}


def test_a_stopped_fit_leaves_the_object_as_it_was(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    failures = interrupt_failures(STOPPED)
    assert not failures, "\n".join(failures)


class InsideWatch:
    """A SIGINT handler that raises KeyboardInterrupt only while the native method `name` of `model`
    runs: a signal the interpreter takes before the call or after it has returned (between two
    instructions) is not the call's to answer for. The profile hook sees the call begin and end."""

    def __init__(self, model, name):
        self.model, self.name, self.inside = model, name, False

    def profile(self, frame, event, arg):
        if getattr(arg, "__self__", None) is self.model and getattr(arg, "__name__", None) == self.name:
            self.inside = event == "c_call"

    def handler(self, signum, frame):
        if self.inside and frame.f_code is not InsideWatch.profile.__code__:
            raise KeyboardInterrupt


def stop_failures(methods, attempts=40, stops_wanted=4):
    """Calls each method's accepted call again and again from a fitted object, a SIGINT landing at a
    random moment of each, and lists the methods that raised KeyboardInterrupt with the call's state
    installed. A short call looks for the stop only once its work is done, so a method that changes
    the object during that work is found at once."""
    failures = []
    for class_name, method in methods:
        case = CASES[class_name]
        with tempfile.TemporaryDirectory() as folder:
            tmp = pathlib.Path(folder)
            model = case.make(tmp)
            accepted = case.calls[method].accepted
            started = time.perf_counter()
            accepted(model, tmp, 1)
            took = time.perf_counter() - started
            before = [look(model, tmp) for look in case.looks]
            watch = InsideWatch(model, method)
            previous = signal.signal(signal.SIGINT, watch.handler)
            draws, stops = random.Random(0), 0
            try:
                for k in range(2, attempts + 2):
                    timer = threading.Timer(draws.uniform(0.0, took), os.kill, (os.getpid(), signal.SIGINT))
                    timer.start()
                    sys.setprofile(watch.profile)
                    try:
                        accepted(model, tmp, k)
                        stopped = False
                    except KeyboardInterrupt:
                        stopped = True
                    finally:
                        sys.setprofile(None)
                        watch.inside = False
                        timer.join()
                    now = [look(model, tmp) for look in case.looks]
                    if stopped and now != before:
                        failures.append(f"{class_name}.{method}: KeyboardInterrupt with the call's state installed")
                        break
                    stops += stopped
                    if stops == stops_wanted:
                        break
                    before = now
            finally:
                signal.signal(signal.SIGINT, previous)
    return failures


STOP_CHILD = """
import json, sys
sys.path.insert(0, {folder!r})
from test_failed_calls_change_nothing import stop_failures
print(json.dumps(stop_failures({methods!r})))
"""


def test_a_call_stopped_while_it_works_installs_nothing(tmp_path):
    # In four children side by side, so that no signal reaches the test runner.
    folder = str(pathlib.Path(__file__).resolve().parent)
    children = [subprocess.Popen([sys.executable, "-c", STOP_CHILD.format(folder=folder, methods=METHODS[i::4])],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path)
                for i in range(4)]
    failures = []
    for child in children:
        out, err = child.communicate(timeout=300)
        assert child.returncode == 0, err[-3000:]
        failures += json.loads(out.splitlines()[-1])
    assert failures == []

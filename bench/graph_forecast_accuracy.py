"""Per-step accuracy of the four graph forecasters against the simple baselines of the field, on a
207-node traffic-like panel: 5-minute steps, a daily profile per node plus a disturbance that
diffuses over a random geometric graph, with sensor noise. Five forecast origins 12 steps apart
at the end of the panel; at each origin every model is fitted on the rows before it and forecasts
12 steps. Printed: the MAE of every step (1 to 12) and its mean, for DCRNN, GraphWaveNet,
STAEformer and propagation delay beside last value, seasonal naive (one day back) and a per-node
ridge on the node's own last 12 values (one direct regression per step).

    python bench/graph_forecast_accuracy.py            # 207 nodes x 2016 steps (a week)
    python bench/graph_forecast_accuracy.py --days 3   # a shorter history
"""

import argparse
import os
import time

import numpy as np

import velquarion as v

STEPS_A_DAY = 288
AHEAD = 12
ORIGINS = 5


def panel(nodes, days, seed=7):
    """Target rows [time][node] and the graph (CSR of a random geometric graph, Gaussian weights)."""
    rng = np.random.default_rng(seed)
    points = rng.uniform(size=(nodes, 2))
    distance = np.linalg.norm(points[:, None, :] - points[None, :, :], axis=2)
    radius = 0.1
    near = (distance < radius) & ~np.eye(nodes, dtype=bool)
    weight = np.where(near, np.exp(-(distance / radius) ** 2), 0.0)
    steps = days * STEPS_A_DAY
    t = np.arange(steps)[:, None]
    level = rng.uniform(40.0, 70.0, nodes)
    amplitude = rng.uniform(5.0, 15.0, nodes)
    phase = rng.uniform(-0.5, 0.5, nodes)
    daily = level + amplitude * np.sin(2.0 * np.pi * t / STEPS_A_DAY + phase)
    # The disturbance: each node keeps most of its own and takes some of its neighbours', with shocks.
    row_sums = weight.sum(axis=1, keepdims=True)
    spread = np.divide(weight, row_sums, out=np.zeros_like(weight), where=row_sums > 0)
    disturbance = np.zeros((steps, nodes))
    shocks = rng.normal(0.0, 1.0, (steps, nodes))
    for k in range(1, steps):
        disturbance[k] = 0.7 * disturbance[k - 1] + 0.25 * spread @ disturbance[k - 1] + shocks[k]
    target = daily + disturbance + rng.normal(0.0, 0.5, (steps, nodes))
    indptr, indices, data = [0], [], []
    for i in range(nodes):
        columns = np.nonzero(near[i])[0]
        indices.extend(int(j) for j in columns)
        data.extend(float(weight[i, j]) for j in columns)
        indptr.append(len(indices))
    return target, (indptr, indices, data)


def frame_of(target, graph):
    nodes = target.shape[1]
    return v.GraphTemporalFrame.from_numpy([f"n{k}" for k in range(nodes)], list(range(len(target))), target,
                                           *graph, AHEAD, "5min")


def ridge_on_lags(history, lags=12, penalty=1e-3):
    """Per node, one ridge regression per step on the node's own last `lags` values."""
    steps, nodes = history.shape
    out = np.empty((AHEAD, nodes))
    for i in range(nodes):
        y = history[:, i]
        rows = np.stack([y[k - lags:k][::-1] for k in range(lags, steps - AHEAD + 1)])
        design = np.hstack([rows, np.ones((len(rows), 1))])
        gram = design.T @ design + penalty * np.eye(lags + 1)
        last = np.append(y[-lags:][::-1], 1.0)
        for h in range(AHEAD):
            targets = y[lags + h:steps - AHEAD + 1 + h]
            out[h, i] = last @ np.linalg.solve(gram, design.T @ targets)
    return out


def models():
    return {"DCRNN": lambda: v.DCRNNForecaster(),
            "GraphWaveNet": lambda: v.GraphWaveNetForecaster(lookback=12),
            "STAEformer": lambda: v.STAEformerForecaster(lookback=12),
            "propagation delay": lambda: v.PropagationDelayGraphForecaster(horizon=AHEAD)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=207)
    parser.add_argument("--days", type=int, default=7)
    args = parser.parse_args()
    target, graph = panel(args.nodes, args.days)
    edges = len(graph[1])
    load = os.getloadavg()[0]
    errors = {name: np.zeros(AHEAD) for name in [*models(), "last value", "seasonal naive", "ridge on lags"]}
    seconds = {name: 0.0 for name in models()}
    steps = len(target)
    for o in range(ORIGINS):
        origin = steps - (ORIGINS - o) * AHEAD
        history, actual = target[:origin], target[origin:origin + AHEAD]
        frame = frame_of(history, graph)
        for name, make in models().items():
            start = time.perf_counter()
            model = make()
            model.fit(frame)
            forecast = np.array(model.predict(AHEAD))
            seconds[name] += time.perf_counter() - start
            errors[name] += np.abs(forecast - actual).mean(axis=1)
        errors["last value"] += np.abs(history[-1] - actual).mean(axis=1)
        errors["seasonal naive"] += np.abs(target[origin - STEPS_A_DAY:origin - STEPS_A_DAY + AHEAD] - actual).mean(axis=1)
        errors["ridge on lags"] += np.abs(ridge_on_lags(history) - actual).mean(axis=1)
    print(f"{args.nodes} nodes, {edges} edges, {steps} five-minute steps, {ORIGINS} origins x {AHEAD} steps; "
          f"MAE by step; load {load:.1f} -> {os.getloadavg()[0]:.1f}")
    print(f"{'model':>18} {'mean':>6} " + " ".join(f"{h:>5}" for h in range(1, AHEAD + 1)) + "  fit+predict s")
    for name, total in errors.items():
        mae = total / ORIGINS
        timing = f"  {seconds[name] / ORIGINS:.2f}" if name in seconds else ""
        print(f"{name:>18} {mae.mean():>6.2f} " + " ".join(f"{e:>5.2f}" for e in mae) + timing)


if __name__ == "__main__":
    main()

"""PyTorch peer of bench/window_accuracy.py, run as a child process from a separate environment.

Never imported by the package, its tests or CI. window_accuracy.py starts this file with the
interpreter given by --torch-python (for example /work/wt/peervenv/bin/python, torch CPU and
numpy) and passes a JSON request on stdin; the answer is one JSON line on stdout.

Request: {"panel": path of an .npz with `train` (series x rows) and `horizon`, "input_size",
"hidden", "pooling", "epochs", "batch", "learning_rate", "threads", "inputs"}. The network is the
one the window forecasters own (Linear(width, hidden), tanh, Linear(hidden, 1)), fed the same
inputs: all targets standardised by one mean and standard deviation, each window pooled into chunk
means of `pooling` values and, with "inputs" "level", taken less its own mean, the target likewise
("global" feeds the standardised windows as they are). It is trained by Adam on the mean squared
error over shuffled mini-batches (torch default initialisation, seed 0) and forecasts step by step,
feeding each forecast back. Answer: {"forecasts": series x horizon, "seconds": fit seconds}.
"""

import json
import sys
import time

import numpy as np
import torch
from torch import nn


def network_inputs(windows, pooling, level_relative):
    """Chunk means of `pooling` values (the last chunk over what remains), less the window mean."""
    count, size = windows.shape
    pooled = np.stack([windows[:, b:b + pooling].mean(axis=1) for b in range(0, size, pooling)], axis=1)
    level = windows.mean(axis=1, keepdims=True) if level_relative else np.zeros((count, 1))
    return pooled - level, level[:, 0]


def main():
    request = json.loads(sys.stdin.readline())
    torch.set_num_threads(request["threads"])
    torch.manual_seed(0)
    data = np.load(request["panel"])
    train, horizon = data["train"], int(data["horizon"])
    size, pooling = request["input_size"], request["pooling"]
    level_relative = request["inputs"] == "level"
    mean, scale = train.mean(), train.std()
    z = (train - mean) / scale

    began = time.perf_counter()
    windows = np.lib.stride_tricks.sliding_window_view(z, size + 1, axis=1).reshape(-1, size + 1)
    x, level = network_inputs(windows[:, :size], pooling, level_relative)
    x = torch.tensor(x, dtype=torch.float32)
    y = torch.tensor(windows[:, size] - level, dtype=torch.float32)[:, None]
    model = nn.Sequential(nn.Linear(x.shape[1], request["hidden"]), nn.Tanh(), nn.Linear(request["hidden"], 1))
    optimizer = torch.optim.Adam(model.parameters(), lr=request["learning_rate"])
    generator = torch.Generator().manual_seed(0)
    for _ in range(request["epochs"]):
        order = torch.randperm(x.shape[0], generator=generator)
        for b in range(0, x.shape[0], request["batch"]):
            rows = order[b:b + request["batch"]]
            optimizer.zero_grad()
            loss = ((model(x[rows]) - y[rows]) ** 2).mean()
            loss.backward()
            optimizer.step()
    seconds = time.perf_counter() - began

    history = z[:, -size:].copy()
    forecasts = np.empty((z.shape[0], horizon))
    with torch.no_grad():
        for step in range(horizon):
            inputs, level = network_inputs(history, pooling, level_relative)
            out = model(torch.tensor(inputs, dtype=torch.float32)).numpy()[:, 0].astype(np.float64) + level
            forecasts[:, step] = out * scale + mean
            history = np.concatenate([history[:, 1:], out[:, None]], axis=1)
    print(json.dumps({"forecasts": forecasts.tolist(), "seconds": seconds}))


if __name__ == "__main__":
    main()

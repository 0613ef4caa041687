"""The PyTorch peer of neural_panel_accuracy.py, run from a separate environment holding torch
(never a dependency, never in CI): an AR-MLP over the same panel and windows, one global scaler
over all training targets, ReLU hidden layers, a linear output of 14 steps, Adam (learning rate
0.01 unless told) on the smooth L1 loss in shuffled mini-batches of 128 on one thread
(tiny matrices: more threads only add waiting on a shared machine). Argument: a JSON request
{"lags", "layers", "epochs"} and optionally "lr", "threads", "batch" (128) and "shuffle" (true; false
keeps the windows in series order, as ours visits them); prints {"seconds", "forecasts"}."""

import json
import os
import sys
import time

import torch
from torch import nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from neural_panel_accuracy import HOLDOUT, panel_values  # noqa: E402


def main():
    request = json.loads(sys.argv[1])
    lags, layers, epochs = request["lags"], request["layers"], request["epochs"]
    torch.manual_seed(0)
    torch.set_num_threads(request.get("threads", 1))
    train = [series[:-HOLDOUT] for series in panel_values()]
    flat = torch.tensor([y for series in train for y in series], dtype=torch.float64)
    mean, scale = flat.mean().item(), flat.std(unbiased=False).item()
    z = [torch.tensor(series, dtype=torch.float32).sub(mean).div(scale) for series in train]
    windows = torch.cat([s.unfold(0, lags + HOLDOUT, 1) for s in z])
    x, y = windows[:, :lags], windows[:, lags:]
    widths = [lags] + list(layers)
    parts = []
    for a, b in zip(widths, widths[1:]):
        parts += [nn.Linear(a, b), nn.ReLU()]
    model = nn.Sequential(*parts, nn.Linear(widths[-1], HOLDOUT))
    optimizer = torch.optim.Adam(model.parameters(), lr=request.get("lr", 0.01))
    loss_of = nn.SmoothL1Loss()
    began = time.perf_counter()
    size, shuffle = request.get("batch", 128), request.get("shuffle", True)
    for _ in range(epochs):
        order = torch.randperm(len(x)) if shuffle else torch.arange(len(x))
        for i in range(0, len(x), size):
            batch = order[i:i + size]
            optimizer.zero_grad()
            loss_of(model(x[batch]), y[batch]).backward()
            optimizer.step()
    seconds = time.perf_counter() - began
    with torch.no_grad():
        out = model(torch.stack([s[-lags:] for s in z])) * scale + mean
    print(json.dumps({"seconds": seconds, "forecasts": out.tolist()}))


if __name__ == "__main__":
    main()

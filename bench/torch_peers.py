"""PyTorch peers of the neural benchmarks, run as a child process from a separate environment.

Never imported by the package, its tests or CI. `neural.py --torch-python` and
`graph_forecasters.py --torch-python` start this file with that interpreter and send it one JSON
request per line on stdin; it answers each with one JSON line, so the parent can time its own
model and the peer alternately in one run. Make the environment once (the CPU build of torch lies
on this machine's disk; a plain `pip install torch` would fetch the CUDA builds):

    python3 -m venv /tmp/torch-venv && /tmp/torch-venv/bin/pip install torch==2.13.0 numpy

Requests:
- {"case": "window", "width", "hidden", "samples", "limit"}: the window forecasters' network
  (Linear(width, hidden), tanh, Linear(hidden, 1)) trained per sample by SGD on the squared error
  at learning rate 0.01, double precision, one thread.
- {"case": "panel", "inputs", "layers", "outputs", "samples", "limit"}: the neural panel
  forecaster's ar_net (ReLU layers, linear output) trained per example by Adam (learning rate
  0.01) on the smooth L1 loss averaged over the outputs, double precision, one thread.
- {"case": "graph_wavenet", "steps", "nodes", "lookback", "horizon", "batches", "threads"}: a
  GraphWaveNet (gated dilated convolutions, 4 blocks of 2 layers, 32 residual, 256 skip and 512
  end channels, diffusion of order 2 over the forward, backward and adaptive graphs) trained by
  Adam on the mean absolute error in batches of 64 windows on `threads` threads, over the same
  graph and series as graph_forecasters.py builds.
The per-sample cases step the optimizer one tensor at a time (foreach=False), the faster form for
networks this small (about a quarter less per sample here). The first two time `limit` samples (of `samples`), the last `batches` batches after one warm-up
batch; each answers {"seconds_per_epoch"} scaled to a whole epoch (the cost per sample or
per batch does not change within an epoch).
"""

import json
import math
import os
import sys
import time

import torch
from torch import nn


def per_sample_epoch(model, optimizer, loss_of, x, y, samples):
    began = time.perf_counter()
    for i in range(x.shape[0]):
        optimizer.zero_grad()
        loss = loss_of(model(x[i]), y[i])
        loss.backward()
        optimizer.step()
    return (time.perf_counter() - began) * samples / x.shape[0]


def window(request):
    torch.set_num_threads(1)
    torch.manual_seed(0)
    width, hidden = request["width"], request["hidden"]
    count = min(request["samples"], request["limit"])
    x = torch.randn(count, width, dtype=torch.float64)
    y = x.mean(dim=1, keepdim=True)
    model = nn.Sequential(nn.Linear(width, hidden), nn.Tanh(), nn.Linear(hidden, 1)).double()
    optimizer = torch.optim.SGD(model.parameters(), lr=0.01, foreach=False)
    return per_sample_epoch(model, optimizer, lambda p, t: ((p - t) ** 2).sum(), x, y, request["samples"])


def panel(request):
    torch.set_num_threads(1)
    torch.manual_seed(0)
    widths = [request["inputs"], *request["layers"], request["outputs"]]
    count = min(request["samples"], request["limit"])
    x = torch.randn(count, widths[0], dtype=torch.float64)
    y = torch.randn(count, widths[-1], dtype=torch.float64)
    modules = []
    for i in range(len(widths) - 1):
        modules.append(nn.Linear(widths[i], widths[i + 1]))
        if i + 2 < len(widths):
            modules.append(nn.ReLU())
    model = nn.Sequential(*modules).double()
    optimizer = torch.optim.Adam(model.parameters(), lr=0.01, foreach=False)
    return per_sample_epoch(model, optimizer, nn.SmoothL1Loss(), x, y, request["samples"])


class GraphWaveNet(nn.Module):
    def __init__(self, supports, horizon, channels=32, skip=256, end=512, blocks=4, layers=2, embedding=10):
        super().__init__()
        nodes = supports[0].shape[0]
        self.supports = supports
        self.source = nn.Parameter(torch.randn(nodes, embedding))
        self.target = nn.Parameter(torch.randn(embedding, nodes))
        self.start = nn.Conv2d(1, channels, 1)
        self.dilations = [2**layer for _ in range(blocks) for layer in range(layers)]
        self.receptive = 1 + sum(self.dilations)
        count = len(self.dilations)
        self.filters = nn.ModuleList(nn.Conv2d(channels, channels, (1, 2), dilation=(1, d)) for d in self.dilations)
        self.gates = nn.ModuleList(nn.Conv2d(channels, channels, (1, 2), dilation=(1, d)) for d in self.dilations)
        self.skips = nn.ModuleList(nn.Conv2d(channels, skip, 1) for _ in range(count))
        graphs = len(supports) + 1
        self.mixes = nn.ModuleList(nn.Conv2d(channels * (1 + 2 * graphs), channels, 1) for _ in range(count))
        self.norms = nn.ModuleList(nn.BatchNorm2d(channels) for _ in range(count))
        self.end = nn.Sequential(nn.ReLU(), nn.Conv2d(skip, end, 1), nn.ReLU(), nn.Conv2d(end, horizon, 1))

    def forward(self, x):  # x: batch × 1 × nodes × lookback
        x = nn.functional.pad(x, (max(self.receptive - x.shape[3], 0), 0))
        x = self.start(x)
        adaptive = torch.softmax(torch.relu(self.source @ self.target), dim=1)
        graphs = [*self.supports, adaptive]
        skip = 0
        for i in range(len(self.dilations)):
            residual = x
            x = torch.tanh(self.filters[i](x)) * torch.sigmoid(self.gates[i](x))
            s = self.skips[i](x)
            skip = s + (skip[..., -s.shape[3]:] if torch.is_tensor(skip) else 0)
            parts = [x]
            for a in graphs:
                once = torch.einsum("ncvl,vw->ncwl", x, a)
                parts += [once, torch.einsum("ncvl,vw->ncwl", once, a)]
            x = self.mixes[i](torch.cat(parts, dim=1)) + residual[..., -x.shape[3]:]
            x = self.norms[i](x)
        return self.end(skip)  # batch × horizon × nodes × 1


def ring_series(steps, nodes):
    t = torch.arange(steps, dtype=torch.float32)[:, None]
    i = torch.arange(nodes, dtype=torch.float32)[None, :]
    series = 50.0 + 10.0 * torch.sin(0.26 * t + 0.01 * i) + ((t * 31 + i * 17) % 13) * 0.3
    adjacency = torch.zeros(nodes, nodes)
    for k in range(nodes):
        for d in range(6):
            adjacency[k, (k + d * 7) % nodes] += 1.0 + 0.1 * ((k + d) % 5)
    forward = adjacency / adjacency.sum(dim=1, keepdim=True)
    backward = adjacency.T / adjacency.T.sum(dim=1, keepdim=True).clamp(min=1e-12)
    return (series - series.mean()) / series.std(), [forward, backward]


def graph_wavenet(request):
    torch.set_num_threads(request.get("threads", os.cpu_count()))
    torch.manual_seed(0)
    lookback, horizon, batch = request["lookback"], request["horizon"], 64
    series, supports = ring_series(request["steps"], request["nodes"])
    windows = request["steps"] - lookback - horizon + 1
    model = GraphWaveNet(supports, horizon)
    optimizer = torch.optim.Adam(model.parameters(), lr=0.001, weight_decay=1e-4)
    starts = torch.arange(windows)

    def step(first):
        chosen = starts[first:first + batch]
        x = torch.stack([series[s:s + lookback].T for s in chosen])[:, None]
        y = torch.stack([series[s + lookback:s + lookback + horizon] for s in chosen])[..., None]
        optimizer.zero_grad()
        loss = (model(x) - y).abs().mean()
        loss.backward()
        nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        optimizer.step()

    step(0)
    timed = min(request["batches"], math.ceil(windows / batch) - 1)
    began = time.perf_counter()
    for b in range(1, timed + 1):
        step(b * batch)
    return (time.perf_counter() - began) / timed * math.ceil(windows / batch)


CASES = {"window": window, "panel": panel, "graph_wavenet": graph_wavenet}


def main():
    for line in sys.stdin:
        request = json.loads(line)
        seconds = CASES[request["case"]](request)
        print(json.dumps({"seconds_per_epoch": seconds, "torch": torch.__version__}), flush=True)


if __name__ == "__main__":
    main()

"""The gated_graph_temporal training step of bench/graph_transformer_bench.cpp in a CPU deep-learning
framework, for the ratio of the two step times: the same shapes (lookback 12, horizon 12,
hidden_size 16, 4 heads, the banded graph of the native benchmark), the same input encoding,
last-step temporal attention, gated graph convolution, linear head, mean squared error and
AdamW with coupled decay, on one thread.

With --epoch it times an epoch of the native benchmark's fit instead: 17 windows of the wave
frame (40 rows, 5 + sin(0.26 t + 0.1 i), normalised) at 207 nodes, one step per window, targets
the change from the window's last row.

It runs in an environment of its own, never as a dependency of velquarion:
    python3 -m venv /tmp/peer && /tmp/peer/bin/pip install torch
    /tmp/peer/bin/python bench/graph_transformer_peer.py [nodes ...]
    /tmp/peer/bin/python bench/graph_transformer_peer.py --epoch [nodes]
"""

import math
import sys
import time

import torch

T, HZ, H, A = 12, 12, 16, 4


def banded_adjacency(n):
    a = torch.zeros(n, n, dtype=torch.float64)
    for i in range(n):
        for d in (0, 1, 5):
            a[i, (i + d) % n] += 1.0 / 3.0
    return a


def make_parameters(n):
    g = torch.Generator().manual_seed(5)

    def p(*shape):
        return ((torch.rand(*shape, generator=g, dtype=torch.float64) - 0.5) * 0.08).requires_grad_()

    return {
        "w0": p(7, H), "b0": p(H), "freq": p(H), "phase": p(H), "in_emb": p(n + 1, H), "out_emb": p(n + 1, H),
        "wq": p(H, H), "bq": p(H), "wk": p(H, H), "bk": p(H), "wv": p(H, H), "bv": p(H),
        "wg": p(H, H), "bg": p(H), "zw": p(H), "ub": p(H), "head_w": p(H, HZ), "head_b": p(HZ),
    }


def forward(params, adjacency, window, origin):
    n = window.shape[1]
    ax = window @ adjacency.T
    t_index = torch.arange(1, T + 1, dtype=torch.float64)
    tfrac = t_index / T
    s1 = torch.sin(2 * math.pi * (t_index + origin) / 24)
    s2 = torch.sin(2 * math.pi * (t_index + origin) / 24)
    out_deg = (adjacency != 0).sum(1).to(torch.float64)
    in_deg = (adjacency != 0).sum(0).to(torch.float64)
    f2 = torch.sin(tfrac[:, None] * params["freq"] + params["phase"])
    w0 = params["w0"]
    acc = (params["b0"] + window[..., None] * w0[0] + ax[..., None] * w0[1] + f2[:, None, :] * w0[2]
           + s1[:, None, None] * w0[3] + s2[:, None, None] * w0[4] + (in_deg / n)[None, :, None] * w0[5]
           + (out_deg / n)[None, :, None] * w0[6])
    acc = acc + params["in_emb"][in_deg.long()] + params["out_emb"][out_deg.long()]
    hst = torch.tanh(acc)
    q = hst[-1] @ params["wq"] + params["bq"]
    k = hst @ params["wk"] + params["bk"]
    v = hst @ params["wv"] + params["bv"]
    heads = []
    for j in range(A):
        s, e = j * H // A, (j + 1) * H // A
        scores = torch.einsum("nh,tnh->nt", q[:, s:e], k[:, :, s:e])
        p = torch.softmax(scores, dim=1)
        heads.append(torch.einsum("nt,tnh->nh", p, v[:, :, s:e]))
    y = torch.cat(heads, dim=1)
    g = (adjacency @ y) @ params["wg"] + params["bg"]
    z = torch.sigmoid(y + params["zw"] * g)
    u = torch.sigmoid(g + params["ub"])
    c = torch.tanh(y + z * g)
    r = u * y + (1 - u) * c
    return r @ params["head_w"] + params["head_b"]


def epoch(n, epochs=3):
    adjacency = banded_adjacency(n)
    t = torch.arange(40, dtype=torch.float64)[:, None]
    i = torch.arange(n, dtype=torch.float64)[None, :]
    series = 5.0 + torch.sin(0.26 * t + 0.1 * i)
    series = (series - series.mean()) / series.std(unbiased=False)
    params = make_parameters(n)
    optimiser = torch.optim.Adam(params.values(), lr=0.01, weight_decay=1e-5)
    windows = 40 - T - HZ + 1
    times = []
    for _ in range(epochs + 1):
        start = time.perf_counter()
        for s in range(windows):
            window = series[s:s + T]
            targets = series[s + T:s + T + HZ] - series[s + T - 1]
            optimiser.zero_grad()
            loss = ((forward(params, adjacency, window, s).T - targets) ** 2).mean()
            loss.backward()
            optimiser.step()
        times.append(time.perf_counter() - start)
    best = min(times[1:])
    print(f"gated_graph_temporal epoch, N={n}, {windows} windows: {1e3 * best:.1f} ms (loss {loss.item():.4f})")


def main():
    torch.set_num_threads(1)
    if sys.argv[1:2] == ["--epoch"]:
        for n in [int(a) for a in sys.argv[2:]] or [207]:
            epoch(n)
        return
    for n in [int(a) for a in sys.argv[1:]] or [8, 32, 207]:
        adjacency = banded_adjacency(n)
        t = torch.arange(24, dtype=torch.float64)[:, None]
        i = torch.arange(n, dtype=torch.float64)[None, :]
        series = torch.sin(0.3 * t + 0.1 * i)
        window, targets = series[:T], series[T:]
        params = make_parameters(n)
        optimiser = torch.optim.Adam(params.values(), lr=0.01, weight_decay=1e-5)
        steps = 50
        for step in range(steps + 5):
            if step == 5:
                start = time.perf_counter()
            optimiser.zero_grad()
            loss = ((forward(params, adjacency, window, 0).T - targets) ** 2).mean()
            loss.backward()
            optimiser.step()
        elapsed = (time.perf_counter() - start) / steps
        print(f"gated_graph_temporal N={n}: {1e3 * elapsed:.2f} ms per step (loss {loss.item():.4f})")


if __name__ == "__main__":
    main()

"""The standalone GraphSAGE-family link predictors on a stochastic block graph, beside the simple
baselines of link prediction: held-out AUC of σ(e_s · e_t) against common neighbours, the dot
product of the raw features, and random scores (AUC 0.5). Deterministic data.

    python bench/graphsage_links.py            # 8 blocks of 250 nodes
    python bench/graphsage_links.py --quick    # 4 blocks of 100 nodes

The graph: each pair of nodes linked with probability `--inside` within a block and `--across`
between blocks, each link in both directions; node features a one-hot of the block plus Gaussian
noise of s.d. `--noise`, so the features alone carry part of the community and the neighbourhoods
the rest. A tenth of the links is held out, with as many pairs that are no links.

Aim: held-out AUC well above 0.5 at the encoders' defaults, and above the raw features'.
"""

import argparse
import time

import numpy as np

import velquarion as v


def block_graph(blocks, size, inside, across, noise, seed):
    rng = np.random.default_rng(seed)
    n = blocks * size
    block = np.arange(n) // size
    a, b = np.triu_indices(n, 1)
    p = np.where(block[a] == block[b], inside, across)
    keep = rng.random(a.size) < p
    links = np.stack([a[keep], b[keep]], axis=1)
    links = links[rng.permutation(len(links))]
    held, kept = links[: len(links) // 10], links[len(links) // 10:]
    linked = set(map(tuple, links.tolist()))
    non_links = []
    while len(non_links) < len(held):
        s, t = (int(x) for x in rng.integers(n, size=2))
        if s != t and (min(s, t), max(s, t)) not in linked:
            non_links.append((s, t))
    edges = [(int(s), int(t)) for s, t in kept] + [(int(t), int(s)) for s, t in kept]
    features = np.eye(blocks)[block] + rng.normal(scale=noise, size=(n, blocks))
    return n, edges, features.tolist(), [tuple(map(int, p)) for p in held], non_links


def auc(positive, negative):
    pos, neg = np.asarray(positive, dtype=float), np.asarray(negative, dtype=float)
    order = np.argsort(np.concatenate([pos, neg]), kind="stable")
    ranks = np.empty(order.size)
    values = np.concatenate([pos, neg])[order]
    # mid-ranks for ties
    i = 0
    while i < order.size:
        j = i
        while j + 1 < order.size and values[j + 1] == values[i]:
            j += 1
        ranks[order[i:j + 1]] = (i + j) / 2 + 1
        i = j + 1
    return float((ranks[: pos.size].sum() - pos.size * (pos.size + 1) / 2) / (pos.size * neg.size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--inside", type=float, default=None)
    parser.add_argument("--across", type=float, default=0.002)
    parser.add_argument("--noise", type=float, default=1.0)
    parser.add_argument("--seed", type=int, default=3)
    args = parser.parse_args()
    blocks, size = (4, 100) if args.quick else (8, 250)
    inside = args.inside if args.inside is not None else (0.08 if args.quick else 0.06)
    n, edges, features, held, non_links = block_graph(blocks, size, inside, args.across, args.noise, args.seed)
    chance = 5 * len(edges) * np.log(2)
    print(f"{n} nodes in {blocks} blocks, {len(edges)} training edges (both directions), {len(held)} held-out "
          f"links and as many non-links; features: block one-hot + noise s.d. {args.noise}")

    neighbours = [set() for _ in range(n)]
    for s, t in edges:
        neighbours[s].add(t)
    common = lambda pairs: [len(neighbours[s] & neighbours[t]) for s, t in pairs]
    x = np.asarray(features)
    raw = lambda pairs: [float(x[s] @ x[t]) for s, t in pairs]
    print(f"{'random scores':<44} AUC 0.500")
    print(f"{'common neighbours':<44} AUC {auc(common(held), common(non_links)):.3f}")
    print(f"{'dot product of the raw features':<44} AUC {auc(raw(held), raw(non_links)):.3f}")

    typed = [(s, t, (s + t) % 2) for s, t in edges]
    width = blocks
    runs = [
        ("GraphSAGE, defaults (16 wide, 20 epochs)", lambda: v.StandaloneGraphSageLinkPredictor(width),
         lambda m: m.fit(features, edges)),
        ("GraphSAGE, 16 wide, 100 epochs, lr 0.01",
         lambda: v.StandaloneGraphSageLinkPredictor(width, epochs=100, learning_rate=0.01),
         lambda m: m.fit(features, edges)),
        ("GraphSAGE, two layers [32, 16], 20 epochs",
         lambda: v.StandaloneGraphSageLinkPredictor(width, hidden_dims=[32, 16]),
         lambda m: m.fit(features, edges)),
        ("relational GraphSAGE, 2 relations, defaults", lambda: v.StandaloneHeteroGraphSageLinkPredictor(width, 2),
         lambda m: m.fit(features, typed)),
        ("HinSAGE, one node type, 2 relations, defaults",
         lambda: v.StandaloneHinSageLinkPredictor(width, 1, [(0, 0, 0), (0, 1, 0)]),
         lambda m: m.fit(features, [0] * n, typed)),
    ]
    for name, make, fit in runs:
        model = make()
        start = time.perf_counter()
        fit(model)
        seconds = time.perf_counter() - start
        score = auc(model.predict_scores(features, held), model.predict_scores(features, non_links))
        print(f"{name:<44} AUC {score:.3f}   fit {seconds:.2f} s")
    encoder = v.GraphSageEncoder(width)
    encoder.fit(n, edges, features)
    curve = encoder.loss_curve()
    print(f"GraphSageEncoder defaults: loss {curve[0]:.1f} -> {curve[-1]:.1f} over {len(curve)} epochs; "
          f"chance (K + 1)·E·ln 2 = {chance:.1f}")


if __name__ == "__main__":
    main()

"""A graph with community structure for the tests that check that the graph encoders learn."""

import numpy as np


def community_graph(blocks=4, size=25, inside=0.25, across=0.01, seed=7):
    """A stochastic block graph of `blocks` blocks of `size` nodes, each link in both directions;
    node features a noisy one-hot of the block; a fifth of the links held out, with as many pairs
    that are no links. Returns node count, training edges, features, held-out links, non-links."""
    rng = np.random.default_rng(seed)
    n = blocks * size
    block = np.arange(n) // size
    links = [(a, b) for a in range(n) for b in range(a + 1, n)
             if rng.random() < (inside if block[a] == block[b] else across)]
    order = rng.permutation(len(links))
    held = [links[i] for i in order[: len(links) // 5]]
    kept = [links[i] for i in order[len(links) // 5:]]
    edges = kept + [(b, a) for a, b in kept]
    features = (np.eye(blocks)[block] + rng.normal(scale=0.5, size=(n, blocks))).tolist()
    linked = set(links)
    non_links = []
    while len(non_links) < len(held):
        a, b = (int(x) for x in rng.integers(n, size=2))
        if a != b and (min(a, b), max(a, b)) not in linked:
            non_links.append((a, b))
    return n, edges, features, held, non_links


def auc(positive, negative):
    """The chance that a positive score is above a negative one, ties counting half."""
    pos, neg = np.asarray(positive)[:, None], np.asarray(negative)[None, :]
    return float((pos > neg).mean() + 0.5 * (pos == neg).mean())

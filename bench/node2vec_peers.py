"""node2vec beside its peers, in a separate environment (never a dependency of the package).

`bench_node2vec export DIR` writes DIR/edges.txt (the 10k-node graph of mean out-degree 10) and
DIR/walks.txt (its default walks: 8 per node of up to 16 nodes). This script then times, with the
peers' own Python:

- the random walks of PyTorch Geometric's node2vec (torch_cluster's `random_walk`, p = q = 1) over
  the same graph, the same 80,000 walks of 15 steps, at 1, 2, 4 and all threads;
- gensim's skip-gram with negative sampling on the walks file, one worker, with our fit's settings
  (dim 64, window 5 on each side without shrinking, 5 negatives, 3 epochs, rate 0.025 to 0.0001,
  no down-sampling), in pairs per second over the same pair count our fit trains.

    python bench/node2vec_peers.py DIR [DIR100K]

The walks are timed on every directory given (`export DIR100K 100000` for the 100k-node graph),
gensim on the first.
"""

import os
import sys
import time


def best_of(runs, call):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def pair_count(walks, window):
    total = 0
    for walk in walks:
        n = len(walk)
        for j in range(n):
            total += min(n, j + window + 1) - max(0, j - window) - 1
    return total


def pyg_walks(directory, walks_per_node=8, steps=15):
    import torch
    import torch_cluster  # noqa: F401 (registers the op)

    edges = torch.tensor([[int(x) for x in line.split()] for line in open(os.path.join(directory, "edges.txt"))])
    n = int(edges.max()) + 1
    row, col = edges[:, 0], edges[:, 1]
    order = torch.argsort(row * n + col)
    row, col = row[order], col[order]
    rowptr = torch.zeros(n + 1, dtype=torch.long)
    rowptr[1:] = torch.cumsum(torch.bincount(row, minlength=n), 0)
    start = torch.arange(n).repeat(walks_per_node)
    for threads in (1, 2, 4, os.cpu_count()):
        torch.set_num_threads(threads)
        seconds = best_of(3, lambda: torch.ops.torch_cluster.random_walk(rowptr, col, start, steps, 1.0, 1.0))
        print(f"pyg walks    n={n:<7} threads={threads:<3} {seconds:.3f} s  {start.numel() / seconds:.0f} walks/s")


def gensim_sgd(directory, dim=64, window=5, negatives=5, epochs=3):
    from gensim.models import Word2Vec
    from gensim.models.word2vec import FAST_VERSION

    walks = [line.split() for line in open(os.path.join(directory, "walks.txt"))]
    pairs = pair_count(walks, window) * epochs
    model = Word2Vec(vector_size=dim, window=window, negative=negatives, hs=0, sg=1, sample=0, min_count=1,
                     workers=1, alpha=0.025, min_alpha=0.0001, shrink_windows=False, seed=1)
    model.build_vocab(walks)
    start = time.perf_counter()
    model.train(walks, total_examples=len(walks), epochs=epochs)
    seconds = time.perf_counter() - start
    print(f"gensim sgd   workers=1 {seconds:.2f} s  {pairs / seconds:.0f} pairs/s "
          f"({pairs} pairs, compiled routines {FAST_VERSION >= 0})")


if __name__ == "__main__":
    for directory in sys.argv[1:]:
        pyg_walks(directory)
    gensim_sgd(sys.argv[1])

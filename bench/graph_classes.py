"""The graph-embedding classes from Python: per-call overhead of `encode` (a tiny encoder, two
rows) and of `NeuralEmbeddingFeatures.transform` (eight ids); the conversion of 100k x 32 feature
rows from lists and from a C-contiguous float64 array, against `numpy.asarray` of the same lists (an encoder of another width converts every row, then refuses:
the conversion alone); a GraphSAGE fit and a
node2vec fit end to end; and two threads encoding on one encoder, and predicting on one
standalone regressor, at once; the per-call overhead of `predict_scores`; a standalone GraphSAGE
regressor fit. Deterministic data.

    python bench/graph_classes.py           # 100k x 32 rows, 20k-node graph
    python bench/graph_classes.py --quick   # 10k x 32 rows, 2k-node graph

Aims: a tiny `encode` under 20 us per call; array rows at 1 GB/s or more; list rows within 2x of
`numpy.asarray` of the same lists.

One run on the shared 8-core machine under load: encode 2.8 us, transform 3.1 us; 100k x 32 rows
converted from an array in 0.017 s (1.5 GB/s), from lists in 0.047 s against 0.130 s for
numpy.asarray; GraphSAGE fit of 20k nodes, 100k edges, 5 epochs 4.1 s; node2vec fit 2.6 s; one
encode of 20k rows 0.52 s, two at once on one encoder 0.79 s. A later run: predict_scores 2.5 us;
standalone GraphSAGE regressor fit of 20k nodes and 40k rows 0.52 s; its predict 0.088 s, two at
once 0.145 s.
"""

import argparse
import threading
import time

import numpy as np


def per_call(call, repeats):
    call()
    began = time.perf_counter()
    for _ in range(repeats):
        call()
    return (time.perf_counter() - began) / repeats


def best_of(call, runs=3):
    times = []
    for _ in range(runs):
        began = time.perf_counter()
        call()
        times.append(time.perf_counter() - began)
    return min(times)


def two_at_once(call):
    threads = [threading.Thread(target=call) for _ in range(2)]
    began = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return time.perf_counter() - began


def main():
    import velquarion as v

    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    rows, nodes = (10_000, 2_000) if args.quick else (100_000, 20_000)

    tiny = v.GraphSageEncoder(2, hidden_dims=[2])
    print(f"encode, 2 rows of width 2: {per_call(lambda: tiny.encode([[0.1, 0.2], [0.3, 0.4]]), 20_000) * 1e6:.2f} us")
    features = v.NeuralEmbeddingFeatures(4, random_state=1)
    ids = np.arange(8, dtype=np.uint64)
    features.fit(ids, np.linspace(0.0, 1.0, 8))
    print(f"transform, 8 ids: {per_call(lambda: features.transform(ids), 20_000) * 1e6:.2f} us")

    # An encoder of another width converts every row, then refuses the first: the conversion alone.
    narrower = v.GraphSageEncoder(33, hidden_dims=[])
    array = np.random.default_rng(0).random((rows, 32))
    lists = array.tolist()

    def converted(value):
        try:
            narrower.encode(value)
        except ValueError:
            pass

    array_time = best_of(lambda: converted(array))
    list_time = best_of(lambda: converted(lists))
    asarray_time = best_of(lambda: np.asarray(lists))
    print(f"{rows} x 32 rows converted: array {array_time:.4f} s ({array.nbytes / array_time / 1e9:.2f} GB/s), "
          f"lists {list_time:.3f} s, numpy.asarray of the lists {asarray_time:.3f} s "
          f"(ratio {list_time / asarray_time:.2f})")

    rng = np.random.default_rng(1)
    edges = [(int(a), int(b)) for a, b in rng.integers(0, nodes, size=(nodes * 5, 2))]
    node_rows = rng.random((nodes, 16))
    encoder = v.GraphSageEncoder(16, hidden_dims=[32, 16], epochs=5)
    print(f"GraphSAGE fit, {nodes} nodes, {len(edges)} edges, 5 epochs: "
          f"{best_of(lambda: encoder.fit(nodes, edges, node_rows), 1):.3f} s")
    walker = v.Node2VecEncoder(dim=16, walk_length=10, walks_per_node=4, epochs=1)
    print(f"node2vec fit, {nodes} nodes: {best_of(lambda: walker.fit(nodes, edges), 1):.3f} s")

    single = best_of(lambda: encoder.encode(node_rows), 1)
    both = two_at_once(lambda: encoder.encode(node_rows))
    print(f"encode of {nodes} rows: one call {single:.3f} s, two threads at once {both:.3f} s")

    predictor = v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[2], epochs=1, backend="cpu")
    predictor.fit([[0.1, 0.2], [0.3, 0.4]], [(0, 1)])
    print(f"predict_scores, 2 nodes, 1 pair: "
          f"{per_call(lambda: predictor.predict_scores([[0.1, 0.2], [0.3, 0.4]], [(0, 1)]), 20_000) * 1e6:.2f} us")
    regressor = v.StandaloneGraphSageRegressor(16, hidden_dims=[16], epochs=2, n_estimators=20)
    row_nodes = [int(n) for n in rng.integers(0, nodes, size=nodes * 2)]
    targets = [float(n % 5) for n in row_nodes]
    print(f"GraphSAGE regressor fit, {nodes} nodes, {len(row_nodes)} rows: "
          f"{best_of(lambda: regressor.fit(node_rows, edges, row_nodes, targets), 1):.3f} s")
    single = best_of(lambda: regressor.predict(node_rows, row_nodes), 1)
    both = two_at_once(lambda: regressor.predict(node_rows, row_nodes))
    print(f"regressor predict: one call {single:.3f} s, two threads at once {both:.3f} s")


if __name__ == "__main__":
    main()

"""Graph embeddings on a small synthetic graph of two communities with node features: GraphSAGE
embeddings and their loss against chance, a GraphSAGE regressor of node pairs, GraphSAGE and
node2vec link predictors ranking held-out edges above non-edges, each saved and loaded with
identical results, and the directional features of the graph."""

import math
import os
import tempfile

import velquarion as v


def two_communities(size=12):
    """Nodes 0..size-1 and size..2*size-1, densely linked inside, one bridge between them."""
    edges = []
    for base in (0, size):
        for i in range(size):
            for step in (1, 2, 3):
                edges.append((base + i, base + (i + step) % size))
                edges.append((base + (i + step) % size, base + i))
    edges += [(0, size), (size, 0)]
    features = [[1.0 if node < size else 0.0, 0.0 if node < size else 1.0, math.sin(node), math.cos(node)]
                for node in range(2 * size)]
    return 2 * size, edges, features


def cosine(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    return dot / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))


def mean_similarity(rows, pairs):
    return sum(cosine(rows[a], rows[b]) for a, b in pairs) / len(pairs)


def auc(positive, negative):
    """The chance that a held-out edge scores above a non-edge, ties counting half."""
    wins = sum((p > q) + 0.5 * (p == q) for p in positive for q in negative)
    return wins / (len(positive) * len(negative))


def main():
    node_count, edges, features = two_communities()
    half = node_count // 2
    inside = [(a, b) for a in range(half) for b in range(a + 1, half)]
    across = [(a, b) for a in range(half) for b in range(half, node_count)]
    with tempfile.TemporaryDirectory() as folder:
        encoder = v.GraphSageEncoder(4, hidden_dims=[8], epochs=30, backend="cpu")
        rows = encoder.fit(node_count, edges, features)
        curve = encoder.loss_curve()
        # A model that knows nothing scores every pair σ(0): ln 2 for each edge and each of its 4 negatives.
        print(f"GraphSAGE: loss {curve[0]:.1f} -> {curve[-1]:.1f} over {len(curve)} epochs (knowing nothing: "
              f"{5 * len(edges) * math.log(2):.1f}); mean cosine inside a community "
              f"{mean_similarity(rows, inside):.3f}, across {mean_similarity(rows, across):.3f}")
        path = os.path.join(folder, "graphsage.json")
        encoder.save_artifact_json(path)
        loaded = v.GraphSageEncoder.load_artifact_json(path)
        assert loaded.encode_graph(node_count, edges, features) == encoder.encode_graph(node_count, edges, features)

        # Pair mode: one row per (source, target) pair, its target 1 inside a community, 0 across.
        pairs = inside[::3] + across[::9]
        regressor = v.StandaloneGraphSageRegressor(4, hidden_dims=[8], epochs=10, n_estimators=30,
                                                   min_samples_leaf=2)
        regressor.fit(features, edges, [a for a, _ in pairs], [1.0 if (a < half) == (b < half) else 0.0
                                                               for a, b in pairs],
                      row_targets=[b for _, b in pairs])
        probe_sources, probe_targets = [1, 2, 1], [5, 7, half + 3]
        predicted = regressor.predict(features, probe_sources, row_targets=probe_targets)
        print("pair regressor, two pairs inside and one across:", [round(p, 3) for p in predicted])
        path = os.path.join(folder, "regressor.json")
        regressor.save_artifact_json(path)
        reloaded = v.StandaloneGraphSageRegressor.load_artifact_json(path)
        assert reloaded.predict(features, probe_sources, row_targets=probe_targets) == predicted

        # Both directions of every seventh link held out; as many pairs that are no links.
        sage_held = edges[::2][::7]
        sage_kept = [edge for index, edge in enumerate(edges) if (index // 2) % 7]
        linked = set(edges)
        non_edges = [(a, b) for a in range(node_count) for b in range(a + 1, node_count)
                     if (a, b) not in linked][::11][:len(sage_held)]
        links_model = v.StandaloneGraphSageLinkPredictor(4, hidden_dims=[8], epochs=100, learning_rate=0.01,
                                                         backend="cpu")
        links_model.fit(features, sage_kept)
        held_scores = links_model.predict_scores(features, sage_held)
        print(f"GraphSAGE link predictor: held-out AUC {auc(held_scores, links_model.predict_scores(features, non_edges)):.3f}"
              " (random scores 0.5)")

        held_out = edges[::7]
        kept = [edge for index, edge in enumerate(edges) if index % 7]
        predictor = v.StandaloneNode2VecLinkPredictor(dim=8, walk_length=8, walks_per_node=6, epochs=3,
                                                      backend="cpu")
        predictor.fit(node_count, kept)
        random_pairs = [((7 * i) % node_count, (11 * i + 5) % node_count) for i in range(len(held_out))]
        held, random = predictor.predict_scores(held_out), predictor.predict_scores(random_pairs)
        print(f"node2vec link predictor: mean score of held-out edges {sum(held) / len(held):.3f}, "
              f"of random pairs {sum(random) / len(random):.3f}")
        path = os.path.join(folder, "links.json")
        predictor.save_artifact_json(path)
        assert v.StandaloneNode2VecLinkPredictor.load_artifact_json(path).predict_scores(held_out) == held

        rows, names = v.graph_compute_directional_features(node_count, edges, rows)
        print(f"{len(names)} directional features per node, such as {names[3]} = {rows[0][3]:.3f} for node 0")
    print("saved and loaded models give identical results")


if __name__ == "__main__":
    main()

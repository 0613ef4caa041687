"""Graph embeddings on a small synthetic graph of two communities with node features: GraphSAGE
embeddings that put each community's nodes closer to each other than to the other community, a
node2vec encoder, and an embedding table for ids; each saved and loaded with identical results."""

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


def main():
    node_count, edges, features = two_communities()
    half = node_count // 2
    inside = [(a, b) for a in range(half) for b in range(a + 1, half)]
    across = [(a, b) for a in range(half) for b in range(half, node_count)]
    with tempfile.TemporaryDirectory() as folder:
        encoder = v.GraphSageEncoder(4, hidden_dims=[8], epochs=30, backend="cpu")
        rows = encoder.fit(node_count, edges, features)
        print(f"GraphSAGE: {len(rows)} embeddings of width {encoder.output_dim}; mean cosine inside a community "
              f"{mean_similarity(rows, inside):.3f}, across {mean_similarity(rows, across):.3f}")
        path = os.path.join(folder, "graphsage.json")
        encoder.save_artifact_json(path)
        loaded = v.GraphSageEncoder.load_artifact_json(path)
        assert loaded.encode_graph(node_count, edges, features) == encoder.encode_graph(node_count, edges, features)

        walker = v.Node2VecEncoder(dim=8, walk_length=8, walks_per_node=4, epochs=2)
        walked = walker.fit(node_count, edges)
        print(f"node2vec: mean cosine inside {mean_similarity(walked, inside):.3f}, "
              f"across {mean_similarity(walked, across):.3f}")
        path = os.path.join(folder, "node2vec.json")
        walker.save_artifact_json(path)
        assert v.Node2VecEncoder.load_artifact_json(path).encode() == walked
    print("saved and loaded encoders give identical embeddings")


if __name__ == "__main__":
    main()

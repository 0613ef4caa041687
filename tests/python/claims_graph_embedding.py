"""Claims of the graph embeddings and the standalone graph models."""

from claims import Case, Raises

SETUP = """
import json, math, os
import numpy as np
IDS = np.array([5, 3, 5, 9], dtype=np.uint64)
Y = np.array([1.0, 2.0, 1.5, -1.0])
RING = [(i, (i + 1) % 6) for i in range(6)]
def table(**options):
    model = v.NeuralEmbeddingFeatures(2, **options)
    model.fit(IDS, Y)
    return model
def edited_json(path, change):
    with open(path) as file:
        record = json.load(file)
    change(record)
    with open(path, "w") as file:
        json.dump(record, file)
    return path
"""

V = ValueError
T = TypeError
A = "invalid argument: "

CLAIMS = {
    "NeuralEmbeddingFeatures": [
        Case("dim", "v.NeuralEmbeddingFeatures(0)", Raises(V, "dim must be positive")),
        Case("dim", "len(table().transform(IDS)[0])", 2),
        Case("dim", "v.NeuralEmbeddingFeatures(2**40).fit(IDS, Y)", Raises(V, A + "dim 1099511627776 is too large: its embedding system cannot be held")),
        Case("fallback", "v.NeuralEmbeddingFeatures(2, fallback='Zero_vector')", Raises(V, "fallback must be one of zero_vector, global_mean_vector, parent_cell")),
        Case("fallback", "table(fallback='zero_vector').transform(np.array([77], dtype=np.uint64))", [[0.0, 0.0]]),
        Case("random_state", "v.NeuralEmbeddingFeatures(2, random_state=2**63)", Raises(OverflowError, "int too big to convert")),
        Case("random_state", "v.NeuralEmbeddingFeatures(2, random_state=-2**63).random_state", -2**63),
        Case("parent_resolution", "v.NeuralEmbeddingFeatures(2, fallback='parent_cell')", Raises(V, "parent_resolution is required for parent_cell")),
        Case("parent_resolution", "v.NeuralEmbeddingFeatures(2, fallback='parent_cell', parent_resolution=256)", Raises(OverflowError, "out of range integral type conversion attempted")),
        Case("parent_resolution", "v.NeuralEmbeddingFeatures(2, fallback='parent_cell', parent_resolution=255).parent_resolution", 255),
        Case("parent_resolution", "(lambda m: m.transform(np.array([77], dtype=np.uint64)) == table().transform(np.array([77], dtype=np.uint64)))(table(fallback='parent_cell', parent_resolution=3))", True),
        Case("support_prior_strength", "v.NeuralEmbeddingFeatures(2, support_prior_strength=0.0)", Raises(V, "support_prior_strength must be positive and finite")),
        Case("support_prior_strength", "v.NeuralEmbeddingFeatures(2, support_prior_strength=math.inf)", Raises(V, "support_prior_strength must be positive and finite")),
        Case("support_prior_strength", "v.NeuralEmbeddingFeatures(2, support_prior_strength=5e-324).support_prior_strength", 5e-324),
        Case("backend", "v.NeuralEmbeddingFeatures(2, backend='x').fit(IDS, Y)", Raises(V, A + "unknown compute backend…")),
        Case("", "v.NeuralEmbeddingFeatures(2).fit(IDS, Y[:3])", Raises(V, A + "ids and target must have the same length")),
        Case("", "v.NeuralEmbeddingFeatures(2).fit([5, 3], Y[:2])", Raises(T, "argument 'ids': 'list' object cannot be converted to 'PyArray<T, D>'")),
        Case("", "v.NeuralEmbeddingFeatures(2).fit(IDS[::2], Y[:2])", Raises(T, "The given array is not contiguous")),
        Case("", "v.NeuralEmbeddingFeatures(2).fit(IDS, np.array([1.0, 2.0, 1e39, 0.0]))", Raises(V, A + "target values must be finite")),
        Case("", "m = v.NeuralEmbeddingFeatures(2)\nm.fit(np.array([], dtype=np.uint64), np.array([]))\nm.transform(np.array([1, 2], dtype=np.uint64))",
             [[0.0, 0.0], [0.0, 0.0]], claim="every id gets the zero vector"),
        Case("", "v.NeuralEmbeddingFeatures(2).transform(IDS)", Raises(RuntimeError, "transform called before fit or load")),
        Case("", "v.NeuralEmbeddingFeatures(2).export('x.json')", Raises(RuntimeError, "export called before fit or load")),
        Case("", "v.NeuralEmbeddingFeatures(2).artifact_rows()", Raises(RuntimeError, "artifact_rows called before fit or load")),
        Case("", "m = table()\nm.export('t.json')\nv.NeuralEmbeddingFeatures.from_artifact('t.json').artifact_rows() == m.artifact_rows()", True),
        Case("", "table().export('t.json')\nv.NeuralEmbeddingFeatures.from_artifact(edited_json('t.json', lambda r: r['rows'][0]['values'].__setitem__(0, 9.0)))",
             Raises(V, "checksum mismatch: expected …"), claim="an edit of any of them alone is refused"),
    ],
    "Node2VecEncoder": [
        Case("dim", "v.Node2VecEncoder(dim=0)", Raises(V, A + "dim must be positive")),
        Case("dim", "v.Node2VecEncoder(dim=1).output_dim", 1),
        Case("dim", "v.Node2VecEncoder(dim=2**40, epochs=1).fit(2, [(0, 1)])",
             Raises(V, A + "node2vec walks and pairs are too large for this machine: node_count 2, walks_per_node 8, walk_length 16, window_size 5, dim 1099511627776 and epochs 1")),
        *[Case(name, f"v.Node2VecEncoder({name}=0)", Raises(V, A + "walk_length, walks_per_node, and window_size must be positive")) for name in ("walk_length", "walks_per_node", "window_size")],
        *[Case(name, f"len(v.Node2VecEncoder(dim=2, epochs=1, {name}=1).fit(6, RING))", 6) for name in ("walk_length", "walks_per_node", "window_size")],
        Case("epochs", "v.Node2VecEncoder(epochs=0)", Raises(V, A + "epochs and negative_samples must be positive")),
        Case("epochs", "v.Node2VecEncoder(epochs=1).config_epochs", 1),
        Case("learning_rate", "v.Node2VecEncoder(learning_rate=0.0)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("learning_rate", "v.Node2VecEncoder(learning_rate=math.inf).config_learning_rate", float("inf")),
        Case("min_learning_rate", "v.Node2VecEncoder(min_learning_rate=-1e-4)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("min_learning_rate", "v.Node2VecEncoder(min_learning_rate=0.5, learning_rate=0.01).config_learning_rate > 0", True),
        Case("negative_samples", "v.Node2VecEncoder(negative_samples=0)", Raises(V, A + "epochs and negative_samples must be positive")),
        Case("negative_samples", "v.Node2VecEncoder(negative_samples=1025)", Raises(V, A + "negative_samples must be at most 1024")),
        Case("negative_samples", "v.Node2VecEncoder(negative_samples=1024).config_negative_samples", 1024),
        Case("p", "v.Node2VecEncoder(p=0.0)", Raises(V, A + "p and q must be positive")),
        Case("p", "v.Node2VecEncoder(p=1e-300)", Raises(V, A + "p and q must be positive")),
        Case("p", "v.Node2VecEncoder(p=math.inf).config_p", float("inf")),
        Case("q", "v.Node2VecEncoder(q=-1.0)", Raises(V, A + "p and q must be positive")),
        Case("q", "v.Node2VecEncoder(q=math.inf).config_q", float("inf")),
        Case("seed", "v.Node2VecEncoder(seed=2**64)", Raises(OverflowError, "int too big to convert")),
        Case("seed", "v.Node2VecEncoder(seed=2**64 - 1).config_seed", 2**64 - 1),
        Case("l2_regularization", "v.Node2VecEncoder(l2_regularization=-1.0)", Raises(V, A + "l2_regularization must be non-negative")),
        Case("l2_regularization", "v.Node2VecEncoder(l2_regularization=0.0).output_dim", 16),
        Case("backend", "v.Node2VecEncoder(backend=None)", Raises(T, "argument 'backend': 'NoneType' object cannot be converted to 'str'")),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(0, [])", Raises(V, A + "node_count must be positive")),
        Case("", "len(v.Node2VecEncoder(dim=2, epochs=1).fit(1, []))", 1),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 2)])", Raises(V, A + "edge endpoint must be in [0, node_count)")),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 1)], [1.0, 2.0])", Raises(V, A + "edge_weights length must match edge count")),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 1)], [-1.0])", Raises(V, A + "edge_weights must be finite and non-negative")),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1, p=1e-30).fit(2, [(0, 1), (1, 0)], [1e30, 1e30])", Raises(V, A + "edge_weights are too large for the walk bias")),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [[0, 1]])", Raises(T, "argument 'edges': 'list' object cannot be converted to 'tuple'")),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 1, 2)])", Raises(V, "expected tuple of length 2, but got tuple of length 3")),
        Case("", "v.Node2VecEncoder().encode()", Raises(V, A + "Node2VecEncoder must be fitted before encode")),
        Case("", "m = v.Node2VecEncoder(dim=2, epochs=1)\nm.fit(6, RING)\nm.save_artifact_json('n.json')\nv.Node2VecEncoder.load_artifact_json(edited_json('n.json', lambda r: r['config'].__setitem__('min_learning_rate', -1e-4)))",
             Raises(V, A + "node2vec artifact config.min_learning_rate -0.0001: learning rates must be positive/non-negative")),
        Case("negative_samples", "m = v.Node2VecEncoder(dim=2, epochs=1)\nm.fit(6, RING)\nm.save_artifact_json('n.json')\nv.Node2VecEncoder.load_artifact_json(edited_json('n.json', lambda r: r['config'].__setitem__('negative_samples', 2000)))",
             Raises(V, A + "node2vec artifact config.negative_samples 2000: negative_samples must be at most 1024")),
        Case("", "m = v.Node2VecEncoder(dim=2, epochs=1)\nm.fit(6, RING)\nm.save_artifact_json('n.json')\nv.Node2VecEncoder.load_artifact_json(edited_json('n.json', lambda r: r.__setitem__('node_count', 5)))",
             Raises(V, A + "node2vec artifact node_count must match embeddings length"), claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("", "m = v.Node2VecEncoder(dim=2, epochs=1)\nm.fit(6, RING)\nm.save_artifact_json('n.json')\nv.Node2VecEncoder.load_artifact_json(edited_json('n.json', lambda r: r['embeddings'][0].__setitem__(0, 7.0))).encode()[0][0]", 7.0),
        Case("", "e = v.Node2VecEncoder(dim=2, epochs=1, normalize=False).fit(3, [(0, 1)])\nlen(e)", 3, claim="A walk follows an edge from source to target only"),
    ],
}

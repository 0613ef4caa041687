"""Claims of the graph embeddings and the standalone graph models."""

import math

from hypothesis import strategies as st

from claims import OK, Generated, Case, Raises, TakenIff

SETUP = """
import json, math, os, pathlib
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
FEATURES = [[float(i % 2), float(i % 3)] for i in range(8)]
EDGES8 = [(i, (i + 1) % 8) for i in range(8)] + [((i + 1) % 8, i) for i in range(8)]
TYPES = [i % 2 for i in range(8)]
TYPED = [(i, (i + 1) % 8, TYPES[i]) for i in range(8)]
def saved(model, path="m.json"):
    model.save_artifact_json(path)
    return path
def emb_reg(**options):
    model = v.StandaloneNeuralEmbeddingRegressor(2, n_estimators=5, **options)
    model.fit([5, 3, 5, 9], [1.0, 2.0, 1.5, -1.0])
    return model
def n2v_reg(**options):
    model = v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=5, **options)
    model.fit(6, RING, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])
    return model
def n2v_reg_fit(*rows, **options):
    return v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=5).fit(6, RING, *rows, **options)
def n2v_pairs():
    model = v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=5)
    model.fit(6, RING, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0], row_targets=[1, 2, 3, 4])
    return model
SQUARE = [(0, 1), (1, 0), (1, 2), (2, 1), (2, 3), (3, 2)]
FOUR = [[1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [0.5, 0.5]]
def sage(**options):
    return v.GraphSageEncoder(2, **dict(dict(hidden_dims=[4], epochs=2, backend="cpu"), **options))
def hetero(**options):
    return v.HeteroGraphSageEncoder(2, 2, **dict(dict(hidden_dims=[4], epochs=2, backend="cpu"), **options))
def hin(**options):
    return v.HinSageEncoder(2, 2, [(0, 0, 1), (1, 1, 0)], **dict(dict(hidden_dims=[4], epochs=2, backend="cpu"), **options))
HTYPES = [0, 1, 0, 1]
HEDGES = [(0, 1, 0), (1, 0, 1), (2, 1, 0), (1, 2, 1), (2, 3, 0), (3, 2, 1)]
def sage_file(change):
    model = sage()
    model.fit(4, SQUARE, FOUR)
    model.save_artifact_json("s.json")
    return v.GraphSageEncoder.load_artifact_json(edited_json("s.json", change))
def hin_file(change):
    model = hin()
    model.fit(HTYPES, HEDGES, FOUR)
    model.save_artifact_json("h.json")
    return v.HinSageEncoder.load_artifact_json(edited_json("h.json", change))
def sage_reg(**options):
    model = v.StandaloneGraphSageRegressor(2, **dict(dict(hidden_dims=[4], epochs=2, n_estimators=5, backend="cpu"), **options))
    model.fit(FEATURES, EDGES8, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])
    return model
def hetero_reg(**options):
    model = v.StandaloneHeteroGraphSageRegressor(2, 2, **dict(dict(hidden_dims=[4], epochs=2, n_estimators=5, backend="cpu"), **options))
    model.fit(FEATURES, [(a, b, a % 2) for a, b in EDGES8], [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])
    return model
def hin_reg(**options):
    model = v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], **dict(dict(hidden_dims=[4], epochs=2, n_estimators=5, backend="cpu"), **options))
    model.fit(FEATURES, TYPES, TYPED, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])
    return model
CLIQUES = [(a, b) for group in (range(5), range(5, 10)) for a in group for b in group if a < b] + [(4, 5)]
def n2v_links(**options):
    model = v.StandaloneNode2VecLinkPredictor(**dict(dict(dim=4, epochs=1, backend="cpu"), **options))
    model.fit(6, RING)
    return model
def sage_links(**options):
    model = v.StandaloneGraphSageLinkPredictor(2, **dict(dict(hidden_dims=[4], epochs=2, backend="cpu"), **options))
    model.fit(FEATURES, EDGES8)
    return model
def hetero_links(**options):
    model = v.StandaloneHeteroGraphSageLinkPredictor(2, 2, **dict(dict(hidden_dims=[4], epochs=2, backend="cpu"), **options))
    model.fit(FEATURES, [(a, b, a % 2) for a, b in EDGES8])
    return model
def hin_links(**options):
    model = v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], **dict(dict(hidden_dims=[4], epochs=2, backend="cpu"), **options))
    model.fit(FEATURES, TYPES, TYPED)
    return model
"""

V = ValueError
T = TypeError
A = "invalid argument: "

ARTIFACT_FILE = [
        Case("", "sage_file(lambda r: r['model']['loss_curve'].__setitem__(0, 1e39))", Raises(V, A + "encoder holds a loss_curve value beyond the 32-bit float range"),
             claim="any number within the 32-bit float range loads"),
        Case("", "sage_file(lambda r: r['model']['layers'][0]['self_weight'].__setitem__(0, 1e39))", Raises(V, A + "encoder holds a layer weight beyond the 32-bit float range")),
        Case("", "sage_file(lambda r: r['model']['layers'][0]['self_weight'].__setitem__(0, 3e38)).input_dim", 2, claim="`[]` any element"),
        Case("", "sage_file(lambda r: r['model']['layers'][0]['self_weight'].__setitem__(0, None))", Raises(V, "json error: invalid type: null, expected f32 …")),
        Case("", "sage_file(lambda r: r['model'].__setitem__('output_dim', 5))",
             Raises(V, A + "artifact layer 1 does not match the encoder widths (input_dim, config.hidden_dims, output_dim)"),
             claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("", "hin_file(lambda r: r['model'].__setitem__('input_dim', 3))", Raises(V, A + "HinSAGE artifact schema does not match its inner encoder: `input_dim` and `inner.input_dim`")),
        Case("", "hin_file(lambda r: r['model']['edge_type_triples'].__setitem__(0, [0, 0, 2]))",
             Raises(V, A + "HinSAGE artifact edge_type_triples[0] (0, 0, 2) names a node type beyond node_type_count 2")),
        Case("", "hin_file(lambda r: r['model']['edge_type_triples'].__setitem__(0, [1, 0, 1])).encode_graph(HTYPES, HEDGES, FOUR)",
             Raises(V, A + "edge HeteroTypedEdge { source: 0, target: 1, relation: 0 } does not match relation type triple (1, 0, 1) of edge_type_triples"),
             claim='"invalid argument: edge HeteroTypedEdge { source: 0, target: 1, relation: 0 } does not match relation type triple (1, 0, 1) of edge_type_triples"'),
]

MSG_ROWS = "ids of 2000000 rows give embeddings of 2000000 × 64 values whose result needs 5328000000 bytes, more than memory holds"

CLAIMS = {
    "NeuralEmbeddingFeatures": [
        *[Case("", f"m = v.NeuralEmbeddingFeatures(2)\nm.fit(np.array([1, 1, 2], dtype=np.uint64), np.array([{y}, {y}, -{y}]))\nlen(m.artifact_rows())", outcome,
               claim="any other, up to ±3.4e38, is fitted") for y, outcome in ((3.4e38, 2), (2e38, 2))],
        Case("dim", "v.NeuralEmbeddingFeatures(0)", Raises(V, "dim must be positive")),
        *[Case("", f"v.NeuralEmbeddingFeatures({args})", Raises(kind, message), claim="The arguments are converted first, in signature order")
          for args, kind, message in (("0, backend=None", TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'"),
                                      ("2, support_prior_strength=0.0, parent_resolution=256", OverflowError,
                                       "out of range integral type conversion attempted"))],
        Case("backend", "ids = np.repeat(np.arange(1024, dtype=np.uint64), 4)\n"
                       "tables = [v.NeuralEmbeddingFeatures(4, random_state=3, backend=b) for b in ('cpu', 'metal')]\n"
                       "[t.fit(ids, np.where(ids % 2 == 0, 3e38, -3e38)) for t in tables]\n"
                       "[all(-1.0 <= x <= 1.0 for _, row in t.artifact_rows() for x in row) for t in tables]",
             [True, True], claim="any other, up to ±3.4e38, is fitted, on every backend"),
        Case("dim", "from capped_child import capped_outcomes\n"
                    "capped_outcomes(\"t = v.NeuralEmbeddingFeatures(64)\\nt.fit(np.array([1], dtype=np.uint64), np.array([1.0]))\\n"
                    "calls = {'t': lambda: t.transform(np.zeros(2 * 10**6, dtype=np.uint64)), "
                    "'f': lambda: t.fit_transform(np.full(2 * 10**6, 7, dtype=np.uint64), np.zeros(2 * 10**6)), "
                    "'kept': lambda: [r[0] for r in t.artifact_rows()] == [1] or 1 / 0}\\n\", 120, 'import numpy as np\\n')",
             {"t": "ValueError: " + A + "ids of 2000000 rows give embeddings of 2000000 × 64 values whose result needs 5328000000 bytes, more than memory holds",
              "f": "ValueError: " + A + "ids of 2000000 rows give embeddings of 2000000 × 64 values whose result needs 5328000000 bytes, more than memory holds",
              "kept": "no refusal"}, claim='"invalid argument: ' + MSG_ROWS + '"'),
        *[Case("", f"v.NeuralEmbeddingFeatures({args})", Raises(V, message), claim="the earlier one's message wins")
          for args, message in (("0, fallback='x', support_prior_strength=0.0", "dim must be positive"),
                                ("2, fallback='x', support_prior_strength=0.0", "support_prior_strength must be positive and finite"))],
        *[Case("backend", f"v.NeuralEmbeddingFeatures(2, backend={name!r}).fit(IDS, Y[:{rows}])", Raises(V, A + message),
               claim="ahead of the arrays' checks")
          for name, rows, message in (
              ("HIP", 4, 'requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'),
              ("xyz", 1, 'unknown compute backend "xyz"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'))],
        *[Case("backend", f"v.NeuralEmbeddingFeatures(2, backend='xyz').fit({arrays})", Raises(TypeError, "The given array is not contiguous"),
               claim="but not of their layout")
          for arrays in ("np.zeros(4, dtype=np.uint64)[::2], np.zeros(2)", "np.zeros(2, dtype=np.uint64), np.zeros(4)[::2]")],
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
        Case("", "v.NeuralEmbeddingFeatures(2).fit(IDS, Y[:3])", Raises(V, A + "ids and target must have the same length"),
             claim='"invalid argument: ids and target must have the same length"'),
        Case("", "v.NeuralEmbeddingFeatures(2).fit([5, 3], Y[:2])", Raises(T, "argument 'ids': 'list' object cannot be converted to 'PyArray<T, D>'")),
        Case("", "v.NeuralEmbeddingFeatures(2).fit(IDS[::2], Y[:2])", Raises(T, "The given array is not contiguous")),
        Case("", "v.NeuralEmbeddingFeatures(2).fit(IDS, np.array([1.0, 2.0, 1e39, 0.0]))", Raises(V, A + "target values must be finite"),
             claim='"invalid argument: target values must be finite"'),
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
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(0, [])", Raises(V, A + "node_count must be positive"),
             claim='"invalid argument: node_count must be positive"'),
        Case("", "len(v.Node2VecEncoder(dim=2, epochs=1).fit(1, []))", 1),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 2)])", Raises(V, A + "edge endpoint must be in [0, node_count)"),
             claim='"invalid argument: edge endpoint must be in [0, node_count)"'),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 1)], [1.0, 2.0])", Raises(V, A + "edge_weights length must match edge count"),
             claim='"invalid argument: edge_weights length must match edge count"'),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 1)], [-1.0])", Raises(V, A + "edge_weights must be finite and non-negative"),
             claim='"invalid argument: edge_weights must be finite and non-negative"'),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 1)], [1e300])", Raises(V, A + "edge_weights must be finite and non-negative")),
        Case("", "len(v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, 1)], [3.4e38]))", 2),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1, p=1e-30).fit(2, [(0, 1), (1, 0)], [1e30, 1e30])", Raises(V, A + "edge_weights are too large for the walk bias"),
             claim='"invalid argument: edge_weights are too large for the walk bias"'),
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
        *[Case("", f"v.Node2VecEncoder({arguments})", Raises(V, message), claim="the first fault winning") for arguments, message in (
            ("dim=0, walk_length=0, backend='x'", "invalid argument: dim must be positive"),
            ("negative_samples=2000, epochs=0", "invalid argument: epochs and negative_samples must be positive"),
            ("negative_samples=2000, learning_rate=0.0", "invalid argument: negative_samples must be at most 1024"),
            ("p=0.0, l2_regularization=-1.0", "invalid argument: p and q must be positive"),
            ("l2_regularization=-1.0, backend='x'", "invalid argument: l2_regularization must be non-negative"))],
        *[Case("", f"m = v.Node2VecEncoder(dim=2, epochs=1, {setting})\ntry:\n    m.fit(4, [(0, 1), (1, 2), (2, 3), (3, 0)])\nexcept ValueError as error:\n    failure = str(error)\n(failure, m.is_fitted)",
               ("invalid argument: node2vec training produced non-finite embeddings", False), claim="the encoder left as it was")
          for setting in ("learning_rate=math.inf", "min_learning_rate=math.inf", "l2_regularization=math.inf", "learning_rate=3e38")],
        Case("learning_rate", "v.Node2VecEncoder(dim=2, epochs=1, learning_rate=math.inf).fit(2, [(0, 1), (1, 0)])",
             Raises(V, "invalid argument: node2vec training produced non-finite embeddings")),
        Case("", "v.Node2VecEncoder(dim=2, epochs=1).fit(2, [(0, -1)])", Raises(OverflowError, "can't convert negative int to unsigned")),
        *[Case("", f"v.Node2VecEncoder(dim=2, epochs=1).fit({arguments})", Raises(V, message), claim="The checks run in the order") for arguments, message in (
            ("0, [(0, 1)], [1.0, 2.0]", "invalid argument: node_count must be positive"),
            ("2, [(0, 5)], [1.0, 2.0]", "invalid argument: edge_weights length must match edge count"),
            ("2, [(0, 5)], [math.nan]", "invalid argument: edge_weights must be finite and non-negative"))],
    ],
    "StandaloneNeuralEmbeddingRegressor": [
        Case("dim", "v.StandaloneNeuralEmbeddingRegressor(0)", Raises(V, A + "dim must be positive")),
        Case("dim", "v.StandaloneNeuralEmbeddingRegressor(2**40, n_estimators=5).fit([1, 2], [1.0, 2.0])", Raises(V, A + "dim 1099511627776 is too large: its embedding system cannot be held")),
        Case("dim", "len(emb_reg().predict([5, 77]))", 2),
        Case("fallback", "v.StandaloneNeuralEmbeddingRegressor(2, fallback='parent_cell')", Raises(V, "parent_resolution is required for parent_cell")),
        Case("random_state", "v.StandaloneNeuralEmbeddingRegressor(2, random_state=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        *[Case("", f"v.StandaloneNeuralEmbeddingRegressor({args})", Raises(V, message), claim="The constructor checks `fallback` first")
          for args, message in (("0, fallback='x', n_estimators=0", "fallback must be one of zero_vector, global_mean_vector, parent_cell"),
                                ("0, n_estimators=0", A + "dim must be positive"),
                                ("1, n_estimators=0, learning_rate=0.0, max_depth=0, min_samples_leaf=0", A + "n_estimators must be positive"),
                                ("1, learning_rate=0.0, max_depth=0, min_samples_leaf=0", A + "learning_rate must be positive and finite"),
                                ("1, max_depth=0, min_samples_leaf=0", A + "max_depth must be positive"))],
        *[Case("backend", f"v.StandaloneNeuralEmbeddingRegressor(1, backend={b!r}, support_prior_strength=0.0).fit({fit})", Raises(V, A + message),
               claim="after the checks of `ids` and `y` and before those of `dense` and `support_prior_strength`")
          for b, fit, message in (("foo", "[0], [float('nan')]", "target values must be finite"),
                                  ("foo", "[0, 1], [1.0, 2.0], [[1.0]]",
                                   'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                                  ("cuda", "[0, 1], [1.0, 2.0]",
                                   'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'))],
        Case("random_state", "len(emb_reg(random_state=2**64 - 1).predict([5]))", 1),
        Case("support_prior_strength", "emb_reg(support_prior_strength=0.0)", Raises(V, A + "prior_strength must be positive and finite"),
             claim='"invalid argument: prior_strength must be positive and finite"'),
        Case("support_prior_strength", "len(emb_reg(support_prior_strength=5e-324).predict([5]))", 1),
        Case("n_estimators", "v.StandaloneNeuralEmbeddingRegressor(2, n_estimators=0)", Raises(V, A + "n_estimators must be positive")),
        Case("learning_rate", "v.StandaloneNeuralEmbeddingRegressor(2, learning_rate=0.0)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("learning_rate", "v.StandaloneNeuralEmbeddingRegressor(2, learning_rate=math.inf)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("max_depth", "v.StandaloneNeuralEmbeddingRegressor(2, max_depth=0)", Raises(V, A + "max_depth must be positive")),
        Case("min_samples_leaf", "v.StandaloneNeuralEmbeddingRegressor(2, min_samples_leaf=0)", Raises(V, A + "min_samples_leaf must be positive")),
        *[Case(name, f"len(emb_reg({name}=1).predict([5]))", 1) for name in ("max_depth", "min_samples_leaf")],
        Case("learning_rate", "len(emb_reg(learning_rate=5e-324, min_gain=-1.0).predict([5]))", 1),
        Case("n_estimators", "m = v.StandaloneNeuralEmbeddingRegressor(2, n_estimators=1)\nm.fit([5, 3], [1.0, 2.0])\nlen(m.predict([5]))", 1),
        Case("backend", "emb_reg(backend='x')", Raises(V, A + "unknown compute backend…")),
        Case("backend", "emb_reg().backend", "cpu"),
        Case("", "v.StandaloneNeuralEmbeddingRegressor(2).fit([-1], [1.0])", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("", "v.StandaloneNeuralEmbeddingRegressor(2).fit([1, 2], [1.0])", Raises(V, A + "ids and target must have the same length"),
             claim='"invalid argument: ids and target must have the same length"'),
        Case("", "v.StandaloneNeuralEmbeddingRegressor(2).fit([1], [math.nan])", Raises(V, A + "target values must be finite"),
             claim='"invalid argument: target values must be finite"'),
        Case("", "v.StandaloneNeuralEmbeddingRegressor(2).fit([], [])", Raises(V, A + "target must not be empty"),
             claim='"invalid argument: target must not be empty"'),
        Case("", "v.StandaloneNeuralEmbeddingRegressor(2).fit([1, 2], [1.0, 2.0], dense=[[1.0]])", Raises(V, A + "dense length 1 does not match ids length 2"),
             claim='"invalid argument: dense length 1 does not match ids length 2"'),
        Case("", "emb_reg().predict([5], dense=[[1.0]])", Raises(V, A + "dense feature width does not match fitted model"),
             claim='"invalid argument: dense feature width does not match fitted model"'),
        Case("", "v.StandaloneNeuralEmbeddingRegressor(2).predict([5])", Raises(V, A + "model is not fitted")),
        Case("", "v.StandaloneNeuralEmbeddingRegressor(2).save_artifact_json('e.json')", Raises(V, A + "model is not fitted")),
        Case("", "emb_reg().predict([])", Raises(V, A + "invalid input: dataset must contain at least one row")),
        Case("", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"m = v.StandaloneNeuralEmbeddingRegressor(128, n_estimators=1)\\nm.fit([1, 2], [1.0, 2.0])\\n"
             "calls = {'rows': lambda: m.predict([1] * 3000000)}\\n\", 120)['rows']",
             "ValueError: invalid argument: 3000000 design rows of 128 features do not fit in memory",
             claim='naming the rows and their width ("invalid argument: {} design rows of {} features do not fit in memory", such as "invalid argument: 3000000 design rows of 128 features do not fit in memory" at `dim` 128 under a 4 GiB address-space limit'),
        *[Case(name, f"v.StandaloneNeuralEmbeddingRegressor(2, {name}={value}).fit([1, 2, 3, 4], [1.0, 2.0, 3.0, 4.0])", Raises(V, A + message))
          for name, value, message in (
              ("n_estimators", "2**40", "invalid input: n_estimators 1099511627776 is more trees than this machine's memory could hold"),
              ("learning_rate", "1e308", "invalid input: fit produced a non-finite training prediction for row 0 after iteration 2: the targets, sample weights or learning_rate overflow 64-bit floating point"))],
        Case("", "v.StandaloneNeuralEmbeddingRegressor.load_artifact_json(saved(emb_reg())).predict([5, 77]) == emb_reg().predict([5, 77])", True),
        Case("", "v.StandaloneNeuralEmbeddingRegressor.load_artifact_json(edited_json(saved(emb_reg()), lambda r: r['booster_config'].__setitem__('backend', 'metal')))",
             Raises(V, 'invalid argument: record booster_config.backend "metal" disagrees with model.training_config.backend.requested "cpu": both record the same backend argument'), claim="Every other field must agree with the rest or the file is refused naming it"),
        *[Case("", f"v.StandaloneNeuralEmbeddingRegressor(2).fit([1, 2], [{y}, -{y}])", Raises(V, A + "target values must be finite"),
               claim="finite as a 32-bit float") for y in (3.5e38, 1e308)],
        Case("", "m = v.StandaloneNeuralEmbeddingRegressor(2, n_estimators=1)\nm.fit([1, 2], [3.4e38, -3.4e38])\nlen(m.predict([1]))", 1),
        Case("fallback", "v.StandaloneNeuralEmbeddingRegressor(2, fallback='x')", Raises(V, "fallback must be one of zero_vector, global_mean_vector, parent_cell")),
        Case("", "v.StandaloneNeuralEmbeddingRegressor(2).fit([1, 2], [1.0, 2.0], dense=[[1.0], [2.0, 3.0]])", Raises(V, A + "invalid input: all rows must have the same number of columns"),
             claim='"invalid argument: invalid input: all rows must have the same number of columns"'),
        Case("", "emb_reg().predict([5, 3], dense=[[], [1.0]])", Raises(V, A + "dense rows must have a consistent width"),
             claim='"invalid argument: dense rows must have a consistent width"'),
        *[Case("", f"m = v.StandaloneNeuralEmbeddingRegressor(2, n_estimators=1)\nm.fit([1, 1, 2], [{y}, {y}, -{y}])\nlen(m.predict([1]))", outcome,
               claim="any other, up to ±3.4e38, is fitted") for y, outcome in ((3.4e38, 1), (2e38, 1))],
        *[Case("", f"m = v.StandaloneNeuralEmbeddingRegressor(2, n_estimators=1)\nm.fit([1, 2], [1.0, 2.0], dense=[[1.0], [2.0]])\n{call}", Raises(V, A + message))
          for call, message in (("v.StandaloneNeuralEmbeddingRegressor(2).fit([1, 2], [1.0, 2.0], dense=[[math.nan], [1.0]])", "invalid input: dataset values must be finite"),
                                ("m.predict([1], dense=[[math.inf]])", "invalid input: dataset values must be finite"),
                                ("m.predict([1, 2], dense=[[1.0]])", "dense length 1 does not match ids length 2"))],
    ],
    "StandaloneNode2VecRegressor": [
        Case("dim", "v.StandaloneNode2VecRegressor(dim=0)", Raises(V, A + "dim must be positive")),
        *[Case(name, f"v.StandaloneNode2VecRegressor({name}=0)", Raises(V, A + "walk_length, walks_per_node, and window_size must be positive")) for name in ("walk_length", "walks_per_node", "window_size")],
        Case("epochs", "v.StandaloneNode2VecRegressor(epochs=0)", Raises(V, A + "epochs and negative_samples must be positive")),
        Case("learning_rate", "v.StandaloneNode2VecRegressor(learning_rate=0.0)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("min_learning_rate", "v.StandaloneNode2VecRegressor(min_learning_rate=-1.0)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("negative_samples", "v.StandaloneNode2VecRegressor(negative_samples=1025)", Raises(V, A + "negative_samples must be at most 1024")),
        Case("negative_samples", "v.StandaloneNode2VecRegressor.load_artifact_json(edited_json(saved(n2v_reg()), lambda r: r['encoder']['config'].__setitem__('negative_samples', 2000)))",
             Raises(V, A + "node2vec artifact config.negative_samples 2000: negative_samples must be at most 1024")),
        Case("p", "v.StandaloneNode2VecRegressor(p=0.0)", Raises(V, A + "p and q must be positive")),
        Case("q", "v.StandaloneNode2VecRegressor(q=0.0)", Raises(V, A + "p and q must be positive")),
        Case("l2_regularization", "v.StandaloneNode2VecRegressor(l2_regularization=-1.0)", Raises(V, A + "l2_regularization must be non-negative")),
        Case("learning_rate", "v.StandaloneNode2VecRegressor(learning_rate=5e-324)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("p", "v.StandaloneNode2VecRegressor(p=1e-46)", Raises(V, A + "p and q must be positive")),
        Case("min_learning_rate", "[v.StandaloneNode2VecRegressor(**{name: -5e-324}).backend for name in ('min_learning_rate', 'l2_regularization')]",
             ["cpu", "cpu"], claim="-5e-324 passes as -0.0"),
        *[Case(name, f"len(n2v_reg({name}=1).predict([0]))", 1) for name in ("walk_length", "walks_per_node", "window_size", "negative_samples")],
        *[Case(name, f"len(n2v_reg({name}=0.5).predict([0]))", 1) for name in ("learning_rate", "p", "q")],
        *[Case(name, f"len(n2v_reg({name}=0.0).predict([0]))", 1) for name in ("min_learning_rate", "l2_regularization")],
        Case("min_learning_rate", "n2v_reg(min_learning_rate=1.0)", Raises(V, A + "node2vec training produced non-finite embeddings")),
        Case("l2_regularization", "len(n2v_reg(l2_regularization=-1e-300).predict([0]))", 1),
        Case("dim", "len(n2v_reg().predict([0, 1]))", 2),
        Case("epochs", "len(n2v_reg(max_depth=1, min_samples_leaf=1).predict([0]))", 1),
        Case("n_estimators", "v.StandaloneNode2VecRegressor(n_estimators=0)", Raises(V, A + "n_estimators must be positive")),
        Case("booster_learning_rate", "v.StandaloneNode2VecRegressor(booster_learning_rate=0.0)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("booster_learning_rate", "v.StandaloneNode2VecRegressor(booster_learning_rate=math.inf)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("max_depth", "v.StandaloneNode2VecRegressor(max_depth=0)", Raises(V, A + "max_depth must be positive")),
        Case("min_samples_leaf", "v.StandaloneNode2VecRegressor(min_samples_leaf=0)", Raises(V, A + "min_samples_leaf must be positive")),
        *[Case(name, f"len(n2v_reg({name}=1).predict([0]))", 1) for name in ("max_depth", "min_samples_leaf")],
        Case("n_estimators", "m = v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=1)\nm.fit(6, RING, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])\nlen(m.predict([0]))", 1),
        Case("booster_learning_rate", "len(n2v_reg(booster_learning_rate=5e-324).predict([0]))", 1),
        Case("", "v.StandaloneNode2VecRegressor(dim=2, epochs=1, n_estimators=5).fit(6, RING, [0, 9], [1.0, 2.0])", Raises(V, A + "row node id exceeds fitted node count"),
             claim='"invalid argument: row node id exceeds fitted node count"'),
        Case("", "v.StandaloneNode2VecRegressor(dim=2, epochs=1, n_estimators=5).fit(6, RING, [], [])", Raises(V, A + "target must not be empty"),
             claim='"invalid argument: target must not be empty"'),
        Case("", "n2v_reg().predict([0], dense=[[1.0]])", Raises(V, A + "dense feature width does not match fitted model"),
             claim='"invalid argument: dense feature width does not match fitted model"'),
        Case("", "n2v_reg().predict([])", Raises(V, A + "invalid input: dataset must contain at least one row")),
        Case("", "v.StandaloneNode2VecRegressor().predict([0])", Raises(V, A + "model is not fitted")),
        Case("", "v.StandaloneNode2VecRegressor.load_artifact_json(saved(n2v_reg())).predict([0, 1]) == n2v_reg().predict([0, 1])", True),
        Case("", "v.StandaloneNode2VecRegressor.load_artifact_json(edited_json(saved(n2v_reg()), lambda r: r['booster_config'].__setitem__('backend', 'metal')))",
             Raises(V, 'invalid argument: record booster_config.backend "metal" disagrees with model.training_config.backend.requested "cpu": both record the same backend argument'), claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("", "m = v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=5)\nm.fit(6, RING, [0, 1], [1e308, 1e308])\nm.predict([0, 1])", [1e308, 1e308],
             claim="targets of 1e308 each are taken"),
        Case("learning_rate", "n2v_reg(learning_rate=1e39)", Raises(V, A + "node2vec training produced non-finite embeddings")),
        *[Case(name, f"len(n2v_reg({name}=math.inf).predict([0]))", 1, claim="infinity passes") for name in ("p", "q")],
        Case("backend", "v.StandaloneNode2VecRegressor(backend='nope')", Raises(V, A + 'unknown compute backend "nope"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
        Case("", "v.StandaloneNode2VecRegressor(dim=0, n_estimators=0)", Raises(V, A + "n_estimators must be positive")),
        *[Case("", f"n2v_reg_fit({call})", Raises(V, A + message)) for call, message in (
            ("[0, 9], [1.0, math.nan]", "target values must be finite"),
            ("[0, 9], [1.0]", "row_nodes length 2 does not match target length 1"),
            ("[0, 1], [1.0, 2.0], row_targets=[1]", "row_targets length 1 does not match target length 2"),
            ("[0, 1], [1.0, 2.0], row_targets=[1, 9]", "row target id exceeds fitted node count"),
            ("[0, 1], [1.0, 2.0], dense=[[1.0]]", "dense length 1 does not match row_nodes length 2"),
            ("[0, 1], [1.0, 2.0], dense=[[1.0], [1.0, 2.0]]", "invalid input: all rows must have the same number of columns"),
            ("[0, 1], [1.0, 2.0], dense=[[math.inf], [1.0]]", "invalid input: dataset values must be finite"))],
        *[Case("", call, Raises(V, A + message)) for call, message in (
            ("n2v_reg().predict([0], row_targets=[1])", "model was fitted for node regression but pair targets were provided"),
            ("n2v_pairs().predict([0])", "model was fitted for pair regression but row_targets were not provided"),
            ("n2v_pairs().predict([0], [1, 2])", "row_targets length 2 does not match row_nodes length 1"),
            ("m = v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=5)\n"
             "m.fit(6, RING, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0], dense=[[1.0], [2.0], [3.0], [4.0]])\nm.predict([0, 1], dense=[[1.0]])",
             "dense length 1 does not match row_nodes length 2"))],
        Case("", "list(json.load(open(saved(n2v_reg()))))", ["artifact_type", "artifact_version", "mode", "dense_width", "booster_config", "encoder", "model"],
             claim="a node2vec regressor's file keeps no graph and no `table.` part"),
        *[Case("", f"m = v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=5, backend='cpu')\nm.fit(6, RING, [0, 1], [1.0, 0.0], dense=[[1.0], [2.0]])\nm.predict([0, 1], dense={dense})",
               Raises(V, A + message), claim=claim)
          for dense, message, claim in (("[[1.0], []]", "dense rows must have a consistent width", "rows of several widths raise"),
                                        ("[[math.nan], [1.0]]", "invalid input: dataset values must be finite", "each value finite"))],
    ],
    "graph_compute_directional_features": [
        Case("node_count", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0], [3.0]])", Raises(V, "row count mismatch: expected 2, got 3")),
        # The sums are 32-bit too: finite weights overflow together, which a 64-bit sum would not.
        Case("edge_weights", "v.graph_compute_directional_features(2, [(0, 1), (0, 1)], [[1.0], [1.0]], edge_weights=[2e38, 2e38],"
             " requested_features=['graph_source_outbound_strength', 'graph_flow_imbalance_ratio'])[0][0]",
             [math.inf, math.nan], claim="sums of finite weights or of weight × timestamp that pass that range"),
        Case("edge_timestamps", "math.isnan(v.graph_compute_directional_features(2, [(0, 1), (1, 0)], [[1.0], [1.0]], edge_weights=[1e30, 1e30],"
             " edge_timestamps=[1e9, 1e9], requested_features=['graph_directed_temporal_drift'])[0][0][0])", True,
             claim="weights of 1e30 at timestamp 1e9 a NaN drift"),
        Case("node_count", "v.graph_compute_directional_features(0, [], [])", Raises(V, A + "embedding rows must be finite with a consistent positive width")),
        Case("node_count", "len(v.graph_compute_directional_features(1, [], [[1.0]])[0][0])", 23),
        Case("edges", "v.graph_compute_directional_features(2, [(0, 2)], [[1.0], [2.0]])", Raises(V, A + "edge endpoint must be in [0, node_count)")),
        Case("edges", "set(v.graph_compute_directional_features(1, [], [[1.0]])[0][0])", {0.0}),
        Case("embeddings", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [1e39]])", Raises(V, A + "embedding rows must be finite with a consistent positive width")),
        Case("embeddings", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0, 3.0]])", Raises(V, A + "embedding rows must be finite with a consistent positive width")),
        Case("embeddings", "len(v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [3e38]])[0])", 2),
        Case("edge_weights", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0]], edge_weights=[1.0, 2.0])", Raises(V, A + "edge_weights length must match edge count")),
        Case("edge_timestamps", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0]], edge_timestamps=[1.0, 2.0])", Raises(V, A + "edge_timestamps length must match edge count")),
        Case("feature_prefix", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0]], feature_prefix='')", Raises(V, A + "directional feature prefix must be non-empty")),
        Case("requested_features", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0]], requested_features=['flow_asymmetry'])",
             Raises(V, A + "directional_features contains no recognized feature names")),
        Case("requested_features", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0]], requested_features=['graph_flow_asymmetry', 'zz', 'graph_flow_asymmetry'])",
             ([[1.0, 1.0], [1.0, 1.0]], ["graph_flow_asymmetry", "graph_flow_asymmetry"])),
        Case("", "v.graph_compute_directional_features(2, [(0, 1), (1, 0)], [[1.0], [2.0]], edge_timestamps=[1700000000.0, 1700000001.0], requested_features=['graph_directed_temporal_drift'])[0]",
             [[0.0], [0.0]], claim="every feature is computed in them"),
        Case("backend", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0]], backend='x')", Raises(V, A + "unknown compute backend…")),
        Case("embeddings", "[[round(x, 4) for x in v.graph_compute_directional_features(3, [(0, 1), (0, 2)], [[s, 0.0], [0.0, s], [s, s]],"
             " requested_features=['graph_source_target_embedding'])[0][0]] for s in (1.0, 2e19, 1e-23)]", [[0.4472], [0.4472], [0.0]],
             claim="(values of 1e-23) give 0"),
        Case("edge_weights", "[[math.isnan(x) for x in row[:6]] for row in v.graph_compute_directional_features("
             "2, [(0, 1)], [[1.0], [1.0]], edge_weights=[math.nan])[0]]",
             [[False, False, False, True, False, True], [False, False, False, False, True, True]],
             claim="a NaN weight makes its nodes' weight-based features NaN; the similarities do not read weights"),
        Case("node_count", "v.graph_compute_directional_features(0, [], [[1.0]])", Raises(V, "row count mismatch: expected 0, got 1"),
             claim="while a `node_count` of 0 beside some rows gets the row count mismatch below"),
        Case("embeddings", "[[v.graph_compute_directional_features(3, [(0, 1), (1, 2), (0, 2)], [[s, 0.0], [0.0, s], [s, s]], backend=b,"
             " requested_features=['graph_source_target_embedding', 'graph_target_source_embedding'])[0] for s in (1.0, 1e19, 3e38)] for b in ('cpu', 'metal')]",
             [[[[0.4472135901451111, 0.0], [0.7071067690849304, 0.0], [0.0, 1.0000001192092896]],
               [[0.4472135901451111, 0.0], [0.7071067690849304, 0.0], [0.0, 1.0]],
               [[0.4472135901451111, 0.0], [0.7071068286895752, 0.0], [0.0, 1.0]]]] * 2,
             claim="embeddings up to about 3.4e38 give the cosine to about seven digits, on every backend"),
        Case("edges", "v.graph_compute_directional_features(2, [(0, 1, 2)], [[1.0], [2.0]])", Raises(V, "expected tuple of length 2, but got tuple of length 3")),
        Case("backend", "v.graph_compute_directional_features(2, [(0, 1)], [[1.0], [2.0]], backend='cuda')",
             Raises(V, A + 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
        # Two faults at once: the earlier check in the stated order names its own fault.
        Case("", "def first(*args, **options):\n    try:\n        v.graph_compute_directional_features(*args, **options)\n    except ValueError as error:\n        return str(error)\n"
             "[first(3, [(0, 5)], [[1.0], [2.0]], feature_prefix=''), first(3, [(0, 5)], [[1.0], [2.0]]),"
             " first(2, [(0, 5)], [[1.0], [2.0]], edge_weights=[1.0, 2.0]), first(2, [(0, 5)], [[1.0], [2.0]], backend='x'),"
             " first(2, [(0, 1)], [[1.0], [2.0]], backend='x', requested_features=['zz'])]",
             [A + "directional feature prefix must be non-empty", "row count mismatch: expected 3, got 2", A + "edge_weights length must match edge count",
              A + "edge endpoint must be in [0, node_count)", A + 'unknown compute backend "x"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'],
             claim="The checks run in this order, the first failure raised"),
    ],
    "graph_validate_directed_metapath": [
        Case("steps", "v.graph_validate_directed_metapath(['user', 'likes', 'user'], [('user', 'follows', 'user')])",
             Raises(V, 'invalid argument: metapath edge ("user", "likes", "user") is not in schema')),
        Case("steps", "v.graph_validate_directed_metapath(['user', 'follows', 'user'], [])",
             Raises(V, 'invalid argument: metapath edge ("user", "follows", "user") is not in schema'), claim="with an empty schema every path fails so"),
        Case("steps", "v.graph_validate_directed_metapath(['user', 'follows'], [])", Raises(V, A + "directed metapath must contain node, relation, node"),
             claim='"invalid argument: directed metapath must contain node, relation, node"'),
        Case("steps", "v.graph_validate_directed_metapath(['user', 'follows', 'user', 'x'], [])", Raises(V, A + "directed metapath must alternate node/relation/node"),
             claim='"invalid argument: directed metapath must alternate node/relation/node"'),
        Case("steps", "v.graph_validate_directed_metapath(['user', '', 'user'], [])", Raises(V, A + "directed metapath steps must be non-empty"),
             claim='"invalid argument: directed metapath steps must be non-empty"'),
        Case("steps", "v.graph_validate_directed_metapath(['user', 'follows', 'user', 'buys', 'item'], [('user', 'follows', 'user'), ('user', 'buys', 'item')])", None),
        Case("edge_types", "v.graph_validate_directed_metapath(['a', 'r', 'b'], [('a', 'r', 'b', 'x')])", Raises(V, "expected tuple of length 3, but got tuple of length 4")),
        Case("edge_types", "v.graph_validate_directed_metapath(['a', 'r', 'b'], [['a', 'r', 'b']])", Raises(T, "argument 'edge_types': 'list' object cannot be converted to 'tuple'")),
        Case("steps", "v.graph_validate_directed_metapath(['a\"b', 'r\\\\\t', '\\x7fé'], [])",
             Raises(V, A + 'metapath edge ("a\\"b", "r\\\\\\t", "\\u{7f}é") is not in schema'),
             claim="a quote, a backslash and every character that does not print escaped"),
        Case("steps", "v.graph_validate_directed_metapath(['\u200b', '\xa0\xad', 'x\u0301é'], [])",
             Raises(V, A + 'metapath edge ("\\u{200b}", "\\u{a0}\\u{ad}", "x\\u{301}é") is not in schema'),
             claim="also format characters, spaces other than \" \" and combining marks"),
    ],
    "graph_materialize_source_target_pair_nodes": [
        Case("source_to_pair_relation", "v.graph_materialize_source_target_pair_nodes([('A', 'B', 'r')], source_to_pair_relation='')", Raises(V, A + "source_to_pair_relation must be non-empty"),
             claim='"invalid argument: source_to_pair_relation must be non-empty"'),
        Case("pair_to_target_relation", "v.graph_materialize_source_target_pair_nodes([('A', 'B', 'r')], pair_to_target_relation='')", Raises(V, A + "pair_to_target_relation must be non-empty"),
             claim='"invalid argument: pair_to_target_relation must be non-empty"'),
        Case("pair_node_prefix", "v.graph_materialize_source_target_pair_nodes([('A', 'B', 'r')], pair_node_prefix='')", Raises(V, A + "pair_node_prefix must be non-empty"),
             claim='"invalid argument: pair_node_prefix must be non-empty"'),
        Case("include_original_edges", "v.graph_materialize_source_target_pair_nodes([('A', 'B', 'r')], include_original_edges=1)",
             Raises(T, "argument 'include_original_edges': 'int' object cannot be converted to 'bool'")),
        Case("", "v.graph_materialize_source_target_pair_nodes([])", ([], [])),
        Case("edges", "v.graph_materialize_source_target_pair_nodes([('A', 'B')])", Raises(V, "expected tuple of length 3, but got tuple of length 2")),
        Case("edges", "v.graph_materialize_source_target_pair_nodes([['A', 'B', 'r']])", Raises(T, "argument 'edges': 'list' object cannot be converted to 'tuple'")),
        Case("", "v.graph_materialize_source_target_pair_nodes([('A', 'B', 'r'), ('A', 'B', 's')])",
             ([("A", "B", "r"), ("A", "B", "s"), ("A", "od_pair:A:B", "source_to_pair"), ("od_pair:A:B", "B", "pair_to_target"),
               ("A", "od_pair:A:B", "source_to_pair"), ("od_pair:A:B", "B", "pair_to_target")], ["od_pair:A:B"]),
             claim="Every input edge adds its two edges"),
        Case("", "v.graph_materialize_source_target_pair_nodes([('A:B', 'C', 'r'), ('A', 'B:C', 'r')], include_original_edges=False)[1]", ["od_pair:A:B:C"],
             claim="that one pair node links all four ends"),
        Case("pair_node_prefix", "from capped_child import capped_outcomes\n"
                                 "capped_outcomes(\"calls = {'pairs': lambda: v.graph_materialize_source_target_pair_nodes([('a', 'b', 'c')] * 40, pair_node_prefix='x' * (100 << 20))}\\n\", 120)",
             {"pairs": "ValueError: invalid argument: the pair nodes of 40 edges, pair names of up to 104857604 bytes, are too large to hold"},
             claim='"invalid argument: the pair nodes of 40 edges, pair names of up to 104857604 bytes, are too large to hold"'),
    ],
    "GraphSageEncoder": [
        Case("input_dim", "v.GraphSageEncoder(0)", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "v.GraphSageEncoder(1).input_dim", 1),
        Case("hidden_dims", "v.GraphSageEncoder(2, hidden_dims='16')", Raises(T, "argument 'hidden_dims': a str is not taken as a list")),
        Case("hidden_dims", "v.GraphSageEncoder(2, hidden_dims=[4, 2**40])", Raises(V, A + "hidden_dims entry 1 (1099511627776) gives a layer of 4 × 1099511627776 weights too large to hold")),
        Case("hidden_dims", "sage(hidden_dims=[]).fit(4, SQUARE, FOUR) == FOUR", True),
        Case("hidden_dims", "sage(hidden_dims=[]).encode([[0.1, 5e-324]])", [[0.10000000149011612, 0.0]],
             claim="`encode` returns the rows as their 32-bit values"),
        Case("hidden_dims", "v.GraphSageEncoder(2, hidden_dims=[0])", Raises(V, A + "hidden_dims must contain only positive values")),
        Case("hidden_dims", "v.GraphSageEncoder(2, hidden_dims=[2**40])", Raises(V, A + "input_dim 2 and hidden_dims entry 0 (1099511627776) give a layer of 2 × 1099511627776 weights too large to hold")),
        Case("hidden_dims", "v.GraphSageEncoder(2, hidden_dims=[1]).output_dim", 1),
        Case("negative_samples", "v.GraphSageEncoder(2, negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "v.GraphSageEncoder(2, negative_samples=1024).config_negative_samples", 1024),
        Case("negative_samples", "sage_file(lambda r: r['model']['config'].__setitem__('negative_samples', 2000))", Raises(V, A + "negative_samples 2000 is too large: at most 1024 are drawn per edge")),
        Case("epochs", "v.GraphSageEncoder(2, epochs=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("epochs", "m = sage(epochs=0)\nm.fit(4, SQUARE, FOUR)\nm.is_fitted", False),
        Case("learning_rate", "sage(learning_rate=math.nan).fit(4, SQUARE, FOUR)", Raises(V, A + "dense layer inputs must be finite and rectangular"),
             claim='"invalid argument: dense layer inputs must be finite and rectangular"'),
        Case("learning_rate", "len(sage(learning_rate=-1.0).fit(4, SQUARE, FOUR))", 4),
        Case("learning_rate", "[sage(**{name: x}).fit(4, SQUARE, FOUR) for name, x in (('learning_rate', 3e38), ('learning_rate', 1e39), ('l2_regularization', 1e39))]",
             Raises(V, A + "dense layer inputs must be finite and rectangular"), claim="or one large enough that the weights overflow, 3e38 say"),
        Case("l2_regularization", "sage(l2_regularization=1e39).fit(4, SQUARE, FOUR)", Raises(V, A + "dense layer inputs must be finite and rectangular"),
             claim="a value past the 32-bit range, 1e39, fails the fit"),
        Case("", "sage().encode([[1e39, 0.0]])", Raises(V, A + "dense layer inputs must be finite and rectangular"),
             claim="or one past the 32-bit range such as 1e39"),
        Case("seed", "v.GraphSageEncoder(2, seed=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("seed", "v.GraphSageEncoder(2, seed=2**64 - 1).config_seed", 2**64 - 1),
        Case("add_self_loop", "v.GraphSageEncoder(2, add_self_loop=1)", Raises(T, "argument 'add_self_loop': 'int' object cannot be converted to 'bool'")),
        Case("", "sage().fit(0, [], [])", Raises(V, A + "node_count must be positive for a homogeneous graph"),
             claim='"invalid argument: node_count must be positive for a homogeneous graph"'),
        Case("", "sage().fit(4, [(0, 4)], FOUR)", Raises(V, A + "node id 4 exceeds graph size 4"),
             claim='"invalid argument: node id 4 exceeds graph size 4"'),
        Case("", "sage().fit(5, SQUARE, FOUR)", Raises(V, A + "expected 5 rows of features, got 4"),
             claim='"invalid argument: expected 5 rows of features, got 4"'),
        Case("", "sage().fit(4, SQUARE, [[1.0]] * 4)", Raises(V, A + "row 0 has width 1, expected 2"),
             claim='"invalid argument: row 0 has width 1, expected 2"'),
        Case("", "sage().fit(4, SQUARE, [[math.nan, 1.0]] + FOUR[1:])", Raises(V, A + "dense layer inputs must be finite and rectangular")),
        Case("", "sage().fit(4, [(0, 1, 2)], FOUR)", Raises(T, "argument 'edges': expected tuple of length 2, but got tuple of length 3")),
        Case("", "m = sage()\nm.fit(4, SQUARE, FOUR)\nm.fit(4, SQUARE, FOUR) == sage().fit(4, SQUARE, FOUR)", True,
             claim="trains from the seed's starting weights (never from an earlier fit's)"),
        Case("", "m = sage(epochs=3)\nm.fit(1, [], [[1.0, 2.0]])\nm.encode_graph(1, [], [[1.0, 2.0]]) == sage().encode_graph(1, [], [[1.0, 2.0]])", True,
             claim="a graph without edges never changes the weights"),
        Case("", "m = sage()\nm.fit(4, SQUARE, FOUR)\n(m.encode(FOUR) == m.encode_graph(4, SQUARE, FOUR), m.encode(FOUR[:3]) == [m.encode([r])[0] for r in FOUR[:3]])",
             (True, True), claim="(before any fit, after a load, another row count) each row alone, without neighbours"),
        Case("", "sage().encode_graph(4, [(0, 4)], FOUR)", Raises(V, A + "node id 4 exceeds graph size 4"), claim="refuses the graphs and rows `fit` refuses"),
        *ARTIFACT_FILE,
    ],
    "HeteroGraphSageEncoder": [
        *[Case("backend", f"v.HeteroGraphSageEncoder(0, 0, backend={name!r})", Raises(V, A + message), claim="checked first when the encoder is made")
          for name, message in (("Bogus", 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'), ("CUDA", 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'))],
        Case("input_dim", "v.HeteroGraphSageEncoder(0, 2)", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "v.HeteroGraphSageEncoder(1, 2).input_dim", 1),
        Case("relation_count", "v.HeteroGraphSageEncoder(2, 0)", Raises(V, A + "relation_count must be positive for a hetero model")),
        Case("relation_count", "v.HeteroGraphSageEncoder(2, 2**40)", Raises(V, A + "relation_count 1099511627776 is too large: its weight matrices cannot be held")),
        Case("relation_count", "len(hetero().fit(4, [(0, 1, 1)], FOUR))", 4),
        Case("learning_rate", "hetero(learning_rate=1e39).fit(4, [(0, 1, 1)], FOUR)", Raises(V, A + "dense layer inputs must be finite and rectangular"),
             claim="a value past the 32-bit range such as 1e39 fails a fit that takes a step"),
        Case("", "hetero().fit(4, [(0, 1, 1)], [[1e39, 0.0]] + FOUR[1:])", Raises(V, A + "dense layer inputs must be finite and rectangular"),
             claim="1e39 included"),
        Case("backend", "hetero(backend='metal').fit(4, [(0, 1, 1)], [[3e38, 0.0]] + FOUR[1:])", Raises(V, A + "dense layer inputs must be finite and rectangular"),
             claim='are refused alike there ("invalid argument: dense layer inputs must be finite and rectangular")'),
        Case("hidden_dims", "v.HeteroGraphSageEncoder(2, 2, hidden_dims=[0])", Raises(V, A + "hidden_dims must contain only positive values")),
        Case("hidden_dims", "v.HeteroGraphSageEncoder(2, 2, hidden_dims=[1]).output_dim", 1),
        Case("negative_samples", "v.HeteroGraphSageEncoder(2, 2, negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "len(hetero(negative_samples=1024).fit(4, [(0, 1, 1)], FOUR))", 4),
        Case("", "hetero().fit(0, [], [])", Raises(V, A + "node_count must be positive for a heterogeneous graph"),
             claim='"invalid argument: node_count must be positive for a heterogeneous graph"'),
        Case("", "hetero().fit(4, [(0, 1, 2)], FOUR)", Raises(V, A + "relation id 2 exceeds relation count 2"),
             claim='"invalid argument: relation id 2 exceeds relation count 2"'),
        Case("", "m = hetero()\ne = [(0, 1, 0), (1, 2, 1)]\nm.fit(4, e, FOUR)\n(m.encode(FOUR) == m.encode_graph(4, e, FOUR), m.encode(FOUR[:3]) == [m.encode([r])[0] for r in FOUR[:3]])",
             (True, True), claim="(before any fit, after a load) each row without neighbours"),
        Case("", "hetero().encode_graph(4, [(0, 1, 0)], FOUR) == hetero().encode_graph(4, [(0, 1, 0)], FOUR)", True, claim="(also before any fit)"),
        *ARTIFACT_FILE,
        Case("hidden_dims", "m = v.HeteroGraphSageEncoder(2, 2, hidden_dims=[], backend='cpu')\n(m.output_dim, m.fit(4, [(0, 1, 0)], FOUR) == FOUR)",
             (2, True), claim="the embeddings are then the node features themselves"),
        Case("", "m = hetero()\nm.fit(4, [(0, 1, 0), (1, 2, 1)], FOUR)\nm.save_artifact_json('g.json')\n"
                 "v.HeteroGraphSageEncoder.load_artifact_json(edited_json('g.json', lambda r: r['model'].__setitem__('output_dim', 5)))",
             Raises(V, A + "artifact layer 1 does not match the encoder widths (input_dim, config.hidden_dims, output_dim, relation_count)"),
             claim="this encoder's own file names the relations too"),
        *[Case("", f"v.HeteroGraphSageEncoder({arguments})", Raises(V, A + message), claim="the first fault winning") for arguments, message in (
            ("0, 0, backend='x'", "unknown compute backend…"),
            ("0, 0", "input feature dimension must be positive"),
            ("2, 0, hidden_dims=[0]", "relation_count must be positive for a hetero model"),
            ("2, 2**40, hidden_dims=[0]", "hidden_dims must contain only positive values"),
            ("2, 2**40, epochs=2**31", "epochs is too large"),
            ("2, 2**40, negative_samples=1025", "negative_samples 1025 is too large: at most 1024 are drawn per edge"),
            ("1, 2**40, hidden_dims=[2**40]", "input_dim 1 and hidden_dims entry 0 (1099511627776) give a layer of 1 × 1099511627776 weights too large to hold"))],
        *[Case("", f"hetero().fit({arguments})", Raises(V, A + message), claim="checked in the order `node_count`, then edge by edge")
          for arguments, message in (
              ("0, [(0, 4, 2)], []", "node_count must be positive for a heterogeneous graph"),
              ("4, [(0, 4, 0), (0, 1, 2)], FOUR", "node id 4 exceeds graph size 4"),
              ("4, [(0, 1, 5), (0, 9, 0)], FOUR", "relation id 5 exceeds relation count 2"),
              ("4, [(0, 1, 2)], [[1.0]] + FOUR[1:]", "relation id 2 exceeds relation count 2"),
              ("4, [(0, 1, 0)], FOUR[:3]", "expected 4 rows of features, got 3"),
              ("4, [(0, 1, 0)], [[1.0]] + FOUR[1:]", "row 0 has width 1, expected 2"))],
        Case("", "hetero().encode([[1.0]])", Raises(V, A + "row 0 has width 1, expected 2"), claim="`encode` and `encode_graph` refuse rows as `fit` does"),
        Case("", "hetero().fit(4, [[0, 1, 0]], FOUR)", Raises(T, "argument 'edges': 'list' object cannot be converted to 'tuple'")),
        Case("", "hetero().fit(4, [(0, 1)], FOUR)", Raises(T, "argument 'edges': expected tuple of length 3, but got tuple of length 2")),
        Case("learning_rate", "hetero(learning_rate=math.nan).fit(4, [(0, 1, 0), (1, 0, 1)], FOUR)", Raises(V, A + "dense layer inputs must be finite and rectangular"),
             claim='"invalid argument: dense layer inputs must be finite and rectangular"'),
        Case("learning_rate", "hetero(learning_rate=3e38, epochs=1).fit(4, [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)], FOUR)", Raises(V, A + "GraphSAGE training produced non-finite embeddings")),
        *[Case("", f"hetero().encode_graph(4, {edges}, FOUR)", Raises(V, A + message),
               claim="refuses the graphs and rows `fit` refuses, with its texts")
          for edges, message in (("[(0, 9, 0)]", "node id 9 exceeds graph size 4"), ("[(0, 1, 2)]", "relation id 2 exceeds relation count 2"))],
        Case("", "(len(hetero().encode_graph(4, [], [[3e38, 0.0]] + FOUR[1:])), len(hetero(learning_rate=math.nan).encode_graph(4, [(0, 1, 0)], FOUR)))",
             (4, 4), claim="but not what only training meets (a feature of 3e38 embeds, as does a NaN `learning_rate`)"),
    ],
    "HinSageEncoder": [
        *[Case("backend", call, e, claim=claim) for call, e, claim in (
            ("v.HinSageEncoder(2, 2, [(0, 0, 1)], backend='Bogus')",
             Raises(V, A + 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
             "the name in lower case and double quotes"),
            ("v.HinSageEncoder(2, 2, [(0, 0, 1)], hidden_dims=[2**40], negative_samples=1025)",
             Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge"), "and last the layers' size"),
            ("v.HinSageEncoder(2, 2, [(0, 0, 1)], hidden_dims=[2**40])",
             Raises(V, A + "input_dim 2 and hidden_dims entry 0 (1099511627776) give a layer of 2 × 1099511627776 weights too large to hold"),
             'the family\'s "too large to hold" texts'))],
        Case("edge_type_triples", "v.HinSageEncoder(2, 2, [(0, 1)])",
             Raises(T, "argument 'edge_type_triples': expected tuple of length 3, but got tuple of length 2")),
        Case("learning_rate", "v.HinSageEncoder(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=3, learning_rate=1e30, backend='cpu')"
                              ".fit([0, 1, 0, 1], [(0, 1, 0), (1, 2, 1), (2, 3, 0), (3, 0, 1)], [[1.0, 0.0]] * 4)",
             Raises(V, A + "dense layer inputs must be finite and rectangular"), claim="one so large that training overflows the 32-bit layers"),
        Case("", "v.HinSageEncoder(2, 2, [(0, 0, 1)]).link_embeddings([[0.1, 2.0], [1e39, 3.0]], [(0, 1)])[0][:3]",
             [0.10000000149011612, 2.0, float("inf")], claim="computed in 32-bit floats (0.1 reads back as 0.10000000149011612, 1e39 as inf)"),
        Case("input_dim", "v.HinSageEncoder(0, 2, [(0, 0, 1)])", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "v.HinSageEncoder(1, 2, [(0, 0, 1)]).input_dim", 1),
        Case("node_type_count", "v.HinSageEncoder(2, 0, [])", Raises(V, A + "node_type_count must be positive for a HinSAGE encoder")),
        Case("node_type_count", "v.HinSageEncoder(2, 1, [(0, 0, 0)]).input_dim", 2),
        Case("edge_type_triples", "v.HinSageEncoder(2, 2, [])", Raises(V, A + "edge_type_triples must be non-empty for a HinSAGE encoder")),
        Case("edge_type_triples", "v.HinSageEncoder(2, 2, [(0, 1, 1)])", Raises(V, A + "edge_type_triples relation ids must be zero-based and ordered")),
        Case("edge_type_triples", "v.HinSageEncoder(2, 2, [(0, 0, 2)])", Raises(V, A + "edge_type_triples contain out-of-range node type ids")),
        Case("edge_type_triples", "v.HinSageEncoder(2, 2, [(0, 0, 1), (1, 1, 0)]).input_dim", 2),
        Case("hidden_dims", "v.HinSageEncoder(2, 2, [(0, 0, 1)], hidden_dims=[0])", Raises(V, A + "hidden_dims must contain only positive values")),
        Case("hidden_dims", "v.HinSageEncoder(2, 2, [(0, 0, 1)], hidden_dims=[1]).output_dim", 1),
        Case("negative_samples", "v.HinSageEncoder(2, 2, [(0, 0, 1)], negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "len(hin(negative_samples=1024).fit(HTYPES, HEDGES, FOUR))", 4),
        Case("", "hin().fit([], [], [])", Raises(V, A + "node_types must be non-empty for a HinSAGE graph"),
             claim='"invalid argument: node_types must be non-empty for a HinSAGE graph"'),
        Case("", "hin().fit([0, 2, 0, 1], HEDGES, FOUR)", Raises(V, A + "node type id 2 exceeds node_type_count 2"),
             claim='"invalid argument: node type id 2 exceeds node_type_count 2"'),
        Case("", "hin().fit(HTYPES, [(0, 1, 2)], FOUR)", Raises(V, A + "relation id 2 exceeds relation count 2"),
             claim='"invalid argument: relation id 2 exceeds relation count 2"'),
        Case("", "hin().fit(HTYPES, [(0, 2, 0)], FOUR)",
             Raises(V, A + "edge HeteroTypedEdge { source: 0, target: 2, relation: 0 } does not match relation type triple (0, 0, 1) of edge_type_triples"),
             claim='"invalid argument: edge HeteroTypedEdge { source: 0, target: 2, relation: 0 } does not match relation type triple (0, 0, 1) of edge_type_triples"'),
        Case("", "hin().link_embeddings([], [(0, 1)])", Raises(V, A + "embeddings must be non-empty with positive width"),
             claim='"invalid argument: embeddings must be non-empty with positive width"'),
        Case("", "hin().link_embeddings([[1.0], [1.0, 2.0]], [(0, 1)])", Raises(V, A + "embedding rows must have consistent width"),
             claim='"invalid argument: embedding rows must have consistent width"'),
        Case("", "hin().link_embeddings([[1.0]], [(0, 1)])", Raises(V, A + "node id 1 exceeds graph size 1"),
             claim='"invalid argument: node id 1 exceeds graph size 1"'),
        Case("", "hin().link_embeddings([[1.0], [-2.0]], [(0, 1)])", [[1.0, -2.0, 3.0, -2.0]], claim="from any `embeddings` rows (the encoder is not read)"),
        Case("", "hin().link_embeddings([[1.0], [2.0]], [])", []),
        Case("", "m = hin()\nm.fit(HTYPES, HEDGES, FOUR)\n(m.encode(FOUR) == m.encode_graph(HTYPES, HEDGES, FOUR), m.encode(FOUR[:3]) == [m.encode([r])[0] for r in FOUR[:3]])",
             (True, True), claim="(before any fit, after a load) each row without neighbours"),
        Case("", "hin().encode_graph(HTYPES, HEDGES, FOUR) == hin().encode_graph(HTYPES, HEDGES, FOUR)", True, claim="(also before any fit)"),
        Case("hidden_dims", "m = hin(hidden_dims=[])\n(m.output_dim, m.fit(HTYPES, HEDGES, FOUR) == FOUR)", (2, True), claim="[] for no layer"),
        *[Case("backend", f"v.HinSageEncoder({args}, **{kw})", Raises(V, A + message), claim="checked first, then `node_type_count`")
          for args, kw, message in (
              ("0, 0, []", {"backend": "bogus"}, 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
              ("0, 0, []", {}, "node_type_count must be positive for a HinSAGE encoder"),
              ("0, 2, []", {"hidden_dims": [0]}, "edge_type_triples must be non-empty for a HinSAGE encoder"),
              ("0, 2, [(0, 0, 1), (1, 1, 0)]", {"hidden_dims": [0], "neighbor_samples": [1]}, "hidden_dims must contain only positive values"),
              ("0, 2, [(0, 0, 1), (1, 1, 0)]", {"neighbor_samples": [1]}, "neighbor_samples must be empty or have one entry per relation"),
              ("0, 2, [(0, 0, 1), (1, 1, 0)]", {"epochs": 2**31}, "input feature dimension must be positive"),
              ("2, 2, [(0, 0, 1), (1, 1, 0)]", {"epochs": 2**31, "negative_samples": 2000}, "epochs is too large"))],
        Case("", "r = hin().link_embeddings([[1e39]], [(0, 0)])[0]\n(r[0], r[1], r[3], math.isnan(r[2]))", (math.inf, math.inf, math.inf, True),
             claim="a pair of 1e39 rows has a NaN difference"),
        Case("", "hin().fit(HTYPES, [(0, 9, 2)], FOUR)", Raises(V, A + "node id 9 exceeds graph size 4"),
             claim='each edge\'s endpoints are checked before its relation: `(0, 9, 2)` gives "invalid argument: node id 9 exceeds graph size 4"'),
        Case("backend", "hin(backend='metal').fit(HTYPES, HEDGES, [[3e38, 0.0]] + FOUR[1:])", Raises(V, A + "dense layer inputs must be finite and rectangular"),
             claim='are refused alike there ("invalid argument: dense layer inputs must be finite and rectangular")'),
        *[Case("", f"hin().encode_graph({types}, {edges}, {rows})", Raises(V, A + message),
               claim="refuses the graphs and rows `fit` refuses, with its texts")
          for types, edges, rows, message in (
              ("HTYPES", "[(0, 9, 0)]", "FOUR", "node id 9 exceeds graph size 4"),
              ("[0, 2, 0, 1]", "[]", "FOUR", "node type id 2 exceeds node_type_count 2"),
              ("HTYPES", "HEDGES", "FOUR[:3]", "expected 4 rows of features, got 3"))],
        Case("", "(hin().encode_graph(HTYPES, HEDGES, [[3e38, 0.0]] + FOUR[1:])[0][0] > 1e30, len(hin(learning_rate=math.nan).encode_graph(HTYPES, HEDGES, FOUR)))",
             (True, 4), claim="but not what only training meets (a feature of 3e38 embeds, as does a NaN `learning_rate`)"),
        Case("", "e = hin()\ne.fit(HTYPES, HEDGES, FOUR)\nm = hin_file(lambda r: r['model'].__setitem__('node_type_count', 5))\n"
             "(m.node_type_count, m.encode_graph(HTYPES, HEDGES, FOUR) == e.encode_graph(HTYPES, HEDGES, FOUR), len(m.encode_graph([0, 4], [], FOUR[:2])))",
             (5, True, 2), claim="a file of 2 edited to 5 loads, embeds as the saved one and lets `encode_graph` take nodes of types 2 to 4"),
        *ARTIFACT_FILE,
    ],
    "StandaloneGraphSageRegressor": [
        Case("input_dim", "v.StandaloneGraphSageRegressor(0, )", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "len(sage_reg().predict(FEATURES, [0]))", 1),
        Case("negative_samples", "v.StandaloneGraphSageRegressor(2, negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "len(sage_reg(negative_samples=0).predict(FEATURES, [0]))", 1),
        Case("n_estimators", "v.StandaloneGraphSageRegressor(2, n_estimators=0, hidden_dims=[0])", Raises(V, A + "n_estimators must be positive"), claim="then the booster settings, then the encoder's"),
        Case("n_estimators", "len(sage_reg(n_estimators=1).predict(FEATURES, [0]))", 1),
        Case("booster_learning_rate", "v.StandaloneGraphSageRegressor(2, booster_learning_rate=0.0)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("booster_learning_rate", "v.StandaloneGraphSageRegressor(2, booster_learning_rate=math.inf)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("booster_learning_rate", "len(sage_reg(booster_learning_rate=5e-324).predict(FEATURES, [0]))", 1),
        Case("max_depth", "v.StandaloneGraphSageRegressor(2, max_depth=0)", Raises(V, A + "max_depth must be positive")),
        Case("max_depth", "len(sage_reg(max_depth=1).predict(FEATURES, [0]))", 1),
        Case("min_samples_leaf", "v.StandaloneGraphSageRegressor(2, min_samples_leaf=0)", Raises(V, A + "min_samples_leaf must be positive")),
        Case("min_samples_leaf", "len(sage_reg(min_samples_leaf=1, min_gain=-1.0).predict(FEATURES, [0]))", 1),
        Case("backend", "v.StandaloneGraphSageRegressor(2, backend='x')", Raises(V, A + "unknown compute backend…")),
        Case("backend", "v.StandaloneGraphSageRegressor(2).backend", "cpu"),
        Case("", "sage_reg().predict(FEATURES, [])", Raises(V, A + "invalid input: dataset must contain at least one row")),
        Case("", "sage_reg().predict(FEATURES, [9])", Raises(V, A + "row node id exceeds fitted node count"),
             claim='"invalid argument: row node id exceeds fitted node count"'),
        Case("", "sage_reg().predict(FEATURES, [0], dense=[[1.0]])", Raises(V, A + "dense feature width does not match fitted model"),
             claim='"invalid argument: dense feature width does not match fitted model"'),
        Case("", "v.StandaloneGraphSageRegressor(2).predict(FEATURES, [0])", Raises(V, A + "model is not fitted")),
        Case("", "v.StandaloneGraphSageRegressor(2).save_artifact_json('g.json')", Raises(V, A + "model is not fitted")),
        Case("", "m = sage_reg()\nv.StandaloneGraphSageRegressor.load_artifact_json(saved(m)).predict(FEATURES, [0, 1]) == m.predict(FEATURES, [0, 1])", True),
        Case("", "v.StandaloneGraphSageRegressor.load_artifact_json(edited_json(saved(sage_reg()), lambda r: r['booster_config'].__setitem__('backend', 'metal')))",
             Raises(V, 'invalid argument: record booster_config.backend "metal" disagrees with model.training_config.backend.requested "cpu": both record the same backend argument'), claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("", "v.StandaloneGraphSageRegressor(2, epochs=2, n_estimators=5, backend='cpu').fit([], [], [0], [1.0])", Raises(V, A + "node_count must be positive for a homogeneous graph"),
             claim='"invalid argument: node_count must be positive for a homogeneous graph"'),
        Case("", "v.StandaloneGraphSageRegressor(2, epochs=2, n_estimators=5, backend='cpu').fit(FEATURES, EDGES8, [], [])", Raises(V, A + "target must not be empty"),
             claim='"invalid argument: target must not be empty"'),
        Case("", "v.StandaloneGraphSageRegressor(2, epochs=2, n_estimators=5, backend='cpu').fit(FEATURES, EDGES8, [9], [1.0])", Raises(V, A + "row node id exceeds fitted node count")),
        Case("", "v.StandaloneGraphSageRegressor.load_artifact_json(edited_json(saved(sage_reg()), lambda r: r['encoder']['model']['layers'][0]['self_weight'].__setitem__(0, 1e39)))",
             Raises(V, A + "record encoder.model.homogeneous.layers[0].self_weight[0] holds a number beyond the range of the float it is kept in"),
             claim="A number past the range of the 32-bit float that keeps it is refused naming its field"),
        Case("", "sage_reg().predict(FEATURES[:7], [0])", Raises(V, A + "node id 7 exceeds graph size 7"),
             claim='"invalid argument: node id 7 exceeds graph size 7"'),
        Case("", "len(sage_reg().predict(FEATURES + [[0.0, 0.0]], [8]))", 1),
        Case("", "sage_reg().predict(FEATURES, [0], row_targets=[1])", Raises(V, A + "model was fitted for node regression but pair targets were provided"),
             claim="`row_targets` for a pair model only"),
        # The settings a later fit takes must be those the booster model was trained with.
        *[Case("", f"v.StandaloneGraphSageRegressor.load_artifact_json(edited_json(saved(sage_reg()), lambda r: r{path}.__setitem__('{key}', {value!r})))",
               Raises(V, A + message), claim="the settings a later `fit` takes from `booster_config`")
          for path, key, value, message in (
              ("['booster_config']", "learning_rate", 0.9, "record booster_config.learning_rate 0.9 disagrees with model.training_config.learning_rate 0.07"),
              ("['booster_config']", "min_gain", -0.5, "record booster_config.min_gain -0.5 disagrees with model.training_config.min_gain 0"),
              ("['model']['training_config']", "n_estimators", 9, "record booster_config.n_estimators 5 disagrees with model.training_config.n_estimators 9"))],
        Case("backend", "v.StandaloneGraphSageRegressor(2, n_estimators=0, backend='bogus')",
             Raises(V, A + 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'), claim="`backend` is checked first"),
        *[Case("", f"v.StandaloneGraphSageRegressor(2, hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu').fit(FEATURES, EDGES8, {rows}, {y}{extra})",
               Raises(V, A + message), claim="checked in that order")
          for rows, y, extra, message in (
              ("[9]", "[math.nan]", "", "target values must be finite"),
              ("[9]", "[1.0, 2.0]", "", "row_nodes length 1 does not match target length 2"),
              ("[0]", "[1.0]", ", row_targets=[1, 2]", "row_targets length 2 does not match target length 1"),
              ("[9]", "[1.0]", ", dense=[[1.0], [2.0]]", "dense length 2 does not match row_nodes length 1"),
              ("[9]", "[1.0]", ", dense=[[math.nan]]", "row node id exceeds fitted node count"),
              ("[0]", "[1.0]", ", row_targets=[9]", "row target id exceeds fitted node count"),
              ("[0]", "[1.0]", ", dense=[[math.nan]]", "invalid input: dataset values must be finite"))],
        Case("learning_rate", "[v.StandaloneGraphSageRegressor(2, n_estimators=3, hidden_dims=h, epochs=e, backend='cpu', **s).fit(FEATURES, edges, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0]) "
             "for s in ({'learning_rate': math.nan}, {'l2_regularization': 1e39}) for h, e, edges in (([4], 2, []), ([4], 0, EDGES8), ([], 2, EDGES8))]",
             [None] * 6, claim="a fit that takes no step (no edges, `epochs=0` or `hidden_dims=[]`) succeeds whatever the rate"),
        *[Case("", f"v.StandaloneGraphSageRegressor(2, hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu').fit(FEATURES, {edges}, {rows}, {y}{extra})",
               Raises(V, A + message), claim=claim)
          for edges, rows, y, extra, message, claim in (
              ("[(0, 9)]", "[0]", "[math.nan]", "", "target values must be finite", "a NaN target beside an edge to node 9 gives the targets' text"),
              ("[(0, 9)]", "[]", "[]", "", "target must not be empty", "the encoder's refusals come after the rows' entry count, targets and lengths"),
              ("[(0, 9)]", "[9]", "[1.0]", "", "node id 9 exceeds graph size 8", "a row node id of 9 beside that edge"),
              ("EDGES8", "[0, 0]", "[1.0, 1.0]", ", dense=[[math.nan], []]", "invalid input: all rows must have the same number of columns", "`dense` rows of one width"))],
        *[Case("", "m = v.StandaloneGraphSageRegressor(2, hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu')\n"
                   f"m.fit(FEATURES, EDGES8, [0, 1], [1.0, 2.0], dense=[[1.0, 2.0], [1.0, 3.0]])\nm.predict({features}, {rows}, dense={dense})",
               Raises(V, A + message), claim=claim)
          for features, rows, dense, message, claim in (
              ("[[math.nan, 0.0]] * 8", "[9, 1]", "[[1.0, 2.0], [1.0]]", "dense rows must have a consistent width", "checked before the node features and ids"),
              ("FEATURES", "[0, 1]", "[[1.0, math.nan], [1.0, 2.0]]", "invalid input: dataset values must be finite", "`dense` of the fit's width exactly"))],
    ],
    "StandaloneHeteroGraphSageRegressor": [
        Case("input_dim", "v.StandaloneHeteroGraphSageRegressor(0, 2, )", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "len(hetero_reg().predict(FEATURES, [0]))", 1),
        Case("negative_samples", "v.StandaloneHeteroGraphSageRegressor(2, 2, negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "len(hetero_reg(negative_samples=0).predict(FEATURES, [0]))", 1),
        Case("n_estimators", "v.StandaloneHeteroGraphSageRegressor(2, 2, n_estimators=0, hidden_dims=[0])", Raises(V, A + "n_estimators must be positive"), claim="then the booster settings, then the encoder's"),
        Case("n_estimators", "len(hetero_reg(n_estimators=1).predict(FEATURES, [0]))", 1),
        Case("booster_learning_rate", "v.StandaloneHeteroGraphSageRegressor(2, 2, booster_learning_rate=0.0)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("booster_learning_rate", "v.StandaloneHeteroGraphSageRegressor(2, 2, booster_learning_rate=math.inf)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("booster_learning_rate", "len(hetero_reg(booster_learning_rate=5e-324).predict(FEATURES, [0]))", 1),
        Case("max_depth", "v.StandaloneHeteroGraphSageRegressor(2, 2, max_depth=0)", Raises(V, A + "max_depth must be positive")),
        Case("max_depth", "len(hetero_reg(max_depth=1).predict(FEATURES, [0]))", 1),
        Case("min_samples_leaf", "v.StandaloneHeteroGraphSageRegressor(2, 2, min_samples_leaf=0)", Raises(V, A + "min_samples_leaf must be positive")),
        Case("min_samples_leaf", "len(hetero_reg(min_samples_leaf=1, min_gain=-1.0).predict(FEATURES, [0]))", 1),
        Case("backend", "v.StandaloneHeteroGraphSageRegressor(2, 2, backend='x')", Raises(V, A + "unknown compute backend…")),
        Case("backend", "v.StandaloneHeteroGraphSageRegressor(2, 2).backend", "cpu"),
        Case("", "hetero_reg().predict(FEATURES, [])", Raises(V, A + "invalid input: dataset must contain at least one row")),
        Case("", "hetero_reg().predict(FEATURES, [9])", Raises(V, A + "row node id exceeds fitted node count")),
        Case("", "hetero_reg().predict(FEATURES, [0], dense=[[1.0]])", Raises(V, A + "dense feature width does not match fitted model")),
        Case("", "v.StandaloneHeteroGraphSageRegressor(2, 2).predict(FEATURES, [0])", Raises(V, A + "model is not fitted")),
        Case("", "v.StandaloneHeteroGraphSageRegressor(2, 2).save_artifact_json('g.json')", Raises(V, A + "model is not fitted")),
        Case("", "m = hetero_reg()\nv.StandaloneHeteroGraphSageRegressor.load_artifact_json(saved(m)).predict(FEATURES, [0, 1]) == m.predict(FEATURES, [0, 1])", True),
        Case("", "v.StandaloneHeteroGraphSageRegressor.load_artifact_json(edited_json(saved(hetero_reg()), lambda r: r['booster_config'].__setitem__('backend', 'metal')))",
             Raises(V, 'invalid argument: record booster_config.backend "metal" disagrees with model.training_config.backend.requested "cpu": both record the same backend argument'), claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("relation_count", "v.StandaloneHeteroGraphSageRegressor(2, 0)", Raises(V, A + "relation_count must be positive for a hetero model")),
        Case("relation_count", "v.StandaloneHeteroGraphSageRegressor(2, 2**40)", Raises(V, A + "relation_count 1099511627776 is too large: its weight matrices cannot be held")),
        Case("relation_count", "len(hetero_reg().predict(FEATURES, [0]))", 1),
        Case("", "v.StandaloneHeteroGraphSageRegressor(2, 2, epochs=2, n_estimators=5, backend='cpu').fit(FEATURES, [(0, 1, 2)], [0], [1.0])", Raises(V, A + "relation id 2 exceeds relation count 2"),
             claim='"invalid argument: relation id 2 exceeds relation count 2"'),
        Case("", "m = v.StandaloneHeteroGraphSageRegressor(2, 2, hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu')\n"
             "m.fit(FEATURES, [(a, b, a % 2) for a, b in EDGES8], [0, 1], [1e308, 1e308])\nm.predict(FEATURES, [0, 1])", [1e308, 1e308],
             claim="two of 1e308 forecast 1e308"),
        *[Case("", f"v.StandaloneHeteroGraphSageRegressor(2, 2, hidden_dims=[4], epochs=1, n_estimators=5, backend='cpu').fit({arguments})", Raises(V, A + message),
               claim="the rows' lengths and targets checked first") for arguments, message in (
            ("FEATURES, [(0, 1, 2)], [0, 1], [math.nan, 0.0]", "target values must be finite"),
            ("[[1.0]] * 8, [(0, 1, 2)], [0, 1], [1.0, 0.0]", "relation id 2 exceeds relation count 2"))],
        Case("", "v.StandaloneHeteroGraphSageRegressor(0, 0, n_estimators=0)", Raises(V, A + "n_estimators must be positive"), claim="gives the n_estimators text"),
        Case("", "v.StandaloneHeteroGraphSageRegressor(2, 2, epochs=2**31)", Raises(V, A + "epochs is too large")),
        Case("", "hetero_reg(learning_rate=math.nan)", Raises(V, A + "dense layer inputs must be finite and rectangular"), claim="unchecked when made"),
        *[Case("", f"v.StandaloneHeteroGraphSageRegressor(2, 2, hidden_dims=[4], epochs=1, n_estimators=5, backend='cpu').fit({arguments})", error, claim=claim)
          for arguments, error, claim in (
              ("FEATURES, [(0, 1)], [0], [1.0]", Raises(T, "argument 'edges': expected tuple of length 3, but got tuple of length 2"), "naming the argument"),
              ("[], [], [0], [1.0]", Raises(V, A + "node_count must be positive for a heterogeneous graph"), "no feature rows refused as"))],
        Case("learning_rate", "[v.StandaloneHeteroGraphSageRegressor(2, 2, n_estimators=3, hidden_dims=h, epochs=e, backend='cpu', **s).fit(FEATURES, edges, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0]) "
             "for s in ({'learning_rate': math.nan}, {'l2_regularization': 1e39}) for h, e, edges in (([4], 2, []), ([4], 0, TYPED), ([], 2, TYPED))]",
             [None] * 6, claim="a fit that takes no step (no edges, `epochs=0` or `hidden_dims=[]`) succeeds whatever the rate"),
    ],
    "StandaloneHinSageRegressor": [
        *[Case("", f"v.StandaloneHinSageRegressor({args})", Raises(V, A + message), claim="The constructor checks `backend` first")
          for args, message in (
              ("0, 0, [], n_estimators=0, backend='foo'", 'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
              ("1, 1, [(0, 0, 0)], n_estimators=0, backend='cuda'",
               'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
              ("1, 1, [(0, 0, 0)], booster_learning_rate=0.0, max_depth=0, min_samples_leaf=0", "learning_rate must be positive and finite"),
              ("1, 1, [(0, 0, 0)], max_depth=0, min_samples_leaf=0", "max_depth must be positive"),
              ("0, 0, [], min_samples_leaf=0", "min_samples_leaf must be positive"),
              ("1, 1, [(0, 0, 0)], hidden_dims=[0], epochs=2**31", "hidden_dims must contain only positive values"),
              ("1, 1, [(0, 0, 0)], epochs=2**31", "epochs is too large"),
              ("1, 1, [(0, 1, 0)]", "edge_type_triples relation ids must be zero-based and ordered"))],
        Case("hidden_dims", "v.StandaloneHinSageRegressor(1, 1, [(0, 0, 0)], hidden_dims=[2, 0])", Raises(V, A + "hidden_dims must contain only positive values")),
        Case("hidden_dims", "len(hin_reg(hidden_dims=[1]).predict(FEATURES, [0]))", 1),
        Case("epochs", "v.StandaloneHinSageRegressor(1, 1, [(0, 0, 0)], epochs=2**31)", Raises(V, A + "epochs is too large")),
        Case("epochs", "v.StandaloneHinSageRegressor(1, 1, [(0, 0, 0)], epochs=2**31 - 1).backend", "cpu"),
        Case("", "hin_reg().predict(FEATURES[:-1], [0])", Raises(V, A + "expected 8 rows of features, got 7")),
        Case("learning_rate", "hin_reg(learning_rate=1e30)", Raises(V, A + "dense layer inputs must be finite and rectangular")),
        Case("input_dim", "v.StandaloneHinSageRegressor(0, 2, [(0, 0, 1), (1, 1, 0)], )", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "len(hin_reg().predict(FEATURES, [0]))", 1),
        Case("negative_samples", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "len(hin_reg(negative_samples=0).predict(FEATURES, [0]))", 1),
        Case("n_estimators", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], n_estimators=0, hidden_dims=[0])", Raises(V, A + "n_estimators must be positive"), claim="The constructor checks `backend` first, then the booster's `n_estimators`"),
        Case("n_estimators", "len(hin_reg(n_estimators=1).predict(FEATURES, [0]))", 1),
        Case("booster_learning_rate", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], booster_learning_rate=0.0)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("booster_learning_rate", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], booster_learning_rate=math.inf)", Raises(V, A + "learning_rate must be positive and finite")),
        Case("booster_learning_rate", "len(hin_reg(booster_learning_rate=5e-324).predict(FEATURES, [0]))", 1),
        Case("max_depth", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], max_depth=0)", Raises(V, A + "max_depth must be positive")),
        Case("max_depth", "len(hin_reg(max_depth=1).predict(FEATURES, [0]))", 1),
        Case("min_samples_leaf", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], min_samples_leaf=0)", Raises(V, A + "min_samples_leaf must be positive")),
        Case("min_samples_leaf", "len(hin_reg(min_samples_leaf=1, min_gain=-1.0).predict(FEATURES, [0]))", 1),
        Case("backend", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], backend='x')", Raises(V, A + "unknown compute backend…")),
        Case("backend", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)]).backend", "cpu"),
        Case("", "hin_reg().predict(FEATURES, [])", Raises(V, A + "invalid input: dataset must contain at least one row")),
        Case("", "hin_reg().predict(FEATURES, [9])", Raises(V, A + "row node id exceeds fitted node count")),
        Case("", "hin_reg().predict(FEATURES, [0], dense=[[1.0]])", Raises(V, A + "dense feature width does not match fitted model")),
        Case("", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)]).predict(FEATURES, [0])", Raises(V, A + "model is not fitted")),
        Case("", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)]).save_artifact_json('g.json')", Raises(V, A + "model is not fitted")),
        Case("", "m = hin_reg()\nv.StandaloneHinSageRegressor.load_artifact_json(saved(m)).predict(FEATURES, [0, 1]) == m.predict(FEATURES, [0, 1])", True),
        Case("", "v.StandaloneHinSageRegressor.load_artifact_json(edited_json(saved(hin_reg()), lambda r: r['booster_config'].__setitem__('backend', 'metal')))",
             Raises(V, 'invalid argument: record booster_config.backend "metal" disagrees with model.training_config.backend.requested "cpu": both record the same backend argument'), claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("node_type_count", "v.StandaloneHinSageRegressor(2, 0, [])", Raises(V, A + "node_type_count must be positive for a HinSAGE encoder")),
        Case("node_type_count", "len(hin_reg().predict(FEATURES, [0]))", 1),
        Case("edge_type_triples", "v.StandaloneHinSageRegressor(2, 2, [])", Raises(V, A + "edge_type_triples must be non-empty for a HinSAGE encoder")),
        Case("edge_type_triples", "len(hin_reg().predict(FEATURES, [1]))", 1),
        Case("neighbor_samples", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1)], neighbor_samples=[1, 2])", Raises(V, A + "neighbor_samples must be empty or have one entry per relation")),
        Case("neighbor_samples", "len(hin_reg(neighbor_samples=[1, 0]).predict(FEATURES, [0]))", 1),
        Case("", "hin_reg().predict(FEATURES[:7], [0])", Raises(V, A + "expected 8 rows of features, got 7")),
        Case("", "hin_reg().predict(FEATURES + [[0.0, 0.0]], [0])", Raises(V, A + "expected 8 rows of features, got 9")),
        Case("", "v.StandaloneHinSageRegressor.load_artifact_json(edited_json(saved(hin_reg()), lambda r: r['node_types'].__setitem__(0, 1)))",
             Raises(V, A + "record node_types and edges disagree with edge_type_triples: …")),
        Case("learning_rate", "len(hin_reg(learning_rate=1e30, epochs=1).predict(FEATURES, [0]))", 1,
             claim="over one epoch its embeddings stay finite and the fit goes through"),
        Case("edge_type_triples", "v.StandaloneHinSageRegressor(2, 2, [(1, 0, 2)])", Raises(V, A + "edge_type_triples contain out-of-range node type ids")),
        Case("", "hin_reg().fit(FEATURES, [0, 1, 5] + TYPES[3:], TYPED, [0, 1], [math.nan, 0.0])", Raises(V, A + "target values must be finite"),
             claim="a NaN target beside a node type of 5"),
        Case("edge_type_triples", "v.StandaloneHinSageRegressor(2, 2, [(0, 1)])",
             Raises(T, "argument 'edge_type_triples': expected tuple of length 3, but got tuple of length 2")),
        Case("hidden_dims", "hin_reg(hidden_dims=[]).predict(FEATURES, [4, 5]) == hin_reg(hidden_dims=[], epochs=0).predict(FEATURES, [4, 5])", True,
             claim="[] for no layer"),
        *[Case(name, f"hin_reg({name}={value})", Raises(V, A + "dense layer inputs must be finite and rectangular"), claim=claim)
          for name, value, claim in (("learning_rate", "math.nan", "a NaN fails a fit that takes a step as 1e30 does"),
                                     ("l2_regularization", "math.nan", "a NaN or one past the 32-bit range (1e39) fails a fit that takes a step"),
                                     ("l2_regularization", "1e39", "a NaN or one past the 32-bit range (1e39) fails a fit that takes a step"))],
        Case("l2_regularization", "[len(hin_reg(l2_regularization=x, epochs=e).predict(FEATURES, [4])) for x, e in ((3e38, 2), (math.nan, 0))]", [1, 1]),
    ],
    "StandaloneNode2VecLinkPredictor": [
        Case("l2_regularization", "v.StandaloneNode2VecLinkPredictor(dim=4, epochs=1, l2_regularization=1e30, backend='cpu').fit(6, [(i, (i + 1) % 6) for i in range(6)])",
             Raises(V, A + "node2vec training produced non-finite embeddings"), claim="a penalty so large that the training diverges (1e30, say) fails the fit"),
        Case("dim", "v.StandaloneNode2VecLinkPredictor(dim=0)", Raises(V, A + "dim must be positive")),
        *[Case(name, f"v.StandaloneNode2VecLinkPredictor({name}=0)", Raises(V, A + "walk_length, walks_per_node, and window_size must be positive")) for name in ("walk_length", "walks_per_node", "window_size")],
        Case("epochs", "v.StandaloneNode2VecLinkPredictor(epochs=0)", Raises(V, A + "epochs and negative_samples must be positive")),
        Case("learning_rate", "v.StandaloneNode2VecLinkPredictor(learning_rate=0.0)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("min_learning_rate", "v.StandaloneNode2VecLinkPredictor(min_learning_rate=-1.0)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("negative_samples", "v.StandaloneNode2VecLinkPredictor(negative_samples=1025)", Raises(V, A + "negative_samples must be at most 1024"),
             claim='"invalid argument: negative_samples must be at most 1024"'),
        Case("negative_samples", "v.StandaloneNode2VecLinkPredictor.load_artifact_json(edited_json(saved(n2v_links()), lambda r: r['encoder']['config'].__setitem__('negative_samples', 2000)))",
             Raises(V, A + "node2vec artifact config.negative_samples 2000: negative_samples must be at most 1024"),
             claim='"invalid argument: node2vec artifact config.negative_samples 2000: negative_samples must be at most 1024"'),
        Case("p", "v.StandaloneNode2VecLinkPredictor(p=0.0)", Raises(V, A + "p and q must be positive")),
        Case("q", "v.StandaloneNode2VecLinkPredictor(q=0.0)", Raises(V, A + "p and q must be positive")),
        Case("l2_regularization", "v.StandaloneNode2VecLinkPredictor(l2_regularization=-1.0)", Raises(V, A + "l2_regularization must be non-negative")),
        Case("learning_rate", "v.StandaloneNode2VecLinkPredictor(learning_rate=5e-324)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("p", "v.StandaloneNode2VecLinkPredictor(p=1e-46)", Raises(V, A + "p and q must be positive")),
        Case("min_learning_rate", "[len(v.StandaloneNode2VecLinkPredictor(**{name: -5e-324}).backend) > 0 for name in ('min_learning_rate', 'l2_regularization')]",
             [True, True], claim="-5e-324 passes as -0.0"),
        *[Case(name, f"len(n2v_links({name}=1).predict_scores([(0, 1)]))", 1) for name in ("dim", "walk_length", "walks_per_node", "window_size", "epochs", "negative_samples")],
        *[Case(name, f"len(n2v_links({name}=0.5).predict_scores([(0, 1)]))", 1) for name in ("learning_rate", "p", "q")],
        *[Case(name, f"len(n2v_links({name}=0.0).predict_scores([(0, 1)]))", 1) for name in ("min_learning_rate", "l2_regularization")],
        Case("min_learning_rate", "n2v_links(min_learning_rate=1.0)", Raises(V, A + "node2vec training produced non-finite embeddings")),
        Case("learning_rate", "v.StandaloneNode2VecLinkPredictor(learning_rate=1e-300)", Raises(V, A + "learning rates must be positive/non-negative")),
        Case("backend", "v.StandaloneNode2VecLinkPredictor(backend='x')", Raises(V, A + "unknown compute backend…")),
        Case("", "n2v_links().predict_scores([(0, 6)])", Raises(V, A + "source or target node id exceeds node count"),
             claim='"invalid argument: source or target node id exceeds node count"'),
        Case("", "v.StandaloneNode2VecLinkPredictor().predict_scores([(0, 1)])", Raises(V, A + "Node2VecEncoder must be fitted before encode")),
        Case("", "n2v_links().predict_scores([])", []),
        Case("", "m = n2v_links()\nv.StandaloneNode2VecLinkPredictor.load_artifact_json(saved(m)).predict_scores([(0, 1)]) == m.predict_scores([(0, 1)])", True),
        Case("", "len(v.StandaloneNode2VecLinkPredictor(dim=4, epochs=1, backend='cpu').fit(3, [(0, 1)]) or [0])", 1, claim="A walk follows an edge from source to target only"),
        Case("", "v.StandaloneNode2VecLinkPredictor.load_artifact_json(edited_json(saved(n2v_links()), lambda r: r.__setitem__('backend', None)))",
             Raises(V, 'invalid argument: record holds no backend, but its encoder.backend.requested "cpu" is not "metal", the name a record without one makes its encoder with'),
             claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("", "v.StandaloneNode2VecLinkPredictor.load_artifact_json(edited_json(saved(n2v_links()), lambda r: r['encoder']['embeddings'][0].__setitem__(0, 1e39)))",
             Raises(V, A + "record encoder.embeddings[0][0] holds a number beyond the range of the float it is kept in"),
             claim="a number past the range of the 32-bit float that keeps it is refused naming its field"),
        Case("", "v.StandaloneNode2VecLinkPredictor.load_artifact_json(edited_json(saved(n2v_links()), lambda r: r['backend'].__setitem__('requested', 'metal')))",
             Raises(V, 'invalid argument: backend.selected "cpu" is not "metal", which requested "metal" selects among available ["cpu", "metal", "webgpu"]')),
        Case("", "v.StandaloneNode2VecLinkPredictor.load_artifact_json(edited_json(saved(n2v_links()), lambda r: r['backend'].update(requested='auto', selected='metal')))",
             Raises(V, 'invalid argument: record encoder.backend.requested "cpu" is not backend.selected "metal", the name the encoder was made with')),
        Case("", "v.StandaloneNode2VecLinkPredictor.load_artifact_json(edited_json(saved(n2v_links()), lambda r: r['encoder']['backend'].__setitem__('requested', 'auto')))",
             Raises(V, 'invalid argument: backend.selected "cpu" is not "metal", which requested "auto" selects among available ["cpu", "metal", "webgpu"]')),
        Case("", "[v.StandaloneNode2VecLinkPredictor(**{name: math.inf}).backend for name in ('learning_rate', 'min_learning_rate', 'p', 'q', 'l2_regularization')]",
             ["metal"] * 5, claim="infinity passes"),
        Case("learning_rate", "n2v_links(learning_rate=1e39)", Raises(V, A + "node2vec training produced non-finite embeddings"),
             claim="infinity, and 1e39 that becomes one, passes the check and fails the fit"),
        Case("", "[round(s, 2) for both in (False, True) for s in (lambda m: (m.fit(10, CLIQUES + [(b, a) for a, b in CLIQUES] * both), "
             "m.predict_scores([(0, 1), (0, 9)]))[1])(v.StandaloneNode2VecLinkPredictor(backend='cpu'))]",
             [0.73, 0.73, 0.73, 0.55], claim='on two 5-cliques joined by one edge, with `backend="cpu"`'),
        *[Case(name, f"v.StandaloneNode2VecLinkPredictor({options})", Raises(V, A + text), claim=claim) for name, options, text, claim in (
            ("backend", "dim=0, backend='x'", "unknown compute backend…", "`backend` first"),
            ("dim", "dim=0, walk_length=0", "dim must be positive", ""),
            ("walk_length", "walk_length=0, epochs=0", "walk_length, walks_per_node, and window_size must be positive", ""),
            ("negative_samples", "negative_samples=2000, epochs=0", "epochs and negative_samples must be positive", ""),
            ("negative_samples", "negative_samples=2000, learning_rate=0.0", "negative_samples must be at most 1024", "reports the cap"),
            ("learning_rate", "learning_rate=0.0, p=0.0", "learning rates must be positive/non-negative", ""),
            ("p", "p=0.0, l2_regularization=-1.0", "p and q must be positive", ""))],
        Case("backend", "v.StandaloneNode2VecLinkPredictor(backend='cuda')", Raises(V, A + "requested compute backend…")),
        Case("seed", "v.StandaloneNode2VecLinkPredictor(seed=2**64)", Raises(OverflowError, "int too big to convert")),
        Case("dim", "v.StandaloneNode2VecLinkPredictor(dim=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("dim", "v.StandaloneNode2VecLinkPredictor(dim=True).backend", "metal", claim="a bool counts as 0 or 1"),
        Case("normalize", "v.StandaloneNode2VecLinkPredictor(normalize=1)", Raises(TypeError, "argument 'normalize': 'int' object cannot be converted to 'bool'")),
        Case("", "n2v_links().predict_scores([(0, -1)])", Raises(OverflowError, "can't convert negative int to unsigned")),
        Case("", "n2v_links().predict_scores([(0, 1, 2)])", Raises(V, "expected tuple of length 2, but got tuple of length 3")),
        Case("", "v.StandaloneNode2VecLinkPredictor().save_artifact_json('/')", Raises(V, "io error: refusing to replace /: not a regular file")),
        Case("", "v.StandaloneNode2VecLinkPredictor.load_artifact_json('/nonexistent')", Raises(V, "io error: No such file or directory (os error 2)")),
    ],
    "StandaloneGraphSageLinkPredictor": [
        Case("input_dim", "v.StandaloneGraphSageLinkPredictor(0, )", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "len(sage_links().predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("negative_samples", "v.StandaloneGraphSageLinkPredictor(2, negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "len(sage_links(negative_samples=0).predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("", "sage_links().predict_scores(FEATURES, [(0, 9)])", Raises(V, A + "source or target node id exceeds node count"),
             claim='"invalid argument: source or target node id exceeds node count"'),
        Case("", "sage_links().predict_scores(FEATURES, [])", []),
        Case("", "all(0.0 <= x <= 1.0 for x in sage_links().predict_scores(FEATURES, [(0, 1), (2, 5)]))", True),
        Case("", "m = sage_links()\ntype(m).load_artifact_json(saved(m)).predict_scores(FEATURES, [(0, 1)]) == m.predict_scores(FEATURES, [(0, 1)])", True),
        Case("", "v.StandaloneGraphSageLinkPredictor(2, backend='cpu').fit([], [])", Raises(V, A + "node_count must be positive for a homogeneous graph"),
             claim='"invalid argument: node_count must be positive for a homogeneous graph"'),
        Case("", "v.StandaloneGraphSageLinkPredictor(2, backend='cpu').fit(FEATURES, [(0, 8)])", Raises(V, A + "node id 8 exceeds graph size 8"),
             claim='"invalid argument: node id 8 exceeds graph size 8"'),
        Case("", "sage_links().predict_scores(FEATURES[:7], [(0, 1)])", Raises(V, A + "node id 7 exceeds graph size 7"),
             claim='"invalid argument: node id 7 exceeds graph size 7"'),
        Case("", "len(sage_links().predict_scores(FEATURES + [[0.0, 0.0]], [(0, 8)]))", 1),
        Case("", "v.StandaloneGraphSageLinkPredictor(2, backend='cpu').predict_scores(FEATURES, [(0, 1)])", [0.5], claim="before any fit: no edges, the seed's starting weights"),
        Case("backend", "v.StandaloneGraphSageLinkPredictor(2).backend", "metal"),
        Case("", "m = v.StandaloneGraphSageLinkPredictor.load_artifact_json(edited_json(saved(sage_links()), lambda r: r['edges'].__setitem__(0, [0, 99])))\nm.predict_scores(FEATURES, [(0, 1)])",
             Raises(V, A + "node id 99 exceeds graph size 8"), claim="the graph it keeps for predictions, `edges` with its count `len(edges)`"),
        Case("", "v.StandaloneGraphSageLinkPredictor.load_artifact_json(edited_json(saved(sage_links()), lambda r: r.__setitem__('input_dim', 3)))",
             Raises(V, "invalid argument: record input_dim 3 does not match its encoder's input_dim 2"), claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("", "sage_links().predict_scores([], [])", Raises(V, A + "node_count must be positive for a homogeneous graph")),
        Case("", "v.StandaloneGraphSageLinkPredictor(2, backend='cpu').fit([[1e39, 0.0]] + FEATURES[1:], [(0, 1)])",
             Raises(V, A + "dense layer inputs must be finite and rectangular"), claim="or one past the 32-bit range"),
        Case("", "def fitted(x, backend):\n"
                 "    m = v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[4], epochs=1, backend=backend)\n"
                 "    try:\n"
                 "        m.fit([[x, 0.0]] + FEATURES[1:], [(0, 1), (1, 2)])\n"
                 "    except ValueError as error:\n"
                 "        return str(error)\n"
                 "    return len(m.predict_scores(FEATURES, [(0, 1)]))\n"
                 "[[fitted(x, b) for b in ('cpu', 'metal')] for x in (1e19, 1e-46, 3e37, 3e38)]",
             [[1, 1]] * 2 + [[A + "dense layer inputs must be finite and rectangular"] * 2] * 2,
             claim="or one that overflows training's 32-bit sums (3e37 beside features near 1), on every backend"),
        Case("", "v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[4], epochs=1, backend='cpu').fit([[3e37, 0.0]] + FEATURES[1:], [(0, 1)])",
             Raises(V, A + "dense layer inputs must be finite and rectangular")),
        *[Case("", f"v.StandaloneGraphSageLinkPredictor({arguments})", Raises(V, A + message), claim="the first fault winning") for arguments, message in (
            ("0, hidden_dims=[0], backend='x'", "unknown compute backend…"),
            ("0, epochs=2**31, negative_samples=1025", "input feature dimension must be positive"),
            ("2, hidden_dims=[0], epochs=2**31", "hidden_dims must contain only positive values"),
            ("2, epochs=2**31, negative_samples=1025", "epochs is too large"))],
        Case("hidden_dims", "v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[2, 0])", Raises(V, A + "hidden_dims must contain only positive values")),
        Case("hidden_dims", "len(sage_links(hidden_dims=[1]).predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("", "sage_links().fit([[1.0]] + FEATURES[1:], [(0, 8)])", Raises(V, A + "node id 8 exceeds graph size 8"), claim="checked before the rows' values"),
        *[Case("", f"sage_links().{call}([[1.0]] + FEATURES[1:], {pairs})", Raises(V, A + "row 0 has width 1, expected 2")) for call, pairs in (("fit", "EDGES8"), ("predict_scores", "[(0, 1)]"))],
        Case("", "sage_links().fit(FEATURES, [[0, 1]])", Raises(T, "argument 'edges': 'list' object cannot be converted to 'tuple'")),
        Case("", "sage_links().fit(FEATURES, [(0, 1, 2)])", Raises(V, "expected tuple of length 2, but got tuple of length 3")),
        Case("learning_rate", "[v.StandaloneGraphSageLinkPredictor(2, hidden_dims=h, epochs=e, backend='cpu', **s).fit(FEATURES, edges) "
             "for s in ({'learning_rate': math.nan}, {'l2_regularization': 1e39}) for h, e, edges in (([4], 2, []), ([4], 0, EDGES8), ([], 2, EDGES8))]",
             [None] * 6, claim="a fit that takes no step (no edges, `epochs=0` or `hidden_dims=[]`) succeeds whatever the rate"),
        Case("l2_regularization", "v.StandaloneGraphSageLinkPredictor(2, hidden_dims=[4], epochs=2, l2_regularization=1e39, backend='cpu').fit(FEATURES, EDGES8)",
             Raises(V, A + "dense layer inputs must be finite and rectangular"), claim="a NaN or one past the 32-bit range (1e39) fails the fit"),
    ],
    "StandaloneHeteroGraphSageLinkPredictor": [
        Case("learning_rate", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2, hidden_dims=[4], epochs=3, learning_rate=1e30, backend='cpu')"
                              ".fit([[float(i % 2), float(i % 3)] for i in range(8)], [(i, (i + 1) % 8, i % 2) for i in range(8)])",
             Raises(V, A + "dense layer inputs must be finite and rectangular"), claim="one so large that training overflows the 32-bit layers"),
        Case("input_dim", "v.StandaloneHeteroGraphSageLinkPredictor(0, 2, )", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "len(hetero_links().predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("negative_samples", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2, negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "len(hetero_links(negative_samples=0).predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("", "hetero_links().predict_scores(FEATURES, [(0, 9)])", Raises(V, A + "source or target node id exceeds node count")),
        Case("", "hetero_links().predict_scores(FEATURES, [])", []),
        *[Case("", f"hetero_links().predict_scores({rows}, [(0, 1)])", Raises(V, A + message), claim="with its refusals")
          for rows, message in (("[]", "node_count must be positive for a heterogeneous graph"), ("FEATURES[:7]", "node id 7 exceeds graph size 7"))],
        Case("", "all(0.0 <= x <= 1.0 for x in hetero_links().predict_scores(FEATURES, [(0, 1), (2, 5)]))", True),
        Case("", "m = hetero_links()\ntype(m).load_artifact_json(saved(m)).predict_scores(FEATURES, [(0, 1)]) == m.predict_scores(FEATURES, [(0, 1)])", True),
        Case("relation_count", "v.StandaloneHeteroGraphSageLinkPredictor(2, 0)", Raises(V, A + "relation_count must be positive for a hetero model")),
        Case("relation_count", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2**40)", Raises(V, A + "relation_count 1099511627776 is too large: its weight matrices cannot be held")),
        Case("relation_count", "len(hetero_links().predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("", "len(v.StandaloneHeteroGraphSageLinkPredictor(2, 2, backend='cpu').predict_scores(FEATURES, [(0, 1)]))", 1, claim="it also scores before any fit"),
        Case("", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2, backend='cpu').fit(FEATURES, [(0, 1, 2)])", Raises(V, A + "relation id 2 exceeds relation count 2"),
             claim='"invalid argument: relation id 2 exceeds relation count 2"'),
        Case("", "v.StandaloneHeteroGraphSageLinkPredictor.load_artifact_json(edited_json(saved(hetero_links()), lambda r: r.__setitem__('relation_count', 3)))",
             Raises(V, "invalid argument: record relation_count 3 does not match its encoder's relation_count 2"), claim="Every other field must agree with the rest or the file is refused naming it"),
        *[Case("learning_rate", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2, hidden_dims=[4], epochs=1, learning_rate={}, backend='cpu')"
                                ".fit(FEATURES, [(i, (i + 1) % 8, i % 2) for i in range(8)])".format(rate), expect, claim=claim)
          for rate, expect, claim in ((1e38, Raises(V, A + "GraphSAGE training produced non-finite embeddings"), "(1e38 with `epochs=1`)"),
                                      (1e30, OK, "(1e30 with `epochs=1`) fits"))],
        *[Case(argument, f"v.StandaloneHeteroGraphSageLinkPredictor({args}, **{kw})", Raises(V, A + message), claim="Checked first, then `input_dim`")
          for argument, (args, kw, message) in zip(("backend", "", "", "hidden_dims", "", ""), (
              ("0, 0", {"backend": "bogus"}, 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
              ("0, 0", {"hidden_dims": [0]}, "input feature dimension must be positive"),
              ("2, 0", {"hidden_dims": [0]}, "relation_count must be positive for a hetero model"),
              ("2, 2**40", {"hidden_dims": [0]}, "hidden_dims must contain only positive values"),
              ("2, 2**40", {"epochs": 2**31, "negative_samples": 2000}, "epochs is too large"),
              ("2, 2**40", {"negative_samples": 1025}, "negative_samples 1025 is too large: at most 1024 are drawn per edge")))],
        Case("backend", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2, backend='CPU').backend", "cpu"),
        Case("hidden_dims", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2, hidden_dims=[], epochs=1, backend='cpu').fit(FEATURES, [(0, 1, 0)])", None,
             claim="[] is taken (no layer)"),
        Case("", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2, hidden_dims=[4], epochs=1, backend='cpu').fit(FEATURES, [(0, 9, 2)])",
             Raises(V, A + "node id 9 exceeds graph size 8"),
             claim='an edge\'s endpoints are checked before its relation, `(0, 9, 2)` over 8 nodes giving "invalid argument: node id 9 exceeds graph size 8"'),
        Case("learning_rate", "[v.StandaloneHeteroGraphSageLinkPredictor(2, 2, hidden_dims=h, epochs=e, backend='cpu', **s).fit(FEATURES, edges) "
             "for s in ({'learning_rate': math.nan}, {'l2_regularization': 1e39}) for h, e, edges in (([4], 2, []), ([4], 0, TYPED), ([], 2, TYPED))]",
             [None] * 6, claim="a fit that takes no step (no edges, `epochs=0` or `hidden_dims=[]`) succeeds whatever the rate"),
        Case("", "v.StandaloneHeteroGraphSageLinkPredictor(1, 2**40, hidden_dims=[2**40])",
             Raises(V, A + "input_dim 1 and hidden_dims entry 0 (1099511627776) give a layer of 1 × 1099511627776 weights too large to hold"),
             claim="the size of each layer"),
    ],
    "StandaloneHinSageLinkPredictor": [
        Case("input_dim", "v.StandaloneHinSageLinkPredictor(0, 2, [(0, 0, 1), (1, 1, 0)], )", Raises(V, A + "input feature dimension must be positive")),
        Case("input_dim", "len(hin_links().predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("negative_samples", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], negative_samples=1025)", Raises(V, A + "negative_samples 1025 is too large: at most 1024 are drawn per edge")),
        Case("negative_samples", "len(hin_links(negative_samples=0).predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("", "hin_links().predict_scores(FEATURES, [(0, 9)])", Raises(V, A + "source or target node id exceeds node count"),
             claim='"invalid argument: source or target node id exceeds node count"'),
        Case("", "hin_links().predict_scores(FEATURES, [])", []),
        Case("", "all(0.0 <= x <= 1.0 for x in hin_links().predict_scores(FEATURES, [(0, 1), (2, 5)]))", True),
        Case("", "m = hin_links()\ntype(m).load_artifact_json(saved(m)).predict_scores(FEATURES, [(0, 1)]) == m.predict_scores(FEATURES, [(0, 1)])", True),
        Case("node_type_count", "v.StandaloneHinSageLinkPredictor(2, 0, [])", Raises(V, A + "node_type_count must be positive for a HinSAGE encoder")),
        Case("node_type_count", "len(hin_links().predict_scores(FEATURES, [(1, 2)]))", 1),
        Case("edge_type_triples", "v.StandaloneHinSageLinkPredictor(2, 2, [])", Raises(V, A + "edge_type_triples must be non-empty for a HinSAGE encoder")),
        Case("edge_type_triples", "len(hin_links().predict_scores(FEATURES, [(2, 3)]))", 1),
        Case("neighbor_samples", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1)], neighbor_samples=[1, 2])", Raises(V, A + "neighbor_samples must be empty or have one entry per relation")),
        Case("neighbor_samples", "len(hin_links(neighbor_samples=[1, 0]).predict_scores(FEATURES, [(0, 1)]))", 1),
        Case("", "hin_links().predict_scores(FEATURES[:7], [(0, 1)])", Raises(V, A + "expected 8 rows of features, got 7"),
             claim='"invalid argument: expected 8 rows of features, got 7"'),
        Case("", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], backend='cpu').predict_scores(FEATURES, [(0, 1)])",
             Raises(V, A + "node_types must be non-empty for a HinSAGE graph"), claim="before any fit it raises"),
        Case("", "v.StandaloneHinSageLinkPredictor.load_artifact_json(edited_json(saved(hin_links()), lambda r: r['node_types'].__setitem__(0, 1)))",
             Raises(V, A + "record node_types and edges disagree with edge_type_triples: …"), claim="Every other field must agree with the rest or the file is refused naming it"),
        Case("", "hin_links().predict_scores(FEATURES[:7], [])", Raises(V, A + "expected 8 rows of features, got 7"),
             claim="[] for no pairs (the rows are still counted, and an unfitted model still refused)"),
        Case("edge_type_triples", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 2)])", Raises(V, A + "edge_type_triples contain out-of-range node type ids")),
        Case("", "hin_links().predict_scores([[1.0]] + FEATURES[1:], [(0, 1)])", Raises(V, A + "row 0 has width 1, expected 2")),
        *[Case("", f"hin_links(backend={backend!r}).predict_scores([[{bad}, 1.0]] + FEATURES[1:], [(0, 1)])",
               Raises(V, A + "dense layer inputs must be finite and rectangular"), claim="on every backend")
          for backend in ("cpu", "metal") for bad in ("math.nan", "1e39")],
        *[Case("hidden_dims", f"hin_links(hidden_dims=[], backend={backend!r}).predict_scores([[1e39, 1.0]] + FEATURES[1:], {pairs})", out,
               claim="with `hidden_dims=[]` the features are the embeddings")
          for backend in ("cpu", "metal") for pairs, out in (("[(0, 1)]", Raises(V, A + "pair scoring embeddings must be finite and rectangular")), ("[]", []))],
        Case("learning_rate", "len(hin_links(hidden_dims=[], learning_rate=math.nan).predict_scores(FEATURES, [(0, 1)]))", 1,
             claim="with `hidden_dims=[]` there is no layer to train and any learning rate fits"),
        Case("edge_type_triples", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 1, 1), (1, 0, 0)])",
             Raises(V, A + "edge_type_triples relation ids must be zero-based and ordered")),
        Case("hidden_dims", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4, 0])",
             Raises(V, A + "hidden_dims must contain only positive values")),
        Case("hidden_dims", "[round(x, 6) for x in hin_links(hidden_dims=[]).predict_scores(FEATURES, [(0, 0), (1, 1)])]",
             [round(1 / (1 + math.exp(-sum(x * x for x in row))), 6) for row in ([0.0, 0.0], [1.0, 1.0])],
             claim="[] for no layer (the pairs are then scored on the node features themselves)"),
        Case("epochs", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], epochs=2**31)", Raises(V, A + "epochs is too large")),
        Case("epochs", "hin_links(epochs=0).predict_scores(FEATURES, [(0, 1)]) == "
                       "hin_links(epochs=0, learning_rate=math.nan).predict_scores(FEATURES, [(0, 1)])", True,
             claim="0 trains nothing, so the scores come from the starting weights"),
        *[Case(argument, f"hin_links({argument}={value})", Raises(V, A + "dense layer inputs must be finite and rectangular"))
          for argument, value in (("learning_rate", "1e30"), ("learning_rate", "math.nan"),
                                  ("l2_regularization", "math.nan"), ("l2_regularization", "1e39"))],
        Case("learning_rate", "len(hin_links(learning_rate=-1.0).predict_scores(FEATURES, [(0, 1)]))", 1, claim="unchecked"),
        Case("learning_rate", "[v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=h, epochs=e, backend='cpu', **s).fit(FEATURES, TYPES, edges) "
             "for s in ({'learning_rate': math.nan}, {'l2_regularization': 1e39}) for h, e, edges in (([4], 2, []), ([4], 0, TYPED), ([], 2, TYPED))]",
             [None] * 6, claim="a fit that takes no step (no edges, `epochs=0` or `hidden_dims=[]`) succeeds whatever the rate"),
    ],
}

CLAIMS["GraphSageEncoder"] += [
    # The path rules every save shares, here with the graph embeddings' own prefix.
    *[Case("", f"v.GraphSageEncoder(2).save_artifact_json({path!r})", Raises(V, message))
      for path, message in (("a\0b.json", "path must not contain a NUL character"),
                            ("no-such-folder/e.json", "io error: No such file or directory (os error 2)"))],
    Case("epochs", "v.GraphSageEncoder(2, epochs=2**31)", Raises(ValueError, "invalid argument: epochs is too large")),
    *[Case("backend", f"v.GraphSageEncoder(0, backend={name!r})", Raises(V, A + message), claim="checked first when the encoder is made")
      for name, message in (("Bogus", 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'), ("CUDA", 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'))],
    Case("", "v.GraphSageEncoder(2, hidden_dims=[1024], epochs=1, backend='cpu').encode_graph(1000000, [], np.zeros((1000000, 2)))",
         Raises(ValueError, "invalid argument: node_count 1000000 gives embeddings of 1000000 × 1024 values whose pass and result need 45184000000 bytes, more than memory holds"),
         claim="one that could never be held is refused before the graph is built"),
    Case("epochs", "from capped_child import capped_outcomes\n"
         "capped_outcomes(\"calls = {'curve': lambda: v.GraphSageEncoder(2, hidden_dims=[], epochs=2**31 - 1).fit(2, [(0, 1)], [[1.0, 0.0], [0.0, 1.0]])}\\n\", 120)['curve']",
         "ValueError: invalid argument: epochs 2147483647 gives a loss curve of 8589934588 bytes, more than memory holds",
         claim='"invalid argument: epochs 2147483647 gives a loss curve of 8589934588 bytes, more than memory holds"'),
    Case("learning_rate", "sage(learning_rate=3e38, epochs=1).fit(4, SQUARE, FOUR)",
         Raises(V, A + "GraphSAGE training produced non-finite embeddings"), claim="as with 3e38 and one epoch"),
    Case("learning_rate", "[len(sage(learning_rate=math.nan, **o).fit(4, e, FOUR)) for o, e in ((dict(), []), (dict(epochs=0), SQUARE), (dict(hidden_dims=[]), SQUARE))]",
         [4, 4, 4], claim="while a fit that takes none, on a graph without edges, with `epochs=0` or `hidden_dims=[]`, succeeds whatever the rate"),
    Case("", "len(sage(learning_rate=math.nan).encode_graph(4, SQUARE, FOUR)), len(sage().encode_graph(4, SQUARE, [[3e37, 0.0]] + FOUR[1:]))",
         (4, 4), claim="but not what only training meets"),
    Case("", "[sage_file(lambda r, k=k, x=x: r['model']['config'].__setitem__(k, x)).encode_graph(4, SQUARE, FOUR) == sage_file(lambda r: None).encode_graph(4, SQUARE, FOUR)"
             " for k, x in (('seed', 1), ('learning_rate', 2.0), ('l2_regularization', 0.5), ('negative_samples', 0))]",
         [True] * 4, claim="are recorded once too and taken as given"),
    *[Case("", f"sage_file(lambda r: {change})", Raises(V, A + message), claim="one value per epoch or none before a fit")
      for change, message in (
          ("r['model']['config'].__setitem__('epochs', 7)", "artifact loss_curve length 2 does not match config.epochs 7 (one value per epoch, none before a fit)"),
          ("r['model']['loss_curve'].append(1.0)", "artifact loss_curve length 3 does not match config.epochs 2 (one value per epoch, none before a fit)"))],
    Case("", "sage_file(lambda r: r['model'].__setitem__('loss_curve', [])).is_fitted", False),
]
CLAIMS["Node2VecEncoder"] = [case for case in CLAIMS["Node2VecEncoder"] if "dim=2**40" not in case.call] + [
    Case("dim", "v.Node2VecEncoder(dim=2**40, epochs=1).fit(2, [(0, 1)])",
         Raises(ValueError, "invalid argument: node2vec walks and pairs are too large for this machine: node_count 2, walks_per_node 8, "
                            "walk_length 16, window_size 5 and dim 1099511627776")),
    Case("epochs", "v.Node2VecEncoder(epochs=2**63).fit(2, [])",
         Raises(ValueError, "invalid argument: epochs 9223372036854775808 gives a loss curve of 36893488147419103232 bytes, more than memory holds")),
    Case("", "unfitted = json.loads(v.Node2VecEncoder().to_artifact_json())\nunfitted['config']['epochs'] = 7\n"
         "pathlib.Path('unfitted.json').write_text(json.dumps(unfitted))\nloaded = v.Node2VecEncoder.load_artifact_json('unfitted.json')\n"
         "loaded.config_epochs, loaded.is_fitted", (7, False),
         claim="An unfitted file (saved before any fit) holds only the settings"),
]

# A cycle walked in steps of one node with one walk each: 2 pairs per node, 6 examples per pair, so
# 1,366 nodes are the first to reach the device's 16384 units of work.
_CYCLE_FIT = ("def cycle_rows(n, backend):\n"
              "    return v.Node2VecEncoder(dim=2, walk_length=2, walks_per_node=1, window_size=1, epochs=1, backend=backend)"
              ".fit(n, [(i, (i + 1) % n) for i in range(n)])\n")
CLAIMS["Node2VecEncoder"] += [
    *[Case("backend", f"v.Node2VecEncoder({options})", refusal, claim=claim) for options, refusal, claim in (
        ("l2_regularization=-1.0, backend='Bogus'", Raises(V, A + "l2_regularization must be non-negative"), "then `backend`"),
        ("backend='Bogus'", Raises(V, A + 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'), "the first fault winning"),
        ("backend='CUDA'", Raises(V, A + 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'), "the first fault winning"),
        ("dim=0, backend=None", Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'"),
         "a `backend` of None is refused as the arguments are read, ahead of every check"))],
    Case("backend", _CYCLE_FIT + "[cycle_rows(1365, 'metal') == cycle_rows(1365, 'cpu'), cycle_rows(1366, 'cpu')[0], cycle_rows(1366, 'metal')[0], "
                    "cycle_rows(1366, 'webgpu') not in (cycle_rows(1366, 'cpu'), cycle_rows(1366, 'metal'))]",
         [True, [-0.9760931730270386, -0.2173527330160141], [-0.8312917351722717, 0.5558363795280457], True],
         claim="once pairs × (negative_samples + 1) × epochs reaches 16384"),
    Case("backend", _CYCLE_FIT + "w, m = cycle_rows(1366, 'webgpu'), cycle_rows(1366, 'metal')\n"
                    "[w[0] == m[0], w[1] == m[1], [round(x, 7) for x in w[1]] == [round(x, 7) for x in m[1]]]",
         [True, False, True], claim="\"metal\"'s row 0 but, from row 1 on, rows unlike both"),
    Case("backend", "m = v.Node2VecEncoder(dim=2, walk_length=2, walks_per_node=1, window_size=1, epochs=1, backend='metal', learning_rate=3e38)\n"
                    "try:\n    m.fit(1366, [(i, (i + 1) % 1366) for i in range(1366)])\nexcept ValueError:\n    pass\nm.is_fitted",
         False, claim="the encoder left as it was too"),
    *[Case("backend", f"v.Node2VecEncoder(dim=2, walk_length=2, walks_per_node=1, window_size=1, epochs=1, backend={backend!r}, {setting})"
                      ".fit(1366, [(i, (i + 1) % 1366) for i in range(1366)])",
           Raises(V, A + message), claim="the kernel's own words come instead")
      for backend, setting, message in (
          ("metal", "learning_rate=math.inf", "scalar-graph training state or optimizer configuration is invalid"),
          ("webgpu", "min_learning_rate=math.inf", "scalar-graph training state or optimizer configuration is invalid"),
          ("auto", "l2_regularization=math.inf", "scalar-graph training state or optimizer configuration is invalid"),
          ("auto", "learning_rate=3e38", "Metal scalar-graph optimizer produced non-finite state"),
          ("metal", "l2_regularization=1e30", "Metal scalar-graph optimizer produced non-finite state"),
          ("webgpu", "learning_rate=3e38", "scalar-graph training parameters must be finite and correctly indexed"))],
    Case("dim", "v.Node2VecEncoder(dim=8388607, walk_length=2, walks_per_node=1, window_size=1, epochs=3000, backend='metal').fit(2, [(0, 1), (1, 0)])",
         Raises(V, A + "node2vec parameter count exceeds the accelerated path"), claim="from `dim` 8,388,607"),
]
CLAIMS["StandaloneNode2VecLinkPredictor"] += [
    Case("backend", "ring = [(i, (i + 1) % 1366) for i in range(1366)]\n"
                    "def scores(**backend):\n"
                    "    links = v.StandaloneNode2VecLinkPredictor(dim=2, walk_length=2, walks_per_node=1, window_size=1, epochs=1, **backend)\n"
                    "    links.fit(1366, ring)\n"
                    "    return links.predict_scores([(0, 1)])\n"
                    "scores() == scores(backend='metal') != scores(backend='cpu')", True,
         claim="so the figures below hold on \"cpu\" alone"),
    *[Case(setting.split("=")[0], "ring = [(i, (i + 1) % 1366) for i in range(1366)]\n"
                                  f"links = v.StandaloneNode2VecLinkPredictor(dim=2, walk_length=2, walks_per_node=1, window_size=1, epochs=1, {setting})\n"
                                  "links.fit(1366, ring)", outcome, claim=claim)
      for setting, outcome, claim in (
          ("min_learning_rate=1e30", None, "may train with it"),
          ("l2_regularization=1e30", Raises(V, A + "Metal scalar-graph optimizer produced non-finite state"), "where the other method trains, the kernel's words"))],
]

CLAIMS["NeuralEmbeddingFeatures"] += [
    Case("backend", "def first(n, backend):\n"
                    "    table = v.NeuralEmbeddingFeatures(4, random_state=3, backend=backend)\n"
                    "    table.fit(np.arange(n, dtype=np.uint64), np.sin(np.arange(n) * 0.3))\n"
                    "    return table.transform(np.zeros(1, dtype=np.uint64))[0][0]\n"
                    "[first(1023, 'metal') == first(1023, 'cpu'), first(1024, 'cpu'), first(1024, 'metal'), first(1024, 'webgpu')]",
             [True, 0.008250923827290535, 0.008251603692770004, 0.008251603692770004], claim="once rows × dim² reaches 16384"),
]

_BOOSTER_ROWS = ("ring = [(i, (i + 1) % 300) for i in range(300)] + [((i + 1) % 300, i) for i in range(300)]\n"
                 "rows = [[math.sin(i), math.cos(i * 0.7)] for i in range(300)]\n"
                 "def first(backend):\n"
                 "    model = v.StandaloneGraphSageRegressor(2, hidden_dims=[4], epochs=3, n_estimators=100, backend=backend)\n"
                 "    model.fit(rows, ring, list(range(300)), [math.sin(i * 0.3) for i in range(300)])\n"
                 "    return [model.predict(rows, list(range(n)))[0] for n in (162, 163)]\n")
SETUP += """
def pair_sage_reg():
    model = v.StandaloneGraphSageRegressor(2, hidden_dims=[4], epochs=2, n_estimators=5, backend="cpu")
    model.fit(FEATURES, EDGES8, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0], row_targets=[1, 2, 3, 4])
    return model
"""
# The prediction's refusals of the node features and of the per-row lists.
CLAIMS["StandaloneGraphSageRegressor"] += [
    Case("", f"{call}", Raises(V, A + message), claim=claim) for call, message, claim in (
        ("sage_reg().predict([[1.0]] * 8, [0])", "row 0 has width 1, expected 2", ""),
        *[(f"sage_reg().predict([[{x}, 2.0]] * 8, [0])", "dense layer inputs must be finite and rectangular",
           "each finite and within the 32-bit range") for x in ("math.nan", "math.inf", "1e39")],
        ("sage_reg(hidden_dims=[]).predict([[1e39, 2.0]] * 8, [0])", "invalid input: dataset values must be finite", ""),
        ("sage_reg().predict(FEATURES, [0, 1], dense=[[]])", "dense length 1 does not match row_nodes length 2", ""),
        ("pair_sage_reg().predict(FEATURES, [0], row_targets=[1, 2])", "row_targets length 2 does not match row_nodes length 1", ""),
        ("pair_sage_reg().predict(FEATURES, [0])", "model was fitted for pair regression but row_targets were not provided", ""))
] + [Case("", "len(sage_reg().predict([[1e38, 2.0]] * 8, [0]))", 1, claim="each finite and within the 32-bit range")]
# The five standalone regressors share their booster's prediction: tried on one of them.
CLAIMS["StandaloneGraphSageRegressor"] += [
    Case("backend", _BOOSTER_ROWS + "[first('metal'), first('cpu')]", [[-0.06626364643278915, -0.06626363843679428], [-0.06626364643278915] * 2],
         claim="(from 163 rows at n_estimators=100)"),
]
# A booster rate that overflows the boosting, rows whose design memory cannot hold, no node rows,
# a loaded file whose leaves overflow together, and settings the file cannot keep.
SETUP += """
def overflowing_leaves(record):
    def walk(node):
        if "Leaf" in node:
            node["Leaf"]["value"] = 1.7e308
        else:
            walk(node["Branch"]["left"])
            walk(node["Branch"]["right"])
    record["model"]["init_prediction"] = 1.7e308
    for tree in record["model"]["trees"]:
        walk(tree["root"])
"""
CLAIMS["StandaloneGraphSageRegressor"] += [
    Case("booster_learning_rate", "m = v.StandaloneGraphSageRegressor(2, hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu', booster_learning_rate=1e308)\n"
         "m.fit(FEATURES, EDGES8, [0, 1, 2, 3], [10.0, 0.0, 10.0, 0.0])",
         Raises(V, A + "invalid input: fit produced a non-finite training prediction for row 0 after iteration 1: the targets, sample weights or learning_rate overflow 64-bit floating point")),
    Case("", "from capped_child import capped_outcomes\n"
         "capped_outcomes(\"m = v.StandaloneGraphSageRegressor(2, hidden_dims=[128], epochs=1, n_estimators=1, backend='cpu')\\n"
         "f = [[float(i % 2), float(i % 3)] for i in range(8)]\\ne = [(i, (i + 1) % 8) for i in range(8)]\\n"
         "m.fit(f, e, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])\\n"
         "calls = {'predict': lambda: m.predict(f, [0] * 3000000), 'fit': lambda: m.fit(f, e, [0] * 3000000, [1.0] * 3000000)}\\n\", 120)",
         {"predict": "ValueError: invalid argument: 3000000 design rows of 128 features do not fit in memory",
          "fit": "ValueError: invalid argument: 3000000 design rows of 128 features do not fit in memory"},
         claim='in `fit` and `predict` alike ("invalid argument: 3000000 design rows of 128 features do not fit in memory"'),
    Case("", "sage_reg().predict([], [0])", Raises(V, A + "node_count must be positive for a homogeneous graph"),
         claim='no rows at all "invalid argument: node_count must be positive for a homogeneous graph"'),
    Case("", "v.StandaloneGraphSageRegressor.load_artifact_json(edited_json(saved(sage_reg()), overflowing_leaves)).predict(FEATURES, [0])",
         Raises(V, A + "the prediction of row 0 is not finite")),
    *[Case("", f"sage_reg({options}).save_artifact_json('n.json')",
           Raises(V, f"json error: cannot save the GraphSageRegressorArtifact: {field} is not finite, and the null written in its place would not load again"),
           claim="is not saved")
      for options, field in (("learning_rate=math.nan, epochs=0", "encoder.model.homogeneous.config.learning_rate"),
                             ("l2_regularization=1e39, hidden_dims=[]", "encoder.model.homogeneous.config.l2_regularization"),
                             ("min_gain=math.inf", "booster_config.min_gain"))],
]
SETUP += """
def n2v_reg_on(y, **options):
    model = v.StandaloneNode2VecRegressor(**dict(dict(dim=4, epochs=1, n_estimators=5), **options))
    model.fit(6, RING, [0, 1, 2, 3], y)
    return model
"""
for _entry, _make, _predict, _saved in (
        ("StandaloneNode2VecRegressor", "n2v_reg_on([1.0, 0.0, 1.0, 0.0], {})", "[0]", ()),
        ("StandaloneHeteroGraphSageRegressor", "hetero_reg({})", "FEATURES, [0]", (("learning_rate=math.nan, epochs=0", "encoder.model.hetero.config.learning_rate"),)),
        ("StandaloneHinSageRegressor", "hin_reg({})", "FEATURES, [0]", (("learning_rate=math.nan, epochs=0", "encoder.model.hin_sage.config.learning_rate"),))):
    _artifact = _entry.removeprefix("Standalone") + "Artifact"
    CLAIMS[_entry] += [
        Case("", f"v.{_entry}.load_artifact_json(edited_json(saved({_make.format('')}), overflowing_leaves)).predict({_predict})",
             Raises(V, A + "the prediction of row 0 is not finite")),
        *[Case("", f"{_make.format(options)}.save_artifact_json('n.json')",
               Raises(V, f"json error: cannot save the {_artifact}: {field} is not finite, and the null written in its place would not load again"),
               claim="is not saved") for options, field in (("min_gain=math.inf", "booster_config.min_gain"), *_saved)],
    ]
for _entry, _fit in (("StandaloneNode2VecRegressor", "n2v_reg_on([10.0, 0.0, 10.0, 0.0], booster_learning_rate=1e308)"),
                     ("StandaloneHeteroGraphSageRegressor", "v.StandaloneHeteroGraphSageRegressor(2, 2, hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu', booster_learning_rate=1e308)"
                      ".fit(FEATURES, [(a, b, a % 2) for a, b in EDGES8], [0, 1, 2, 3], [10.0, 0.0, 10.0, 0.0])"),
                     ("StandaloneHinSageRegressor", "v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu', "
                      "booster_learning_rate=1e308, min_samples_leaf=1).fit(FEATURES, TYPES, TYPED, [0, 1, 2, 3], [10.0, 0.0, 10.0, 0.0])")):
    CLAIMS[_entry].append(Case("booster_learning_rate", _fit, Raises(V, A + "invalid input: fit produced a non-finite training prediction for row 0 after iteration 1: "
                                                                     "the targets, sample weights or learning_rate overflow 64-bit floating point")))

# The encoder settings the GraphSAGE link predictor and the two regressors take unchecked or bound.
for _name, _make in (("StandaloneGraphSageLinkPredictor", "sage_links"), ("StandaloneGraphSageRegressor", "sage_reg"),
                     ("StandaloneHeteroGraphSageRegressor", "hetero_reg")):
    CLAIMS[_name] += [
        Case("hidden_dims", f"{_make}(hidden_dims=[0])", Raises(V, A + "hidden_dims must contain only positive values")),
        Case("hidden_dims", f"{_make}(hidden_dims=[]) is not None", True, claim="[] for no layer"),
        Case("epochs", f"{_make}(epochs=2**31)", Raises(V, A + "epochs is too large")),
        Case("epochs", f"{_make}(epochs=0) is not None", True, claim="0 trains nothing"),
        *[Case(argument, f"{_make}({argument}={value})", Raises(V, A + "dense layer inputs must be finite and rectangular"))
          for argument, value in (("learning_rate", "1e30"), ("learning_rate", "math.nan"),
                                  ("l2_regularization", "math.nan"), ("l2_regularization", "1e39"))],
        Case("learning_rate", f"{_make}(learning_rate=-1.0) is not None", True, claim="unchecked"),
    ]

# The least double that rounds to an infinity as a 32-bit float: halfway from its largest to 2**128.
FLOAT32_ROUNDS_TO_INF = 2.0 ** 128 - 2.0 ** 103

# A learning rate whose overflow first shows in the embeddings of the last epoch.
_LAST_EPOCH = "when the overflow comes with the last epoch (3e38 with `epochs=1`)"
for _name, _call, _claim in (("StandaloneGraphSageRegressor", "sage_reg({})", _LAST_EPOCH),
                             ("StandaloneHeteroGraphSageRegressor", "hetero_reg({})", _LAST_EPOCH),
                             ("StandaloneGraphSageLinkPredictor", "sage_links({})", _LAST_EPOCH),
                             ("StandaloneHinSageLinkPredictor", "hin_links({})", _LAST_EPOCH),
                             ("HinSageEncoder", "hin({}).fit(HTYPES, HEDGES, FOUR)", _LAST_EPOCH),
                             ("StandaloneHinSageRegressor", "hin_reg({})", "while 3e38 over one epoch gives")):
    CLAIMS[_name].append(Case("learning_rate", _call.format("learning_rate=3e38, epochs=1"),
                              Raises(V, A + "GraphSAGE training produced non-finite embeddings"), claim=_claim))

# Claims tried over generated values where the reading of the reference cannot make them.
GENERATED = {
    "Node2VecEncoder": [
        Generated("", "len(v.Node2VecEncoder(dim=2, epochs=1).fit(3, [(0, 1), (1, 2)], [X, 1.0]))",
                  st.floats(min_value=0.0) | st.sampled_from([FLOAT32_ROUNDS_TO_INF, math.nextafter(FLOAT32_ROUNDS_TO_INF, 0)]),
                  TakenIff(lambda x: x < FLOAT32_ROUNDS_TO_INF), examples=(1e300, 1e39, 5e-324, math.inf),
                  claim="the weights are held as 32-bit floats, so one past about 3.4e38, such as 1e300, becomes an infinity and is refused as not finite"),
    ],
}

from claims import INTEGERS  # noqa: E402

_HIN = "v.StandaloneHinSageLinkPredictor({}, hidden_dims=[4], epochs=2, backend='cpu')"
_TRIPLES = [(0, 0, 1), (1, 1, 0)]


def _count_read(message, least=1, related=""):
    """A count the constructor reads: negatives fail the conversion, 0 gets `message`, counts from
    `least` are taken or refused as too large to hold, and those between meet `related`."""
    def holds(x, outcome):
        error = outcome.error
        if x < 0:
            return isinstance(error, OverflowError)
        if x == 0:
            return str(error) == message
        if x < least:
            return str(error) == related
        return error is None or "too large to hold" in str(error)
    return holds


GENERATED["StandaloneHinSageLinkPredictor"] = [
    Generated("input_dim", _HIN.format("X, 2, [(0, 0, 1), (1, 1, 0)]"), INTEGERS,
              _count_read("invalid argument: input feature dimension must be positive"), claim="node feature width; at least 1"),
    Generated("node_type_count", _HIN.format("2, X, [(0, 0, 1), (1, 1, 0)]"), INTEGERS,
              _count_read("invalid argument: node_type_count must be positive for a HinSAGE encoder", 2,
                          "invalid argument: edge_type_triples contain out-of-range node type ids"),
              claim="node types; at least 1"),
    Generated("edge_type_triples", _HIN.format("2, 2, X"), st.lists(st.sampled_from(_TRIPLES), max_size=3),
              TakenIff(lambda x: len(x) >= 1 and [t[1] for t in x] == list(range(len(x)))),
              claim="relations 0, 1, ... in order; at least one", examples=([], [_TRIPLES[1]])),
]

from claims import FINITE_DOUBLES  # noqa: E402

FLOAT32_EDGE = (3.4e38, 3.41e38)  # the largest 32-bit float, 3.4028e38, lies between


def _loads_in_32_bits(refusal):
    """A file's number: loaded well inside the 32-bit float range, refused with `refusal` well past it."""
    def holds(x, outcome):
        if abs(x) < FLOAT32_EDGE[0]:
            return outcome.error is None
        return abs(x) < FLOAT32_EDGE[1] or str(outcome.error) == A + refusal
    return holds


GENERATED["GraphSageEncoder"] = [
    Generated("", "sage_file(lambda r: r['model']['layers'][0]['self_weight'].__setitem__(0, X)).input_dim", FINITE_DOUBLES,
              _loads_in_32_bits("encoder holds a layer weight beyond the 32-bit float range"),
              claim="any number within the 32-bit float range loads", examples=(3e38, -3.4e38, 1e39, 5e-324)),
]

# Each regressor's file: the settings a later fit takes from `booster_config` must be those its
# booster model was trained with, and the embedding regressor's `dim` the width of its table.
for _entry, _make in (("StandaloneNeuralEmbeddingRegressor", "emb_reg"), ("StandaloneNode2VecRegressor", "n2v_reg"),
                      ("StandaloneHeteroGraphSageRegressor", "hetero_reg"), ("StandaloneHinSageRegressor", "hin_reg")):
    CLAIMS[_entry] += [
        Case("", f"v.{_entry}.load_artifact_json(edited_json(saved({_make}()), lambda r: r['booster_config'].__setitem__('{key}', {value!r})))",
             Raises(V, A + message), claim="the settings a later `fit` takes from `booster_config`")
        for key, value, message in (
            ("max_depth", 9, "record booster_config.max_depth 9 disagrees with model.training_config.max_depth 4"),
            ("min_samples_leaf", 1, "record booster_config.min_samples_leaf 1 disagrees with model.training_config.min_samples_leaf 2"))]
# Edited alike in both places, a setting the constructor refuses still is: a later fit would take it.
for _entry, _make in (("StandaloneNeuralEmbeddingRegressor", "emb_reg"), ("StandaloneNode2VecRegressor", "n2v_reg"),
                      ("StandaloneGraphSageRegressor", "sage_reg"), ("StandaloneHeteroGraphSageRegressor", "hetero_reg"),
                      ("StandaloneHinSageRegressor", "hin_reg")):
    CLAIMS[_entry].append(
        Case("", f"v.{_entry}.load_artifact_json(edited_json(saved({_make}()), lambda r: (r['booster_config'].__setitem__('n_estimators', 0),"
                 " r['model']['training_config'].__setitem__('n_estimators', 0))))",
             Raises(V, A + "record booster_config: n_estimators must be positive"), claim="each a value the constructor takes"))
# Each graph regressor's fit refuses a tree count memory could never hold before any tree grows.
for _entry, _make in (("StandaloneNode2VecRegressor", "v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=2**40).fit(6, RING, [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])"),
                      ("StandaloneGraphSageRegressor", "sage_reg(n_estimators=2**40)"),
                      ("StandaloneHeteroGraphSageRegressor", "hetero_reg(n_estimators=2**40)"), ("StandaloneHinSageRegressor", "hin_reg(n_estimators=2**40)")):
    CLAIMS[_entry].append(Case("n_estimators", _make,
                               Raises(V, A + "invalid input: n_estimators 1099511627776 is more trees than this machine's memory could hold"),
                               claim="is refused by the fit"))
CLAIMS["StandaloneNode2VecRegressor"].append(Case(
    "", "from capped_child import capped_outcomes\n"
    "capped_outcomes(\"m = v.StandaloneNode2VecRegressor(dim=128, epochs=1, n_estimators=1)\\n"
    "m.fit(6, [(i, (i + 1) % 6) for i in range(6)], [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])\\n"
    "calls = {'rows': lambda: m.predict([0] * 3000000)}\\n\", 120)['rows']",
    "ValueError: invalid argument: 3000000 design rows of 128 features do not fit in memory",
    claim='rows whose design could not be held are refused before the first is made, as by every standalone regressor, the graph ones included, '
          'in `predict` and `fit` alike ("invalid argument: 3000000 design rows of 128 features do not fit in memory"'))
_OVERFLOWING = "[-1.7e308, 1.7e308, 1.7e308, 1.7e308]"
_LEAF_OVERFLOW = Raises(V, A + "invalid input: fit produced a non-finite leaf value in trees[0]: the targets, sample weights or learning_rate "
                                "overflow 64-bit floating point")
CLAIMS["StandaloneNode2VecRegressor"] += [
    Case("", f"n2v_reg_fit([0, 1, 2, 3], {_OVERFLOWING})", _LEAF_OVERFLOW),
    Case("", "v.StandaloneNode2VecRegressor(dim=4, epochs=1, n_estimators=5).fit(6, RING + [(0, 6)], [0, 1, 2, 3], [1.0, 0.0, 1.0, 0.0])",
         Raises(V, A + "edge endpoint must be in [0, node_count)")),
]
CLAIMS["StandaloneHeteroGraphSageRegressor"] += [
    Case("", f"v.StandaloneHeteroGraphSageRegressor(2, 2, hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu').fit(FEATURES, "
             f"[(a, b, a % 2) for a, b in EDGES8], [0, 1, 2, 3{rows}], {targets})", expect)
    for rows, targets, expect in (("", _OVERFLOWING, _LEAF_OVERFLOW),
                                  (", 4", "[1.0] * 3", Raises(V, A + "row_nodes length 5 does not match target length 3")))]
CLAIMS["StandaloneHinSageRegressor"] += [
    Case("", f"v.StandaloneHinSageRegressor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=2, n_estimators=5, backend='cpu').fit("
             f"FEATURES, TYPES, TYPED, [0, 1, 2, 3{rows}], {targets})", expect)
    for rows, targets, expect in (("", _OVERFLOWING, _LEAF_OVERFLOW),
                                  (", 4", "[1.0] * 3", Raises(V, A + "row_nodes length 5 does not match target length 3")))]
CLAIMS["StandaloneHinSageLinkPredictor"] += [
    Case("", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[4], epochs=2, backend='cpu').fit(FEATURES, TYPES, TYPED + [(0, 9, 0)])",
         Raises(V, A + "node id 9 exceeds graph size 8")),
]
CLAIMS["StandaloneNeuralEmbeddingRegressor"] += [
    Case("", "v.StandaloneNeuralEmbeddingRegressor.load_artifact_json(edited_json(saved(emb_reg()), lambda r: r.__setitem__('dim', 3)))",
         Raises(V, A + "record dim 3 disagrees with table.metadata.dim 2"), claim="the record's `dim`, the width a later `fit` trains"),
]
CLAIMS["HinSageEncoder"] += [
    Case("", f"hin_file(lambda r: r['model']{where}['config'].__setitem__('{key}', {value!r}))",
         Raises(V, A + f"HinSAGE artifact config does not match its inner encoder's config (`config.{key}` and `inner.config.{key}`)"),
         claim="its settings")
    for where, key, value in (("['inner']", "epochs", 7), ("", "seed", 1), ("['inner']", "l2_regularization", 0.5))]
CLAIMS["HinSageEncoder"] += [
    Case("", "hin_file(lambda r: (r['model'].__setitem__('output_dim', 5), r['model']['inner'].__setitem__('output_dim', 5)))",
         Raises(V, A + "artifact layer 1 does not match the encoder widths (input_dim, config.hidden_dims, output_dim, relation_count)"),
         claim="a HinSAGE file names the relations too"),
    Case("", "hin_file(lambda r: r['model'].__setitem__('output_dim', 5))",
         Raises(V, A + "HinSAGE artifact schema does not match its inner encoder: `output_dim` and `inner.output_dim`"),
         claim="while one of them alone is refused as disagreeing with the inner encoder"),
]

from claims import DOUBLES, same  # noqa: E402


def _pair_row_read(rows, outcome):
    # The source row, the target row, |s − t| and s·t, each a 32-bit float of the 32-bit floats read.
    import numpy as np
    with np.errstate(all="ignore"):
        source, target = (np.array(row, dtype=np.float32) for row in rows)
        expected = [float(value) for part in (source, target, np.abs(source - target), source * target) for value in part]
    return outcome.error is None and same(outcome.value, [expected])


GENERATED.setdefault("HinSageEncoder", []).append(
    Generated("", "hin().link_embeddings(X, [(0, 1)])",
              st.integers(1, 3).flatmap(lambda width: st.lists(st.lists(DOUBLES, min_size=width, max_size=width), min_size=2, max_size=2)),
              _pair_row_read, claim="from any `embeddings` rows (the encoder is not read)",
              examples=([[1e39, 0.1], [-1e39, 5e-324]], [[math.nan], [math.inf]], [[3e38], [3e38]], [[-0.0], [0.0]])))

_SMALL_ROWS = st.lists(st.lists(st.floats(-1e3, 1e3), min_size=2, max_size=2), min_size=1, max_size=4)
_SMALL_GRAPHS = _SMALL_ROWS.flatmap(lambda rows: st.tuples(
    st.just(rows), st.lists(st.tuples(st.integers(0, len(rows) - 1), st.integers(0, len(rows) - 1)), max_size=6)))
GENERATED["GraphSageEncoder"] += [
    Generated("edges", "e = sage()\nbefore = e.encode_graph(len(X), [], X)\nfitted = e.fit(len(X), [], X)\n"
                       "(before == fitted, fitted == e.encode_graph(len(X), [], X))", _SMALL_ROWS,
              lambda x, o: o.value == (True, True), claim="a graph without edges never changes the weights"),
    Generated("", "e = sage()\ne.fit(4, SQUARE, FOUR)\n"
                  "e.fit(len(X[0]), X[1], X[0]) == sage().fit(len(X[0]), X[1], X[0])", _SMALL_GRAPHS,
              lambda x, o: o.value is True, claim="trains from the seed's starting weights (never from an earlier fit's)",
              examples=(([[1.0, 0.0]], []), ([[1.0, 0.0], [0.0, 1.0]], [(0, 1), (0, 1), (1, 1)]))),
]

SETUP += """
RING600 = [[float(i % 7) / 7, float(i % 5) / 5] for i in range(600)]
def on_each_backend(make, fit):
    # Embeddings and loss curve per backend, for a graph whose layers reach the devices' size.
    out = []
    for backend in ("cpu", "metal", "webgpu"):
        encoder = make(backend)
        out.append((fit(encoder), encoder.loss_curve()))
    return out
def agree(runs):
    (base, curve), rest = runs[0], runs[1:]
    close = lambda a, b: abs(a - b) <= 1e-5 * max(1.0, abs(b))
    return all(close(a, b) for rows, c in rest for row, brow in zip(rows, base) for a, b in zip(row, brow)) and \\
        all(close(a, b) for _, c in rest for a, b in zip(c, curve))
"""
for _kind, _make, _fit in (
        ("GraphSageEncoder", "lambda b: v.GraphSageEncoder(2, hidden_dims=[16], epochs=1, backend=b)",
         "lambda e: e.fit(600, [(i, (i + 1) % 600) for i in range(600)], RING600)"),
        ("HeteroGraphSageEncoder", "lambda b: v.HeteroGraphSageEncoder(2, 2, hidden_dims=[16], epochs=1, backend=b)",
         "lambda e: e.fit(600, [(i, (i + 1) % 600, i % 2) for i in range(600)], RING600)"),
        ("HinSageEncoder", "lambda b: v.HinSageEncoder(2, 2, [(0, 0, 1), (1, 1, 0)], hidden_dims=[16], epochs=1, backend=b)",
         "lambda e: e.fit([i % 2 for i in range(600)], [(i, (i + 1) % 600, i % 2) for i in range(600)], RING600)")):
    CLAIMS[_kind] += [
        Case("backend", f"agree(on_each_backend({_make}, {_fit}))", True,
             claim="its embeddings and loss curve agree with \"cpu\"'s to 32-bit precision"),
        Case("backend", f"({_fit.replace('RING600', '[[3e38, 0.0]] + RING600[1:]')})(({_make})('metal'))",
             Raises(ValueError, "invalid argument: dense layer inputs must be finite and rectangular"),
             claim="features past the 32-bit range, or a fit whose sums pass it, are refused alike there"),
    ]

# A loss curve as long as the epochs (or empty) in the relational and HinSAGE files too.
CLAIMS["HeteroGraphSageEncoder"] += [
    Case("", "m = hetero()\nm.fit(4, [(0, 1, 0), (1, 0, 1)], FOUR)\nm.save_artifact_json('hl.json')\n"
             "v.HeteroGraphSageEncoder.load_artifact_json(edited_json('hl.json', lambda r: r['model']['config'].__setitem__('epochs', 7)))",
         Raises(V, A + "artifact loss_curve length 2 does not match config.epochs 7 (one value per epoch, none before a fit)"),
         claim="one value per epoch or none before a fit"),
]
CLAIMS["HeteroGraphSageEncoder"] += [
    Case("", "m = hetero()\nm.fit(4, [(0, 1, 0), (1, 0, 1)], FOUR)\nm.save_artifact_json('hs.json')\ne = m.encode_graph(4, [(0, 1, 0), (1, 0, 1)], FOUR)\n"
             "v.HeteroGraphSageEncoder.load_artifact_json(edited_json('hs.json', lambda r: r['model']['config'].__setitem__('seed', 1)))"
             ".encode_graph(4, [(0, 1, 0), (1, 0, 1)], FOUR) == e",
         True, claim="are recorded once too and taken as given"),
]
CLAIMS["HinSageEncoder"] += [
    Case("", "hin_file(lambda r: r['model']['config'].__setitem__('seed', 1))",
         Raises(V, A + "HinSAGE artifact config does not match its inner encoder's config (`config.seed` and `inner.config.seed`)"),
         claim="a HinSAGE file's must agree with its inner encoder's"),
    Case("", "hin_file(lambda r: r['model']['inner']['loss_curve'].append(1.0))",
         Raises(V, A + "artifact loss_curve length 3 does not match config.epochs 2 (one value per epoch, none before a fit)"),
         claim="one value per epoch or none before a fit"),
]

# A fit that takes no step succeeds whatever the learning rate, in the relational and HinSAGE encoders too.
CLAIMS["HeteroGraphSageEncoder"] += [
    Case("learning_rate", "len(hetero(learning_rate=math.nan).fit(4, [], FOUR))", 4, claim="while one without edges, epochs or layers succeeds whatever the rate"),
]
CLAIMS["HinSageEncoder"] += [
    Case("learning_rate", "len(hin(learning_rate=math.nan).fit(HTYPES, [], FOUR)), len(hin(learning_rate=math.nan, epochs=0).fit(HTYPES, HEDGES, FOUR))", (4, 4),
         claim="one without edges, epochs or layers succeeds whatever the rate"),
]

# A loaded file's number past the 32-bit range of the float that keeps it is refused as the record's field.
for _entry, _make, _path, _where in (
        ('StandaloneNeuralEmbeddingRegressor', 'emb_reg', "['table']['rows'][0]['values']", 'table.rows[0].values[0]'),
        ('StandaloneNode2VecRegressor', 'n2v_reg', "['encoder']['embeddings'][0]", 'encoder.embeddings[0][0]'),
        ('StandaloneHeteroGraphSageRegressor', 'hetero_reg', "['encoder']['model']['layers'][0]['self_weight']", 'encoder.model.hetero.layers[0].self_weight[0]'),
        ('StandaloneHinSageRegressor', 'hin_reg', "['encoder']['model']['inner']['layers'][0]['self_weight']", 'encoder.model.hin_sage.inner.layers[0].self_weight[0]'),
        ('StandaloneGraphSageLinkPredictor', 'sage_links', "['encoder']['model']['layers'][0]['self_weight']", 'encoder.model.homogeneous.layers[0].self_weight[0]'),
        ('StandaloneHeteroGraphSageLinkPredictor', 'hetero_links', "['encoder']['model']['layers'][0]['self_weight']", 'encoder.model.hetero.layers[0].self_weight[0]'),
        ('StandaloneHinSageLinkPredictor', 'hin_links', "['encoder']['model']['inner']['layers'][0]['self_weight']", 'encoder.model.hin_sage.inner.layers[0].self_weight[0]'),
):
    CLAIMS[_entry] += [
        Case("", f"type({_make}()).load_artifact_json(edited_json(saved({_make}()), lambda r: r{_path}.__setitem__(0, 1e39)))",
             Raises(V, A + f"record {_where} holds a number beyond the range of the float it is kept in"),
             claim="A number past the range of the 32-bit float that keeps it is refused naming its field"),
    ]
# The 32-bit training settings: unsaveable when past the range (as text too), refused when a file holds such a value.
CLAIMS["HeteroGraphSageEncoder"] += [
    Case("", "hetero(learning_rate=1e39).save_artifact_json('hn.json')", Raises(V, A + "encoder holds a non-finite learning_rate"),
         claim="is not saved"),
    Case("", "hetero(l2_regularization=math.nan).to_artifact_json()", Raises(V, A + "encoder holds a non-finite l2_regularization"),
         claim="refused as `save_artifact_json` is"),
    Case("", "m = hetero()\nm.save_artifact_json('hr.json')\n"
             "v.HeteroGraphSageEncoder.load_artifact_json(edited_json('hr.json', lambda r: r['model']['config'].__setitem__('learning_rate', 1e39)))",
         Raises(V, A + "encoder holds a learning_rate beyond the 32-bit float range"), claim="1e39 is refused"),
]
for _name, _make, _file, _configs in (("GraphSageEncoder", "sage", "sage_file", "(r['model']['config'],)"),
                                      ("HinSageEncoder", "hin", "hin_file", "(r['model']['config'], r['model']['inner']['config'])")):
    CLAIMS[_name] += [
        Case("", f"{_make}(learning_rate=math.inf).to_artifact_json()", Raises(V, A + "encoder holds a non-finite learning_rate"),
             claim="refused as `save_artifact_json` is"),
        Case("", f"{_make}(l2_regularization=1e39).save_artifact_json('sn.json')",
             Raises(V, A + "encoder holds a non-finite l2_regularization"), claim="is not saved"),
        Case("", f"{_file}(lambda r: [c.__setitem__('learning_rate', 1e39) for c in {_configs}])",
             Raises(V, A + "encoder holds a learning_rate beyond the 32-bit float range"), claim="1e39 is refused"),
    ]

# A link predictor's 32-bit training settings: unsaveable past the range; a file holding such a value is refused as read.
CLAIMS["StandaloneGraphSageLinkPredictor"] += [
    Case("", "v.StandaloneGraphSageLinkPredictor(2, learning_rate=1e39, backend='cpu').save_artifact_json('ln.json')",
         Raises(V, "json error: cannot save the GraphSageLinkPredictorArtifact: encoder.model.homogeneous.config.learning_rate is not finite, "
                   "and the null written in its place would not load again"), claim="is not saved"),
    Case("", "v.StandaloneGraphSageLinkPredictor.load_artifact_json(edited_json(saved(sage_links()), "
             "lambda r: r['encoder']['model']['config'].__setitem__('learning_rate', 1e39)))",
         Raises(V, A + "record encoder.model.homogeneous.config.learning_rate holds a number beyond the range of the float it is kept in"),
         claim="A number past the range of the 32-bit float that keeps it is refused naming its field"),
]
for _name, _made, _record, _kind in (
        ("StandaloneHeteroGraphSageLinkPredictor", "v.StandaloneHeteroGraphSageLinkPredictor(2, 2, learning_rate=1e39, backend='cpu')",
         "HeteroGraphSageLinkPredictorArtifact", "hetero"),
        ("StandaloneHinSageLinkPredictor", "v.StandaloneHinSageLinkPredictor(2, 2, [(0, 0, 1), (1, 1, 0)], learning_rate=1e39, backend='cpu')",
         "HinSageLinkPredictorArtifact", "hin_sage")):
    CLAIMS[_name] += [
        Case("", f"{_made}.save_artifact_json('ln.json')",
             Raises(V, f"json error: cannot save the {_record}: encoder.model.{_kind}.config.learning_rate is not finite, "
                       "and the null written in its place would not load again"), claim="is not saved"),
    ]

# A kept edge's relation is checked against the record's relation_count as the file loads.
for _entry, _make in (("StandaloneHeteroGraphSageLinkPredictor", "hetero_links"), ("StandaloneHeteroGraphSageRegressor", "hetero_reg")):
    CLAIMS[_entry] += [
        Case("", f"type({_make}()).load_artifact_json(edited_json(saved({_make}()), lambda r: r['edges'].__setitem__(0, [0, 1, 5])))",
             Raises(V, A + "record edge HeteroTypedEdge { source: 0, target: 1, relation: 5 } names a relation beyond relation_count 2"),
             claim="each edge's relation below the record's `relation_count`"),
    ]

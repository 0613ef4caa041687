"""Claims of the entries of spatial data, statistics and geographic causal inference."""

from claims import OK, Case, Check, Raises

SETUP = """
import json

G = v.NearestNeighborGPRegressor
corners = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
heights = np.array([1.0, 2.0, 1.5, 2.5])


def gp(**settings):
    model = G(**settings)
    model.fit(corners, heights)
    return model


def by_distances():
    model = G()
    model.fit_from_distance_matrix(np.array([[0.0, 1.0], [1.0, 0.0]]), heights[:2])
    return model


GW = v.GeoSpatialWeights
"""


def _gp_setting(argument, low, message, taken):
    return [Case(argument, f"G({argument}={low})", Raises(ValueError, message)),
            Case(argument, f"G({argument}=float('nan'))", Raises(ValueError, message)),
            Case(argument, f"G({argument}={taken}).config_json() != ''", True)]


CLAIMS = {
    "NearestNeighborGPRegressor": [
        *_gp_setting("range", "0.0", "invalid input: range must be finite and positive", "5e-324"),
        *_gp_setting("sill", "0.0", "invalid input: sill must be finite and positive", "5e-324"),
        *_gp_setting("nugget", "-5e-324", "invalid input: nugget must be finite and nonnegative", "0.0"),
        *_gp_setting("anisotropy_scaling", "0.0", "invalid input: anisotropy scaling must be finite and positive", "5e-324"),
        *_gp_setting("duplicate_tolerance", "-5e-324", "invalid input: duplicate_tolerance must be finite and nonnegative", "0.0"),
        Case("n_neighbors", "G(n_neighbors=0)", Raises(ValueError, "invalid input: n_neighbors must be positive")),
        Case("n_neighbors", "gp(n_neighbors=1).predict(np.array([[0.9, 0.1]]))[2]", [[1]]),
        Case("n_neighbors", "gp(n_neighbors=3).predict(np.array([[0.9, 0.1]]))[2]", [[1, 0, 3]],
             claim="each query conditioned on its own k nearest training points only"),
        Case("duplicate_tolerance", "G(duplicate_tolerance=1.0).fit(corners[:2], heights[:2])",
             Raises(ValueError, "invalid input: duplicate coordinates at rows 0 and 1; jitter or aggregate duplicates "
                                "before fitting"), claim="`fit` refuses two points at most this far apart"),
        Case("duplicate_tolerance", "G(duplicate_tolerance=0.999).fit(corners[:2], heights[:2])", None),
        Case("brute_force_threshold", "gp(brute_force_threshold=0).predict(corners[:1])[2] == gp().predict(corners[:1])[2]",
             True, claim="not checked, 0 allowed"),
        Case("kernel", "json.loads(G(kernel='Matern-3/2').config_json())['kernel']", "matern_3_2",
             claim='Names are read after lower-casing ASCII letters and deleting every "-" and "_"'),
        Case("kernel", "G(kernel=' exp')", Raises(ValueError, "invalid input: unknown covariance kernel  exp")),
        Case("backend", "G(backend=None)", Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'")),
        Case("", "G(anisotropy_angle_degrees=float('inf'))", Raises(ValueError, "invalid input: anisotropy angle must be finite"),
             claim="The constructor checks every setting"),
        Case("", "G().fit(corners.tolist(), heights)",
             Raises(TypeError, "argument 'coords': 'list' object cannot be converted to 'ndarray'"),
             claim="lists, other dtypes and strided arrays raise `TypeError`"),
        Case("", "G().fit(corners[:0], heights[:0])", Raises(ValueError, "invalid input: at least one observation is required")),
        Case("", "G().fit(corners[:1], heights[:1])", None),
        Case("", "G().fit(corners, heights[:3])", Raises(ValueError, "invalid input: coords and y must have the same row count")),
        Case("", "G().fit(np.array([[0.0, np.nan]]), heights[:1])",
             Raises(ValueError, "invalid input: non-finite coordinate or target at row 0")),
        Case("", "G().fit_from_distance_matrix(np.zeros((2, 3)), heights[:2])",
             Raises(ValueError, "invalid input: training distance matrix must be square with one row per target")),
        Case("", "gp().predict(corners[:0])", ([], [], [])),
        Case("", "gp().predict(np.array([[np.inf, 0.0]]))", Raises(ValueError, "invalid input: prediction coordinates must be finite")),
        Case("", "G().predict(corners)", Raises(ValueError, "model is not fitted"), claim='Before any fit: ValueError "model is not fitted"'),
        Case("", "G().predict_from_distance_matrix(np.zeros((1, 2)))", Raises(ValueError, "model is not fitted")),
        Case("", "by_distances().predict(corners)",
             Raises(ValueError, "invalid input: model was fit with a distance matrix; use predict_from_distance_matrix")),
        Case("", "by_distances().predict_from_distance_matrix(np.zeros((1, 3)))",
             Raises(ValueError, "invalid input: prediction distance matrix must be finite query-by-training distances")),
        Case("", "gp().predict_from_distance_matrix(np.zeros((1, 4)))",
             Raises(ValueError, "invalid input: model was fit with coordinates; use predict for coordinate queries"),
             claim="only after `fit_from_distance_matrix`"),
        Case("", "[G().uses_precomputed_distances(), gp().uses_precomputed_distances(), by_distances().uses_precomputed_distances()]",
             [False, False, True], claim="False before any fit and after `fit`"),
    ],
    "CoordinateMatrix": [
        Case("y", "v.CoordinateMatrix([], [])", Raises(ValueError, "x and y must have the same positive length")),
        Case("y", "v.CoordinateMatrix([1.0], [])", Raises(ValueError, "x and y must have the same positive length")),
        Case("y", "v.CoordinateMatrix([1.0], [2.0]).len()", 1),
        Case("x", "v.CoordinateMatrix([float('nan')], [1.0])", Raises(ValueError, "coordinates must be finite")),
        Case("", "sorted(n for n in dir(v.CoordinateMatrix) if not n.startswith('_'))", ["from_json", "len", "to_json"],
             claim="Never changes after construction"),
    ],
    "TimeIndex": [
        Case("timestamps", "v.TimeIndex([])", Raises(ValueError, "timestamps must not be empty")),
        Case("timestamps", "v.TimeIndex([''])", Raises(ValueError, "invalid timestamp ")),
        Case("timestamps", "v.TimeIndex(['2024-01-01 12:30:00'])", Raises(ValueError, "invalid timestamp 2024-01-01 12:30:00")),
        Case("timestamps", "v.TimeIndex(['2024-1-1', '+10000-01-01T00:59:59']).timestamps()",
             ["2024-01-01T00:00:00+00:00", "+10000-01-01T00:59:59+00:00"]),
        Case("", "v.TimeIndex(['2024-01-01T00:00:00.5Z', '2024-01-01T00:00:00.000Z']).timestamps()",
             ["2024-01-01T00:00:00.500+00:00", "2024-01-01T00:00:00+00:00"],
             claim="a fraction of 3, 6 or 9 digits only when not zero"),
    ],
    "PanelIndex": [
        Case("entity_ids", "v.PanelIndex([])", Raises(ValueError, "entity ids must be non-empty")),
        Case("entity_ids", "v.PanelIndex([''])", Raises(ValueError, "entity ids must be non-empty")),
        Case("entity_ids", "v.PanelIndex([' ']).len()", 1),
        Case("time", "v.PanelIndex(['a'], v.TimeIndex(['2024-01-01', '2024-01-02']))",
             Raises(ValueError, "time length must match entity ids")),
    ],
    "GeoSpatialWeights": [
        Case("n_nodes", "GW(0, [0], [], [])", Raises(ValueError, "invalid CSR indptr for n_nodes/nnz")),
        Case("n_nodes", "GW(1, [0, 0], [], []).isolated_nodes()", [0]),
        Case("indptr", "GW(2, [0, 2, 1], [1], [1.0])", Raises(ValueError, "invalid CSR indptr for n_nodes/nnz")),
        Case("indptr", "GW(2, [0, 1, 0], [], [])", Raises(ValueError, "invalid CSR indptr for n_nodes/nnz")),
        Case("indptr", "GW.from_json('{\"n_nodes\":2,\"indptr\":[0,2,1],\"indices\":[1],\"data\":[1.0],\"row_normalized\":false}')",
             Raises(ValueError, "invalid CSR indptr for n_nodes/nnz"), claim="the constructor's checks apply"),
        Case("indptr", "GW(2, [1, 1, 1], [1], [1.0])", Raises(ValueError, "invalid CSR indptr for n_nodes/nnz")),
        Case("indptr", "GW(2, [0, 1, 1], [1], [1.0]).to_json()",
             '{"n_nodes":2,"indptr":[0,1,1],"indices":[1],"data":[1.0],"node_ids":null,"row_normalized":false}'),
        Case("indices", "GW(2, [0, 2, 2], [1, 1], [1.0, 2.0]).to_json()",
             '{"n_nodes":2,"indptr":[0,2,2],"indices":[1,1],"data":[1.0,2.0],"node_ids":null,"row_normalized":false}'),
        Case("data", "GW(2, [0, 1, 1], [1], [])", Raises(ValueError, "invalid CSR shape")),
        Case("data", "GW(2, [0, 1, 1], [1], [-5e-324])", Raises(ValueError, "CSR indices and data must be valid")),
        Case("data", "GW(2, [0, 1, 1], [1], [float('inf')])", Raises(ValueError, "CSR indices and data must be valid")),
        Case("data", "GW(2, [0, 1, 1], [1], [0.0]).isolated_nodes()", [1],
             claim="a stored zero weight counts as an entry"),
        Case("node_ids", "GW(2, [0, 1, 1], [1], [1.0], ['a'])", Raises(ValueError, "node_ids length must match n_nodes")),
        Case("row_normalized", "json.loads(GW(1, [0, 1], [0], [5.0], row_normalized=True).to_json())['data']", [5.0]),
        Case("", "GW.from_edges(2, [(0, 1, 1e308), (0, 1, 1e308)])",
             Raises(ValueError, "repeated edges from node 0 to node 1 sum to a weight that is not finite")),
        Case("", "GW.from_edges(0, [])", Raises(ValueError, "n_nodes must be positive")),
        Case("", "GW.from_edges(2, [(0, 2, 1.0)])",
             Raises(ValueError, "edges must reference valid nodes with non-negative finite weights")),
        Case("", "json.loads(GW.from_edges(1, [(0, 0, 1e308), (0, 0, 1e308)][:1], symmetric=True).to_json())['data']", [1e308],
             claim="a self-loop once"),
        Case("", "json.loads(GW(1, [0, 2], [0, 0], [1e308, 1e308]).row_normalize().to_json())['data']", [0.5, 0.5],
             claim="a row whose finite weights sum past the float range is scaled by its largest weight first"),
        Case("", "w = GW.from_edges(2, [(0, 1, 1.0), (1, 0, 1.5)])\n"
                 "[w.is_symmetric(t) for t in (0.4, 0.5, -1.0, float('nan'), float('inf'))]",
             [False, True, False, False, False],
             claim="whether every |w_ij − w_ji| ≤ `tolerance` (bool); a negative, NaN or infinite tolerance gives False"),
    ],
}

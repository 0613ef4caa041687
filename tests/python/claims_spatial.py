"""Claims of the entries of spatial data, statistics and geographic causal inference."""

from claims import ANY_PYTHON, Generated, OK, Case, Check, Raises

SETUP = """
import json

G = v.NearestNeighborGPRegressor
corners = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
heights = np.array([1.0, 2.0, 1.5, 2.5])


def gp(**settings):
    model = G(**settings)
    model.fit(corners, heights)
    return model


def gp_by_formula(query, range_=2.0, sill=1.5, nugget=0.1):
    near = corners[gp(n_neighbors=3).predict(np.array([query]))[2][0]]
    cov = lambda d: sill * np.exp(-d / range_)
    big_k = cov(np.linalg.norm(near[:, None] - near[None], axis=2)) + nugget * np.eye(3)
    k = cov(np.linalg.norm(near - np.array(query), axis=1))
    y_near = heights[gp(n_neighbors=3).predict(np.array([query]))[2][0]]
    return (heights.mean() + k @ np.linalg.solve(big_k, y_near - heights.mean()),
            sill + nugget - k @ np.linalg.solve(big_k, k))


def by_distances():
    model = G()
    model.fit_from_distance_matrix(np.array([[0.0, 1.0], [1.0, 0.0]]), heights[:2])
    return model


GW = v.GeoSpatialWeights
SW = v.SpatialWeights
blocks = v.geo_spatial_block_cv(v.CoordinateMatrix([0.0, 1.0, 2.0, 3.0], [0.0] * 4), 2, "sha256:abc", "EPSG:3857", "v1",
                                {}, random_seed=7)
manifest = json.loads(blocks.to_json())


def fnv_hash(text):
    digests = []
    for k in range(4):
        h = 0xCBF29CE484222325 ^ k
        for byte in text.encode():
            h = ((h ^ byte) * 0x100000001B3) % 2**64
        digests.append(f"{h:016x}")
    return "sha256:" + "".join(digests)


def edited_manifest(edit):
    record = json.loads(blocks.to_json())
    edit(record)
    return v.SplitManifest.from_json(json.dumps(record))


def chain(n):
    return SW(n, n, list(range(n - 1)) + list(range(1, n)), list(range(1, n)) + list(range(n - 1)), [1.0] * (2 * n - 2))


xs = [[float(i), float((i * 3) % 5)] for i in range(8)]
ys = [1.0 + 0.5 * a - b + 0.3 * ((i * 7) % 4) for i, (a, b) in enumerate(xs)]


def dense_chain(n):
    w = np.zeros((n, n))
    w[list(range(n - 1)) + list(range(1, n)), list(range(1, n)) + list(range(n - 1))] = 1.0
    return w / w.sum(axis=1, keepdims=True)


def by_formula(kind):
    # A regression's prediction, criteria and effects from its coefficients, as its entry gives them:
    # the booleans, then the fields the entry says are null.
    model = regression(kind)
    d = json.loads(model.diagnostics_json())
    w, x, y = dense_chain(8), np.array(xs), np.array(ys)
    beta, theta = np.array(model.coefficients()), np.array(model.durbin_coefficients() or [0.0, 0.0])
    rho = d["rho"] or 0.0
    inverse = np.linalg.inv(np.eye(8) - rho * w)
    mean = model.intercept() + x @ beta + w @ x @ theta
    predicted = mean if kind is v.SpatialErrorRegressor else inverse @ mean
    checks = [np.allclose(model.predict(xs, chain(8)), predicted)]
    if d["log_likelihood"] is not None:
        k = (2 if kind is v.SpatialDurbinRegressor else 1) * 2 + 3
        checks += [np.isclose(d["aic"], 2 * k - 2 * d["log_likelihood"]), np.isclose(d["bic"], k * np.log(8) - 2 * d["log_likelihood"])]
    if kind is not v.SpatialErrorRegressor:
        blocks = [inverse @ (b * np.eye(8) + t * w) for b, t in zip(beta, theta)]
        residuals = y - rho * w @ y - mean
        checks += [np.allclose(d["direct_effects"], [np.mean(np.diag(m)) for m in blocks]),
                   np.allclose(d["total_effects"], [np.mean(m.sum(axis=1)) for m in blocks]),
                   np.allclose(d["indirect_effects"], np.array(d["total_effects"]) - np.array(d["direct_effects"])),
                   np.isclose(d["sigma2"], np.mean(residuals ** 2))]
    return all(checks), sorted(key for key, value in d.items() if value is None)


def regression(kind):
    model = kind()
    model.fit(xs, ys, chain(8))
    return model


def morans_i(e, w):
    z = e - e.mean()
    return len(z) * (z @ w @ z) / (w.sum() * (z @ z))


def error_model_residuals(n=30):
    # A chain whose errors follow u = 0.5 W u + e: the reported Moran's I and sigma2 are those of
    # the filtered residuals (I - lambda W)(y - predict), not of y - predict.
    w, rng = dense_chain(n), np.random.RandomState(0)
    x = rng.normal(size=(n, 1))
    y = 1.0 + 2.0 * x[:, 0] + np.linalg.solve(np.eye(n) - 0.5 * w, rng.normal(size=n))
    model = v.SpatialErrorRegressor()
    model.fit(x.tolist(), y.tolist(), chain(n))
    d = json.loads(model.diagnostics_json())
    raw = y - np.array(model.predict(x.tolist(), chain(n)))
    filtered = (np.eye(n) - d["lambda"] * w) @ raw
    return (bool(np.isclose(d["residual_morans_i"], morans_i(filtered, w))), bool(np.isclose(d["sigma2"], np.mean(filtered ** 2))),
            bool(morans_i(raw, w) > 0.3 > d["residual_morans_i"]))


def faint_chain_prediction(kind):
    # A fit on a chain of weights 0.05 (largest row sum 0.1) whose outcomes follow y = 5Wy + 1 + 2x + e,
    # so that its rho (about 5) is admissible there, then a prediction under row-standardised weights.
    n, rng = 12, np.random.RandomState(1)
    pairs = (list(range(n - 1)) + list(range(1, n)), list(range(1, n)) + list(range(n - 1)))
    w = np.zeros((n, n))
    w[pairs] = 0.05
    x = rng.normal(size=(n, 1))
    y = np.linalg.solve(np.eye(n) - 5 * w, 1 + 2 * x[:, 0] + 0.1 * rng.normal(size=n))
    model = kind()
    model.fit(x.tolist(), y.tolist(), SW(n, n, *pairs, [0.05] * (2 * n - 2), row_standardize=False))
    try:
        model.predict(x.tolist(), chain(n))
    except ValueError as error:
        text = str(error)
        return text.split("=")[0], 4 < float(text.split("=")[1].split()[0]) < 6, text.split(" ", 2)[2]


def design_rows(values):
    # Untreated rows, unit by unit, periods from 2024-01.
    return [(u, f"2024-0{t + 1}", float(y), False, {}, None, None, None) for u, ys in values.items() for t, y in enumerate(ys)]


def design_lift(scale):
    # The design's lift against 1.96 × the placebos' population deviation / |the candidate's pre mean|, taken
    # at unit scale so that outcomes about 1e160 (whose squared deviations pass the float range) can be judged.
    values = {u: [scale * (1 + ((i * 7 + t * 3) % 10) / 10) for t in range(4)] for i, u in enumerate("abcdefgh")}
    d = json.loads(v.geo_causal_design_summary(design_rows(values), [], "2024-03", 7, 1, 5))
    pre = np.mean([y / scale for y in values[d["candidate_test_geos"][0]][:2]])
    return d["estimated_detectable_lift"], 1.96 * np.std(np.array(d["placebo_estimates"]) / scale) / abs(pre)


def reloaded(kind, field, step):
    import os
    import tempfile
    path = os.path.join(tempfile.mkdtemp(), "model.json")
    regression(kind).save(path)
    with open(path) as file:
        record = json.load(file)
    record[field] = record[field] + step
    with open(path, "w") as file:
        json.dump(record, file)
    return kind.load(path)


def linked(n=129, standardize=True):
    # Every row linked to every other: 129 rows hold 16512 weights, enough for the device routes.
    pairs = [(i, j) for i in range(n) for j in range(n) if i != j]
    return SW(n, n, [i for i, _ in pairs], [j for _, j in pairs], [1.0] * len(pairs), standardize)


linked_x = [[float(i % 7), float((i * 3) % 11)] for i in range(129)]


def loaded_edit(kind, edit):
    # A saved model whose record `edit` changes in place, loaded.
    import os
    import tempfile
    path = os.path.join(tempfile.mkdtemp(), "model.json")
    regression(kind).save(path)
    with open(path) as file:
        record = json.load(file)
    edit(record)
    with open(path, "w") as file:
        json.dump(record, file)
    return kind.load(path)


def backend_edited(kind, key, value):
    # A saved model whose backend record's `key` is set to `value`, loaded.
    return loaded_edit(kind, lambda record: record["backend"].__setitem__(key, value)).backend()


def on_device(kind, rho):
    # A saved model moved to "metal" with its rho set to `rho`.
    def edit(record):
        record["rho"] = record["diagnostics"]["rho"] = rho
        record["backend"].update(requested="metal", selected="metal")
    return loaded_edit(kind, edit)


def report_edited(kind, key, change):
    # A saved model whose diagnostics' `key` is changed by `change`, loaded: its reports as they read back.
    import os
    import tempfile
    path = os.path.join(tempfile.mkdtemp(), "model.json")
    regression(kind).save(path)
    with open(path) as file:
        record = json.load(file)
    holder = record if key in ("residuals", "fitted_values") else record["diagnostics"]
    holder[key] = change(holder[key])
    with open(path, "w") as file:
        json.dump(record, file)
    loaded = kind.load(path)
    return json.loads(loaded.diagnostics_json())[key] if holder is not record else "loaded"


line = v.CoordinateMatrix([0.0, 1.0, 2.0, 3.0], [0.0] * 4)
META = ("sha256:abc", "EPSG:3857", "v1", {})
panel = v.PanelIndex(["a", "b"] * 5 + ["b"])
eight = v.CoordinateMatrix([float(i) for i in range(8)], [0.0] * 8)
alternating = v.TimeIndex(["2024-01-01", "2024-01-02"] * 4)


square = [(0.0, 0.0, 1.0), (1.0, 0.0, 2.0), (0.0, 1.0, 1.5), (1.0, 1.0, 2.5)]
K_PREDICT = v.utility_ordinary_kriging_predict
K_DETAILED = v.utility_ordinary_kriging_predict_detailed
K_LOO = v.utility_ordinary_kriging_leave_one_out
K_DIAGNOSTICS = v.utility_ordinary_kriging_leave_one_out_diagnostics


def diagnostics(observations, **settings):
    return json.loads(K_DIAGNOSTICS(observations, **settings))["diagnostics"]


def bins(observations, **settings):
    return json.loads(v.utility_empirical_variogram(observations, **settings))["bins"]


def default_grids_hold():
    five = square + [(2.0, 0.5, 0.7)]
    fit = json.loads(v.utility_fit_ordinary_kriging_variogram(five))
    b = fit["bins"]
    far, first, high = max(x["mean_distance"] for x in b), b[0]["semivariance"], max(x["semivariance"] for x in b)
    named = json.loads(v.utility_fit_ordinary_kriging_variogram(
        five, range_candidates=[f * far for f in (0.25, 0.5, 1, 1.5, 2)], nugget_candidates=[f * first for f in (0, 0.25, 0.5)],
        sill_candidates=[f * high for f in (0.5, 1, 1.5, 2)]))
    return fit["config"] == named["config"] and fit["weighted_sse"] == named["weighted_sse"]


def fitted_config(observations, **settings):
    return json.loads(v.utility_fit_ordinary_kriging_variogram(observations, **settings))["config"]


NAN = float("nan")
outcomes = {"a": [10, 11, 15, 16], "b": [9, 10, 10, 11], "c": [12, 13, 13, 14], "d": [8, 8, 9, 9]}
panel_rows = [(u, f"2024-0{t + 1}", float(y), u == "a", {}, None, None, None) for u, ys in outcomes.items() for t, y in enumerate(ys)]
two_treated = [r[:3] + (r[0] in ("a", "b"),) + r[4:] for r in panel_rows]
none_treated = [r[:3] + (False,) + r[4:] for r in panel_rows]
all_treated = [r[:3] + (True,) + r[4:] for r in panel_rows]
located = [("a", "2024-01", 10.0, True, {}, 0.0, 0.0, None), ("b", "2024-01", 9.0, False, {}, 0.0, 1.0, None),
           ("c", "2024-01", 8.0, False, {}, None, None, None)]
features = [[1.0, 2.0], [2.0, 1.0], [3.0, 4.0], [4.0, 3.0]]
regions = ["n", "n", "s", "s"]


def summary(rows=panel_rows, weights=(), time="2024-03", seed=7, placebos=0):
    return json.loads(v.geo_causal_synthetic_did_summary(rows, list(weights), time, seed, placebos))


def first_row(**fields):
    names = ("unit", "time", "outcome", "treated", "covariates", "lat", "lon", "label")
    row = list(panel_rows[0])
    for name, value in fields.items():
        row[names.index(name)] = value
    return [tuple(row)] + panel_rows[1:]


def representation(features=features, outcomes_=(1.0, 2.0, 3.0, 4.0), regions=regions, heldout="s"):
    return json.loads(v.geo_causal_representation_report_value(features, list(outcomes_), regions, heldout))


def many_heldout_rmses(backend, first=None, count=8192):
    # RMSEs of four training rows scored on `count` held-out rows of two features.
    rows = [[0.1 * (i % 10), 0.3 * (i % 7)] for i in range(count)]
    if first is not None:
        rows[0] = first
    outcomes_ = [1.0, 2.0, 3.0, 5.0] + [0.7 * (i % 3) for i in range(count)]
    r = json.loads(v.geo_causal_representation_report_value(features + rows, outcomes_, ["n"] * 4 + ["s"] * count, "s", backend))
    return [r["raw_rmse"], r["invariant_rmse"]]


square_ring = [[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]
zone = {"features": [{"id": "z1", "velqametry": {"type": "Polygon", "coordinates": [square_ring]}, "properties": {"priority": 2.0}}]}
two_zones = {"features": [{"id": "z0", "velqametry": {"type": "Polygon", "coordinates": [square_ring]}, "properties": {"priority": 1.0}}]
             + zone["features"]}
points = {"features": [{"id": "p1", "velqametry": {"type": "Point", "coordinates": [1, 1]}, "properties": {"pop": 3, "jobs": 1}},
                       {"id": "p2", "velqametry": {"type": "Point", "coordinates": [2, 2]}, "properties": {"pop": "x"}}]}
ACTIVE = dict(origin=(1.0, 1.0), kernel="gaussian", distance_alpha=0.5)
half_zone = {"features": [dict(zone["features"][0], properties={"priority": 0.5})]}


def overlay_point(properties, xy=(1, 1)):
    return {"features": [{"id": "p", "velqametry": {"type": "Point", "coordinates": list(xy)}, "properties": properties}]}


def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


def overlay(**settings):
    return v.weighted_overlay(points, zone, {"pop": 1.0, "jobs": 0.5}, **settings)["features"]


def ring_holds(ring, raises=False):
    # Whether a zone of this ring holds the point (1, 1).
    ringed = {"features": [{"id": "z", "velqametry": {"type": "Polygon", "coordinates": [ring]}}]}
    try:
        return v.weighted_overlay({"features": [{"id": "p", "velqametry": {"type": "Point", "coordinates": [1, 1]}}]}, ringed, {}) is not None
    except ValueError:
        if raises:
            raise
        return False


line3 = np.array([[0.0, 0.0], [1.0, 0.0], [3.0, 0.0]])
values3 = np.array([0.0, 1.0, 2.0])


def semivariogram(coords=line3, values=values3, **settings):
    return json.loads(v.geostats_empirical_semivariogram_value(coords, values, **settings))


lanes = np.array([[0.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0, 2.0]])
wls_bins = [{"lag_start": 0.0, "lag_end": 1.5, "lag_center": 0.75, "semivariance": 0.5, "pair_count": 1},
            {"lag_start": 1.5, "lag_end": 3.0, "lag_center": 2.25, "semivariance": 1.0, "pair_count": 2}]


def wls(bins=wls_bins, kernels=(), ranges=(1.0,), sills=(1.0,), nuggets=(0.0,)):
    return json.loads(v.geostats_fit_variogram_wls_value(list(bins), list(kernels), list(ranges), list(sills), list(nuggets)))


def not_fitted(kind):
    out = []
    for name, arguments in (("predict", (xs, chain(8))), ("save", ("a.json",)), ("diagnostics_json", ()),
                            ("coefficients", ()), ("durbin_coefficients", ()), ("intercept", ())):
        try:
            getattr(kind(), name)(*arguments)
            out.append(None)
        except RuntimeError as error:
            out.append(str(error))
    return out
"""


def _gp_setting(argument, low, message, taken):
    return [Case(argument, f"G({argument}={low})", Raises(ValueError, message)),
            Case(argument, f"G({argument}=float('nan'))", Raises(ValueError, message)),
            Case(argument, f"G({argument}={taken}).config_json() != ''", True)]


META = "metadata requires sha256 dataset_fingerprint, CRS note, and model version"
SINGULAR = "invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget"

CLAIMS = {
    "NearestNeighborGPRegressor": [
        *_gp_setting("range", "0.0", "invalid input: range must be finite and positive", "5e-324"),
        *_gp_setting("sill", "0.0", "invalid input: sill must be finite and positive", "5e-324"),
        *_gp_setting("nugget", "-5e-324", "invalid input: nugget must be finite and nonnegative", "0.0"),
        *_gp_setting("anisotropy_scaling", "0.0", "invalid input: anisotropy scaling must be finite and positive", "5e-324"),
        *_gp_setting("duplicate_tolerance", "-5e-324", "invalid input: duplicate_tolerance must be finite and nonnegative", "0.0"),
        Case("", "means, variances, _ = gp(range=2.0, sill=1.5, nugget=0.1, n_neighbors=3).predict(np.array([[0.9, 0.1]]))\n"
                 "np.allclose([means[0], variances[0]], gp_by_formula([0.9, 0.1]), rtol=0, atol=1e-12)", True,
             claim="the mean is mean(y) + kᵀK⁻¹(y_nb − mean(y)) and the variance sill + nugget − kᵀK⁻¹k"),
        Case("n_neighbors", "G(n_neighbors=0)", Raises(ValueError, "invalid input: n_neighbors must be positive")),
        Case("n_neighbors", "gp(n_neighbors=1).predict(np.array([[0.9, 0.1]]))[2]", [[1]]),
        Case("n_neighbors", "gp(n_neighbors=3).predict(np.array([[0.9, 0.1]]))[2]", [[1, 0, 3]],
             claim="each query conditioned on its own k nearest training points only"),
        Case("duplicate_tolerance", "G(duplicate_tolerance=1.0).fit(corners[:2], heights[:2])",
             Raises(ValueError, "invalid input: duplicate coordinates at rows 0 and 1; jitter or aggregate duplicates "
                                "before fitting"), claim="`fit` refuses two points at most this far apart"),
        Case("duplicate_tolerance", "G(duplicate_tolerance=0.999).fit(corners[:2], heights[:2])", None),
        # Points whose squared distance underflows or overflows are still as far apart as they are.
        Case("duplicate_tolerance", "[G(duplicate_tolerance=1e-300).fit(corners[:2] * 1e-200, heights[:2]),"
                                    " G(duplicate_tolerance=0.999e200).fit(corners[:2] * 1e200, heights[:2])]", [None, None]),
        Case("duplicate_tolerance", "G(duplicate_tolerance=1e300).fit(corners[:2] * 1e200, heights[:2])",
             Raises(ValueError, "invalid input: duplicate coordinates at rows 0 and 1…")),
        Case("duplicate_tolerance", "G(duplicate_tolerance=0.5).fit(np.array([[0.0, 0.0]] + [[10.0 * k, 5.0] for k in range(1, 50)] + [[0.1, 0.0]]),"
             " np.arange(51.0))", Raises(ValueError, "invalid input: duplicate coordinates at rows 0 and 50…"),
             claim="every pair of points is compared"),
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
        *[Case("", call, Raises(TypeError, message), claim="lists, other dtypes and strided arrays raise `TypeError`")
          for call, message in (
              ("G().fit(corners.astype(np.float32), heights)",
               "argument 'coords': expected a 2-dimensional float64 array, got a 2-dimensional float32 array"),
              ("G().fit(corners, heights[None, :])", "argument 'y': expected a 1-dimensional float64 array, got a 2-dimensional float64 array"),
              ("G().fit(np.zeros((8, 2))[::2], heights)", "The given array is not contiguous"),
              ("G().fit(corners, np.zeros(8)[::2])", "The given array is not contiguous"),
              ("G().fit_from_distance_matrix(np.zeros((2, 4))[:, ::2], heights[:2])", "The given array is not contiguous"))],
        Case("kernel", "G(kernel='GAUSS-X_y')", Raises(ValueError, "invalid input: unknown covariance kernel gaussxy"),
             claim="naming the name as read, so lower-cased and without its"),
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
        Case("", "[G().fit_from_distance_matrix(np.array([[d, 1.0], [1.0, 0.0]]), heights[:2]) for d in (1e-10, -0.0)]", [None, None],
             claim="with a zero diagonal (to 1e-10 as well"),
        Case("", "G().fit_from_distance_matrix(np.array([[1.1e-10, 1.0], [1.0, 0.0]]), heights[:2])",
             Raises(ValueError, "invalid input: training distance matrix diagonal must be zero")),
    ],
    "CoordinateMatrix": [
        Case("y", "v.CoordinateMatrix([], [])", Raises(ValueError, "x and y must have the same positive length")),
        Case("y", "v.CoordinateMatrix([1.0], [])", Raises(ValueError, "x and y must have the same positive length")),
        Case("y", "v.CoordinateMatrix([1.0], [2.0]).len()", 1),
        Case("x", "v.CoordinateMatrix([float('nan')], [1.0])", Raises(ValueError, "coordinates must be finite")),
        Case("", "sorted(n for n in dir(v.CoordinateMatrix) if not n.startswith('_'))", ["from_json", "len", "to_json"],
             claim="Never changes after construction"),
        Case("x", "v.CoordinateMatrix([10**400], [1.0])", Raises(OverflowError, "int too large to convert to float"),
             claim="an int past the float range (10**400)"),
        Case("x", "v.CoordinateMatrix([float('nan')], [1.0, 2.0])", Raises(ValueError, "x and y must have the same positive length"),
             claim="ahead of a NaN in either"),
        Case("x", "v.CoordinateMatrix([float('nan')], [10**400])", Raises(OverflowError, "int too large to convert to float"),
             claim="as it converts, before either check"),
        Case("x", "v.CoordinateMatrix('ab', 'cd')", Raises(TypeError, "argument 'x': a str is not taken as a list")),
        Case("", "[v.CoordinateMatrix.from_json(t).to_json() for t in ('{\"x\": [1], \"y\": [2], \"z\": 3}', '[[1], [2], null, \"i\"]')]",
             ['{"x":[1.0],"y":[2.0],"crs":null,"id_col":null}', '{"x":[1.0],"y":[2.0],"crs":null,"id_col":"i"}'],
             claim="unknown keys skipped"),
        Case("", "v.CoordinateMatrix.from_json('{\"x\": [1], \"y\": [2], \"z\": 3, \"z\": 4}').to_json()", '{"x":[1.0],"y":[2.0],"crs":null,"id_col":null}',
             claim="(a repeated unknown key too)"),
        Case("", "v.CoordinateMatrix.from_json('{\"x\": [1], \"y\": [2], \"crs\": \"a\", \"crs\": \"b\"}')",
             Raises(ValueError, "serialization failed: duplicate field `crs` at line 1 column 38"), claim="one of the four repeated"),
        Case("", "v.CoordinateMatrix.from_json('{\"x\": [1]}')", Raises(ValueError, "serialization failed: missing field `y` at line 1 column 10")),
        Case("x", "v.CoordinateMatrix.from_json('{\"x\": [1e400], \"y\": [1]}')", Raises(ValueError, "serialization failed: number out of range at line 1 column 12"),
             claim="which never reaches the constructor's \"coordinates must be finite\""),
        *[Case("", f"v.CoordinateMatrix.from_json({text!r})", Raises(ValueError, "serialization failed: …"), claim="A text the form does not read")
          for text in ('{"x": [1], "y": [1], "x": [2]}', '{"x": [true], "y": [1]}', '{"x": [1], "y": [1], "crs": 5}', '[[1], [2]]', '{"x": [1], "y": [1]} x')],
        Case("", "v.CoordinateMatrix.from_json('{\"x\": [], \"y\": []}')", Raises(ValueError, "x and y must have the same positive length"),
             claim="The constructor's checks apply"),
    ],
    "TimeIndex": [
        Case("timestamps", "v.TimeIndex([])", Raises(ValueError, "timestamps must not be empty")),
        Case("timestamps", "v.TimeIndex([''])", Raises(ValueError, "invalid timestamp ")),
        Case("timestamps", "v.TimeIndex(['2024-01-01 12:30:00'])", Raises(ValueError, "invalid timestamp 2024-01-01 12:30:00")),
        Case("timestamps", "v.TimeIndex(['2024-1-1', '+10000-01-01T00:59:59']).timestamps()",
             ["2024-01-01T00:00:00+00:00", "+10000-01-01T00:59:59+00:00"]),
        Case("timestamps", "v.TimeIndex(['2024-01-01T1:30:00', '+20240-01-01', '2024-01-01T23:59:60Z', "
                           "'2024-01-01T12:30:00+23:59']).timestamps()",
             ["2024-01-01T01:30:00+00:00", "+20240-01-01T00:00:00+00:00", "2024-01-01T23:59:60+00:00", "2023-12-31T12:31:00+00:00"],
             claim="second 60 is a leap second in every form"),
        *[Case("timestamps", f"v.TimeIndex([{text!r}])", Raises(ValueError, f"invalid timestamp {text}"))
          for text in ("2024-01-01t12:30:00", "2024-01-01T12:30:00.5", "2024-01-01T12:30Z", "2024-01-01T12:30:00+0200",
                       " 2024-01-01", "2024-01-01T12:30:00+24:00")],
        Case("", "v.TimeIndex(['2024-01-01T00:00:00.5Z', '2024-01-01T00:00:00.000Z']).timestamps()",
             ["2024-01-01T00:00:00.500+00:00", "2024-01-01T00:00:00+00:00"],
             claim="a fraction of 3, 6 or 9 digits only when not zero"),
        Case("timestamps", "v.TimeIndex(['+262142-12-31', '-262143-01-01']).timestamps()",
             ["+262142-12-31T00:00:00+00:00", "-262143-01-01T00:00:00+00:00"]),
        *[Case("timestamps", f"v.TimeIndex([{text!r}])", Raises(ValueError, f"invalid timestamp {text}"), claim="from −262143 to 262142")
          for text in ("+262143-01-01", "-262144-01-01")],
        *[Case("", f"v.TimeIndex.from_json('{{\"timestamps\":[\"{text}\"],\"timezone\":\"UTC\"}}')",
               Raises(ValueError, "serialization failed: premature end of input at line 1 column …"), claim="A bare date or a time without an offset")
          for text in ("2024-01-01", "2024-01-01T00:00:00")],
        Case("", "v.TimeIndex.from_json('{\"timestamps\":[\"2024-01-01T00:00:00Z\"],\"timezone\":\"UTC\",\"frequency\":null}').to_json()",
             '{"timestamps":["2024-01-01T00:00:00Z"],"frequency":null,"timezone":"UTC"}', claim="null as absent"),
        Case("", "[v.TimeIndex.from_json(json.dumps({'timestamps': [t], 'timezone': 'UTC'})).timestamps()[0] for t in "
                 "('+262142-12-31T23:59:59Z', '2024-1-1T1:0:0Z', '2024-01-01t00:00:00z', '2024-01-01 00:00:00Z', '2024-01-01T00:00:00+0100')]",
             ["+262142-12-31T23:59:59+00:00", "2024-01-01T01:00:00+00:00", "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00",
              "2023-12-31T23:00:00+00:00"], claim="read by the saved form's own reader, which takes more than the constructor"),
        *[Case("", f"v.TimeIndex.from_json(json.dumps({{'timestamps': [{text!r}], 'timezone': 'UTC'}}, separators=(',', ':')))", Raises(ValueError, message))
          for text, message in ((" 2024-01-01T00:00:00Z", "serialization failed: input contains invalid characters at line 1 column 39"),
                                ("2024-01-01T00:00:00.Z", "serialization failed: input contains invalid characters at line 1 column 39"),
                                ("2024-01-01T24:00:00Z", "serialization failed: input is out of range at line 1 column 38"),
                                ("2024-02-30T00:00:00Z", "serialization failed: input is out of range at line 1 column 38"),
                                ("+262142-12-31T23:59:59-01:00", "serialization failed: input is out of range at line 1 column 46"))],
    ],
    "PanelIndex": [
        Case("entity_ids", "v.PanelIndex([])", Raises(ValueError, "entity ids must be non-empty")),
        Case("entity_ids", "v.PanelIndex([''])", Raises(ValueError, "entity ids must be non-empty")),
        Case("entity_ids", "v.PanelIndex([' ']).len()", 1),
        Case("time", "v.PanelIndex(['a'], v.TimeIndex(['2024-01-01', '2024-01-02']))",
             Raises(ValueError, "time length must match entity ids")),
        Case("", "v.PanelIndex.from_json('{\"time\":null}')", Raises(ValueError, "serialization failed: missing field `entity_ids` at line 1 column 13")),
        *[Case("", f"v.PanelIndex.from_json({text!r})", Raises(ValueError, message)) for text, message in (
            ('{"entity_ids":[""]}', "entity ids must be non-empty"),
            ('{"entity_ids":["a"],"time":{"timestamps":[],"timezone":"UTC"}}', "time length must match entity ids"),
            ('{"entity_ids":["a"],"time":{"timestamps":["2024-01-01T00:00:00Z"]}}', "serialization failed: missing field `timezone` at line 1 column 66"))],
        Case("", "v.PanelIndex.from_json('{\"entity_ids\":[\"a\"],\"x\":1}').to_json()", '{"entity_ids":["a"],"time":null}', claim="other keys are ignored"),
        Case("", "[type(c.__dict__['from_json']).__name__ for c in (v.PanelIndex, v.TimeIndex, v.CoordinateMatrix, v.GeoSpatialWeights, v.SplitManifest, v.ForecastResult)]",
             ["staticmethod"] * 6, claim="(static method)"),
    ],
    "GeoSpatialWeights": [
        *[Case(argument, call, Raises(OverflowError, "can't convert negative int to unsigned"))
          for argument, call in (("indices", "GW(2, [0, 1, 1], [-1], [1.0])"), ("indptr", "GW(2, [0, -1, 1], [0], [1.0])"),
                                 ("n_nodes", "GW(-1, [0], [], [])"))],
        Case("n_nodes", "GW(0, [0], [], [])", Raises(ValueError, "invalid CSR indptr for n_nodes/nnz")),
        Case("n_nodes", "GW(1, [0, 0], [], []).isolated_nodes()", [0]),
        Case("indptr", "GW(2, [0, 1, 2], [1], [1.0])", Raises(ValueError, "invalid CSR indptr for n_nodes/nnz")),
        Case("indptr", "GW(3, [0, 2, 1, 1], [0], [1.0])", Raises(ValueError, "invalid CSR shape"),
             claim="checked after the length and both ends"),
        Case("indptr", "GW(2, [0, 1, 0], [], [])", Raises(ValueError, "invalid CSR shape")),
        Case("indptr", "GW.from_json('{\"n_nodes\":2,\"indptr\":[0,2,1],\"indices\":[1],\"data\":[1.0],\"row_normalized\":false}')",
             Raises(ValueError, "invalid CSR shape"), claim="the constructor's checks apply"),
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
        Case("", "GW.from_edges(2, [[0, 1, 1.0]])", Raises(TypeError, "argument 'edges': 'list' object cannot be converted to 'tuple'")),
        Case("", "json.loads(GW.from_edges(3, [(0, 2, 1.0), (0, 1, 2.0), (2, 0, 1.0)]).to_json())['indices']", [1, 2, 0],
             claim="each row's columns come out ascending"),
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
        Case("", "w = GW(2, [0, 2, 3], [1, 1, 0], [1.0, 2.0, 3.0])\n[w.is_symmetric(t) for t in (0.5, 1.0)] + [GW(2, [0, 1, 1], [1], [1.0]).is_symmetric(1.0)]",
             [False, True, True], claim="of a column a row stores twice, the later weight only (not their sum)"),
        Case("", "GW.from_edges(2**40, [])", Raises(ValueError, "n_nodes 1099511627776 is too large: its CSR offsets cannot be allocated")),
        Case("", "GW.from_json('{\"n_nodes\":1,\"indptr\":[0,0],\"indices\":[],\"data\":[]}')",
             Raises(ValueError, "serialization failed: missing field `row_normalized` at line 1 column 51")),
        Case("", "GW.from_json('x')", Raises(ValueError, "serialization failed: expected value at line 1 column 1")),
        Case("", "GW.from_json('{\"n_nodes\":1,\"indptr\":[0,0],\"indices\":[],\"data\":[],\"row_normalized\":true,\"x\":1}').to_json()",
             '{"n_nodes":1,"indptr":[0,0],"indices":[],"data":[],"node_ids":null,"row_normalized":true}', claim="other keys ignored"),
    ],
    "SplitManifest": [
        Case("", "v.SplitManifest()", Raises(TypeError, "cannot create 'builtins.SplitManifest' instances")),
        Case("", "sorted(n for n in dir(v.SplitManifest) if not n.startswith('_'))", ["folds", "from_json", "hash", "to_json"],
             claim="it never changes"),
        Case("", "blocks.hash() == fnv_hash(blocks.to_json())", True,
             claim="four 64-bit FNV-1a hashes of the bytes of `to_json()`'s text"),
        Case("", "edited_manifest(lambda r: r.update(random_seed=8)).hash() != blocks.hash()", True,
             claim="it changes with any field, the seed included"),
        Case("", "edited_manifest(lambda r: r.pop('split_id'))", Raises(ValueError, "serialization failed: missing field `split_id` …"),
             claim='every key but "random_seed" is required'),
        Case("", "edited_manifest(lambda r: r.pop('random_seed')).folds() == blocks.folds()", True),
        Case("", "edited_manifest(lambda r: r.update(folds=[]))", Raises(ValueError, "split manifests require ids and at least one fold")),
        Case("", "edited_manifest(lambda r: r.update(row_count=3))", Raises(ValueError, "fold index outside row_count")),
        Case("", "edited_manifest(lambda r: r['folds'][0].update(test_indices=[]))", Raises(ValueError, "invalid split fold")),
        Case("", "edited_manifest(lambda r: r['folds'][0].update(train_indices=[0, 1]))", Raises(ValueError, "invalid split fold")),
        Case("", "edited_manifest(lambda r: r['folds'][0].update(fold_id=''))", Raises(ValueError, "invalid split fold")),
        Case("", "edited_manifest(lambda r: r['folds'][1].update(fold_id='block_0')).folds()[1][0]", "block_0",
             claim="fold ids may repeat"),
        *[Case("", f"edited_manifest(lambda r: r.update({key}=' '))", Raises(ValueError, "split manifests require ids and at least one fold"),
               claim="may be any text that is not blank") for key in ("split_id", "split_kind")],
        Case("", "edited_manifest(lambda r: r['folds'][0].update(fold_id=' ')).folds()[0][0]", " ",
             claim="a fold id of spaces is taken"),
        *[Case("", f"edited_manifest(lambda r: r.update({edit}))", Raises(ValueError, META), claim="in this order")
          for edit in ("dataset_fingerprint='SHA256:abc'", "coordinate_crs_note=' '", "model_version='', row_count=0")],
        Case("", "edited_manifest(lambda r: r.update(dataset_fingerprint='sha256:')).folds() == blocks.folds()", True,
             claim='"sha256:" alone passes'),
        Case("", "edited_manifest(lambda r: r.update(model_version='', folds=[]))",
             Raises(ValueError, "split manifests require ids and at least one fold"), claim="in this order"),
        Case("", "edited_manifest(lambda r: r.update(random_seed=True))",
             Raises(ValueError, "serialization failed: invalid type: boolean `true`, expected u64 at line 1 column …"),
             claim="a bool, a float"),
        Case("", "edited_manifest(lambda r: r.update(random_seed=2**64 - 1)).hash() != blocks.hash()", True,
             claim="JSON ints 0 to 2**64 − 1"),
    ],
    "SpatialWeights": [
        Case("n_rows", "SW(0, 0, [], [], [])", Raises(ValueError, "geo core error: n_nodes must be positive")),
        Case("n_rows", "SW(1, 1, [], [], []).isolated_rows()", [0]),
        Case("n_cols", "SW(2, 3, [], [], [])", Raises(ValueError, "spatial weights must be square")),
        Case("values", "SW(2, 2, [0], [1], [])", Raises(ValueError, "weights rows, cols, and values must have the same length")),
        Case("values", "SW(2, 2, [0], [1], [float('nan')])", Raises(ValueError, "spatial weights must contain only finite values")),
        Case("values", "SW(2, 2, [0], [1], [-5e-324])",
             Raises(ValueError, "geo core error: edges must reference valid nodes with non-negative finite weights")),
        Case("values", "SW(2, 2, [0], [2], [1.0])",
             Raises(ValueError, "geo core error: edges must reference valid nodes with non-negative finite weights")),
        Case("values", "SW(2, 2, [0, 0], [0, 1], [0.0, 1.0]).isolated_rows()", [1], claim="zeros are dropped"),
        Case("values", "SW(2, 2, [0], [0], [1.0])", Raises(ValueError, "spatial econometric weights must have a zero diagonal")),
        Case("values", "SW(2, 2, [1, 1], [0, 0], [1e308, 1e308])",
             Raises(ValueError, "geo core error: repeated edges from node 1 to node 0 sum to a weight that is not finite")),
        Case("", "sorted(n for n in dir(SW) if not n.startswith('_'))", ["isolated_rows", "n_rows"],
             claim="Never changes after construction"),
        Case("n_rows", "v.SpatialWeights(2**40, 2**40, [], [], [])",
             Raises(ValueError, "geo core error: n_nodes 1099511627776 is too large: its CSR offsets cannot be allocated")),
        Case("rows", "v.SpatialWeights(3, 3, [5], [0], [0.0]).isolated_rows()", [0, 1, 2], claim="(a zero at row 5 of 3 passes)"),
        *[Case("rows", f"v.SpatialWeights(3, 3, [{i}], [{i}], [{w}])", Raises(ValueError, "spatial econometric weights must have a zero diagonal"),
               claim="gives the zero-diagonal text") for i, w in ((5, 1.0), (1, -1.0))],
        Case("rows", "v.SpatialWeights(3, 3, [5, 0], [0, 0], [float('nan'), 1.0])", Raises(ValueError, "spatial weights must contain only finite values"),
             claim="each entry's value is checked for finiteness"),
        *[Case("n_rows", f"SW({n}, {n}, [0], [{col}], [{w}])", Raises(ValueError, message), claim="checked only after `n_cols`, the lengths and the reading")
          for n, col, w, message in ((0, 0, "1.0", "spatial econometric weights must have a zero diagonal"),
                                     (0, 1, "float('nan')", "spatial weights must contain only finite values"),
                                     (0, 1, "1.0", "geo core error: n_nodes must be positive"))],
        Case("n_rows", "SW(0, 1, [0], [0], [1.0])", Raises(ValueError, "spatial weights must be square")),
        *[Case(argument, call, Raises(OverflowError, message))
          for argument, call, message in (("rows", "SW(3, 3, [-1], [0], [1.0])", "can't convert negative int to unsigned"),
                                          ("cols", "SW(3, 3, [0], [-1], [1.0])", "can't convert negative int to unsigned"),
                                          ("rows", "SW(3, 3, [2 ** 64], [0], [1.0])", "int too big to convert"),
                                          ("n_rows", "SW(-1, 3, [0], [1], [1.0])", "can't convert negative int to unsigned"),
                                          ("n_cols", "SW(3, -1, [0], [1], [1.0])", "can't convert negative int to unsigned"))],
    ],
}


KIND_MISMATCH = "serialized spatial regression model kind does not match its parameters (`kind`, `rho`, `lambda`, `durbin_coefficients`)"
DURBIN_LENGTH = "serialized spatial regression model has inconsistent dimensions (`durbin_coefficients` and `coefficients`)"


def _regressor(kind, model, parameters, field):
    return [
        Case("", f"v.{kind}().fit(xs[:3], ys[:3], chain(3))",
             Raises(ValueError, f"{model} requires more observations than mean parameters (3 rows for {parameters} parameters)")),
        Case("", f"v.{kind}().fit(xs, ys[:7], chain(8))", Raises(ValueError, "X and y must contain the same number of rows")),
        Case("", f"v.{kind}().fit(xs, ys, chain(7))", Raises(ValueError, "spatial weights row count must match X and y")),
        Case("", f"v.{kind}().fit([xs[0][:1]] + xs[1:], ys, chain(8))", Raises(ValueError, "X must be rectangular"),
             claim="every row of `x` as wide as the first"),
        Case("", f"v.{kind}().fit([[]] * 8, ys, chain(8))", Raises(ValueError, "X must contain at least one feature")),
        Case("", f"v.{kind}().fit([[float('nan'), 0.0]] + xs[1:], ys, chain(8))", Raises(ValueError, "X must contain only finite values"),
             claim="every value finite"),
        Case("", f"v.{kind}().fit(xs, [float('inf')] + ys[1:], chain(8))", Raises(ValueError, "y must contain only finite values")),
        Case("", f"v.{kind}().fit(xs, ys, v.GeoSpatialWeights(8, [0] * 9, [], []))",
             Raises(TypeError, "argument 'spatial_weights': 'GeoSpatialWeights' object cannot be converted to 'SpatialWeights'")),
        Case("", f"model = regression(v.{kind})\ntry:\n    model.fit(xs[:3], ys[:3], chain(3))\nexcept ValueError:\n    pass\n"
                 f"model.coefficients() == regression(v.{kind}).coefficients()", True, claim="A failed fit keeps the earlier model"),
        Case("", f"not_fitted(v.{kind})", [f"{kind} is not fitted"] * 6,
             claim=f'`predict`, `save` and the reporting methods but `backend()` raise RuntimeError "{kind} is not fitted"'),
        Case("", f"v.{kind}().backend(), v.{kind}(backend='XYZ').backend()", ("cpu", "XYZ")),
        Case("", f"regression(v.{kind}).predict([r[:1] for r in xs], chain(8))",
             Raises(ValueError, "X has 1 features, but model was fitted with 2")),
        Case("", f"regression(v.{kind}).predict(xs[:3], chain(8))", Raises(ValueError, "X row count must match spatial weights")),
        Case("", f"regression(v.{kind}).predict([], chain(1))", Raises(ValueError, "X row count must match spatial weights"),
             claim="weights have at least one row, so an empty `x` is always refused"),
        # Row by row: the earlier row's fault is the one reported, whichever kind it is.
        *[Case("", f"regression(v.{kind}).predict({rows} + xs[3:], chain(8))", Raises(ValueError, message),
               claim="so a bad value in an earlier row is reported before a wrong width in a later one")
          for rows, message in (("[[1.0, 2.0], [1.0], [float('nan'), 2.0]]", "X must be rectangular"),
                                ("[[1.0, 2.0], [float('nan'), 2.0], [1.0]]", "X must contain only finite values"))],
        Case("", f"regression(v.{kind}).predict([[]] * 8, chain(8))", Raises(ValueError, "X must contain at least one feature"),
             claim="a first row without features"),
        Case("", f"reloaded(v.{kind}, 'intercept', 1.0).intercept() - regression(v.{kind}).intercept()",
             Check("about 1", lambda d: abs(d - 1.0) < 1e-9), claim="What a loaded file takes as given (its free parameters)"),
        Case("", f"reloaded(v.{kind}, '{field}', 0.125)",
             Raises(ValueError, f"serialized spatial regression model has inconsistent diagnostics (`diagnostics.{field}` and `{field}`)"),
             claim="or the file is refused naming the field"),
        *[Case("", f"backend_edited(v.{kind}, {key!r}, {value!r})", expect, claim=claim) for key, value, expect, claim in (
            ("selected", "metal", Raises(ValueError, 'serialized spatial regression model backend.selected "metal" is not what '
                                                     'backend.requested "cpu" selects among backend.available'),
             "the backend record's `selected` one of its `available` and the backend its `requested` names"),
            ("requested", "auto", "cpu", 'a `requested` of "auto" taking any of them'),
            ("selected", "zz", Raises(ValueError, 'accelerator backend error: unknown compute backend "zz"; expected auto, cpu, cuda, '
                                                  'directml, rocm (or hip), metal, or webgpu'),
             "is refused first, as `fit` refuses such a name"))],
        Case("", f"reloaded(v.{kind}, 'coefficients', [1.0])",
             Raises(ValueError, "serialized spatial regression model has inconsistent dimensions (`diagnostics.n_features` and `coefficients`)"),
             claim="naming the two lists"),
        Case("", f"v.{kind}.load(regression(v.{'SpatialErrorRegressor' if kind != 'SpatialErrorRegressor' else 'SpatialLagRegressor'})"
                 f".save('other.json') or 'other.json')",
             Raises(ValueError, "artifact contains …")),
        Case("", f"v.{kind}().fit([[a * 1e-160, b] for a, b in xs], ys, chain(8))", Raises(ValueError, "linear system is singular or ill-conditioned"),
             claim="so does a feature whose squares fall below the float range"),
        *[Case("", f"regression(v.{kind}).save({path!r})", Raises(OSError, message), claim="A path it cannot write raises `OSError`")
          for path, message in (("no-such-folder/model.json", "io error: No such file or directory (os error 2)"),
                                ("/tmp", "io error: refusing to replace /tmp: not a regular file"))],
    ]


def _boundary(kind):
    return Case("", f"v.{kind}().fit([[float((i * 3) % 5)] for i in range(8)], [1e3 * (-1) ** i for i in range(8)], chain(8))",
                Raises(ValueError, "spatial likelihood optimum reached the admissible stability boundary"))


def _unequal_columns(kind, claim):
    # A feature scaled by 1e6 and the target by 1e7 beside the intercept's ones: the coefficients scale with them.
    return Case("", f"model = v.{kind}()\nmodel.fit([[a * 1e6, b] for a, b in xs], [y * 1e7 for y in ys], chain(8))\n"
                    f"np.allclose(np.array(model.coefficients()) * [1e6, 1.0], np.array(regression(v.{kind}).coefficients()) * 1e7)",
                True, claim=claim)


def _derived_reports(kind, likelihood=True, effects=True):
    """A loaded file's reports: those a fit derives from other saved fields are refused when they
    disagree, naming the field; the rest are read as stored."""
    diag = "serialized spatial regression model has inconsistent diagnostics (`{}`)".format
    refused = [("sigma2", "lambda s: s * 2", diag("diagnostics.sigma2` and `residuals")),
               ("residuals", "lambda r: [-r[0] * 2] + r[1:]", diag("diagnostics.sigma2` and `residuals")),
               ("isolated_rows", "lambda rows: [8]", diag("diagnostics.isolated_rows` and `diagnostics.n_samples"))]
    if likelihood:
        refused += [(key, "lambda x: x + 1e-6", diag(f"diagnostics.{named}` and `diagnostics.log_likelihood"))
                    for key, named in (("aic", "aic"), ("bic", "bic"), ("log_likelihood", "aic"))]
    if effects:
        refused.append(("indirect_effects", "lambda e: [e[0] + 1e-6] + e[1:]",
                        diag("diagnostics.indirect_effects` and `diagnostics.total_effects")))
    stored = [("residual_morans_i", 0.5), ("isolated_rows", [7])]
    return ([Case("", f"report_edited(v.{kind}, {key!r}, {change})", Raises(ValueError, message),
                  claim="The reports a fit derives from other saved fields must agree with them")
             for key, change, message in refused]
            + [Case("", f"report_edited(v.{kind}, {key!r}, lambda old: {value!r})", value, claim="The rest is taken as stored")
               for key, value in stored]
            + [Case("", f"report_edited(v.{kind}, 'fitted_values', lambda f: [f[0] + 1.0] + f[1:])", "loaded")])


def _device_steps(kind):
    """40 features over a chain of 210 rows: the weights' products with the features run on the device."""
    fit = ("rng = np.random.RandomState(0)\nx = rng.normal(size=(210, 40))\ny = (x @ rng.normal(size=40) + rng.normal(size=210)).tolist()\n"
           f"fits = {{b: v.{kind}(backend=b) for b in ('cpu', 'metal')}}\n")
    return [
        Case("backend", fit + "for model in fits.values():\n    model.fit(x.tolist(), y, chain(210))\n"
                        "a, b = (np.array(fits[k].coefficients()) for k in ('cpu', 'metal'))\nbool(0 < np.abs(a - b).max() < 1e-5)",
             True, claim="the results then differ from \"cpu\"'s in their trailing digits" if kind == "SpatialErrorRegressor"
             else "so the results differ from \"cpu\"'s in their trailing digits"),
        *[Case(argument, fit + f"x[5, 0] = 1e39\nfits[{b!r}].fit(x.tolist(), y, chain(210))", expect,
               claim="a value past the 32-bit range in such a weights product is refused" if kind == "SpatialErrorRegressor"
               else "a feature past the 32-bit range in such a weights product is refused")
          for argument, b, expect in (("backend", "metal", Raises(ValueError, "accelerator backend error: invalid contiguous CSR diffusion tensor inputs")),
                                      ("", "cpu", None))],
    ]


CLAIMS["SpatialLagRegressor"] = _regressor("SpatialLagRegressor", "spatial lag maximum likelihood", 4, "rho") + [
    Case("", "v.SpatialLagRegressor().fit([[1.0, 0.0]] * 2 ** 18, [0.0] * 2 ** 18, SW(2 ** 18, 2 ** 18, [0], [1], [1.0]))",
         Raises(ValueError, "not enough memory for a dense matrix over 262144 spatial weights nodes"),
         claim="a size whose one matrix does not fit is refused before the grid"),
    _boundary("SpatialLagRegressor"),
    Case("", "by_formula(v.SpatialLagRegressor)", (True, ["lambda"]),
         claim="the effects hold one value per feature: direct = mean diagonal of (I − ρW)⁻¹β_j, total = mean row sum, "
               "indirect = total − direct"),
    Case("", "v.SpatialLagRegressor().fit([], [], chain(1))", Raises(ValueError, "y must contain at least one row")),
    *[Case("", f"v.SpatialLagRegressor().fit(xs, {targets}, chain(8))", Raises(ValueError, "Gaussian likelihood requires positive finite innovation variance"))
      for targets in ("[2.0] * 8", "[1e308 * (-1) ** i for i in range(8)]")],
    Case("", "reloaded(v.SpatialLagRegressor, 'durbin_coefficients', [0.5, 0.5])",
         Raises(ValueError, "serialized spatial regression model kind does not match its parameters (`kind`, `rho`, `lambda`, `durbin_coefficients`)")),
    # A target whose conversion calls back into the model meets the running fit's borrow as another thread would.
    *[Case("", "m = regression(v.SpatialLagRegressor)\nbefore = m.coefficients()\n"
               "class Probe:\n    def __float__(self):\n        " + call + "\n        return 1.0\n"
               "try:\n    m." + outer + "\nexcept RuntimeError as error:\n    refused = str(error)\n(refused, m.coefficients() == before)",
           (message, True), claim=claim)
      for outer, call, message, claim in (
          ("fit(xs, [Probe()] + ys[1:], chain(8))", "m.predict(xs, chain(8))", "Already mutably borrowed",
           '`predict`, `save` and the reports raise RuntimeError "Already mutably borrowed" then'),
          ("predict([[Probe(), 0.0]] + xs[1:], chain(8))", "m.fit(xs, ys, chain(8))", "Already borrowed",
           'a `fit` made while any call runs on it RuntimeError "Already borrowed", the model unchanged'))],
    *_derived_reports("SpatialLagRegressor"),
    *[Case("", f"regression(v.SpatialLagRegressor).predict({rows}, {weights})", Raises(ValueError, message), claim=claim)
      for rows, weights, message, claim in (
          ("[[float('nan'), 0.0]] + xs[1:]", "chain(8)", "X must contain only finite values", ""),
          ("[xs[0]]", "SW(1, 1, [], [], [])", "a spatial dependence model requires at least one positive spatial weight",
           "so a single row, which has no neighbour, cannot be predicted"),
          # 2^18 nodes: a dense filter of 512 GiB, refused before anything is allocated.
          ("[[1.0, 2.0]] * 2**18", "chain(2**18)", "not enough memory for a dense matrix over 262144 spatial weights nodes",
           "weights whose n × n matrix could not be held"))],
]
CLAIMS["SpatialErrorRegressor"] = _regressor("SpatialErrorRegressor", "spatial error maximum likelihood", 4, "lambda") + [
    _boundary("SpatialErrorRegressor"),
    Case("", "by_formula(v.SpatialErrorRegressor)", (True, ["direct_effects", "indirect_effects", "rho", "total_effects"]),
         claim="\"rho\" and the three effects are null"),
    Case("", "error_model_residuals()", (True, True, True), claim="Moran's I of the filtered residuals"),
    Case("", "v.SpatialErrorRegressor().fit(xs, ys, SW(8, 8, [], [], []))",
         Raises(ValueError, "a spatial dependence model requires at least one positive spatial weight")),
    Case("", "v.SpatialErrorRegressor().fit([[1.0, float(i)] for i in range(8)], ys, chain(8))",
         Raises(ValueError, "linear system is singular or ill-conditioned")),
    _unequal_columns("SpatialErrorRegressor", "while columns of very different sizes (a feature in the millions beside the intercept's ones) fit as any others"),
    Case("", "v.SpatialErrorRegressor().fit([[a * 1e153, b] for a, b in xs], ys, chain(8))",
         Raises(ValueError, "linear system must be a finite non-empty square matrix")),
    Case("", "v.SpatialErrorRegressor().fit(xs, [y * 1e155 for y in ys], chain(8))",
         Raises(ValueError, "Gaussian likelihood requires positive finite innovation variance")),
    Case("", "v.SpatialErrorRegressor().fit(xs, [2.0] * 8, chain(8))",
         Raises(ValueError, "Gaussian likelihood requires positive finite innovation variance"), claim="and so is a constant `y`"),
    Case("", "v.SpatialErrorRegressor().fit(xs, ys[:7] + [1e308], chain(8))",
         Raises(ValueError, "linear system must be a finite non-empty square matrix"), claim="such as 1e308 beside features of order 1"),
    *_device_steps("SpatialErrorRegressor"),
    Case("", "regression(v.SpatialErrorRegressor).predict([[float('nan'), 0.0]] + xs[1:], chain(8))",
         Raises(ValueError, "X must contain only finite values")),
    Case("", "v.SpatialErrorRegressor().fit([], [], chain(1))", Raises(ValueError, "y must contain at least one row")),
    Case("", "regression(v.SpatialErrorRegressor).predict([[-1.7e308, 1.7e308]] + [[1.0, 0.0]] * 7, chain(8))",
         Raises(ValueError, "the forecast is not finite at row 0"), claim="a prediction past the float range, from rows such as [-1.7e308, 1.7e308]"),
    *_derived_reports("SpatialErrorRegressor", effects=False),
    # Neither a Durbin term nor a lag parameter belongs to the error model's files.
    *[Case("", f"loaded_edit(v.SpatialErrorRegressor, lambda record: {edit})", Raises(ValueError, message),
           claim="`durbin_coefficients` stays empty and `rho` null in this model's files")
      for edit, message in (("record.__setitem__('durbin_coefficients', [0.5, 0.5])", KIND_MISMATCH),
                            ("record.__setitem__('durbin_coefficients', [0.5])", DURBIN_LENGTH),
                            ("record.__setitem__('rho', 0.1)", KIND_MISMATCH),
                            ("record.update(rho=0.1, diagnostics={**record['diagnostics'], 'rho': 0.1})", KIND_MISMATCH),
                            ("record['diagnostics'].__setitem__('rho', 0.1)",
                             "serialized spatial regression model has inconsistent diagnostics (`diagnostics.rho` and its effects, without `rho`)"))],
]
CLAIMS["SpatialDurbinRegressor"] = _regressor("SpatialDurbinRegressor", "spatial Durbin maximum likelihood", 6, "rho") + _device_steps("SpatialDurbinRegressor") + [
    _boundary("SpatialDurbinRegressor"),
    Case("", "by_formula(v.SpatialDurbinRegressor)", (True, ["lambda"]),
         claim="direct = mean diagonal of (I − ρW)⁻¹(β_j I + θ_j W), total = its mean row sum, indirect = total − direct"),
    Case("", "v.SpatialDurbinRegressor().fit([], [], chain(1))", Raises(ValueError, "y must contain at least one row")),
    *[Case("", f"v.SpatialDurbinRegressor().fit(xs, {targets}, chain(8))", Raises(ValueError, "Gaussian likelihood requires positive finite innovation variance"))
      for targets in ("[2.0] * 8", "[1e308 * (-1) ** i for i in range(8)]")],
    *_derived_reports("SpatialDurbinRegressor"),
    # 2^18 nodes: a dense matrix of 512 GiB, refused before anything is allocated.
    Case("", "regression(v.SpatialDurbinRegressor).predict([[1.0, 2.0]] * 2**18, chain(2**18))",
         Raises(ValueError, "not enough memory for a dense matrix over 262144 spatial weights nodes"),
         claim="weights whose n × n matrix could not be held"),
]
# The fit's refusals the lag and Durbin models share with the error model.
for _kind in ("SpatialLagRegressor", "SpatialDurbinRegressor"):
    CLAIMS[_kind] += [
        Case("", f"v.{_kind}().fit(xs, ys, SW(8, 8, [0], [1], [0.0]))",
             Raises(ValueError, "a spatial dependence model requires at least one positive spatial weight")),
        Case("", f"v.{_kind}().fit([[a, a] for a, _ in xs], ys, chain(8))", Raises(ValueError, "linear system is singular or ill-conditioned")),
        Case("", f"v.{_kind}().fit([[a, 1e160] for a, _ in xs], ys, chain(8))",
             Raises(ValueError, "linear system must be a finite non-empty square matrix")),
        Case("backend", f"v.{_kind}('bogus').fit(xs, ys, chain(8))",
             Raises(ValueError, 'accelerator backend error: unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    ]
CLAIMS["SpatialTwoStageLeastSquares"] = _regressor(
    "SpatialTwoStageLeastSquares", "spatial two-stage least-squares first stage", 5, "rho") + _device_steps("SpatialTwoStageLeastSquares") + [
    *[Case("", f"loaded_edit(v.SpatialTwoStageLeastSquares, lambda record: record.__setitem__('durbin_coefficients', {value}))",
           Raises(ValueError, message), claim="`durbin_coefficients` stays empty in this model's files")
      for value, message in (("[0.5, 0.5]", KIND_MISMATCH), ("[0.5]", DURBIN_LENGTH))],
    *[Case("", f"loaded_edit(v.SpatialTwoStageLeastSquares, lambda record: {edit})", Raises(ValueError, message), claim=claim)
      for edit, message, claim in (
          ("(record.__setitem__('lambda', 0.5), record['diagnostics'].__setitem__('lambda', 0.5))", KIND_MISMATCH,
           "`lambda` stays null and `rho` a number"),
          ("record.__setitem__('rho', None)", KIND_MISMATCH, "or a null `rho` is refused with the first of these texts"),
          *[(f"record['diagnostics'].__setitem__({field!r}, 1.0)",
             "serialized spatial regression model has inconsistent diagnostics (`diagnostics.log_likelihood`, `aic` and `bic` of the `kind`)",
             "\"log_likelihood\", \"aic\" and \"bic\" stay null too") for field in ("log_likelihood", "bic")])],
    Case("", "v.SpatialTwoStageLeastSquares().fit([], [], chain(1))", Raises(ValueError, "y must contain at least one row")),
    Case("", "v.SpatialTwoStageLeastSquares().fit([[1.0, float(i)] for i in range(8)], ys, chain(8))",
         Raises(ValueError, "linear system is singular or ill-conditioned"),
         claim="a constant or repeated feature column fails as a singular system"),
    Case("", "v.SpatialTwoStageLeastSquares().fit([[a * 1e160, b] for a, b in xs], ys, chain(8))",
         Raises(ValueError, "linear system must be a finite non-empty square matrix")),
    Case("", "regression(v.SpatialTwoStageLeastSquares).predict([[float('nan'), 0.0]] + xs[1:], chain(8))",
         Raises(ValueError, "X must contain only finite values")),
    Case("", "by_formula(v.SpatialTwoStageLeastSquares)", (True, ["aic", "bic", "lambda", "log_likelihood"]),
         claim="\"log_likelihood\", \"aic\", \"bic\" and \"lambda\" are null (no likelihood); the effects are those of the lag model"),
    Case("", "v.SpatialTwoStageLeastSquares().fit(xs, ys, SW(8, 8, [], [], []))", Raises(ValueError, "linear system is singular or ill-conditioned"),
         claim="as do weights without a positive weight"),
    _unequal_columns("SpatialTwoStageLeastSquares", "while columns of very different sizes (a feature or a `y` in the millions beside the intercept's ones) fit as any others"),
    Case("", "regression(v.SpatialTwoStageLeastSquares).predict([xs[0]], SW(1, 1, [], [], []))",
         Raises(ValueError, "a spatial dependence model requires at least one positive spatial weight"),
         claim="so a single row, which has no neighbour, cannot be predicted"),
    Case("", "try:\n    v.SpatialTwoStageLeastSquares().fit([[float((i * 7) % 5)] for i in range(12)], [1.5 * i for i in range(12)], chain(12))\n"
             "except ValueError as error:\n    text = str(error)\ntext.split('=')[0], float(text.split('=')[1].split()[0]) > 1, text.split(' ', 1)[1]",
         ("rho", True, "is outside the admissible interval (-1, 1)"),
         claim='it is not clipped: "rho={} is outside the admissible interval (-1, 1)"'),
    *_derived_reports("SpatialTwoStageLeastSquares", likelihood=False),
    Case("", "v.SpatialTwoStageLeastSquares().fit(xs, [2.0] * 8, chain(8))", Raises(ValueError, "linear system is singular or ill-conditioned"),
         claim="and a constant `y`"),
    # 2^18 nodes: a dense matrix of 512 GiB, refused once the two stages are done.
    Case("backend", "v.SpatialTwoStageLeastSquares('metal').fit([[float((i * 7) % 11), float((i * 3) % 5)] for i in range(2**18)], "
                    "[0.5 * ((i * 7) % 11) - (i * 3) % 5 + 0.3 * ((i * 7) % 4) for i in range(2**18)], chain(2**18))",
         Raises(ValueError, "not enough memory for a dense matrix over 262144 spatial weights nodes"),
         claim="is refused after the two stages, on every backend"),
    Case("", "regression(v.SpatialTwoStageLeastSquares).predict([[1.0, 2.0]] * 2**18, SW(2**18, 2**18, [0], [1], [1.0]))",
         Raises(ValueError, "not enough memory for a dense matrix over 262144 spatial weights nodes"),
         claim="weights whose n × n matrix could not be held"),
    Case("", "m = v.SpatialTwoStageLeastSquares('metal')\nm.fit(xs, ys, chain(8))\nlen(m.predict([[1.0, 2.0]] * 2**18, chain(2**18)))",
         2**18, claim="a device's fixed-point solve holds no matrix"),
]


def _fold_count(call, message, low, high):
    """The folds' range: `low` - 1 and `high` + 1 refused, `low` and `high` taken."""
    return [Case("n_folds" if "n_spatial" not in call else "n_spatial_folds", call.format(k), expect, claim="")
            for k, expect in ((low - 1, Raises(ValueError, message)), (high + 1, Raises(ValueError, message)),
                              (low, Check("a manifest", lambda m: len(m.folds()) == low)))]



# Each predict breaks two rules: the one checked first is reported, alike in the four regressors.
for _kind in ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares"):
    CLAIMS[_kind] += [
        Case("", f"regression(v.{_kind}).predict({rows}, chain(8))", Raises(ValueError, message), claim="in this order")
        for rows, message in (("[[float('nan'), 0.0]]", "X row count must match spatial weights"),
                              ("[[float('nan')]] * 8", "X must contain only finite values"),
                              ("[[1.0]] + [[1.0, 2.0, 3.0]] * 7", "X must be rectangular"),
                              ("[[1.0, 2.0, 3.0]] * 8", "X has 3 features, but model was fitted with 2"))]
    CLAIMS[_kind] += [
        Case("", f"v.{_kind}({backend}).fit(linked_x, [1e39] + [1.0] * 128, linked())",
             Raises(ValueError, "accelerator backend error: invalid contiguous CSR diffusion tensor inputs"),
             claim="a value past the 32-bit range there is refused")
        for backend in ("'metal'", "'webgpu'", "'auto'")]
for _kind in ("SpatialErrorRegressor", "SpatialDurbinRegressor"):
    CLAIMS[_kind].append(
        Case("", f"v.{_kind}().fit([[1.0, 0.0]] * 2 ** 18, [0.0] * 2 ** 18, SW(2 ** 18, 2 ** 18, [0], [1], [1.0]))",
             Raises(ValueError, "not enough memory for a dense matrix over 262144 spatial weights nodes"),
             claim="whose memory bound it shares"))
CLAIMS["SpatialErrorRegressor"].append(
    Case("", "m = v.SpatialErrorRegressor('metal')\nm.fit(xs, ys, chain(8))\nm.predict(linked_x, linked()) == m.predict(linked_x, chain(129))",
         True, claim="the weights enter no product in `predict`"))
# 8,192 rows of two features: the linear scores run in 32 bits on a device, where 1e39 overflows.
for _kind in ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialTwoStageLeastSquares"):
    CLAIMS[_kind] += [
        Case("backend" if backend == "'metal'" else "", f"m = v.{_kind}({backend})\nm.fit(xs, ys, chain(8))\nm.predict([[1e39, 0.0]] * 8192, chain(8192))[0] > 1e36",
             True if backend == "'cpu'" else Raises(ValueError, "the forecast is not finite at row 0"),
             claim="" if backend == "'cpu'" else "whose prediction \"cpu\" gives" if _kind == "SpatialErrorRegressor"
             else "in `predict`'s linear scores, where \"cpu\" gives the prediction")
        # "cpu" solves the lag models densely, too slow at 8,192 rows: the error model shows its figure.
        for backend in (("'metal'", "'cpu'") if _kind == "SpatialErrorRegressor" else ("'metal'",))]
# The lag-type predictions solve over the given weights: on a device, over 16384 or more, in 32 bits.
for _kind in ("SpatialLagRegressor", "SpatialTwoStageLeastSquares"):
    CLAIMS[_kind].append(
        Case("", f"m = v.{_kind}('metal')\nm.fit(xs, ys, chain(8))\nm.predict([[1e39, 0.0]] + linked_x[1:128], linked(128))[0] > 1e38",
             True, claim="over 16,384 or more " + ("weights" if _kind == "SpatialLagRegressor" else "entries")))
for _kind in ("SpatialLagRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares"):
    CLAIMS[_kind] += [
        Case("", f"regression(v.{_kind}).predict([[-1.7e308, 1.7e308]] + [[1.0, 0.0]] * 7, chain(8))",
             Raises(ValueError, "the forecast is not finite at row 0")),
        Case("", f"m = v.{_kind}('metal')\nm.fit(xs, ys, chain(8))\nm.predict([[1e39, 0.0]] + linked_x[1:], linked())",
             Raises(ValueError, "accelerator backend error: invalid contiguous CSR diffusion tensor inputs")),
        Case("", f"on_device(v.{_kind}, 0.5).predict(linked_x, linked(standardize=False))",
             Raises(ValueError, "rho=0.5 is outside the admissible interval (-0.0078125, 0.0078125)")),
        Case("", f"on_device(v.{_kind}, 0.99).predict(linked_x, linked())",
             Raises(ValueError, "accelerator backend error: metal spatial-lag fixed-point solve did not converge")),
    ]

# The likelihood fits' files hold their three criteria, and the lag-type ones no `lambda`.
_NULL_CRITERION = "serialized spatial regression model has inconsistent diagnostics (`diagnostics.log_likelihood`, `aic` and `bic` of the `kind`)"
for _kind in ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor"):
    CLAIMS[_kind] += [
        Case("", f"loaded_edit(v.{_kind}, lambda record: record['diagnostics'].__setitem__({field!r}, None))",
             Raises(ValueError, _NULL_CRITERION), claim='"log_likelihood", "aic" and "bic" hold numbers') for field in ("log_likelihood", "aic")]
for _kind in ("SpatialLagRegressor", "SpatialDurbinRegressor"):
    CLAIMS[_kind].append(
        Case("", f"loaded_edit(v.{_kind}, lambda record: (record.__setitem__('lambda', 0.5), record['diagnostics'].__setitem__('lambda', 0.5)))",
             Raises(ValueError, KIND_MISMATCH), claim='`lambda` stays null (a number there, even one "lambda" in the diagnostics repeats'))

CLAIMS["geo_spatial_block_cv"] = _fold_count("v.geo_spatial_block_cv(line, {}, *META)", "n_folds must be between 2 and row count", 2, 4) + [
    Case("n_folds", "v.geo_spatial_block_cv(line, 4, *META).folds()[3]", ("block_3", [0, 1, 2], [3])),
    Case("dataset_fingerprint", "v.geo_spatial_block_cv(line, 2, 'SHA256:abc', 'EPSG:3857', 'v1', {})",
         Raises(ValueError, "metadata requires sha256 dataset_fingerprint, CRS note, and model version")),
    Case("dataset_fingerprint", "v.geo_spatial_block_cv(line, 2, 'sha256:', 'EPSG:3857', 'v1', {}).folds()[0][0]", "block_0"),
    Case("coordinate_crs_note", "v.geo_spatial_block_cv(line, 2, 'sha256:abc', ' ', 'v1', {})",
         Raises(ValueError, "metadata requires sha256 dataset_fingerprint, CRS note, and model version")),
    Case("split_id", "v.geo_spatial_block_cv(line, 2, *META, split_id=' ')",
         Raises(ValueError, "split manifests require ids and at least one fold")),
    Case("split_id", "v.geo_spatial_block_cv(line, 5, *META, split_id=' ')", Raises(ValueError, "n_folds must be between 2 and row count"),
         claim="checked after `n_folds`"),
    Case("random_seed", "v.geo_spatial_block_cv(line, 2, *META, random_seed=1).folds() == "
                        "v.geo_spatial_block_cv(line, 2, *META, random_seed=2 ** 64 - 1).folds()", True,
         claim="recorded in the manifest only; the folds never depend on it"),
    Case("", "v.geo_spatial_block_cv(v.CoordinateMatrix([3.0, 0.0, 2.0, 1.0], [0.0] * 4), 2, *META).folds()",
         [("block_0", [2, 0], [1, 3]), ("block_1", [1, 3], [0, 2])],
         claim="training indices (all other rows) in the x-then-y order, not ascending"),
    Case("", "v.geo_spatial_block_cv(v.CoordinateMatrix([0.0, -0.0, 0.0, -0.0], [0.0] * 4), 2, *META).folds()[0][2]", [1, 3],
         claim="so -0.0 comes before 0.0 and they are no tie"),
]
CLAIMS["geo_buffered_spatial_cv"] = _fold_count("v.geo_buffered_spatial_cv(line, {}, 0.0, *META)",
                                                "n_folds must be between 2 and row count", 2, 4) + [
    Case("buffer_distance", "v.geo_buffered_spatial_cv(line, 2, -5e-324, *META)",
         Raises(ValueError, "buffer_distance must be finite and non-negative")),
    Case("buffer_distance", "v.geo_buffered_spatial_cv(line, 2, float('nan'), *META)",
         Raises(ValueError, "buffer_distance must be finite and non-negative")),
    Case("buffer_distance", "v.geo_buffered_spatial_cv(line, 2, 1.0, *META).folds()",
         [("block_0", [3], [0, 1]), ("block_1", [0], [2, 3])],
         claim="each fold's training rows less every row within `buffer_distance` (Euclidean, inclusive) of one of its test rows"),
    Case("buffer_distance", "v.geo_buffered_spatial_cv(v.CoordinateMatrix([0.0, 1e-163, 5.0, 6.0], [0.0] * 4), 2, 0.0, *META)"
                            ".folds()[0][1]", [2, 3], claim="(0 drops rows at a test row's location)"),
    Case("backend", "v.geo_buffered_spatial_cv(line, 2, 0.0, *META, backend=None)",
         Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'")),
    Case("", "v.geo_buffered_spatial_cv(line, 2, 3.0, *META)", Raises(ValueError, "invalid split fold"),
         claim="a buffer that empties a fold's training rows raises"),
]
CLAIMS["geo_group_spatial_cv"] = [
    Case("n_folds", "v.geo_group_spatial_cv(['a', 'b'], 1, *META)", Raises(ValueError, "n_folds must fit the number of groups")),
    Case("n_folds", "v.geo_group_spatial_cv(['a', 'b', 'a'], 3, *META)", Raises(ValueError, "n_folds must fit the number of groups")),
    Case("n_folds", "v.geo_group_spatial_cv([], 2, *META)", Raises(ValueError, "n_folds must fit the number of groups")),
    Case("n_folds", "v.geo_group_spatial_cv(['a', 'b', 'a'], 2, *META).folds()",
         [("group_0", [1], [0, 2]), ("group_1", [0, 2], [1])], claim="a fold tests every row of its groups"),
    Case("groups", "v.geo_group_spatial_cv('ab', 2, *META)", Raises(TypeError, "argument 'groups': a str is not taken as a list")),
    Case("groups", "[f[2] for f in v.geo_group_spatial_cv(['a', 'A', ' a'], 3, *META).folds()]", [[2], [1], [0]],
         claim="not trimmed or case-folded"),
    Case("random_seed", "json.loads(v.geo_group_spatial_cv(['a', 'b'], 2, *META, random_seed=2**64 - 1).to_json())['random_seed']", 2**64 - 1),
    Case("random_seed", "v.geo_group_spatial_cv(['a', 'b'], 2, *META, random_seed=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("n_folds", "v.geo_group_spatial_cv(['a', 'b'], -1, *META)", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("n_folds", "v.geo_group_spatial_cv(['a', 'b'], 2**64, *META)", Raises(OverflowError, "int too big to convert")),
]
CLAIMS["geo_rolling_origin_panel_split"] = [
    *[Case(argument, f"v.geo_rolling_origin_panel_split(panel, {sizes}, *META)", Raises(ValueError, "invalid rolling panel split sizes"))
      for argument, sizes in (("min_train_size", "0, 1, 1"), ("horizon", "1, 0, 1"), ("step", "1, 1, 0"))],
    Case("step", "[f[0] for f in v.geo_rolling_origin_panel_split(panel, 1, 1, 1, *META).folds()]",
         ["origin_1", "origin_2", "origin_3", "origin_4"]),
    Case("min_train_size", "v.geo_rolling_origin_panel_split(panel, 4, 1, 1, *META).folds()",
         [("origin_4", [0, 1, 2, 3, 4, 5, 6, 7], [8, 9])],
         claim="at origin o every entity trains on its first o rows and tests on its next `horizon` rows"),
    Case("horizon", "v.geo_rolling_origin_panel_split(panel, 1, 4, 1, *META).folds()[0][2]", [2, 3, 4, 5, 6, 7, 8, 9]),
    Case("horizon", "v.geo_rolling_origin_panel_split(panel, 4, 2, 1, *META)",
         Raises(ValueError, "not enough panel rows for requested horizon")),
    # Each call breaks two rules: the one checked first is reported.
    *[Case(argument, f"v.geo_rolling_origin_panel_split(panel, {call})", Raises(ValueError, message), claim="Checked in this order")
      for argument, call, message in (
          ("dataset_fingerprint", "0, 1, 1, 'SHA256:abc', 'x', 'v1', {}", "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
          ("step", "1, 1, 0, 'sha256:abc', 'x', 'v1', {}, split_id=' '", "invalid rolling panel split sizes"),
          ("split_id", "20, 1, 1, 'sha256:abc', 'x', 'v1', {}, split_id=' '", "not enough panel rows for requested horizon"),
          ("split_id", "1, 1, 1, 'sha256:abc', 'x', 'v1', {}, split_id=' '", "split manifests require ids and at least one fold"))],
]
CLAIMS["geo_spatial_temporal_blocked_split"] = [
    Case("n_spatial_folds", "v.geo_spatial_temporal_blocked_split(eight, alternating, 1, 4, 4, *META)",
         Raises(ValueError, "n_folds must be between 2 and row count")),
    Case("n_spatial_folds", "v.geo_spatial_temporal_blocked_split(eight, alternating, 9, 4, 4, *META)",
         Raises(ValueError, "n_folds must be between 2 and row count")),
    Case("n_spatial_folds", "v.geo_spatial_temporal_blocked_split(eight, alternating, 8, 4, 4, *META)",
         Raises(ValueError, "invalid split fold"), claim="a block without a late-window row"),
    Case("n_spatial_folds", "[f[2] for f in v.geo_spatial_temporal_blocked_split(eight, alternating, 4, 4, 4, *META).folds()]",
         [[1], [3], [5], [7]]),
    Case("horizon", "v.geo_spatial_temporal_blocked_split(eight, alternating, 2, 4, 4, *META).folds()",
         [("block_0", [4, 6], [1, 3]), ("block_1", [0, 2], [5, 7])]),
    Case("horizon", "v.geo_spatial_temporal_blocked_split(eight, alternating, 2, 4, 5, *META)",
         Raises(ValueError, "coordinate, time, and temporal split sizes are inconsistent")),
    Case("horizon", "v.geo_spatial_temporal_blocked_split(eight, alternating, 2, 4, 0, *META)", Raises(ValueError, "invalid split fold")),
    Case("min_train_time", "v.geo_spatial_temporal_blocked_split(eight, alternating, 2, 0, 4, *META)",
         Raises(ValueError, "invalid split fold")),
    Case("time", "v.geo_spatial_temporal_blocked_split(eight, v.TimeIndex(['2024-01-01'] * 7), 2, 4, 4, *META)",
         Raises(ValueError, "coordinate, time, and temporal split sizes are inconsistent")),
    Case("", "v.geo_spatial_temporal_blocked_split(eight, v.TimeIndex(['2024-01-02'] * 4 + ['2024-01-01'] * 4), 2, 4, 4, *META)",
         Raises(ValueError, "invalid split fold"), claim="or a block holding every early-window row raises ValueError"),
    *[Case("", f"v.geo_spatial_temporal_blocked_split(eight, alternating, {call})", Raises(ValueError, message), claim="The checks run in this order")
      for call, message in (
        ("1, 0, 9, 'SHA256:abc', 'EPSG:3857', 'v1', {}, split_id=' '", "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
        ("2, 4, 4, 'sha256:abc', ' ', 'v1', {}", "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
        ("1, 5, 4, *META, split_id=' '", "coordinate, time, and temporal split sizes are inconsistent"),
        ("1, 0, 4, *META, split_id=' '", "n_folds must be between 2 and row count"),
        ("2, 0, 4, *META, split_id=' '", "split manifests require ids and at least one fold"))],
]


def _kriging_settings(call, found):
    """The settings the detailed kriging, leave-one-out and diagnostics share; `call` formats the
    settings into a call on the square of four observations, whose predictions each find `found`
    neighbours, and `found` - 1 within a distance of 1."""
    near = found - 1
    refused = [
        ("range", "range=0.0", "invalid input: range must be positive and finite"),
        ("range", "range=float('inf')", "invalid input: range must be positive and finite"),
        ("nugget", "nugget=-5e-324", "invalid input: nugget must be finite and non-negative"),
        ("sill", "sill=0.0", "invalid input: sill must be positive and finite"),
        ("anisotropy_scaling", "anisotropy_scaling=0.0", "invalid input: anisotropy_scaling must be positive and finite"),
        ("anisotropy_angle_degrees", "anisotropy_angle_degrees=float('nan')", "invalid input: anisotropy_angle_degrees must be finite"),
        ("max_neighbors", "max_neighbors=0", "invalid input: max_neighbors must be positive when provided"),
        ("min_neighbors", "min_neighbors=0", "invalid input: min_neighbors must be positive"),
        ("min_neighbors", "min_neighbors=2, max_neighbors=1", "invalid input: min_neighbors must be <= max_neighbors"),
        ("min_neighbors", f"min_neighbors={found + 1}", f"invalid input: kriging found {found} neighbors, but min_neighbors is {found + 1}"),
        ("min_neighbors", f"max_distance=1.0, min_neighbors={near + 1}",
         f"invalid input: kriging found {near} neighbors, but min_neighbors is {near + 1}"),
    ]
    taken = [("range", "range=5e-324"), ("nugget", "nugget=0.0"), ("sill", "sill=5e-324"),
             ("anisotropy_scaling", "anisotropy_scaling=5e-324"), ("max_neighbors", "max_neighbors=1"),
             ("min_neighbors", f"min_neighbors={found}"), ("min_neighbors", f"max_distance=1.0, min_neighbors={near}")]
    return ([Case(argument, call.format(settings), Raises(ValueError, message)) for argument, settings, message in refused]
            + [Case(argument, call.format(settings), OK) for argument, settings in taken])


CLAIMS["utility_ordinary_kriging_predict"] = [
    Case("backend", "v.utility_ordinary_kriging_predict([(0.0, 0.0, 1.0), (1.0, 0.0, 2.0)], [(0.5, 0.5)], backend='cuda')",
         Raises(ValueError, 'invalid input: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    Case("nugget", "K_PREDICT([(0.0, 0.0, 1.0), (1.0, 0.0, 2.0)], [(0.0, 0.0)], nugget=0.5)[0][2] != 1.0", True,
         claim="so with a positive nugget a prediction there is not exactly the observed value"),
    Case("", "len(K_PREDICT(square, [(0.5, 0.5)])[0][3])", 4, claim="Ordinary kriging at target points from every observation"),
    Case("", "messages = []\nfor observations, targets in (([], [(0, 0)]), (square, []), ([(0, 0, float('nan'))], [(0, 0)])):\n"
             "    try:\n        K_PREDICT(observations, targets)\n    except ValueError as error:\n        messages.append(str(error))\n"
             "[m.startswith('invalid input: ') for m in messages]", [True, True, True],
         claim='Refusals, all ValueError behind "invalid input: "'),
    Case("observations", "K_PREDICT([], [(0.5, 0.5)])", Raises(ValueError, "invalid input: kriging observations must not be empty")),
    Case("observations", "K_PREDICT(square[:1], [(0.5, 0.5), (9.0, 9.0)])[1][2]", 1.0,
         claim="one is enough: every target then gets its value"),
    Case("observations", "K_PREDICT([(0.0, float('nan'), 1.0)], [(0.5, 0.5)])",
         Raises(ValueError, "invalid input: kriging observation 0 coordinates must be finite")),
    Case("observations", "K_PREDICT([(0.0, 0.0, float('inf'))], [(0.5, 0.5)])",
         Raises(ValueError, "invalid input: kriging observation 0 value must be finite")),
    Case("observations", "K_PREDICT([(0.0, 0.0, 1.0), (0.0, 0.0, 2.0)], [(0.5, 0.5)], nugget=0.0)",
         Raises(ValueError, "invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, "
                            "variogram scale, or nugget")),
    Case("targets", "K_PREDICT(square, [])", Raises(ValueError, "invalid input: kriging targets must not be empty")),
    Case("targets", "K_PREDICT(square, [(float('nan'), 0.0)])", Raises(ValueError, "invalid input: kriging target coordinates must be finite")),
    Case("range", "K_PREDICT(square, [(0.5, 0.5)], range=0.0)", Raises(ValueError, "invalid input: range must be positive and finite")),
    Case("range", "K_PREDICT(square, [(0.5, 0.5)], range=5e-324)[0][2]", 1.75),
    Case("nugget", "K_PREDICT(square, [(0.5, 0.5)], nugget=-5e-324)", Raises(ValueError, "invalid input: nugget must be finite and non-negative")),
    Case("nugget", "K_PREDICT(square, [(0.0, 0.0)], nugget=0.0)[0][2]", Check("the observed value", lambda p: abs(p - 1.0) < 1e-12)),
    Case("backend", "K_PREDICT(square, [(0.5, 0.5)], backend=None)",
         Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'")),
    Case("nugget", "K_PREDICT(square, [(0.5, 0.5)], nugget=1e16)",
         Raises(ValueError, "invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, "
                            "variogram scale, or nugget"), claim="leaves the system ill-conditioned, and it is refused as singular"),
    Case("nugget", "K_PREDICT(square, [(0.5, 0.5)], nugget=1e12)[0][2]", Check("the mean", lambda p: abs(p - 1.75) < 1e-9)),
]
CLAIMS["utility_ordinary_kriging_predict_detailed"] = [
    Case("backend", "v.utility_ordinary_kriging_predict_detailed([(0.0, 0.0, 1.0), (1.0, 0.0, 2.0)], [(0.5, 0.5)], backend='cuda')",
         Raises(ValueError, 'invalid input: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    *[Case("sill", f"K_DETAILED(square, [(0.5, 0.5)], sill={sill})[0][5]", expect,
           claim="(from about 2e14 for the four points of the example: 1.8e14 is taken)")
      for sill, expect in (("1.8e14", [0, 1, 2, 3]), ("2e14", Raises(ValueError, SINGULAR)))],
    Case("", "[len(K_DETAILED(square, [(0.2, 0.1)], variogram_model=m, drift=d)) for m in ('exponential', 'gaussian', "
             "'spherical', 'linear') for d in ('ordinary', 'linear')]", [1] * 8,
         claim="Kriging with every variogram, drift and neighbour setting"),
] + _kriging_settings("K_DETAILED(square, [(0.2, 0.1)], {})", 4) + [
    Case("drift", "K_DETAILED(square, [(0.2, 0.1)], drift='linear', max_neighbors=2)",
         Raises(ValueError, "invalid input: max_neighbors must be at least 3 for Linear kriging drift")),
    Case("drift", "K_DETAILED(square[:2], [(0.2, 0.1)], drift='linear')",
         Raises(ValueError, "invalid input: kriging drift Linear requires at least 3 observations; got 2")),
    Case("drift", "K_DETAILED(square[:3], [(0.2, 0.1)], drift='Universal-Linear', max_neighbors=3)[0][5]", [0, 1, 2]),
    Case("drift", "K_DETAILED(square, [(0.2, 0.1)], drift='foo')",
         Raises(ValueError, "unsupported kriging drift foo; expected ordinary or linear")),
    Case("variogram_model", "K_DETAILED(square, [(0.2, 0.1)], variogram_model=' GAUSS ')[0][5]", [0, 1, 2, 3],
         claim="case and surrounding spaces ignored"),
    Case("variogram_model", "K_DETAILED(square, [(0.2, 0.1)], variogram_model='foo')",
         Raises(ValueError, "unsupported kriging variogram_model foo; expected exponential, gaussian, spherical, or linear")),
    Case("max_distance", "K_DETAILED(square, [(0.2, 0.1)], max_distance=0.0)",
         Raises(ValueError, "invalid input: max_distance must be positive and finite")),
    Case("max_distance", "K_DETAILED(square, [(0.2, 0.1)], max_distance=float('inf'))",
         Raises(ValueError, "invalid input: max_distance must be positive and finite")),
    Case("max_distance", "K_DETAILED(square, [(0.0, 0.0)], max_distance=1.0)[0][5]", [0, 1, 2],
         claim="only observations at most this far count"),
    Case("", "K_DETAILED(square, [(0.2, 0.1)], max_neighbors=2)[0][5]", [0, 1],
         claim="the selected ones nearest first (ties by index) with `max_neighbors` or `max_distance`"),
    Case("", "K_DETAILED(square, [(0.9, 0.9)])[0][5]", [0, 1, 2, 3], claim="all observations in index order without a limit"),
    Case("targets", "K_DETAILED(square, [(1e300, 0.1)], variogram_model='linear')",
         Raises(ValueError, "invalid input: kriging solve produced a non-finite result")),
    Case("targets", "K_DETAILED(square, [(1.7976931348623157e308, 0.1)], drift='linear')",
         Raises(ValueError, "invalid input: kriging estimate is not finite")),
    Case("targets", "K_DETAILED(square, [(1e300, 0.1)], drift='linear')",
         Raises(ValueError, "invalid input: kriging prediction variance must be finite")),
]
CLAIMS["utility_ordinary_kriging_leave_one_out"] = _kriging_settings("K_LOO(square, {})", 3) + [
    Case("observations", "K_LOO(square[:1])", Raises(ValueError, "invalid input: kriging leave-one-out requires at least two observations")),
    Case("observations", "K_LOO(square[:2])[0][5]", [1]),
    Case("observations", "K_LOO(square[:3], drift='linear')",
         Raises(ValueError, "invalid input: kriging drift Linear requires at least 3 neighbors; got 2")),
    Case("observations", "K_LOO(square, drift='linear')[0][5]", [1, 2, 3]),
    Case("max_neighbors", "K_LOO(square, max_neighbors=2)[3][5]", [1, 2], claim="listed nearest first"),
    Case("max_neighbors", "[0 in row[5] for row in K_LOO(square, max_neighbors=3)][0]", False,
         claim="the indices never include the held-out observation"),
    Case("", "[row[5] for row in K_LOO(square)]", [[1, 2, 3], [0, 2, 3], [0, 1, 3], [0, 1, 2]],
         claim="each observation predicted from all the others"),
    Case("max_neighbors", "K_LOO(square, drift='linear', max_neighbors=2)",
         Raises(ValueError, "invalid input: max_neighbors must be at least 3 for Linear kriging drift"),
         claim="a `max_neighbors` below 3 with the linear drift is refused before any prediction"),
    Case("observations", "K_LOO([])", Raises(ValueError, "invalid input: kriging observations must not be empty")),
    *[Case("backend", f"K_LOO({observations}, backend='x')", Raises(ValueError, message), claim="which is checked after the observations, their values included")
      for observations, message in (("square[:1]", "invalid input: kriging leave-one-out requires at least two observations"),
                                    ("[(math.nan, 0.0, 1.0)] + square", "invalid input: kriging observation 0 coordinates must be finite"))],
    Case("max_distance", "[row[5] for row in K_LOO(square, max_distance=1.5)][1]", [0, 3, 2], claim="nearest first within `max_distance`, when it is given"),
    *[Case("sill", f"K_LOO(square, sill={sill})[0][5]", expect, claim="for the four points of the example 1.3e14 is taken, 1.31e14 refused")
      for sill, expect in (("1.2e14", [1, 2, 3]), ("1.3e14", [1, 2, 3]), ("1.31e14", Raises(ValueError, SINGULAR)),
                           ("1.4e14", Raises(ValueError, SINGULAR)))],
    *[Case("observations", call, Raises(ValueError, SINGULAR), claim=claim) for call, claim in (
        ("K_LOO([(0.0, 0.0, 1.0), (0.0, 0.0, 2.0), (1.0, 1.0, 3.0)], nugget=0.0)", "two observations at one location under a nugget of 0"),
        ("K_LOO([(float(i), 0.0, float(i)) for i in range(4)], drift='linear')", "four collinear ones under the linear drift"),
        ("K_LOO(square, sill=1e15)", "a sill of 1e15"))],
    Case("observations", "K_LOO([(0.0, 0.0, 1e308), (1.0, 0.0, 1.5e308), (0.0, 1.0, 1.5e308), (1.0, 1.0, 1.7e308)], drift='linear')",
         Raises(ValueError, "invalid input: kriging estimate is not finite"), claim="reaching 2e308 at the fourth"),
    # Weights 1, 1 and -1 on values of 1.2e308: the running sum passes the float range, the estimate does not.
    Case("observations", "[row[2] for row in K_LOO([(x, y, 1.2e308) for x, y, _ in square], drift='linear')]",
         Check("1.2e308 each", lambda p: all(abs(e / 1.2e308 - 1) < 1e-12 for e in p)), claim="an estimate within the range is given"),
    Case("backend", "K_LOO([(1e39, 0.0, 1.0)] + [(float(i % 12), float(i // 12), 0.5) for i in range(1, 130)], max_neighbors=8, backend='metal')[1][2]",
         Check("a prediction", lambda p: abs(p) < float("inf")), claim="unless `max_neighbors` or `max_distance` is given (then every distance is taken in 64 bits)"),
    Case("backend", "K_LOO([(2e19, 0.0, 1.0)] + [(float(i % 12), float(i // 12), 0.5) for i in range(1, 130)], backend='metal')",
         Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular")),
    Case("backend", "K_LOO([(5e5 + 100.0 * (i % 12), 4e6 + 100.0 * (i // 12), math.sin(i)) for i in range(130)], backend='metal')",
         Raises(ValueError, "invalid input: kriging prediction variance is negative (…"), claim="where \"cpu\" predicts"),
    Case("backend", "len(K_LOO([(5e5 + 100.0 * (i % 12), 4e6 + 100.0 * (i // 12), math.sin(i)) for i in range(130)]))", 130),
]
CLAIMS["utility_ordinary_kriging_leave_one_out_diagnostics"] = _kriging_settings("K_DIAGNOSTICS(square, {})", 3) + [
    *[Case("sill", f"json.loads(K_DIAGNOSTICS(square, sill={sill}))['diagnostics']['observation_count']" if ok else f"K_DIAGNOSTICS(square, sill={sill})",
           4 if ok else Raises(ValueError, SINGULAR), claim="from about 1.3e14 refused as singular")
      for sill, ok in (("1.3e14", True), ("1.31e14", False), ("1e15", False))],
    Case("backend", "json.loads(K_DIAGNOSTICS([(1e39, 0.0, 1.0)] + [(float(i % 12), float(i // 12), 0.5) for i in range(1, 130)], max_neighbors=8, "
                    "backend='metal'))['diagnostics']['observation_count']", 130, claim="unless `max_neighbors` or `max_distance` is given"),
    Case("observations", "K_DIAGNOSTICS(square[:1])",
         Raises(ValueError, "invalid input: kriging leave-one-out requires at least two observations")),
    Case("observations", "diagnostics(square[:2])['observation_count']", 2),
    Case("drift", "K_DIAGNOSTICS(square[:3], drift='linear')",
         Raises(ValueError, "invalid input: kriging drift Linear requires at least 3 neighbors; got 2")),
    Case("drift", "diagnostics(square, drift='linear')['observation_count']", 4),
    Case("", "d = diagnostics([(0, 0, 1e308), (1, 0, -1e308), (0, 1, 1e308), (1, 1, -1e308)])\n[d['mae'], d['rmse']]",
         Check("finite, about 1.1455e308", lambda pair: all(p is not None and 1.14e308 < p < 1.15e308 for p in pair)),
         claim="mae = mean |r|, rmse = √mean r²"),
    # A residual past the float range (-1e308 against a prediction of 1e308) beside figures within
    # it: those stay finite, while the largest |z| (about 2e308) is past the range.
    Case("", "d = diagnostics([(0, 0, 1e308), (1, 0, -1e308), (2, 0, 1e308)])\n[d['mean_error'], d['mae'], d['max_abs_standardized_error']]",
         Check("finite mean_error about 2.45e307 and mae about 1.58e308, null largest |z|",
               lambda t: t[2] is None and 2.4e307 < t[0] < 2.5e307 and 1.57e308 < t[1] < 1.59e308),
         claim="mean_error = mean r, mae = mean |r|"),
    Case("", "d = diagnostics([(0, 0, 1.7e308), (1, 0, -1.7e308)])\n[d['mean_error'], d['mae'], d['rmse']]", [0.0, None, None],
         claim="a value that is not finite is null"),
    Case("backend", "K_DIAGNOSTICS([(0.0, 0.0, 1.0), (1e39, 0.0, 2.0)] + [(float(i), 1.0, 0.5) for i in range(126)], backend='metal')",
         Raises(ValueError, "invalid input: pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
         claim="a coordinate past the 32-bit range (1e39)"),
    Case("backend", "cloud = [(1e-30 * (i % 16), 1e-30 * (i // 16), float(i % 3)) for i in range(128)]\n"
                    "[diagnostics(cloud, range=1e-30, backend=b)['average_variance'] < 1e-5 for b in ('cpu', 'metal')]",
         [False, True], claim="points whose squared distance underflows there (1e-30 apart) count as one place"),
    Case("backend", "[K_DIAGNOSTICS([(x, 0.0, 1.0)] + [(float(i), 1.0, 0.5) for i in range(127)], backend=b)[:2] for x in (1.8e19, 1.9e19) for b in ('metal', 'cpu')]",
         Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"),
         claim="a coordinate within it whose squared distance to another passes it (1.9e19 from the others)"),
    Case("backend", "[K_DIAGNOSTICS([(x, 0.0, 1.0)] + [(float(i), 1.0, 0.5) for i in range(127)], backend=b)[:2] for x in (1.8e19, 1.9e19) for b in ('cpu',)]",
         ['{"', '{"'], claim='(on "cpu" both fit)'),
    Case("backend", "K_DIAGNOSTICS([(0.0, 0.0, 1.0)], backend='x')", Raises(ValueError, "invalid input: kriging leave-one-out requires at least two observations"),
         claim="checked after the observations"),
    Case("backend", "K_DIAGNOSTICS([(0.0, 0.0, 1.0)] * 2, backend='x')", Raises(ValueError, "invalid input: unknown compute backend…")),
    Case("backend", "K_DIAGNOSTICS([(0.0, 0.0, 1.0)] * 2, backend='cuda')", Raises(ValueError, "invalid input: requested compute backend…")),
    Case("backend", "K_DIAGNOSTICS([(0.0, 0.0, 1.0)] * 2, backend=None)", Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'")),
    Case("max_neighbors", "json.loads(K_DIAGNOSTICS(square, max_neighbors=True))['predictions'][0]['neighbor_indices']", [1], claim="a bool counts as 0 or 1"),
    *[Case(name, f"K_DIAGNOSTICS(square, {name}={n})", Raises(OverflowError, text)) for name in ("max_neighbors", "min_neighbors")
      for n, text in (("2**64", "int too big to convert"), ("-1", "can't convert negative int to unsigned"))],
    Case("observations", "K_DIAGNOSTICS([])", Raises(ValueError, "invalid input: kriging observations must not be empty")),
    Case("max_neighbors", "K_DIAGNOSTICS(square, drift='linear', max_neighbors=2)",
         Raises(ValueError, "invalid input: max_neighbors must be at least 3 for Linear kriging drift")),
    Case("max_distance", "K_DIAGNOSTICS(square, max_distance=float('nan'))",
         Raises(ValueError, "invalid input: max_distance must be positive and finite")),
] + [
    # Each pair of refusals is given together: the earlier in the entry's order must win.
    Case("", f"K_DIAGNOSTICS({observations}, {settings})", Raises(ValueError, message), claim="in this order")
    for observations, settings, message in [
        ("square", "variogram_model='power', drift='x'",
         "unsupported kriging variogram_model power; expected exponential, gaussian, spherical, or linear"),
        ("square", "drift='x', range=0.0", "unsupported kriging drift x; expected ordinary or linear"),
        ("square", "nugget=-1.0, sill=0.0", "invalid input: nugget must be finite and non-negative"),
        ("square", "anisotropy_angle_degrees=float('nan'), anisotropy_scaling=0.0",
         "invalid input: anisotropy_angle_degrees must be finite"),
        ("square", "min_neighbors=0, max_neighbors=0", "invalid input: min_neighbors must be positive"),
        ("square", "min_neighbors=3, max_neighbors=2, max_distance=0.0", "invalid input: min_neighbors must be <= max_neighbors"),
        ("square", "max_distance=0.0, drift='linear', max_neighbors=2", "invalid input: max_distance must be positive and finite"),
        ("square[:1]", "drift='linear', max_neighbors=2", "invalid input: max_neighbors must be at least 3 for Linear kriging drift"),
        ("[(0.0, 0.0, float('nan'))]", "range=1.0", "invalid input: kriging observation 0 value must be finite"),
        ("[(float('nan'), 0.0, float('nan')), (1.0, 1.0, 1.0)]", "backend='x'", "invalid input: kriging observation 0 coordinates must be finite"),
        ("[(0.0, 0.0, float('nan')), (float('inf'), 1.0, 1.0)]", "backend='x'", "invalid input: kriging observation 0 value must be finite"),
    ]
]

CLAIMS["utility_empirical_variogram"] = [
    Case("backend", "v.utility_empirical_variogram([(0.0, 0.0, 1.0), (1.0, 0.0, 2.0)], backend='cuda')",
         Raises(ValueError, 'invalid input: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    Case("", "[(b['pair_count'], b['semivariance'], b['mean_distance'], round(b['lag_min'] / (2 ** 0.5 / 10), 9)) for b in bins(square)]",
         [(4, 0.3125, 1.0, 7.0), (2, 0.625, 2 ** 0.5, 9.0)],
         claim="a pair falls in bin ⌊d / width⌋ (a pair at max_lag in the last bin)"),
    Case("observations", "bins([])", Raises(ValueError, "invalid input: kriging observations must not be empty")),
    Case("observations", "bins([(0, 0, 1), (1, float('inf'), 1)])",
         Raises(ValueError, "invalid input: kriging observation 1 coordinates must be finite")),
    Case("observations", "bins([(0, 0, float('nan')), (1, 0, 1)])", Raises(ValueError, "invalid input: kriging observation 0 value must be finite")),
    Case("observations", "bins(square[:1])", Raises(ValueError, "invalid input: empirical variogram requires at least two observations")),
    Case("observations", "bins(square[:2])[0]['pair_count']", 1),
    Case("bin_count", "bins(square, bin_count=0)", Raises(ValueError, "invalid input: variogram bin_count must be positive")),
    Case("bin_count", "[b['pair_count'] for b in bins(square, bin_count=1)]", [6]),
    Case("max_distance", "bins(square, max_distance=-0.0)", Raises(ValueError, "invalid input: max_distance must be positive and finite")),
    Case("max_distance", "bins(square, max_distance=float('inf'))", Raises(ValueError, "invalid input: max_distance must be positive and finite")),
    Case("max_distance", "bins(square, max_distance=0.5)",
         Raises(ValueError, "invalid input: empirical variogram has no coordinate pairs within max_distance")),
    Case("max_distance", "bins(square, max_distance=1.0)[-1]['pair_count']", 4, claim="a pair exactly at max_distance is kept"),
    Case("anisotropy_scaling", "bins(square, anisotropy_scaling=0.0)",
         Raises(ValueError, "invalid input: anisotropy_scaling must be positive and finite")),
    Case("anisotropy_scaling", "bins(square, anisotropy_scaling=2.0)[0]['mean_distance']", 0.5),
    Case("anisotropy_angle_degrees", "bins(square, anisotropy_angle_degrees=float('inf'))",
         Raises(ValueError, "invalid input: anisotropy_angle_degrees must be finite")),
    Case("", "bins([(0, 0, 1), (0, 0, 2)])", Raises(ValueError, "invalid input: empirical variogram max lag must be positive"),
         claim="every observation at one location"),
    Case("", "bins([(0, 0, 1), (1e-163, 0, 2)])", Raises(ValueError, "invalid input: empirical variogram max lag must be positive")),
    Case("", "bins([(-1e308, 0, 1), (1e308, 0, 2)])", Raises(ValueError, "invalid input: empirical variogram max lag must be positive")),
    Case("", "bins([(0, 0, 1), (1e160, 0, 2)])", Raises(ValueError, "invalid input: empirical variogram max lag must be positive"),
         claim="points more than about 1.34e154 apart"),
    Case("max_distance", "bins([(0, 0, 1), (1e200, 0, 2)], max_distance=1e201)",
         Raises(ValueError, "invalid input: empirical variogram has no coordinate pairs within max_distance"),
         claim="points 1e200 apart with a max_distance of 1e201 have no pair within it"),
    Case("", "bins([(0, 0, 1), (1e150, 0, 2)])[0]['mean_distance']", 1e150),
    Case("", "bins([(0, 0, 1e308), (1, 0, -1e308)])[0]['semivariance']", None,
         claim="one past the range (values 1e308 and -1e308) is written as null"),
    Case("", "[sorted(b) for b in bins(square)][:1]",
         [["lag_center", "lag_max", "lag_min", "mean_distance", "pair_count", "semivariance"]]),
    Case("", "[b['pair_count'] for b in bins(square, bin_count=2)]", [6],
         claim="every pair i < j gives its anisotropic distance"),
    *[Case("", f"bins([(0, 0, 1), ({gap}, 0, 2)])", Raises(ValueError, "invalid input: empirical variogram max lag must be positive"))
      for gap in (1.5e-162, 1.341e154)],
    *[Case("", f"bins([(0, 0, 1), ({gap}, 0, 2)])[0]['pair_count']", 1, claim="1.34e154 is taken, 1.341e154 refused") for gap in (1.6e-162, 1.34e154)],
]
CLAIMS["utility_fit_ordinary_kriging_variogram"] = [
    Case("range_candidates", "json.loads(v.utility_fit_ordinary_kriging_variogram([(0.0, 0.0, 1.0), (1e-100, 0.0, 2.0), (0.0, 1e-100, 1.5)], "
                             "variogram_models=['exp'], nugget_candidates=[0.0], sill_candidates=[1.0]))['config']['range']",
         2.0 ** -54, claim="2 × the largest bin mean_distance (taken as at least 2^−52)"),
    Case("sill_candidates", "json.loads(v.utility_fit_ordinary_kriging_variogram([(0.0, 0.0, 1.0), (1.0, 0.0, 1.0 + 1e-10), (0.0, 1.0, 1.0)], "
                            "variogram_models=['exp'], nugget_candidates=[0.0], range_candidates=[1.0]))['config']['sill']",
         2.0 ** -53, claim="2 × the largest bin semivariance (taken as at least 2^−52)"),
    Case("range_candidates", "default_grids_hold()", True,
         claim="None or [] for 0.25, 0.5, 1, 1.5 and 2 × the largest bin mean_distance"),
    Case("observations", "fitted_config(square[:1])",
         Raises(ValueError, "invalid input: empirical variogram requires at least two observations")),
    Case("observations", "fitted_config(square[:2])['variogram_model'] in ('exponential', 'gaussian', 'spherical', 'linear')", True),
    Case("variogram_models", "fitted_config(square, variogram_models='exp')",
         Raises(TypeError, "argument 'variogram_models': a str is not taken as a list")),
    Case("variogram_models", "fitted_config(square, variogram_models=['foo'])",
         Raises(ValueError, "unsupported kriging variogram_model foo; expected exponential, gaussian, spherical, or linear")),
    Case("variogram_models", "fitted_config(square, variogram_models=[]) == fitted_config(square)", True),
    Case("range_candidates", "fitted_config(square, range_candidates=[0.0])",
         Raises(ValueError, "invalid input: range_candidates must be positive and finite")),
    Case("range_candidates", "fitted_config(square, range_candidates=[float('inf')])",
         Raises(ValueError, "invalid input: range_candidates must be positive and finite")),
    Case("range_candidates", "fitted_config(square, range_candidates=[5e-324])['range']", 5e-324),
    Case("nugget_candidates", "fitted_config(square, nugget_candidates=[-5e-324])",
         Raises(ValueError, "invalid input: nugget_candidates must contain finite non-negative values")),
    Case("nugget_candidates", "fitted_config(square, nugget_candidates=[0.0])['nugget']", 0.0),
    Case("sill_candidates", "fitted_config(square, sill_candidates=[0.0])", Raises(ValueError, "invalid input: sill_candidates must be positive and finite")),
    Case("sill_candidates", "fitted_config(square, sill_candidates=[5e-324])['sill']", 5e-324),
    Case("bin_count", "fitted_config(square, bin_count=0)", Raises(ValueError, "invalid input: variogram bin_count must be positive")),
    Case("bin_count", "fitted_config(square, bin_count=1)['min_neighbors']", 1),
    Case("anisotropy_scaling", "fitted_config(square, anisotropy_scaling=0.0)",
         Raises(ValueError, "invalid input: anisotropy_scaling must be positive and finite")),
    Case("anisotropy_scaling", "fitted_config(square, anisotropy_scaling=0.5)['anisotropy_scaling']", 0.5),
    Case("", "fitted_config([(0, 0, 1e308), (1, 0, -1e308)])", Raises(ValueError, "invalid input: variogram fit found no valid candidate"),
         claim="when none is finite"),
    Case("", "config = fitted_config(square)\nlen(K_DETAILED(square, [(0.5, 0.5)], **config))", 1,
         claim="which can be passed as the arguments of the same names of `utility_ordinary_kriging_predict_detailed`"),
    Case("", "len(set(json.dumps(fitted_config(square, variogram_models=[m])) for m in ('exp', 'gauss', 'sphere', 'linear')))", 4,
         claim="every combination is scored"),
]


from claims import SURROGATE  # noqa: E402


def _level(entry, top):
    call = f"v.{entry}({{}}, 'res')"
    message = f"invalid input: res must be between 0 and {top}"
    return [
        Case("value", call.format(-1), Raises(ValueError, message), claim="negative values included"),
        Case("value", call.format(top + 1), Raises(ValueError, message)),
        Case("value", f"[{call.format(0)}, {call.format(top)}]", [0, top]),
        Case("value", call.format("1.0"), Raises(TypeError, "argument 'value': 'float' object cannot be interpreted as an integer")),
        Case("value", call.format("2 ** 63"), Raises(OverflowError, "int too big to convert")),
        Case("value", f"[{call.format('True')}, {call.format('False')}]", [1, 0], claim="a bool as 0 or 1"),
        Case("value", call.format("'1'"), Raises(TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
             claim="naming its type"),
        Case("field_name", f"v.{entry}({top + 1}, '\\ud800')", SURROGATE, claim="whatever int in the signed 64-bit range `value` is"),
        Case("field_name", f"v.{entry}(2 ** 64, '\\ud800')", Raises(OverflowError, "int too big to convert"),
             claim="or past that range (`OverflowError`), is reported first"),
        Case("field_name", f"v.{entry}(1.0, 5)", Raises(TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
             claim="a `value` that is no int"),
        Case("field_name", f"v.{entry}(1, 5)", Raises(TypeError, "argument 'field_name': 'int' object cannot be converted to 'str'")),
    ]


CLAIMS["h3_normalize_id_text"] = [
    Case("value", "[v.h3_normalize_id_text(t) for t in ('0', 'ffffffffffffffff', '18446744073709551615')]", [0, 2**64 - 1, 2**64 - 1],
         claim="no grid check: any 64-bit value passes"),
    Case("value", "v.h3_normalize_id_text(10)", Raises(TypeError, "argument 'value': 'int' object cannot be converted to 'str'")),
    Case("value", "v.h3_normalize_id_text(' 10 ')", 10, claim="surrounding white space is removed"),
    Case("", "[v.h3_normalize_id_text(t) for t in ('10', '10000000000000000')]", [10, 10**16],
         claim="a text of decimal digits only is decimal"),
    Case("", "[v.h3_normalize_id_text(t) for t in ('ff', '1a', '+12', '0x+10', '0XFF')]", [255, 26, 18, 16, 255],
         claim="any other text is read as hexadecimal without a prefix"),
    Case("", "v.h3_normalize_id_text('')", Raises(ValueError, "invalid input: H3 IDs must not be empty")),
    Case("", "v.h3_normalize_id_text('-1')", Raises(ValueError, "invalid input: H3 IDs must be non-negative")),
    Case("", "v.h3_normalize_id_text('18446744073709551616')",
         Raises(ValueError, "invalid input: H3 IDs must be decimal or hexadecimal integer strings"),
         claim="the last also for a value above 2^64 − 1"),
    Case("", "v.h3_normalize_id_text('zz')", Raises(ValueError, "invalid input: H3 IDs must be decimal or hexadecimal integer strings")),
    Case("value", "v.h3_normalize_id_text('\\ud800')", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"), claim="lone surrogate such as"),
    Case("value", "[v.h3_normalize_id_text(t) for t in ('\\u300012\\xa0', '\\u2028 12\\x0b')]", [12, 12], claim="as `str.strip()` removes it"),
    Case("value", "v.h3_normalize_id_text('\\x1c12')", Raises(ValueError, "invalid input: H3 IDs must be decimal or hexadecimal integer strings"),
         claim='except the separators "\\x1c" to "\\x1f", which are kept and refused'),
    *[Case("", f"v.h3_normalize_id_text({text!r})", Raises(ValueError, "invalid input: H3 IDs must be non-negative"),
           claim='starting with "-" ("-0" and "-abc" included)') for text in ("-0", " -abc")],
]
CLAIMS["s2_normalize_id_text"] = [
    Case("value", "[v.s2_normalize_id_text(t) for t in (' 10 ', '+10', '0x+10', '18446744073709551615', '0xffffffffffffffff')]",
         [10, 10, 16, 2**64 - 1, 2**64 - 1]),
    Case("", "v.s2_normalize_id_text('')", Raises(ValueError, "invalid input: S2 IDs must not be empty")),
    Case("", "v.s2_normalize_id_text('-1')", Raises(ValueError, "invalid input: S2 IDs must be non-negative")),
    *[Case("", f"v.s2_normalize_id_text({text!r})",
           Raises(ValueError, "invalid input: S2 IDs must be decimal or 0x-prefixed integer strings"))
      for text in ("ff", "+0x10", "18446744073709551616")],
    Case("value", "[v.s2_normalize_id_text(t) for t in ('\\u300012\\xa0', '\\u2028 12\\x0b')]", [12, 12], claim="as `str.strip()` removes it"),
    Case("value", "v.s2_normalize_id_text('\\x1c12')", Raises(ValueError, "invalid input: S2 IDs must be decimal or 0x-prefixed integer strings"),
         claim='except the separators "\\x1c" to "\\x1f", which are refused'),
    *[Case("", f"v.s2_normalize_id_text({text!r})", Raises(ValueError, "invalid input: S2 IDs must be non-negative"),
           claim='starting with "-" ("-0" included: it is refused as negative)') for text in ("-0", " -x")],
    Case("value", "[v.s2_normalize_id_text(t) for t in ('007', '0XfF')]", [7, 255]),
    *[Case("value", f"v.s2_normalize_id_text({text!r})", Raises(ValueError, "invalid input: S2 IDs must be decimal or 0x-prefixed integer strings"),
           claim='("0x", "+", "1_000", "1 2", Unicode digits such as "١٢")') for text in ("0x", "+", "1_000", "1 2", "\u0661\u0662")],
]
CLAIMS["h3_normalize_resolution_value"] = _level("h3_normalize_resolution_value", 15)
CLAIMS["s2_normalize_level_value"] = _level("s2_normalize_level_value", 30)
CLAIMS["geo_normalize_coordinate_value"] = [
    Case("value", "[v.geo_normalize_coordinate_value(x, 'lat') for x in (95, 5e-324, 1e308)]", [95.0, 5e-324, 1e308],
         claim="no range check: a latitude of 95 passes"),
    Case("value", "str(v.geo_normalize_coordinate_value(-0.0, 'lat'))", "-0.0", claim="-0.0 stays -0.0"),
    Case("value", "v.geo_normalize_coordinate_value(float('nan'), 'lat')", Raises(ValueError, "invalid input: lat must be a finite coordinate")),
    Case("value", "v.geo_normalize_coordinate_value(float('-inf'), 'lat')", Raises(ValueError, "invalid input: lat must be a finite coordinate")),
    Case("value", "v.geo_normalize_coordinate_value('1', 'lat')", Raises(TypeError, "argument 'value': must be real number, not str")),
    Case("value", "v.geo_normalize_coordinate_value(10**400, 'lat')", Raises(OverflowError, "int too large to convert to float")),
    Case("field_name", "v.geo_normalize_coordinate_value(1.0, '\\ud800')", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"), claim="whatever number `value` is"),
    Case("field_name", "v.geo_normalize_coordinate_value(float('nan'), '\\ud800')", Raises(UnicodeEncodeError, "'utf-8' codec can't encode character …"), claim="whatever number `value` is"),
    Case("field_name", "v.geo_normalize_coordinate_value('1', '\\ud800')", Raises(TypeError, "argument 'value': must be real number, not str"),
         claim="a `value` that is no number is reported first"),
    Case("field_name", "v.geo_normalize_coordinate_value(1.0, 5)", Raises(TypeError, "argument 'field_name': 'int' object cannot be converted to 'str'")),
    Case("value", "[v.geo_normalize_coordinate_value(b, 'lat') for b in (True, False)]", [1.0, 0.0], claim="a bool as 0.0 or 1.0"),
]

NAN = float("nan")
LIST_ITEM = "argument '{}': 'list' object cannot be converted to 'tuple'"
ROWS_FINITE = "origins and destinations must be finite"
ROWS_LENGTHS = "origins and destinations must have the same number of rows"
TUPLE_LENGTH = "expected tuple of length 2, but got tuple of length 3"


def _row_checks(entry):
    return [
        Case("origins", f"v.{entry}([(NAN, 0.0)], [(1.0, 0.0)])", Raises(ValueError, ROWS_FINITE)),
        Case("destinations", f"v.{entry}([(0.0, 0.0)], [])", Raises(ValueError, ROWS_LENGTHS)),
        Case("origins", f"v.{entry}([[0.0, 0.0]], [(1.0, 0.0)])", Raises(TypeError, LIST_ITEM.format("origins"))),
        Case("", f"v.{entry}([], [])", []),
        Case("origins", f"v.{entry}([(0.0, 0.0, 1.0)], [(1.0, 0.0)])", Raises(ValueError, TUPLE_LENGTH)),
    ]


CLAIMS["geo_clockwise_bearing_unit_vector_value"] = [
    Case("", "[v.geo_clockwise_bearing_unit_vector_value(0, 0, 5e-324, 0), v.geo_clockwise_bearing_unit_vector_value(0, 0, 0, 1e300)]",
         [(1.0, 0.0), (0.0, 1.0)], claim="a tuple `(east, north)` of unit length for every pair of distinct points"),
    Case("", "[v.geo_clockwise_bearing_unit_vector_value(*p) for p in ((1, 1, 1, 1), (0, NAN, 1, 1), (-1e308, 0, 1e308, 0))]",
         [None, None, None], claim="or None (never an error) when the points are identical"),
]
CLAIMS["geo_initial_bearing_unit_vector_latlng_value"] = [
    Case("", "v.geo_initial_bearing_unit_vector_latlng_value(10.0, 1e308, 20.0, -1e308)",
         Check("a unit vector", lambda u: u is not None and abs(u[0] ** 2 + u[1] ** 2 - 1) < 1e-15),
         claim="so only a zero vector gives None"),
    Case("", "v.geo_initial_bearing_unit_vector_latlng_value(10.0, 9e307, 20.0, -9e307) is not None", True),
    Case("", "[v.geo_initial_bearing_unit_vector_latlng_value(*p) for p in ((10, 10, 10, 10), (0, 0, 0, NAN), (0, 0, 0, 1e-323))]",
         [None, None, None], claim="points whose difference becomes 0 in radians give None too, longitudes below about 1.5e-322 degrees apart"),
    Case("", "a = -58.49721416316481\n[v.geo_initial_bearing_unit_vector_latlng_value(x, 0.0, math.nextafter(x, 90.0), 0.0) for x in (a, 10.0)]",
         [None, (0.0, 1.0)], claim="latitudes one or two units in the last place apart"),
    Case("origin_latitude", "v.geo_initial_bearing_unit_vector_latlng_value(95, 0, 10, 0)", (0.0, -1.0),
         claim="not range-checked or wrapped"),
    Case("", "v.geo_initial_bearing_unit_vector_latlng_value(0.0, 0.0, 0.0, 1e-170)", (1.0, 0.0)),
    Case("destination_longitude", "f = v.geo_initial_bearing_unit_vector_latlng_value\n"
         "f(0.0, 0.0, 0.0, 360.0), f(10.0, 0.0, 20.0, 720.0) == f(10.0, 0.0, 20.0, 0.0), abs(f(10.0, -350.0, 20.0, 10.0)[0]) < 1e-14",
         (None, True, True), claim="0 and 360 are then one longitude ((0, 0) to (0, 360) gives None), while −350 and 10 still differ by 360°"),
    Case("destination_longitude", "v.geo_initial_bearing_unit_vector_latlng_value(0.0, -350.0, 0.0, 10.0)", (-1.0, 0.0),
         claim="it is scaled up to a whole unit"),
    Case("destination_longitude", "[v.geo_initial_bearing_unit_vector_latlng_value(a, 10.0, a, -350.0) for a in (45.0, -70.0)]",
         [(1.0, 0.0), (1.0, 0.0)], claim="at any two equal latitudes"),
]
CLAIMS["geo_route_feature_vector_value"] = [
    Case("", "[v.geo_route_feature_vector_value(0, 0, 5e-324, 0), v.geo_route_feature_vector_value(0, 0, 1e300, 0)]",
         [(0.0, 0.0, 5e-324, 1.0, 0.0), (5e299, 0.0, 1e300, 1.0, 0.0)],
         claim="a tuple `(mid_x, mid_y, length, unit_x, unit_y)` for every pair of distinct points"),
    Case("", "[v.geo_route_feature_vector_value(*p) for p in ((1, 1, 1, 1), (NAN, 0, 1, 1), (-1e308, 0, 1e308, 0))]",
         [None, None, None]),
]
CLAIMS["geo_radial_anchor_distances_value"] = [
    Case("anchors", "v.geo_radial_anchor_distances_value(0, 0, [[1.0, 1.0]])", Raises(TypeError, LIST_ITEM.format("anchors"))),
    Case("anchors", "v.geo_radial_anchor_distances_value(0, 0, [], backend='foo')", [], claim="no anchors give [] without a check"),
    Case("", "v.geo_radial_anchor_distances_value(NAN, 0, [(1, 1)])", [NAN],
         claim="On the 64-bit path nothing is checked for finiteness: a NaN coordinate gives NaN distances"),
    Case("", "v.geo_radial_anchor_distances_value(0, 0, [(5e-324, 0), (3, 4), (1e308, 1e308)])", [5e-324, 5.0, 1.4142135623730951e308],
         claim="distinct points are never 0 apart"),
    Case("", "v.geo_radial_anchor_distances_value(-1e308, 0, [(1e308, 0)])", [float("inf")],
         claim="only a distance past the float range (1e308 − (−1e308) along one axis, 1.7e308 along both, say) gives inf"),
    Case("backend", "v.geo_radial_anchor_distances_value(NAN, 0, [(0, 0)] * 16384, backend='metal')",
         Raises(ValueError, "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
         claim="a NaN, an infinity or a coordinate past the 32-bit range raises ValueError"),
    Case("backend", "[v.geo_radial_anchor_distances_value(p, q, [a] * 16384, backend='metal')[0] for p, q, a in ((0, 0, (1e-30, 0)), (1, 1, (1, 1.0001)), (2e19, 0, (0, 0)))]",
         [1e-30, 0.0, 2e19], claim="good to about 3e-4 × the larger norm (points 1e-4 apart at (1, 1) are 0.0 apart"),
    Case("backend", "[v.geo_radial_anchor_distances_value(0, 0, [a] * 16384, backend='metal')[0] for a in ((2.5e-23, 0), (3e-23, 0), (2.6e-23, 2.6e-23))]",
         [2.5e-23, 3e-23, 3.676955262170047e-23], claim="while a pair whose\ncoordinates are all below 2^-63 (about 1.08e-19) in size"),
    Case("backend", "v.geo_radial_anchor_distances_value(1.8e19, 0, [(1.7e19, 0)] * 16384, backend='metal')[0]", 1.0000003373718326e18,
         claim="a pair whose 32-bit cross term 2 p·a alone passes it has its square\nsummed in 64 bits from the 32-bit coordinates"),
    Case("backend", "v.geo_radial_anchor_distances_value(1e19, 0, [(-1e19, 0)] * 16384, backend='metal')[0]", 2e19,
         claim="range (about 1.84e19 apart or more) have that distance taken in 64 bits"),
    Case("backend", "v.geo_radial_anchor_distances_value(0, 0, [(2e19, 0)] * 16384, backend='metal')",
         Raises(ValueError, "dense layer inputs must be finite and rectangular"), claim="an anchor about 1.84e19 or more from the origin raises ValueError"),
    Case("anchors", "v.geo_radial_anchor_distances_value(0, 0, [(1.0, 1.0, 1.0)])", Raises(ValueError, TUPLE_LENGTH)),
    Case("backend", "v.geo_radial_anchor_distances_value(0, 0, [(1.0, 1.0)], backend='foo')",
         Raises(ValueError, 'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    Case("backend", "v.geo_radial_anchor_distances_value(0, 0, [(1.0, 1.0)], backend='cuda')",
         Raises(ValueError, "requested compute backend …")),
]
CLAIMS["geo_route_feature_rows_value"] = _row_checks("geo_route_feature_rows_value") + [
    Case("backend", "v.geo_route_feature_rows_value([(0.0, 0.0)] * 1024, [(1e-161, 0.0)] + [(1.0, 0.0)] * 1023, backend='metal')[:2]",
         [None, (0.5, 0.0, 1.0, 1.0, 0.0)], claim="points that coincide in 32 bits (such as points 1e-161 apart)"),
    Case("backend", "v.geo_route_feature_rows_value([(-3e38, 0.0)] * 1024, [(3e38, 0.0)] * 1024, backend='metal')[0]",
         None, claim="a route from (−3e38, 0) to (3e38, 0)"),
    Case("backend", "v.geo_route_feature_rows_value([(0.0, 0.0)] * 1024, [(3.3e38, 0.0)] * 1024, backend='metal')[0][2] > 3.2e38",
         True, claim="one from (0, 0) to (3.3e38, 0) is kept"),
    Case("backend", "v.geo_route_feature_rows_value([(1e39, 0.0)] + [(0.0, 0.0)] * 1023, [(1.0, 0.0)] * 1024, backend='metal')",
         Raises(ValueError, "dense layer inputs must be finite and rectangular")),
    Case("", "v.geo_route_feature_rows_value([(0, 0), (1, 1), (-1e308, 0)], [(1, 0), (1, 1), (1e308, 0)])",
         [(0.5, 0.0, 1.0, 1.0, 0.0), None, None]),
    Case("backend", "v.geo_route_feature_rows_value([], [], backend='x')",
         Raises(ValueError, "unknown compute backend…"), claim="checked after the lists' lengths and coordinates, even for empty lists"),
    *[Case("backend", f"v.geo_route_feature_rows_value({origins}, {destinations}, backend='x')", Raises(ValueError, message),
           claim="checked after the lists' lengths and coordinates")
      for origins, destinations, message in (("[(NAN, 0.0)]", "[]", ROWS_LENGTHS), ("[(NAN, 0.0)]", "[(0.0, 0.0)]", ROWS_FINITE))],
    Case("backend", "v.geo_route_feature_rows_value([], [], backend='cuda')",
         Raises(ValueError, "requested compute backend …")),
    Case("backend", "v.geo_route_feature_rows_value([], [], backend=None)",
         Raises(TypeError, "argument 'backend': 'NoneType' object cannot be converted to 'str'")),
    Case("", "v.geo_route_feature_rows_value([(NAN, 0.0)], [(3.0, 4.0), (1.0, 1.0)])", Raises(ValueError, ROWS_LENGTHS),
         claim="that is checked before the coordinates"),
    Case("backend", "v.geo_route_feature_rows_value([], [], backend='cuda')",
         Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="which this build lacks"),
]
CLAIMS["geo_clockwise_bearing_unit_vector_rows_value"] = _row_checks("geo_clockwise_bearing_unit_vector_rows_value") + [
    Case("", "v.geo_clockwise_bearing_unit_vector_rows_value([(0, 0), (1, 1)], [(1, 0), (1, 1)])", [(1.0, 0.0), None]),
    Case("", "[v.geo_clockwise_bearing_unit_vector_rows_value([o] * 1024, [d] * 1024, 'metal')[0] for o, d in"
             " (((0.0, 0.0), (1e-46, 0.0)), ((-3e38, 0.0), (3e38, 0.0)), ((0.0, 0.0), (3.0, 4.0)))]",
         [None, None, (0.6, 0.8)], claim="a route from (−3e38, 0) to (3e38, 0)"),
    Case("", "v.geo_clockwise_bearing_unit_vector_rows_value([(0.0, 0.0)] * 1024, [(3.3e38, 0.0)] * 1024, 'metal')[0]", (1.0, 0.0),
         claim="one from (0, 0) to (3.3e38, 0) is kept"),
    Case("", "v.geo_clockwise_bearing_unit_vector_rows_value([(-3e38, 0.0)] * 1023, [(3e38, 0.0)] * 1023, 'metal')[0]", (1.0, 0.0),
         claim="1,024 rows or more"),
    Case("", "v.geo_clockwise_bearing_unit_vector_rows_value([(0.0, 0.0)] * 1024, [(1e39, 0.0)] * 1024, 'metal')",
         Raises(ValueError, "dense layer inputs must be finite and rectangular"), claim="a coordinate past the 32-bit range (1e39)"),
    *[Case("backend", f"v.geo_clockwise_bearing_unit_vector_rows_value({origins}, {destinations}, backend='x')", Raises(ValueError, message),
           claim="checked after the lists' lengths and coordinates, even for empty lists")
      for origins, destinations, message in (("[(NAN, 0.0)]", "[]", ROWS_LENGTHS), ("[(NAN, 0.0)]", "[(0.0, 0.0)]", ROWS_FINITE),
                                             ("[]", "[]", 'unknown compute backend "x"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'))],
    Case("backend", "v.geo_clockwise_bearing_unit_vector_rows_value([(0.0, 0.0)], [(1.0, 1.0)], 'hip')",
         Raises(ValueError, 'requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="which this build lacks"),
]
CLAIMS["geo_initial_bearing_unit_vector_rows_latlng_value"] = _row_checks("geo_initial_bearing_unit_vector_rows_latlng_value") + [
    Case("", "v.geo_initial_bearing_unit_vector_rows_latlng_value([(10.0, 1e308), (1, 1), (0, 0)], [(20.0, -1e308), (1, 1), (0, 1e-323)])",
         [(0.8610669673861515, 0.5084915709000652), None, None],
         claim="None for identical points (or longitudes less than about 1.5e-322 degrees apart"),
    Case("", "v.geo_initial_bearing_unit_vector_rows_latlng_value([(-58.49721416316481, 0.0)], [(math.nextafter(-58.49721416316481, 90.0), 0.0)])",
         [None], claim="or latitudes one or two units in the last place apart, as in the scalar function"),
    Case("", "v.geo_initial_bearing_unit_vector_rows_latlng_value([(0, 0)] * 2, [(0, 10)] * 2, backend='auto')",
         [(1.0, 0.0)] * 2, claim="always computed on the CPU in 64-bit floats"),
    *[Case("backend", f"v.geo_initial_bearing_unit_vector_rows_latlng_value([], [], backend={name!r})", Raises(ValueError, message),
           claim="also for empty lists")
      for name, message in (("foo", 'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                            ("cuda", 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'))],
    *[Case("backend", f"v.geo_initial_bearing_unit_vector_rows_latlng_value({origins}, {destinations}, backend='foo')", Raises(ValueError, message),
           claim="both before the backend is checked")
      for origins, destinations, message in (("[(NAN, 0.0)]", "[]", ROWS_LENGTHS), ("[(NAN, 0.0)]", "[(0.0, 0.0)]", ROWS_FINITE))],
]
LENGTH_SCALE = "length_scale must be finite and positive"
UNKNOWN_FOO = Raises(ValueError, 'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')
PAIRWISE_32 = "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"


def _length_scale(call):
    return [
        *[Case("length_scale", call.format(value), Raises(ValueError, LENGTH_SCALE)) for value in ("0.0", "-1.0", "NAN", "float('inf')")],
        Case("length_scale", call.format("5e-324"),
             Raises(ValueError, "length_scale 5e-324 is out of range: its square must be a finite number above 0")),
        Case("length_scale", call.format("1.4e154"),
             Raises(ValueError, "length_scale 1.4e+154 is out of range: its square must be a finite number above 0")),
        Case("length_scale", call.format("1e-161"), OK),
        Case("length_scale", call.format("1.3e154"), OK),
    ]


CLAIMS["geo_rbf_anchor_features_value"] = _length_scale("v.geo_rbf_anchor_features_value(0, 0, [(0, 0), (1, 0)], {})") + [
    Case("backend", "v.geo_rbf_anchor_features_value(0.0, 0.0, [(1.0, 1.0)], 1.0, 'cuda')",
         Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    Case("length_scale", "v.geo_rbf_anchor_features_value(0, 0, [], 0.0)", Raises(ValueError, LENGTH_SCALE),
         claim="checked even with no anchors"),
    Case("anchors", "v.geo_rbf_anchor_features_value(0, 0, [[0.0, 0.0]], 1.0)", Raises(TypeError, LIST_ITEM.format("anchors"))),
    Case("anchors", "v.geo_rbf_anchor_features_value(0, 0, [(0.0, 0.0, 1.0)], 1.0)", Raises(ValueError, TUPLE_LENGTH)),
    Case("", "v.geo_rbf_anchor_features_value(0, 0, [(0, 0), (1, 0)], 1.0)", [1.0, 0.6065306597126334]),
    Case("", "v.geo_rbf_anchor_features_value(NAN, 0, [(0, 0)], 1.0)", [NAN], claim="a non-finite point or anchor is not refused (NaN features)"),
    Case("", "v.geo_rbf_anchor_features_value(float('inf'), 0, [(0, 0), (float('inf'), 0), (-float('inf'), 0)], 1.0)", [0.0, NAN, 0.0],
         claim="but for an infinite coordinate facing a finite one (or the opposite infinity), which is infinitely far away: its feature is 0.0"),
    Case("length_scale", "[v.geo_rbf_anchor_features_value(0, 0, [], ls) for ls in (1.6e-162, 1.5e-162)]",
         Raises(ValueError, "length_scale 1.5e-162 is out of range: its square must be a finite number above 0"),
         claim="about 1.6e-162 to 1.3e154"),
    Case("", "[v.geo_rbf_anchor_features_value(0, 0, [(d, 0)], ls)[0] for ls, d in ((1e154, 1e155), (1.6e-162, 1.6e-162))]",
         [1.9287498479639178e-22, 0.6065306597126334], claim="so the feature holds at every scale"),
    Case("backend", "v.geo_rbf_anchor_features_value(0, 0, [(1e39, 0)] + [(0, 0)] * 16383, 1.0, 'metal')",
         Raises(ValueError, PAIRWISE_32), claim="a coordinate that is not finite in 32 bits"),
    Case("backend", "[v.geo_rbf_anchor_features_value(0, 0, [a] + [(0, 0)] * 16383, s, 'metal')[0] for a, s in (((1e-30, 0), 1e-31), ((1e-46, 0), 1e-46))]",
         [1.9287498479639315e-22, 0.6065306597126334], claim="is measured in 64 bits and gives\n\"cpu\"'s feature"),
    Case("backend", "v.geo_rbf_anchor_features_value(1, 1, [(1, 1 + 1e-9)] + [(0, 0)] * 16383, 1e-9, 'metal')[0]", 1.0,
         claim="other points that coincide in 32\nbits give 1.0"),
    Case("backend", "[v.geo_rbf_anchor_features_value(1, 1, [(1, 1.0001)] * 16384, 1e-4, b)[0] for b in ('metal', 'cpu')]", [1.0, 0.6065306597127003],
         claim="(1e-4 apart at (1, 1) give 1.0 for ℓ = 1e-4, against exp(−½) on \"cpu\")"),
    Case("backend", "[v.geo_rbf_anchor_features_value(1, 1, [a] * n, 1e-4, b)[0] for a, n, b in "
         "(((1.0002, 0.9998), 16384, 'metal'), ((1.0002, 0.9998), 1, 'cpu'), ((1.0002, 1.0002), 16384, 'metal'))]",
         [0.0025787139391146405, 0.018315638888750325, 1.0], claim="others less than on \"cpu\""),
    Case("backend", "v.geo_rbf_anchor_features_value(0, 0, [(1e20, 0)] + [(0, 0)] * 16383, 1e20, 'metal')",
         Raises(ValueError, "dense layer inputs must be finite and rectangular"), claim="whose squared norm passes that range"),
    Case("backend", "v.geo_rbf_anchor_features_value(1e20, 0, [(0, 0)] * 16384, 1e20, 'metal')[0], "
         "v.geo_rbf_anchor_features_value(1e20, 0, [(0, 0)], 1e20, 'metal')[0]", (0.6065306597126334, 0.6065306597126334),
         claim="has that distance taken in 64 bits"),
    Case("backend", "v.geo_rbf_anchor_features_value(1e19, 0, [(-1e19, 0)] * 16384, 1e19, 'metal')[0]", 0.1353352832366127,
         claim="like any\npoint and anchor whose squared distance passes that range"),
    Case("backend", "[v.geo_rbf_anchor_features_value(1.8e19, 0, [(1.7e19, 0)] * n, 1e18, b)[0] for n, b in ((16384, 'metal'), (1, 'cpu'))]",
         [0.6065304550862732, 0.6065306597126334], claim="a point at (1.8e19, 0) facing anchors at (1.7e19, 0) gives 0.6065304550862732"),
    Case("backend", "[v.geo_rbf_anchor_features_value(0, 0, [(0, 0)], 1.0, b) for b in ('cuda', 'hip')]",
         Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    Case("backend", "v.geo_rbf_anchor_features_value(0, 0, [(0, 0)], 1.0, 'hip')",
         Raises(ValueError, 'requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'),
         claim='but "hip" as "rocm"'),
    Case("backend", "v.geo_rbf_anchor_features_value(0, 0, [(0, 0)], 1.0, 'x')", Raises(ValueError, 'unknown compute backend "x"…'),
         claim="a name of no backend raises ValueError"),
    Case("backend", "v.geo_rbf_anchor_features_value(0, 0, [(0, 0)], 0.0, 'x')", Raises(ValueError, LENGTH_SCALE), claim="so a bad ℓ wins"),
]
CLAIMS["geo_radial_anchor_distance_rows_value"] = [
    Case("backend", "v.geo_radial_anchor_distance_rows_value([(1.8e19, 0)], [(1.7e19, 0)] * 16384, 'metal')[0][0]", 1.0000003373718326e18,
         claim="one whose\n32-bit cross term 2 p·a alone passes it has its square summed in 64 bits from the 32-bit coordinates"),
    Case("points", "v.geo_radial_anchor_distance_rows_value([[0.0, 0.0]], [(0, 0)])", Raises(TypeError, LIST_ITEM.format("points"))),
    Case("points", "v.geo_radial_anchor_distance_rows_value([(0.0, 0.0, 1.0)], [(0, 0)])", Raises(ValueError, TUPLE_LENGTH)),
    Case("", "[v.geo_radial_anchor_distance_rows_value([], [(NAN, 0)]), v.geo_radial_anchor_distance_rows_value([(NAN, 0)], [])]",
         [[], [[]]], claim="no points give [], no anchors one [] per point, both without a check"),
    Case("", "v.geo_radial_anchor_distance_rows_value([(NAN, 0)], [(0, 0)])", Raises(ValueError, "points and anchors must be finite")),
    Case("", "v.geo_radial_anchor_distance_rows_value([(0, 0), (-1e308, 0)], [(5e-324, 0), (1e308, 0)])",
         [[5e-324, 1e308], [1e308, float("inf")]], claim="never 0.0 for distinct points"),
    Case("backend", "[v.geo_radial_anchor_distance_rows_value([(0, 0)] * 128, [(d, 0)] * 128, 'metal')[0][0] for d in (5e-324, 2.5e-23, 3e-23)]",
         [5e-324, 2.5e-23, 3e-23], claim="is measured in 64 bits (3e-23 apart at the origin read 3e-23)"),
    Case("backend", "v.geo_radial_anchor_distance_rows_value([(0, 0)] * 128, [(1e39, 0)] * 128, 'metal')",
         Raises(ValueError, PAIRWISE_32), claim="a coordinate past the 32-bit range (1e39)"),
    Case("backend", "v.geo_radial_anchor_distance_rows_value([(NAN, 0)], [(0, 0)], 'foo')", Raises(ValueError, "points and anchors must be finite")),
    Case("backend", "v.geo_radial_anchor_distance_rows_value([(0, 0)], [(0, 0)], 'foo')", UNKNOWN_FOO, claim="then an unknown backend name raises ValueError"),
    Case("backend", "[v.geo_radial_anchor_distance_rows_value([p] * 128, [a] * 128, 'metal')[0][0] for p, a in (((0, 0), (1e-22, 0)), ((0, 0), (2e-23, 0)),"
         " ((1, 1), (1, 1.0001)), ((1, 1), (1, 1.0003)), ((1000, 1000), (1000, 1000.1)))]",
         [1e-22, 2e-23, 0.0, 0.00048828125, 0.0],
         claim="good to about 3e-4 × the larger norm: points closer than that are 0.0 apart or off by as much"),
    Case("backend", "[v.geo_radial_anchor_distance_rows_value([(0, 0)] * 128, [(d, 0)] * 128, 'metal')[0][0] for d in (1.8e19, 1.9e19)]",
         Raises(ValueError, "dense layer inputs must be finite and rectangular"), claim="an anchor whose squared norm passes it"),
    Case("backend", "[v.geo_radial_anchor_distance_rows_value([p] * 128, [a] * 128, 'metal')[0][0] for p, a in (((-1e19, 0), (1e19, 0)), ((1.9e19, 0), (0, 0)), ((1e20, 0), (0, 0)))]",
         [2e19, 1.9e19, 1e20], claim="(about 1.84e19 or more apart, or a point whose squared norm passes it) has that"),
    Case("backend", "v.geo_radial_anchor_distance_rows_value([(0, 0)], [(0, 0)], 'cuda')", Raises(ValueError, "requested compute backend …")),
    Case("", "v.geo_radial_anchor_distance_rows_value([(0.0, 0.0)] * 100000, [(1.0, 1.0)] * 100000, 'foo')", UNKNOWN_FOO),
    Case("", "v.geo_radial_anchor_distance_rows_value([(0.0, 0.0)] * 100000, [(1.0, 1.0)] * 100000)",
         Raises(ValueError, "100000 points by 100000 anchors is too many distances"), claim="before anything is computed (100000 points by 100000 anchors)"),
]
CLAIMS["geo_rbf_anchor_feature_rows_value"] = _length_scale("v.geo_rbf_anchor_feature_rows_value([(0, 0)], [(0, 0), (1, 0)], {})") + [
    Case("backend", "v.geo_rbf_anchor_feature_rows_value([(0.0, 0.0)], [(1.0, 1.0)], 1.0, 'cuda')",
         Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    Case("length_scale", "v.geo_rbf_anchor_feature_rows_value([], [], 0.0)", Raises(ValueError, LENGTH_SCALE),
         claim="checked first, even for empty lists"),
    Case("points", "v.geo_rbf_anchor_feature_rows_value([[0.0, 0.0]], [(0, 0)], 1.0)", Raises(TypeError, LIST_ITEM.format("points"))),
    Case("points", "v.geo_rbf_anchor_feature_rows_value([(0.0, 0.0, 1.0)], [(0, 0)], 1.0)", Raises(ValueError, TUPLE_LENGTH)),
    Case("", "v.geo_rbf_anchor_feature_rows_value([(NAN, 0)], [(0, 0)], 1.0)", Raises(ValueError, "points and anchors must be finite")),
    Case("", "v.geo_rbf_anchor_feature_rows_value([(0, 0)], [], 1.0)", [[]]),
    Case("", "v.geo_rbf_anchor_feature_rows_value([(NAN, 0)], [], 1.0), v.geo_rbf_anchor_feature_rows_value([], [(NAN, 0)], 1.0)", ([[]], []),
         claim="both without a check of the other list"),
    Case("backend", "v.geo_rbf_anchor_feature_rows_value([(0, 0)] * 128, [(1e39, 0)] * 128, 1.0, 'metal')",
         Raises(ValueError, PAIRWISE_32), claim="a coordinate past the 32-bit range (1e39)"),
    Case("backend", "v.geo_rbf_anchor_feature_rows_value([(NAN, 0)], [(0, 0)], 1.0, 'foo')", Raises(ValueError, "points and anchors must be finite")),
    Case("backend", "v.geo_rbf_anchor_feature_rows_value([(0, 0)], [(0, 0)], 1.0, 'foo')", UNKNOWN_FOO, claim="then an unknown backend name raises ValueError"),
    Case("backend", "v.geo_rbf_anchor_feature_rows_value([(0, 0)], [(0, 0)], 1.0, 'hip')",
         Raises(ValueError, 'requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="and one this build lacks"),
    Case("backend", "v.geo_rbf_anchor_feature_rows_value([(1.8e19, 0)], [(1.7e19, 0)] * 16384, 1e18, 'metal')[0][0]", 0.6065304550862732,
         claim="one whose 32-bit cross term 2 p·a alone passes that\nrange has its square summed in 64 bits from the 32-bit coordinates"),
    Case("backend", "[v.geo_rbf_anchor_feature_rows_value([(0, 0)] * 128, [(d, 0)] * 128, 1.0, 'metal')[0][0] for d in (1.8e19, 1.9e19)]",
         Raises(ValueError, "dense layer inputs must be finite and rectangular"), claim="a coordinate from about 1.84e19"),
    # ℓ at the distance's scale: a feature of 0.0 would be the 32-bit infinity, not the distance.
    Case("backend", "[v.geo_rbf_anchor_feature_rows_value([p] * 128, [a] * 128, s, 'metal')[0][0] for p, a, s in (((1e20, 0), (0, 0), 1e20), ((1e19, 0), (-1e19, 0), 1e19))]",
         [0.6065306597126334, 0.1353352832366127], claim="has that distance taken in 64 bits"),
    Case("backend", "[v.geo_rbf_anchor_feature_rows_value([(1, 1)] * n, [(1, 1.0001)] * n, 1e-4, b)[0][0] for n, b in ((128, 'metal'), (128, 'cpu'))]",
         [1.0, 0.6065306597127003], claim="some count as coinciding (1e-4 apart at (1, 1) give 1.0"),
    Case("backend", "[v.geo_rbf_anchor_feature_rows_value([(1, 1)] * n, [(1.0002, 0.9998)] * n, 1e-4, b)[0][0] for n, b in ((128, 'metal'), (128, 'cpu'))]",
         [0.0025787139391146405, 0.018315638888750325], claim="others get less than on \"cpu\""),
    Case("backend", "[v.geo_rbf_anchor_feature_rows_value([(0, 0)] * 128, [(1e-23, 0)] * 128, 1e-23, b)[0][0] for b in ('metal', 'cpu')]",
         [0.6065306597126334, 0.6065306597126334], claim="(1e-23 apart at the origin give\n0.6065306597126334 for ℓ = 1e-23)"),
    Case("", "v.geo_rbf_anchor_feature_rows_value([(0.0, 0.0)] * 100000, [(1.0, 1.0)] * 100000, 1.0)",
         Raises(ValueError, "100000 points by 100000 anchors is too many distances")),
    Case("backend", "v.geo_rbf_anchor_feature_rows_value([(0, 0)] * 128, [(1e20, 0)] * 128, 1e20, 'metal')",
         Raises(ValueError, "dense layer inputs must be finite and rectangular"), claim="an anchor whose squared norm"),
]
CLAIMS["geo_local_frame_features_value"] = [
    Case("", "[v.geo_local_frame_features_value(1, 2, 0, 0, a, a) for a in (1, 2, 3)]",
         [(2.1213203435596424, 0.7071067811865475)] * 2 + [(2.121320343559643, 0.7071067811865476)],
         claim="may give figures that differ in the last bit, as (1, 1) and (3, 3) do for the point (1, 2)"),
    Case("", "v.geo_local_frame_features_value(1, 2, 0, 0, 5, 0) == v.geo_local_frame_features_value(1, 2, 0, 0, 1, 0)", True,
         claim="only the axis' direction counts, not its length"),
    Case("", "[v.geo_local_frame_features_value(1, 0, 0, 0, *axis) for axis in ((0, 0), (NAN, 1))]", [None, None]),
    Case("", "v.geo_local_frame_features_value(1e308, 0, -1e308, 0, 1, 0)", (float("inf"), NAN),
         claim="a point at 1e308 and an origin at −1e308 on the axis (1, 0) give (inf, NaN)"),
    Case("", "v.geo_local_frame_features_value(1.7e308, 1.7e308, 0, 0, 1, 1)", (float("inf"), 0.0),
         claim="or whose `along` or `across` alone does"),
    Case("", "[v.geo_local_frame_features_value(1, 2, 0, 0, *axis) for axis in ((5e-324, 0), (1e308, 1e308))]",
         [(1.0, 2.0), (2.1213203435596424, 0.7071067811865475)],
         claim="every other axis gives its direction, however short or long"),
    Case("", "v.geo_local_frame_features_value(NAN, 0, 0, 0, 1, 0)", (NAN, NAN), claim="a non-finite point or origin gives members that are NaN or infinite"),
    Case("", "[v.geo_local_frame_features_value(float('inf'), 0, 0, 0, 1, 0), v.geo_local_frame_features_value(1, 0, 0, float('-inf'), 1, 0)]",
         [(float("inf"), NAN), (NAN, float("inf"))], claim="a point at infinity on the axis (1, 0) gives (inf, NaN)"),
]
CLAIMS["geo_local_frame_feature_rows_value"] = [
    Case("axis", "[v.geo_local_frame_feature_rows_value([(1.0, 2.0)], (0.0, 0.0), (a, a))[0] for a in (1.0, 2.0, 3.0)]",
         [(2.1213203435596424, 0.7071067811865475)] * 2 + [(2.121320343559643, 0.7071067811865476)],
         claim="the axes (1, 1) and (3, 3) give figures that differ in the last bit"),
    Case("axis", "v.geo_local_frame_feature_rows_value([(1, 2)], (0, 0), (5, 0))", [(1.0, 2.0)],
         claim="Only the axis direction counts, not its length"),
    Case("axis", "v.geo_local_frame_feature_rows_value([], (0, 0), (0, 0))", Raises(ValueError, "axis must have finite nonzero length"),
         claim="even with no points"),
    Case("axis", "v.geo_local_frame_feature_rows_value([(1, 2)], (0, 0), (5e-324, 0))", [(1.0, 2.0)],
         claim="any other axis, however short or long, gives its direction"),
    Case("points", "v.geo_local_frame_feature_rows_value([(NAN, 2)], (0, 0), (1, 0))",
         Raises(ValueError, "points, origin, and axis must be finite")),
    Case("points", "v.geo_local_frame_feature_rows_value([[1, 2]], (0, 0), (1, 0))", Raises(TypeError, LIST_ITEM.format("points"))),
    Case("origin", "v.geo_local_frame_feature_rows_value([(1, 2)], [0, 0], (1, 0))", Raises(TypeError, LIST_ITEM.format("origin"))),
    Case("points", "[str(x) for x in v.geo_local_frame_feature_rows_value([(1e308, 0.0)], (-1e308, 0.0), (1.0, 0.0))[0]]", ["inf", "nan"],
         claim="whose difference passes the float range give inf or NaN members"),
    Case("points", "v.geo_local_frame_feature_rows_value([(1.7e308, 1.7e308)], (0.0, 0.0), (1.0, 1.0))", [(float("inf"), 0.0)],
         claim="whose `along` or `across` alone passes it"),
    Case("backend", "[v.geo_local_frame_feature_rows_value([p] * n, (0.0, 0.0), (1.0, 1.0), b)[0] for p, n, b in (((0.1, 0.2), 4095, 'metal'), ((0.1, 0.2), 4096, 'webgpu'), ((1e-46, 0.0), 4096, 'metal'), ((1e-46, 0.0), 4096, 'cpu'))]",
         [(0.21213203435596426, 0.07071067811865475), (0.2121320366859436, 0.0707106813788414), (0.0, 0.0), (7.071067811865474e-47, -7.071067811865474e-47)],
         claim="from 4096 points a backend other than \"cpu\" computes in 32-bit floats"),
    Case("backend", "[v.geo_local_frame_feature_rows_value([(1.0, 0.0)] * 4096, o, (1.0, 0.0), 'metal') for o in ((0.0, 1e39), (1e39, 0.0))]",
         Raises(ValueError, "dense layer inputs must be finite and rectangular"), claim="a point or origin coordinate past it (1e39)"),
    Case("backend", "v.geo_local_frame_feature_rows_value([(3e38, 0.0)] * 4096, (-3e38, 0.0), (1.0, 0.0), 'metal')[0]", (float("inf"), 0.0),
         claim="while a point and origin within it whose difference passes it give infinite members"),
    Case("backend", "[v.geo_local_frame_feature_rows_value([(3e38, 3e38)] * 4096, (0.0, 0.0), (1.0, 1.0), b)[0] for b in ('metal', 'cpu')]",
         [(float("inf"), 0.0), (4.242640687119285e+38, 0.0)], claim="and so does a difference within it whose `along` or `across` passes it"),
    Case("axis", "v.geo_local_frame_feature_rows_value([(NAN, 0)], (0, 0), (0, 0), 'foo')", Raises(ValueError, "axis must have finite nonzero length")),
    Case("origin", "v.geo_local_frame_feature_rows_value([], (NAN, 0), (1, 0), 'foo')", Raises(ValueError, "points, origin, and axis must be finite"),
         claim="an origin's too, with no points"),
    Case("backend", "v.geo_local_frame_feature_rows_value([], (0, 0), (1, 0), 'foo')", UNKNOWN_FOO, claim="then for an unknown backend name, even with no points"),
    Case("backend", "v.geo_local_frame_feature_rows_value([], (0, 0), (1, 0), 'DML')",
         Raises(ValueError, 'requested compute backend "directml" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="and for one this build lacks"),
]

RANGE_8 = "out of range integral type conversion attempted"
NEGATIVE = "can't convert negative int to unsigned"
TOO_BIG = "int too big to convert"
PARENTS = "invalid input: parent_resolutions must be less than resolution"

CLAIMS["h3_validate_parent_resolutions_value"] = [
    Case("resolution", "v.h3_validate_parent_resolutions_value(256, [])", Raises(OverflowError, RANGE_8)),
    Case("resolution", "v.h3_validate_parent_resolutions_value(-1, [])", Raises(OverflowError, NEGATIVE)),
    Case("resolution", "v.h3_validate_parent_resolutions_value(255, [254, 254, 0, 200])", None,
         claim="parents may repeat and come in any order, and resolutions above 15 pass"),
    Case("parent_resolutions", "v.h3_validate_parent_resolutions_value(0, [])", None, claim="[] passes"),
    Case("parent_resolutions", "v.h3_validate_parent_resolutions_value(5, [4, 5])", Raises(ValueError, PARENTS),
         claim="Checks that every parent resolution is below the cell's resolution"),
    Case("parent_resolutions", "v.h3_validate_parent_resolutions_value(5, [256])", Raises(OverflowError, RANGE_8)),
]
CLAIMS["s2_validate_parent_levels_value"] = [
    Case("level", "v.s2_validate_parent_levels_value(256, [])", Raises(OverflowError, RANGE_8)),
    Case("level", "v.s2_validate_parent_levels_value(255, [254, 0, 254])", None,
         claim="parents may repeat and come in any order, and levels above 30 pass"),
    Case("parent_levels", "v.s2_validate_parent_levels_value(0, [])", None, claim="[] passes"),
    Case("parent_levels", "v.s2_validate_parent_levels_value(5, [4, 5])", Raises(ValueError, "invalid input: parent_levels must be less than level"),
         claim="Checks that every parent S2 level is below the cell's level"),
]
CLAIMS["h3_scaffold_parent_id_value"] = [
    Case("resolution", "v.h3_scaffold_parent_id_value(2 ** 64 - 1, 255, 0)", 2**63 | (2**64 - 1) >> (3 * 255 % 64)),
    Case("cell", "v.h3_scaffold_parent_id_value(2 ** 64, 9, 7)", Raises(OverflowError, TOO_BIG)),
    Case("cell", "v.h3_scaffold_parent_id_value(0, 9, 7)", 2**63 | (7 << 56)),
    Case("cell", "v.h3_scaffold_parent_id_value(-1, 9, 7)", Raises(OverflowError, NEGATIVE)),
    Case("resolution", "v.h3_scaffold_parent_id_value(1, 256, 0)", Raises(OverflowError, RANGE_8)),
    Case("parent_resolution", "v.h3_scaffold_parent_id_value(1, 9, 9)", Raises(ValueError, PARENTS)),
    Case("parent_resolution", "v.h3_scaffold_parent_id_value(123456789, 9, 7)", 2**63 | (7 << 56) | (123456789 >> 6)),
]
CLAIMS["h3_expand_sparse_set_value"] = [
    Case("parent_resolutions", "v.h3_expand_sparse_set_value([], 9, [9])", Raises(ValueError, PARENTS),
         claim="no values give [] (the parent resolutions are still checked)"),
    Case("parent_resolutions", "v.h3_expand_sparse_set_value([640], 9, [8])", [640, 2**63 | (8 << 56) | (640 >> 3)],
         claim="every value and, for every parent resolution, its scaffold parent id"),
    Case("parent_resolutions", "v.h3_expand_sparse_set_value([640, 640, 5], 9, [])", [5, 640], claim="[] adds none"),
    Case("values", "v.h3_expand_sparse_set_value([2 ** 64 - 1, 1], 9, [])", [1, 2**64 - 1]),
    Case("resolution", "v.h3_expand_sparse_set_value([1], 256, [])", Raises(OverflowError, RANGE_8)),
    Case("resolution", "v.h3_expand_sparse_set_value([1], 255, [0])", [1, 2**63 | (1 >> (3 * 255 % 64))]),
    Case("values", "v.h3_expand_sparse_set_value([2 ** 64], 9, [])", Raises(OverflowError, TOO_BIG)),
    # The refusal itself needs a set past memory: tests/python/test_output_sizes.py makes one under a cap.
    Case("parent_resolutions", "len(v.h3_expand_sparse_set_value(list(range(2 ** 62, 2 ** 62 + 1000)), 255, list(range(255)) * 2))", 4106,
         claim='ValueError "invalid input: expanded sparse set of {} ids is too large to hold in memory" for a set whose ids'),
]
CLAIMS["geo_assemble_sparse_row_value"] = [
    Case("child", "v.geo_assemble_sparse_row_value(5, [3, 5, 2 ** 64 - 1, 3])", [3, 5, 2**64 - 1]),
    Case("child", "v.geo_assemble_sparse_row_value(2 ** 64, [])", Raises(OverflowError, TOO_BIG)),
    Case("child", "v.geo_assemble_sparse_row_value(True, [False, 2])", [0, 1, 2], claim="a bool counts as 0 or 1"),
    Case("child", "v.geo_assemble_sparse_row_value(-1, [])", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("child", "v.geo_assemble_sparse_row_value(1.0, [])", Raises(TypeError, "argument 'child': 'float' object cannot be interpreted as an integer")),
    Case("parents", "v.geo_assemble_sparse_row_value(1, [-1])", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("parents", "v.geo_assemble_sparse_row_value(1, [1.0])", Raises(TypeError, "argument 'parents': 'float' object cannot be interpreted as an integer")),
    Case("parents", "v.geo_assemble_sparse_row_value(7, [])", [7]),
]
CLAIMS["geo_assemble_sparse_column_value"] = [
    Case("parent_columns", "v.geo_assemble_sparse_column_value([3, 1], [[2, 2], [9, 0]])", [[2, 3, 9], [0, 1, 2]],
         claim="the i-th id of every parent column"),
    Case("parent_columns", "v.geo_assemble_sparse_column_value([3, 1], [])", [[3], [1]], claim="[] gives single-id rows"),
    Case("parent_columns", "v.geo_assemble_sparse_column_value([3, 1], [[1, 2], [1]])",
         Raises(ValueError, "invalid input: parent cell column has 1 rows, expected 2"), claim="each a list with exactly one id per child"),
    Case("children", "v.geo_assemble_sparse_column_value([2**64 - 1, True], [[0, False]])", [[0, 2**64 - 1], [0, 1]]),
    Case("children", "v.geo_assemble_sparse_column_value([-1], [])", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("parent_columns", "v.geo_assemble_sparse_column_value([1], [[2**64]])", Raises(OverflowError, "int too big to convert")),
    Case("children", "v.geo_assemble_sparse_column_value([1.0], [])",
         Raises(TypeError, "argument 'children': 'float' object cannot be interpreted as an integer")),
]
CLAIMS["geo_assemble_route_sparse_rows_value"] = [
    Case("route_cells", "v.geo_assemble_route_sparse_rows_value([[3, 1, 3], [2]])", [[1, 3], [2]]),
    Case("route_cells", "v.geo_assemble_route_sparse_rows_value([])", []),
    Case("route_cells", "v.geo_assemble_route_sparse_rows_value([[1], [], []])",
         Raises(ValueError, "invalid input: route cell row 1 must contain at least one cell")),
    Case("route_cells", "v.geo_assemble_route_sparse_rows_value([[True, 1, False]])", [[0, 1]], claim="a bool counts as 0 or 1"),
    Case("route_cells", "v.geo_assemble_route_sparse_rows_value([[2 ** 64 - 1, 0]])", [[0, 2**64 - 1]]),
    Case("route_cells", "v.geo_assemble_route_sparse_rows_value([[2 ** 64]])", Raises(OverflowError, "int too big to convert")),
    Case("route_cells", "v.geo_assemble_route_sparse_rows_value([[1.0]])",
         Raises(TypeError, "argument 'route_cells': 'float' object cannot be interpreted as an integer")),
    Case("route_cells", "v.geo_assemble_route_sparse_rows_value([[], [-1]])", Raises(OverflowError, "can't convert negative int to unsigned"),
         claim="every id converts before any row is checked"),
]
CLAIMS["geo_validate_equal_row_count_value"] = [
    Case("actual", "v.geo_validate_equal_row_count_value('lat', 0, 0)", None),
    Case("actual", "v.geo_validate_equal_row_count_value('lat', -1, 3)", Raises(OverflowError, NEGATIVE)),
    Case("actual", "v.geo_validate_equal_row_count_value('lat', 2, 3)",
         Raises(ValueError, "invalid input: coordinate feature 'lat' has 2 rows, expected 3")),
    Case("actual", "v.geo_validate_equal_row_count_value('lat', 2 ** 64 - 1, 0)",
         Raises(ValueError, "invalid input: coordinate feature 'lat' has 18446744073709551615 rows, expected 0")),
    *[Case(argument, f"v.geo_validate_equal_row_count_value('lat', {actual}, {expected})", Raises(OverflowError, "int too big to convert"))
      for argument, actual, expected in (("actual", "2 ** 64", 3), ("expected", 3, "2 ** 64"))],
    Case("expected", "v.geo_validate_equal_row_count_value('lat', 1, -1)", Raises(OverflowError, NEGATIVE)),
    Case("actual", "v.geo_validate_equal_row_count_value('lat', True, 1)", None, claim="a bool counts as 0 or 1"),
    Case("name", "v.geo_validate_equal_row_count_value('\\ud800', 1, 1)",
         Raises(UnicodeEncodeError, "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
         claim="even when the counts agree"),
]

CLAIMS["geo_causal_synthetic_did_summary"] = [
    Case("backend", "v.geo_causal_synthetic_did_summary(panel_rows, [], '2024-03', 7, 2, backend='nope')", Raises(ValueError, 'unknown compute backend "nope"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    Case("", "weights = {u: 1 / (abs((ys[0] + ys[1]) / 2 - 10.5) + 1e-6) for u, ys in outcomes.items() if u != 'a'}\n"
             "total = 0.0\nfor w in weights.values():\n    total += w\n"
             "r = summary()\n[r['unit_weights'] == {u: w / total for u, w in weights.items()}, "
             "r['time_weights'], round(r['effect'], 9)]",
         [True, {"2024-01": 0.5, "2024-02": 0.5}, 4.0],
         claim="each control unit c weighs w_c ∝ 1 / (|pre mean of c − treated pre mean| + 1e-6), normalised to sum 1"),
    Case("rows", "summary([])", Raises(ValueError, "GeoCausalPanel requires at least one row")),
    Case("rows", "summary([list(panel_rows[0])] + panel_rows[1:])", Raises(TypeError, LIST_ITEM.format("rows"))),
    Case("rows", "summary(first_row(unit=''))", Raises(ValueError, "row 0 has an empty unit_id")),
    Case("rows", "summary(first_row(time=''))", Raises(ValueError, "row 0 has an empty time")),
    Case("rows", "summary(first_row(outcome=NAN))", Raises(ValueError, "row 0 outcome must be finite")),
    Case("rows", "summary(first_row(treated=1))", Raises(TypeError, "argument 'rows': 'int' object cannot be converted to 'bool'")),
    Case("rows", "summary(first_row(lat=1.0))", Raises(ValueError, "row 0 must provide both latitude and longitude or neither")),
    Case("rows", "summary(first_row(lat=NAN, lon=1.0, covariates={'x': NAN}))['effect'] == summary()['effect']", True,
         claim="lat, lon and covariate values are not checked for finiteness"),
    Case("rows", "summary(panel_rows + [('a', '2024-04', 16.0, True, {}, None, None, None)])['treated_post_mean']", 47 / 3,
         claim="each mean pooling every matching row (duplicate unit-time rows count separately)"),
    Case("spatial_weights", "summary(weights=[('a', 'z', 1.0)])", Raises(ValueError, "spatial weight references unknown units a -> z")),
    Case("spatial_weights", "summary(weights=[('a', 'b', -5e-324)])", Raises(ValueError, "spatial weights must be finite and non-negative")),
    Case("spatial_weights", "summary(weights=[('a', 'b', 0.0)])['warnings']",
         ["treated and control units are adjacent under spatial weights; spillover may bias causal estimates"]),
    Case("", "summary(none_treated)", Raises(ValueError, "at least one treated unit is required")),
    Case("", "summary(all_treated)", Raises(ValueError, "at least one control unit is required")),
    Case("intervention_time", "summary(time='2024-01')", Raises(ValueError, "synthetic DID requires non-empty pre and post periods")),
    Case("intervention_time", "summary(time='2025')", Raises(ValueError, "synthetic DID requires non-empty pre and post periods")),
    Case("", "summary([r for r in panel_rows if not (r[0] == 'b' and r[1] < '2024-03')])",
         Raises(ValueError, "panel is missing required unit/time observations")),
    Case("seed", "summary(seed=2 ** 64)", Raises(OverflowError, TOO_BIG)),
    Case("seed", "len(summary(seed=2 ** 64 - 1, placebos=1)['placebo_estimates'])", 1),
    Case("placebo_n", "summary(two_treated, placebos=1)",
         Raises(ValueError, "placebo tests require treated units and more control units than treated units")),
    Case("placebo_n", "summary(two_treated)['placebo_estimates']", [], claim="0 skips them"),
    Case("rows", "r = summary([r[:2] + (1e308,) + r[3:] if r[0] == 'a' and r[1] < '2024-03' else r for r in panel_rows])\n"
                 "r['pre_treated_mean'], round(r['effect'] / 1e308, 12)", (1e308, -1.0),
         claim="Each mean is finite whenever it is, also where the sum of its finite outcomes passes the float range"),
    # Every outcome near the float's top: each mean, weight and the effect stay finite.
    Case("rows", "r = summary([r[:2] + (r[2] * 1e307,) + r[3:] for r in panel_rows])\n"
                 "r['treated_post_mean'], round(r['effect'] / 1e307, 12)", (1.55e308, 4.0)),
    Case("rows", "summary([r[:2] + ((1.5e308 if r[1] >= '2024-03' else -1.5e308),) + r[3:] if r[0] == 'a' else r for r in panel_rows])['effect']",
         None, claim="an effect that itself passes the float range"),
    # Both changes pass the float range, their difference is 0: not inf - inf.
    Case("rows", "abs(summary([r[:2] + ((-1e308 if r[1] >= '2024-03' else 1e308),) + r[3:] for r in panel_rows])['effect']) < 1e293", True,
         claim="while one whose treated and synthetic changes each pass it but whose difference does not is finite"),
    Case("", "len(set(summary([(u, f't{k:02d}', float(k + (u == 'a')), u == 'a', {}, None, None, None) for u in 'abc' for k in range(12)], "
             "time='t10')['time_weights'].values()))", 1),
    Case("", "summary([(u, f't{k:02d}', float(k + (u == 'a')), u == 'a', {}, None, None, None) for u in 'abc' for k in range(12)], "
             "time='t10')['time_weights']['t00']", 0.10000000000000002, claim="so ten pre periods give 0.10000000000000002 each"),
    Case("backend", "v.geo_causal_synthetic_did_summary(panel_rows, [], '2024-03', 7, 0, 'cuda')",
         Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="which this build lacks"),
    Case("rows", "rows = panel_rows + [('c', '2024-01', 20.0, False, {}, None, None, None)]\nr = summary(rows)\n"
                 "pre = [(r['unit_weights'][u], y) for u, t, y, *_ in rows if u != 'a' and t < '2024-03']\n"
                 "abs(r['pre_synthetic_mean'] - sum(w * y for w, y in pre) / sum(w for w, _ in pre)) < 1e-12", True,
         claim="a synthetic one Σ w_c · y / Σ w_c over the control rows in the period"),
    Case("rows", "summary(panel_rows + [('e', '2024-01', 5.0, True, {}, None, None, None)])['treated_post_mean']", 15.5,
         claim="the treated units are pooled, so one of several may lack either period"),
    Case("rows", "summary([r for r in panel_rows if not (r[0] == 'a' and r[1] >= '2024-03')])",
         Raises(ValueError, "panel is missing required unit/time observations"), claim="no treated row at all"),
    Case("intervention_time", "summary(time='')", Raises(ValueError, "intervention_time must be provided"),
         claim="an empty `intervention_time`, before which nothing sorts"),
]
CLAIMS["geo_causal_design_summary"] = [
    Case("backend", "v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 1, 3, backend='cuda')", Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="a recognised one this build lacks"),
    Case("", "five = [(u, f'2024-0{t + 1}', float(y), False, {}, None, None, None) for u, ys in dict(outcomes, e=[7, 7, 8, 8]).items() "
             "for t, y in enumerate(ys)]\nd = json.loads(v.geo_causal_design_summary(five, [], '2024-03', 7, 2, 4))\n"
             "[d['candidate_test_geos'], list(d)[:3]]",
         [["b", "a"], ["candidate_test_geos", "balance_score", "estimated_detectable_lift"]],
         claim="Units are ranked by |their pre-period mean − the overall pre-period mean|"),
    Case("", "five = [(u, f'2024-0{t + 1}', float(y), False, {}, None, None, None) for u, ys in dict(outcomes, e=[7, 7, 8, 8]).items() "
             "for t, y in enumerate(ys)]\nd = json.loads(v.geo_causal_design_summary(five, [], '2024-03', 7, 1, 4))\n"
             "abs(d['estimated_detectable_lift'] - 1.96 * np.std(d['placebo_estimates']) / 9.5) < 1e-12", True,
         claim="1.96 × the population standard deviation of the placebo effects / max(|candidates' pre mean|, 1e-9)"),
    Case("candidate_count", "v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 0, 3)",
         Raises(ValueError, "candidate_count must be positive")),
    Case("candidate_count", "json.loads(v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 1, 3))['candidate_test_geos']", ["a"]),
    Case("candidate_count", "v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 4, 3)",
         Raises(ValueError, "at least one control unit is required")),
    Case("placebo_n", "json.loads(v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 3, 3))['placebo_estimates']", [],
         claim="none are run (and no error is raised) when there are not more other units than candidates"),
    Case("", "v.geo_causal_design_summary(panel_rows, [], '2024-01', 7, 1, 3)",
         Raises(ValueError, "design requires pre-period rows before intervention_time")),
    *[Case("", f"v.geo_causal_design_summary({call})", Raises(ValueError, message), claim="The checks run in this order") for call, message in (
        ("panel_rows, [], '', 7, 1, 3", "design requires pre-period rows before intervention_time"),
        ("panel_rows, [], '2024-09', 7, 1, 3", "synthetic DID requires non-empty pre and post periods"),
        ("[], [], '2024-01', 7, 0, 3, backend='nope'", "GeoCausalPanel requires at least one row"),
        ("panel_rows, [('a', 'zz', 1.0)], '2024-01', 7, 0, 3, backend='nope'", "spatial weight references unknown units a -> zz"),
        ("panel_rows, [], '2024-01', 7, 0, 3, backend='nope'",
         'unknown compute backend "nope"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
        ("panel_rows, [], '2024-01', 7, 0, 3", "candidate_count must be positive"))],
    Case("", "v.geo_causal_design_summary(none_treated, [], '2024-03', 7, 1, 3) == v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 1, 3)",
         True, claim="The rows' treated flags are not read"),
]
CLAIMS["geo_causal_design_summary"] += [
    Case("backend", "v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 1, 3, backend='CPU') == v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 1, 3)",
         True, claim='"cpu", "auto", "metal" and "webgpu" in any case'),
    Case("backend", "v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 1, 3, backend='HIP')",
         Raises(ValueError, 'requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'), claim='"HIP" "rocm"'),
]
CLAIMS["geo_causal_design_summary"] += [
    Case("", "design_lift(1e160)", (0.19300319398106547, 0.19300319398106547),
         claim="1.96 × the population standard deviation of the placebo effects / max(|candidates' pre mean|, 1e-9)"),
    Case("", "json.loads(v.geo_causal_design_summary(design_rows({'a': [1e308, 1, 1, 1], 'b': [1e308, 1, 1, 1], 'c': [0] * 4, 'd': [0, 0, 1, 1], "
             "'e': [0, 0, 0, 1]}), [], '2024-02', 7, 1, 3))['candidate_test_geos']", ["c"],
         claim="each mean is finite where only the sum of its finite outcomes passes the float range"),
    # Unit a's two pre rows sum past the float range, the panel's do not: a is second nearest the overall mean.
    Case("", "rows = [(u, t, y, False, {}, None, None, None) for u, t, y in (('a', '2024-01', 1e308), ('c', '2024-01', -3e307), "
             "('b', '2024-01', -1e308), ('a', '2024-02', 1e308), ('c', '2024-02', -3e307), ('a', '2024-03', 1.0), ('b', '2024-03', 1.0), "
             "('c', '2024-03', 1.0))]\njson.loads(v.geo_causal_design_summary(rows, [], '2024-03', 7, 2, 0))['candidate_test_geos']", ["c", "a"],
         claim="each mean is finite where only the sum of its finite outcomes passes the float range"),
    Case("placebo_n", "v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 1, 2 ** 40)",
         Raises(ValueError, "placebo count 1099511627776 is too large: its results cannot be allocated")),
    Case("placebo_n", "json.loads(v.geo_causal_design_summary(panel_rows, [], '2024-03', 7, 3, 2 ** 40))['placebo_estimates']", [],
         claim="when they run, a count whose results memory cannot hold is refused"),
    *[Case("", f"{call}", expect, claim="so a unit without pre rows, ranked as above, is proposed only beside candidates that have them")
      for call, expect in (
          ("v.geo_causal_design_summary(panel_rows + [('e', '2024-03', 5.0, False, {}, None, None, None)], [], '2024-03', 7, 1, 3)",
           Raises(ValueError, "panel is missing required unit/time observations")),
          ("v.geo_causal_design_summary(design_rows({'a': [1, -1, 5, 5], 'b': [2, -2, 5, 5], 'c': [3, -3, 5, 5], 'A': []}) + "
           "[('A', '2024-03', 5.0, False, {}, None, None, None)], [], '2024-03', 7, 1, 3)",
           Raises(ValueError, "panel is missing required unit/time observations")),
          ("json.loads(v.geo_causal_design_summary(design_rows({'a': [1, -1, 5, 5], 'b': [2, -2, 5, 5], 'c': [3, -3, 5, 5]}) + "
           "[('A', '2024-03', 5.0, False, {}, None, None, None)], [], '2024-03', 7, 2, 3))['candidate_test_geos']", ["A", "a"]))],
]
CLAIMS["geo_causal_spatial_placebos"] = [
    Case("backend", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, 2, backend='nope')", Raises(ValueError, 'unknown compute backend "nope"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    Case("n", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, 2) == summary(placebos=2)['placebo_estimates']", True),
    Case("n", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, 0)", []),
    Case("n", "v.geo_causal_spatial_placebos(two_treated, [], '2024-03', 7, 0)",
         Raises(ValueError, "placebo tests require treated units and more control units than treated units"), claim="even with `n` 0"),
    Case("", "v.geo_causal_spatial_placebos(none_treated, [], '2024-03', 7, 0)", Raises(ValueError, "at least one treated unit is required")),
    Case("", "v.geo_causal_spatial_placebos(all_treated, [], '2024-03', 7, 0)", Raises(ValueError, "at least one control unit is required")),
    Case("seed", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 2 ** 64, 1)", Raises(OverflowError, TOO_BIG)),
    Case("seed", "len(v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 2 ** 64 - 1, 1))", 1),
    Case("rows", "huge = [r[:2] + ((1.5e308 if r[1] >= '2024-03' else -1.5e308),) + r[3:] if r[0] == 'b' else r for r in panel_rows]\n"
         "v.geo_causal_spatial_placebos(huge, [], '2024-03', 7, 3)[2], summary(huge, placebos=3)['placebo_estimates'][2]", (float('inf'), None),
         claim="a placebo effect that passes the float range (outcomes near 1e308) is returned as it is, inf, where the summary writes null"),
    Case("rows", "[abs(e) < 1e293 for e in v.geo_causal_spatial_placebos([r[:2] + ((-1e308 if r[1] >= '2024-03' else 1e308),) + r[3:] for r in panel_rows], [], '2024-03', 7, 2)]",
         [True, True], claim="while one whose treated and synthetic changes each pass it but whose difference does not is finite"),
]
CLAIMS["geo_causal_spatial_placebos"] += [
    Case("backend", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, 2, backend='cuda')", Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="a recognised one this build lacks"),
    Case("n", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, 2 ** 40)",
         Raises(ValueError, "placebo count 1099511627776 is too large: its results cannot be allocated")),
    Case("n", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, -1)", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("seed", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', -1, 1)", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("seed", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 2 ** 64 - 1, 2)[1] == "
                 "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 0, 1)[0]", True,
         claim="seed + i wraps past 2^64 − 1"),
    # Two faults: the estimate's errors come before the placebos' own.
    *[Case("", f"v.geo_causal_spatial_placebos({call})", Raises(ValueError, message), claim="The estimate on the real treatment runs first")
      for call, message in (
          ("two_treated, [('a', 'z', 1.0)], '2024-03', 7, 2 ** 40", "spatial weight references unknown units a -> z"),
          ("two_treated, [], '2024-03', 7, 2 ** 40, 'foo'",
           'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
          ("two_treated, [], '2030-01', 7, 2 ** 40", "synthetic DID requires non-empty pre and post periods"),
          ("two_treated, [], '2024-03', 7, 2 ** 40", "placebo tests require treated units and more control units than treated units"))],
]
CLAIMS["geo_causal_spatial_placebos"] += [
    Case("backend", "v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, 2, backend='CPU') == v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, 2)",
         True, claim='"cpu", "auto", "metal" and "webgpu" in any case'),
    *[Case("backend", f"v.geo_causal_spatial_placebos(panel_rows, [], '2024-03', 7, 2, backend='{name}')", Raises(ValueError, message))
      for name, message in (("FOO", 'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                            ("HIP", 'requested compute backend "rocm" is not available in this build; available backends: cpu, metal, webgpu'))],
]
CLAIMS["geo_causal_spillover_diagnostics"] = [
    Case("backend", "v.geo_causal_spillover_diagnostics(panel_rows, [], backend='nope')", Raises(ValueError, 'unknown compute backend "nope"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    Case("backend", "v.geo_causal_spillover_diagnostics(panel_rows, [], backend='cuda')", Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="a recognised one this build lacks"),
    Case("", "json.loads(v.geo_causal_spillover_diagnostics(located, [('b', 'a', 0.0), ('b', 'c', 0.5)]))['adjacent_treated_control_pairs']",
         [["b", "a", 0.0]], claim="every weight entry joining a treated and a control unit, either direction"),
    Case("", "r = json.loads(v.geo_causal_spillover_diagnostics(located, [('a', 'b', 1.0), ('b', 'c', 0.5)]))\n"
             "[round(r['min_treated_control_distance'], 1), r['treated_weight_exposure'], r['control_weight_exposure']]",
         [111.2, 1.0, 0.5], claim="over every treated × control pair with coordinates"),
    Case("", "abs(json.loads(v.geo_causal_spillover_diagnostics(located, []))['mean_treated_control_distance'] - 111.195) < 0.01",
         True, claim="111.19 km for one degree along the equator where the sphere gives 111.195"),
    Case("", "[round(json.loads(v.geo_causal_spillover_diagnostics([('a', 't', 1.0, True, {}, lat, 10.0, None), ('b', 't', 1.0, False, {}, lat, 10.0 + dl, None)], []))"
             "['min_treated_control_distance'], 1) for lat, dl in ((0.0, 0.01), (60.3, 1e-4))]", [0.0, 2.2],
         claim="points 1.1 km apart on the equator read 0.0, points 5.5 m apart east to west at latitude 60.3 and longitude 10 read 2.2 km"),
    Case("", "json.loads(v.geo_causal_spillover_diagnostics([('a', 't', 1.0, True, {}, 60.3, 0.0, None), ('b', 't', 1.0, False, {}, 60.3, 1e-4, None)], []))"
             "['min_treated_control_distance']", 0.0, claim="at longitude 0 0.0: the error depends on where the points lie"),
    Case("", "str(json.loads(v.geo_causal_spillover_diagnostics(located, []))['treated_weight_exposure'])", "-0.0",
         claim="an exposure without entries reads -0.0"),
    Case("", "r = json.loads(v.geo_causal_spillover_diagnostics([x[:3] + (False,) + x[4:] for x in located], [('b', 'c', 0.5)]))\n"
             "[r['adjacent_treated_control_pairs'], r['min_treated_control_distance'], r['control_weight_exposure']]",
         [[], None, 0.5], claim="No treated unit or no control unit is not an error: it gives no pairs and null distances"),
    Case("", "v.geo_causal_spillover_diagnostics([], [])", Raises(ValueError, "GeoCausalPanel requires at least one row")),
    Case("rows", "v.geo_causal_spillover_diagnostics([located[0][:5] + (NAN, 0.0, None)] + located[1:], [])",
         Raises(ValueError, "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
         claim="a NaN or infinite lat or lon"),
    Case("rows", "round(json.loads(v.geo_causal_spillover_diagnostics([located[0][:5] + (100.0, 0.0, None)] + located[1:], []))"
                 "['min_treated_control_distance'])", 11119, claim="finite values outside ±90 and ±180 are taken as given"),
    Case("rows", "r = json.loads(v.geo_causal_spillover_diagnostics([('a', 't', 1.0, True, {}, None, None, None), "
                 "('b', 't', 1.0, False, {}, NAN, 0.0, None)], []))\nr['min_treated_control_distance']", None,
         claim="with no located treated unit, or no located control unit, it is not read"),
    Case("spatial_weights", "r = json.loads(v.geo_causal_spillover_diagnostics(located, [('a', 'b', 1e308), ('b', 'a', 1e308), ('b', 'c', 1e308), ('c', 'b', 1e308)]))\n"
                            "[r['treated_weight_exposure'], r['control_weight_exposure']]", [None, None],
         claim="An exposure whose sum passes the float range (weights near 1e308) is written null"),
]
CLAIMS["geo_causal_representation_report_value"] = [
    Case("", "r = representation(outcomes_=[1.0, 2.0, 3.0, 5.0])\n[r['transformed_features'], "
             "r['improvement'] == r['raw_rmse'] - r['invariant_rmse'], r['losses']['invariant_risk_penalty'] == abs(r['improvement'])]",
         [[[2.0, 3.0], [3.0, 2.0], [2.0, 3.0], [3.0, 2.0]], True, True],
         claim="The representation is z = x − (the row's region mean) + (the global mean), per feature"),
    Case("features", "representation([], [], [])", Raises(ValueError, "features must be a non-empty matrix")),
    Case("features", "representation([[]] * 4)", Raises(ValueError, "features must be a non-empty matrix")),
    Case("features", "representation([[1.0]] + features[1:])", Raises(ValueError, "feature rows must be finite with fixed width")),
    Case("features", "representation([[float('inf'), 1.0]] + features[1:])", Raises(ValueError, "feature rows must be finite with fixed width")),
    Case("features", "representation([[1e155, 1.0]] + features[1:])", Raises(ValueError, "affine score parameters must be finite")),
    Case("features", "representation([[1e154, 1.0]] + features[1:])['raw_rmse'] is not None", True),
    Case("outcomes", "representation(outcomes_=[1.0, 2.0, 3.0])",
         Raises(ValueError, "features, outcomes, and regions must have matching row counts")),
    Case("outcomes", "representation(outcomes_=[1.0, 2.0, 3.0, NAN])", Raises(ValueError, "outcomes must be finite")),
    Case("outcomes", "r = representation(outcomes_=[1e155, 2e155, 3e155, 4e155])\n"
                     "[round(r['raw_rmse'] / 2e155, 6), round(r['invariant_rmse'] / 2e155, 6), math.isfinite(r['improvement'])]",
         [1.0, 1.0, True], claim="large outcomes keep finite RMSEs"),
    Case("outcomes", "r = representation(outcomes_=[1e200, 2e200, 3e200, 4e200])\n[r['losses']['supervised_outcome_loss'], r['raw_rmse'] > 1e200]",
         [None, True], claim="\"supervised_outcome_loss\", a mean of squares, is null once it passes the float range itself"),
    Case("outcomes", "representation(outcomes_=[5e307, 2.5e307, 3.75e307, 1.25e307])", Raises(ValueError, "affine score parameters must be finite"),
         claim="outcomes whose products with the features pass the float range in the fit"),
    Case("outcomes", "r = representation(outcomes_=[1e307, 2e307, 3e307, 5e307])\n[math.isfinite(r['raw_rmse']), math.isfinite(r['invariant_rmse'])]",
         [True, True], claim="only the training rows' outcomes enter the fit"),
    Case("heldout_region", "representation(heldout='x')", Raises(ValueError, "heldout_region must have both held-out and training rows")),
    *[Case("backend", f"v.geo_causal_representation_report_value({rows}, 's', {name!r})", Raises(ValueError, message),
           claim="after the inputs are checked")
      for rows, name, message in (
          ("features, [1.0, 2.0, 3.0, 4.0], ['n', 'n', 's', 's']", "xyz",
           'unknown compute backend "xyz"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
          ("features, [1.0, 2.0, 3.0, 4.0], ['n', 'n', 's', 's']", "CUDA",
           'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
          ("[], [], []", "xyz", "features must be a non-empty matrix"))],
    Case("backend", "json.loads(v.geo_causal_representation_report_value(features, [1.0, 2.0, 3.0, 4.0], ['n', 'n', 's', 's'], 's', 'METAL'))['metadata']['backend_selected']",
         "metal", claim="in any case"),
    Case("backend", "[many_heldout_rmses('metal') == many_heldout_rmses('cpu'), many_heldout_rmses('metal', count=8191) == many_heldout_rmses('cpu', count=8191)]",
         [False, True], claim="once the scored rows × width reaches 16384"),
    Case("backend", "many_heldout_rmses('metal', first=[1e39, 0.0]) == many_heldout_rmses('cpu', first=[1e39, 0.0])", True,
         claim="a feature or prediction past the 32-bit range there (a held-out feature of 1e39) is scored again in 64 bits"),
    Case("heldout_region", "representation(regions=['s'] * 4)", Raises(ValueError, "heldout_region must have both held-out and training rows")),
    Case("heldout_region", "representation(regions=['n', 's', 's', 's'])['raw_rmse'] is not None", True,
         claim="one training row is enough"),
]

CLAIMS["weighted_overlay"] = [
    Case("points", "v.weighted_overlay({'features': [{'id': 'p', 'geometry': {'type': 'Point', 'coordinates': [1, 1]}}]}, zone, {})",
         Raises(ValueError, "point feature p is missing velqametry")),
    Case("points", "overlay()", [{"boost_score": 7.0, "id": "p1", "rank": 1, "zone_id": "z1"},
                                 {"boost_score": 0.0, "id": "p2", "rank": 2, "zone_id": "z1"}],
         claim="a property missing or not a number counts 0"),
    Case("zones", "[ring_holds(r) for r in ([[0, 0], [2, 0], [2, 2], [0, 2]], [[2, 2], [0, 2], [0, 0], [2, 0]], [[2, 2], [0, 2], [0, 0], [2, 0], [2, 2]])]",
         [True, False, True], claim="the ring is not closed for you"),
    Case("zones", "ring_holds([[2, 2], [0, 2], [0, 0], [2, 0]], raises=True)", Raises(ValueError, "point (1, 1) does not belong to any zone")),
    Case("weights", "v.weighted_overlay(points, zone, {'pop': 'a'})", Raises(ValueError, "weight pop must be numeric")),
    Case("weights", "v.weighted_overlay(points, zone, {'pop': float('nan')})",
         Raises(ValueError, "invalid weights payload: expected value at line 1 column 9"),
         claim="a non-finite number in them is refused"),
    Case("weights", "v.weighted_overlay(points, zone, {'pop': -float('inf')})",
         Raises(ValueError, "invalid weights payload: invalid number at line 1 column 10")),
    Case("origin", "overlay(origin=[1.0, 1.0])", Raises(TypeError, LIST_ITEM.format("origin"))),
    Case("zone_priority_multiplier", "overlay(zone_priority_multiplier=1)",
         Raises(TypeError, "argument 'zone_priority_multiplier': 'int' object cannot be converted to 'bool'")),
    Case("zone_priority_multiplier", "overlay(zone_priority_multiplier=False)[0]['boost_score']", 3.5),
    Case("kernel", "overlay(kernel='foo')[0]['boost_score']", 7.0, claim="only when the term is active"),
    Case("kernel", "overlay(origin=(1.0, 1.0), kernel='foo', distance_alpha=0.5)", Raises(ValueError, "unknown kernel foo")),
    Case("bandwidth_meters", "overlay(bandwidth_meters=0.0, **ACTIVE)", Raises(ValueError, "bandwidth_meters must be positive and finite")),
    Case("bandwidth_meters", "overlay(bandwidth_meters=float('inf'), **ACTIVE)", Raises(ValueError, "bandwidth_meters must be positive and finite")),
    Case("bandwidth_meters", "overlay(bandwidth_meters=5e-324, **ACTIVE)[0]['boost_score']", 10.5),
    Case("bandwidth_meters", "overlay(bandwidth_meters=0.0)[0]['boost_score']", 7.0, claim="checked only when the term is active"),
    Case("precision", "overlay(precision=-1)", Raises(OverflowError, NEGATIVE)),
    Case("precision", "[{f['id']: f['boost_score'] for f in overlay(precision=p)}['p1'] for p in (0, 306, 307, 308, 309)]", [7.0, 7.0, 7.0, None, None],
         claim="(7.0 from 308 places, every number from 309)"),
    Case("", "result = v.weighted_overlay(points, zone, {'pop': 1.0}, include_debug=True)\n"
             "[list(result) == sorted(result), list(result['features'][0]) == sorted(result['features'][0])]", [True, True],
         claim="a dict with keys in ascending order at every level"),
    Case("", "v.weighted_overlay({'features': [{'id': 'p3', 'velqametry': {'type': 'Point', 'coordinates': [5, 5]}}]}, zone, {})",
         Raises(ValueError, "point (5, 5) does not belong to any zone")),
    Case("", "[f['zone_id'] for f in v.weighted_overlay(points, two_zones, {'pop': 1.0})['features']]", ["z0", "z0"],
         claim="the first zone in list order wins, whatever the priorities"),
    Case("distance_alpha", "[(f['id'], f['boost_score']) for f in overlay(origin=(1.0, 1.0), kernel='bisquare', bandwidth_meters=0.5, distance_alpha=1e308)]"
         " + [f['boost_score'] for f in overlay(**dict(ACTIVE, distance_alpha=NAN))] + [f['boost_score'] for f in overlay(**dict(ACTIVE, origin=(NAN, 1.0)))]",
         [("p2", 0.0), ("p1", None), None, None, None, None],
         claim="a score that is no finite number, from a NaN `origin` or `distance_alpha` or past the float range, is None and ranks after every number"),
    Case("precision", "[v.weighted_overlay({'features': [{'id': 'p', 'velqametry': {'type': 'Point', 'coordinates': [1, 1]}, 'properties': {'a': a}}]},"
         " zone, {'a': 1.0}, zone_priority_multiplier=False, precision=2)['features'][0]['boost_score'] for a in (2.675, 1.005, 0.125)]",
         [2.68, 1.0, 0.12], claim="a scaled number whose fraction is within 1e-12 of one half counting as a tie"),
    Case("points", "v.weighted_overlay({'features': [{'id': 'p', 'velqametry': {'type': 'Point', 'coordinates': [1, 1]}, "
                   "'properties': {'a': 10 ** 400}}]}, zone, {'a': 1.0})",
         Raises(ValueError, "invalid points payload: number out of range at line 1 column …"),
         claim="an int past the float range (10**400)"),
    Case("points", "v.weighted_overlay({'features': [{'id': 'p', 'velqametry': {'type': 'Point', 'coordinates': [1, 1]}, "
                   "'properties': {'a': 2 ** 64}}]}, zone, {'a': 1.0})['features'][0]['boost_score'] > 1e19", True,
         claim="Any Python value the json module encodes is accepted"),
    Case("points", "v.weighted_overlay(overlay_point({'a': True}), zone, {'a': 1.0})['features'][0]['boost_score']", 0.0,
         claim="a bool too: True counts 0, not 1"),
    *[Case("points", f"v.weighted_overlay(overlay_point({{'a': nested({depth})}}), zone, {{'a': 1.0}})['features'][0]['boost_score']", expected,
           claim="nested 128 levels deep or more") for depth, expected in (
          (123, 0.0), (124, Raises(ValueError, "invalid points payload: recursion limit exceeded at line 1 column 226")))],
    *[Case(name, f"v.weighted_overlay({{'features': []}}, zone, {{}}, **dict(ACTIVE, {setting}))['features']", [],
           claim="with no points any") for name, setting in (("kernel", "kernel='foo'"), ("bandwidth_meters", "bandwidth_meters=-1.0"))],
    Case("bandwidth_meters", "v.weighted_overlay(points, zone, {'pop': 'a'}, bandwidth_meters=0.0, **ACTIVE)",
         Raises(ValueError, "weight pop must be numeric"), claim="a weight that is no number is named first"),
    Case("kernel", "overlay(origin=(1.0, 1.0), kernel='foo', bandwidth_meters=0.0, distance_alpha=0.5)",
         Raises(ValueError, "bandwidth_meters must be positive and finite"), claim="the weights and the bandwidth are checked"),
    # Three points at (1, 1) and three 0.001° of longitude apart east of them: the third-nearest point
    # at other coordinates is 0.003° away, about 334 m, so a point 111 m from the origin keeps exp(-1/3).
    Case("bandwidth_meters", "v.weighted_overlay({'features': [{'id': f'p{i}', 'velqametry': {'type': 'Point', 'coordinates': [x, 1]}} "
                             "for i, x in enumerate([1, 1, 1, 1.001, 1.002, 1.003])]}, zone, {}, origin=(1.001, 1.0), kernel='exponential', "
                             "distance_alpha=1.0, include_debug=True)['features'][0]['debug']['spatial_term']",
         Check("exp(-1/3), about 0.7165", lambda t: abs(t - 0.7165) < 1e-3),
         claim="points at the point's own coordinates are skipped, not counted as 0 m away"),
    *[Case("zones", f"v.weighted_overlay(overlay_point({{}}, {xy}), {{'features': [{{'id': 'z', 'velqametry': {{'type': 'Polygon', "
                    f"'coordinates': [{ring}]}}}}]}}, {{}})['features'][0]['zone_id']", "z", claim=claim) for xy, ring, claim in (
          ([1.5, 1 + 5e-10], [[0, 0], [2, 0], [2, 1], [1, 1], [1, 2], [0, 2], [0, 0]], "a point 5e-10 outside an edge belongs"),
          ([6e-7, 4e-7], [[0, 0], [1e-6, 1e-6], [0, 1e-6], [0, 0]], "such as (6e-7, 4e-7) for the triangle"))],
    # The square's right and bottom sides lie on its bounding box: 5e-10 past them is outside the box.
    *[Case("zones", f"v.weighted_overlay(overlay_point({{}}, {xy}), {{'features': [{{'id': 'z', 'velqametry': {{'type': 'Polygon', "
                    f"'coordinates': [[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]}}}}]}}, {{}})", Raises(ValueError, message),
           claim="a point just outside an edge that lies on the box belongs to no zone")
      for xy, message in (([2.0000000005, 1], "point (2.0000000005, 1) does not belong to any zone"),
                          ([1, -5e-10], "point (1, -0.0000000005) does not belong to any zone"))],
    *[Case("", f"'distance_term' in v.weighted_overlay(points, zone, {{}}, {setting})['config']", expected,
           claim="a kernel other than \"none\" or an alpha other than 0 (NaN included)") for setting, expected in (
          ("kernel='none', distance_alpha=0.0", False), ("distance_alpha=-0.0", False), ("distance_alpha=NAN", True))],
    *[Case("weights", f"v.weighted_overlay(overlay_point({properties}), {zones}, {weights})['features'][0]['boost_score']", None,
           claim="a partial sum or product past the float range gives None too where S is finite") for properties, zones, weights in (
          ("{'a': 1, 'b': 1, 'c': -1}", "zone", "{'a': 1e308, 'b': 1e308, 'c': 1e308}"),
          ("{'a': 1, 'b': 1}", "half_zone", "{'a': 1e308, 'b': 1e308}"))],
]
CLAIMS["geostats_empirical_semivariogram_value"] = [
    Case("", "[(b['lag_start'], b['lag_end'], b['semivariance'], b['pair_count']) for b in semivariogram(bin_count=2)]",
         [(0.0, 1.5, 0.5, 1), (1.5, 3.0, 1.25, 2)],
         claim="a pair at distance d goes to bin j = ⌊d / w⌋ (the last bin also taking what reaches its end)"),
    Case("coords", "semivariogram(line3.tolist())", Raises(TypeError, "argument 'coords': 'list' object cannot be converted to 'ndarray'")),
    Case("coords", "semivariogram(np.zeros((3, 3)))", Raises(ValueError, "coords must be a two-column array with shape (n, 2)")),
    Case("coords", "semivariogram(np.zeros((6, 2))[::2])", Raises(TypeError, "The given array is not contiguous")),
    Case("values", "semivariogram(values=np.column_stack([values3, values3])[:, 0])", Raises(TypeError, "The given array is not contiguous"),
         claim="such as a column `data[:, 2]` of a C-order array"),
    Case("values", "semivariogram(values=np.ascontiguousarray(np.column_stack([values3, values3])[:, 0])) == semivariogram()", True,
         claim="pass `np.ascontiguousarray(data[:, 2])`"),
    Case("values", "semivariogram(values=values3.astype(np.float32))",
         Raises(TypeError, "argument 'values': expected a 1-dimensional float64 array, got a 1-dimensional float32 array")),
    Case("coords", "semivariogram(line3[:1], values3[:1])", Raises(ValueError, "invalid input: at least two observations and one bin are required")),
    Case("coords", "semivariogram(np.array([[0.0, np.nan], [1.0, 0.0]]), values3[:2])",
         Raises(ValueError, "invalid input: variogram coordinates must be finite at row 0")),
    Case("coords", "semivariogram(np.zeros((2, 2)), values3[:2])", Raises(ValueError, "invalid input: max variogram distance must be positive"),
         claim="every point at one location"),
    Case("coords", "semivariogram(np.array([[0.0, 0.0], [5e-324, 0.0]]), values3[:2], bin_count=2)",
         Raises(ValueError, "invalid input: variogram bin width must be finite and positive")),
    Case("coords", "semivariogram(np.array([[-1e308, 0.0], [1e308, 0.0]]), values3[:2])",
         Raises(ValueError, "invalid input: variogram distance is not finite for rows 0 and 1")),
    Case("values", "semivariogram(values=values3[:2])", Raises(ValueError, "invalid input: coords and values must have the same row count")),
    Case("values", "semivariogram(values=np.array([0.0, np.nan, 1.0]))", Raises(ValueError, "invalid input: variogram value must be finite at row 1")),
    Case("values", "semivariogram(values=np.array([1e308, -1e308, 0.0]))",
         Raises(ValueError, "invalid input: variogram semivariance is not finite for rows 0 and 1")),
    Case("bin_count", "semivariogram(bin_count=0)", Raises(ValueError, "invalid input: at least two observations and one bin are required")),
    Case("bin_count", "semivariogram(bin_count=1)",
         [{"lag_start": 0.0, "lag_end": 3.0, "lag_center": 1.5, "semivariance": 1.0, "pair_count": 3}],
         claim="each unordered pair counts once"),
    Case("max_distance", "semivariogram(max_distance=0.0)", Raises(ValueError, "invalid input: max variogram distance must be finite and positive")),
    Case("max_distance", "semivariogram(max_distance=float('inf'))",
         Raises(ValueError, "invalid input: max variogram distance must be finite and positive")),
    Case("max_distance", "semivariogram(max_distance=5e-324)", Raises(ValueError, "invalid input: no coordinate pairs are available for variogram bins")),
    Case("max_distance", "semivariogram(max_distance=1.0)[-1]['pair_count']", 1),
    Case("anisotropy_scaling", "semivariogram(anisotropy_scaling=0.0)", Raises(ValueError, "invalid input: anisotropy scaling must be finite and positive")),
    Case("anisotropy_scaling", "len(semivariogram(anisotropy_scaling=5e-324, bin_count=2))", 2),
    Case("anisotropy_angle_degrees", "semivariogram(anisotropy_angle_degrees=float('nan'))",
         Raises(ValueError, "invalid input: anisotropy angle must be finite")),
    Case("", "[b['pair_count'] for b in semivariogram(bin_count=3)]", [1, 2], claim="Only bins holding a pair are returned"),
    *[Case("backend", f"semivariogram(np.array({coords}), {values}, backend='metal')",
           Raises(ValueError, "invalid input: " + message), claim="gives the kernel's own text instead")
      for coords, values, message in (
          ("[[float(i), 0.0] for i in range(128)]", "np.r_[1e39, np.zeros(127)]", "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
          ("[[float(i), 0.0] for i in range(128)]", "np.r_[3e38, np.full(127, -3e38)]", "dense layer inputs must be finite and rectangular"),
          ("[[-3e38, 0.0]] + [[3e38, 0.0]] * 127", "np.zeros(128)", "dense layer inputs must be finite and rectangular"))],
]
CLAIMS["geostats_directional_lane_distance_matrix_value"] = [
    Case("lanes", "v.geostats_directional_lane_distance_matrix_value(np.zeros((4, 4))[::2])", Raises(TypeError, "The given array is not contiguous")),
    Case("lanes", "v.geostats_directional_lane_distance_matrix_value(np.zeros((2, 3)))",
         Raises(ValueError, "directed lanes must have shape (n, 4): [O_LAT, O_LNG, D_LAT, D_LNG]")),
    Case("lanes", "v.geostats_directional_lane_distance_matrix_value(np.array([[0, 0, 0, np.nan]]))",
         Raises(ValueError, "invalid input: lane coordinates and endpoint weights must be finite, with non-negative weights")),
    Case("lanes", "v.geostats_directional_lane_distance_matrix_value(np.array([[-1e308, 0, 1e308, 0], [1e308, 0, -1e308, 0]]), mode='crossed')",
         [[float("inf"), 0.0], [0.0, float("inf")]], claim="inf where a weighted distance passes the float range"),
    Case("mode", "[v.geostats_directional_lane_distance_matrix_value(lanes, mode=m) for m in ('Endpoint', 'CROSSED', 'min')]",
         [[[0.0, 1.0], [1.0, 0.0]], [[2.0, 3.0], [3.0, 4.0]], [[0.0, 1.0], [1.0, 0.0]]], claim="in any letter case"),
    Case("mode", "v.geostats_directional_lane_distance_matrix_value(np.zeros((0, 4)), mode='foo')",
         Raises(ValueError, "invalid input: directional lane distance mode must be forward, crossed, or minimum"), claim="even with no lanes"),
    Case("origin_weight", "v.geostats_directional_lane_distance_matrix_value(lanes, origin_weight=-5e-324)",
         Raises(ValueError, "invalid input: lane coordinates and endpoint weights must be finite, with non-negative weights")),
    Case("origin_weight", "v.geostats_directional_lane_distance_matrix_value(lanes, origin_weight=0.0)", [[0.0, 1.0], [1.0, 0.0]]),
    Case("destination_weight", "v.geostats_directional_lane_distance_matrix_value(lanes, destination_weight=float('inf'))",
         Raises(ValueError, "invalid input: lane coordinates and endpoint weights must be finite, with non-negative weights")),
    Case("destination_weight", "v.geostats_directional_lane_distance_matrix_value(lanes, destination_weight=0.0)", [[0.0, 0.0], [0.0, 0.0]]),
    Case("", "v.geostats_directional_lane_distance_matrix_value(np.zeros((0, 4)), origin_weight=-1.0)", [],
         claim="[] for no lanes, whatever the weights"),
    Case("origin_weight", "v.geostats_directional_lane_distance_matrix_value(np.array([[1e308, 0, 0, 0], [-1e308, 0, 0, 0]]), mode='min', "
                          "origin_weight=0.0)", [[0.0, 0.0], [0.0, 0.0]], claim="a weight of 0 drops its term"),
    Case("origin_weight", "v.geostats_directional_lane_distance_matrix_value(np.array([[1e308, 0, 0, 0], [-1e308, 0, 0, 0]]), "
                          "origin_weight=1e-300)[0][1]", Check("2e8", lambda d: abs(d - 2e8) < 1e-6),
         claim="1e-300 × a distance of 2e308 gives 2e8"),
    Case("mode", "v.geostats_directional_lane_distance_matrix_value(np.array([[0.0, 0.0, 8.952767406051777, 0.0]]), 'crossed', "
                 "0.555482755482463, 0.35548180758669423)[0][0]", 8.155653848313747,
         claim="its diagonal is a·|O_i − D_i| + b·|D_i − O_i|, not 0, and not always (a + b)·|O_i − D_i| in the last bit"),
    Case("lanes", "v.geostats_directional_lane_distance_matrix_value(np.zeros((1000000, 4)))",
         Raises(ValueError, "invalid input: a directional lane distance matrix of 1000000 lanes is too large to allocate")),
]
CLAIMS["geostats_deterministic_neighbors_value"] = [
    *[Case(name, call, Raises(TypeError, "The given array is not contiguous")) for name, call in (
        ("coords", "v.geostats_deterministic_neighbors_value(np.zeros((4, 2))[::2], np.zeros((1, 2)), 1)"),
        ("targets", "v.geostats_deterministic_neighbors_value(line3, np.zeros((4, 2))[::2], 1)"))],
    Case("targets", "v.geostats_deterministic_neighbors_value(line3, np.asfortranarray(np.zeros((3, 2))), 1)", [[0], [0], [0]]),
    Case("", "v.geostats_deterministic_neighbors_value(np.array([[1.0, 0.0], [-1.0, 0.0], [0.0, 1.0], [0.5, 0.0]]), "
             "np.array([[0.0, 0.0]]), 4)", [[3, 0, 1, 2]], claim="nearest first, equal distances in increasing index order"),
    Case("coords", "v.geostats_deterministic_neighbors_value(np.zeros((2, 3)), np.zeros((1, 2)), 2)",
         Raises(ValueError, "coords must be a two-column array with shape (n, 2)")),
    Case("targets", "v.geostats_deterministic_neighbors_value(line3, np.zeros((1, 3)), 2)",
         Raises(ValueError, "targets must be a two-column array with shape (n, 2)")),
    Case("targets", "v.geostats_deterministic_neighbors_value(line3, np.array([[np.nan, 0.0]]), 1)",
         Raises(ValueError, "invalid input: neighbor coordinates and targets must be finite")),
    Case("k", "v.geostats_deterministic_neighbors_value(np.array([[0.0, 0.0], [1.0, 0.0], [-1.0, 0.0]]), np.array([[0.0, 0.0]]), 5)",
         [[0, 1, 2]], claim="more than the points gives all of them"),
    Case("backend", "v.geostats_deterministic_neighbors_value(line3, np.zeros((1, 2)), 0, backend='foo')", [[]],
         claim="checked only when there is work"),
    Case("k", "v.geostats_deterministic_neighbors_value(line3, np.zeros((1, 2)), -1)", Raises(OverflowError, NEGATIVE)),
    Case("", "[v.geostats_deterministic_neighbors_value(line3, np.zeros((0, 2)), 2), "
             "v.geostats_deterministic_neighbors_value(np.zeros((0, 2)), np.zeros((1, 2)), 2)]", [[], [[]]],
         claim="one [] per target for no points or `k` 0"),
    Case("coords", "[v.geostats_deterministic_neighbors_value(np.array(points), np.zeros((1, 2)), 3) for points in "
             "([[1e300, 0.0], [-1e300, 0.0], [1e200, 0.0]], [[5e-324, 0.0], [1e-323, 0.0], [0.0, 0.0]])]",
         [[[0, 1, 2]], [[0, 1, 2]]], claim="points 1e300 and 1e200 from the target rank by index, not by distance"),
    *[Case("backend", f"v.geostats_deterministic_neighbors_value(np.array([[float(i), 0.0] for i in range(16383)] + [[{far}, 0.0]]), "
           f"np.array([[{target}, 0.0]]), 2, 'metal')", Raises(ValueError, "invalid input: " + message), claim="ranked by the same rule")
      for far, target, message in ((1e39, 0.0, "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
                                   (3e38, -3e38, "dense layer inputs must be finite and rectangular"))],
    # The 16,384 points 0 … 16383 on the x axis, one of them moved, against one target on "metal".
    *[Case("backend", f"points = np.array([[float(i), 0.0] for i in range(16384)])\npoints[-1, 0] = {last}\n"
                      f"v.geostats_deterministic_neighbors_value(points, np.array([[{target}, 0.0]]), 2, 'metal')", expected, claim=claim)
      for last, target, expected, claim in (
          (2e19, 2e19, Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"),
           "a point with a coordinate whose square passes the 32-bit range (from about 1.85e19: 2e19, even with a target on it)"),
          (1.8e19, 0.0, [[0, 1]], "from about 1.85e19"),
          (16383.0, 2e19, [[0, 1]], "a target of 2e19 is taken, all its squares infinite and ranked by index"),
          (16383.0, 3e38, Raises(ValueError, "invalid input: pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
           "and so does a target whose products with the points overflow (3e38)"))],
    Case("backend", "[v.geostats_deterministic_neighbors_value(np.array([[10000.0 + 0.01 * i, 0.0] for i in range(16384)]), "
                    "np.array([[10080.0, 0.0]]), 3, b) for b in ('metal', 'cpu')]", [[[7660, 7671, 7682]], [[8000, 7999, 8001]]],
         claim="near points rank wrongly, not only near ties"),
    Case("backend", "v.geostats_deterministic_neighbors_value(np.array([[float(i), 0.0] for i in range(16384)]), np.array([[2e19, 0.0]]), 2)",
         [[14336, 14337]], claim="where \"cpu\" gives [14336, 14337]"),
]
CLAIMS["geostats_fit_variogram_wls_value"] = [
    Case("", "g = lambda h: 1.5 * (1 - np.exp(-h / 2.0)) + 0.25\n"
             "abs(wls(kernels=['exp'], ranges=[2.0], sills=[1.5], nuggets=[0.25])['weighted_sse'] - "
             "(1 * (0.5 - g(0.75)) ** 2 + 2 * (1.0 - g(2.25)) ** 2)) < 1e-15", True,
         claim="The model is γ(h) = sill · (1 − ρ(h / range)) + nugget"),
    Case("bins", "wls([])", Raises(ValueError, "invalid input: variogram fitting requires bins and nonempty candidate grids")),
    Case("bins", "wls([{k: x for k, x in wls_bins[0].items() if k != 'lag_end'}])", Raises(ValueError, "variogram bin missing lag_end")),
    Case("bins", "wls([{'lag_min': 0, 'lag_max': 1, 'lag_center': 0.5, 'semivariance': 1, 'pair_count': 1}])",
         Raises(ValueError, "variogram bin missing lag_start"), claim="so the \"lag_min\"/\"lag_max\" bins of `utility_empirical_variogram` are refused"),
    Case("bins", "wls([dict(wls_bins[0], label='x', zz=None)]) == wls([wls_bins[0]])", True,
         claim="other keys ignored, whatever their value"),
    Case("bins", "wls([dict(wls_bins[0], lag_center='x')])",
         Raises(TypeError, "argument 'bins': lag_center: must be real number, not str")),
    Case("bins", "wls([dict(wls_bins[0], pair_count=0.9)])", Raises(ValueError, "invalid input: variogram bin 0 pair_count must be positive")),
    Case("bins", "wls([dict(wls_bins[0], pair_count=1.9, zz=1)]) == wls([wls_bins[0]])", True,
         claim="a bin's \"pair_count\" is truncated to an integer"),
    Case("bins", "wls([dict(wls_bins[0], semivariance=-1e-300)])",
         Raises(ValueError, "invalid input: variogram bin 0 semivariance must be finite and nonnegative")),
    Case("bins", "wls([dict(wls_bins[0], lag_center=2.0)])",
         Raises(ValueError, "invalid input: variogram bin 0 lag_center must be finite and within its lag bounds")),
    Case("kernels", "wls(kernels=['foo'])", Raises(ValueError, "invalid input: unknown covariance kernel foo")),
    Case("kernels", "[wls(kernels=k)['kernel'] for k in ([], ['Matern-5/2'], ['rbf'])]", ["exponential", "matern_5_2", "squared_exponential"]),
    Case("range_candidates", "wls(ranges=[0.0])", Raises(ValueError, "invalid input: range candidates must contain only finite positive values")),
    Case("range_candidates", "wls(ranges=[5e-324])['range']", 5e-324),
    Case("range_candidates", "wls(ranges=[])", Raises(ValueError, "invalid input: variogram fitting requires bins and nonempty candidate grids")),
    Case("sill_candidates", "wls(sills=[0.0])", Raises(ValueError, "invalid input: sill candidates must contain only finite positive values")),
    Case("sill_candidates", "wls(sills=[5e-324])['sill']", 5e-324),
    Case("nugget_candidates", "wls(nuggets=[-5e-324])", Raises(ValueError, "invalid input: nugget candidates must contain only finite nonnegative values")),
    Case("nugget_candidates", "wls(nuggets=[float('inf')])", Raises(ValueError, "invalid input: nugget candidates must contain only finite nonnegative values")),
    Case("nugget_candidates", "wls(nuggets=[0.0])['nugget']", 0.0),
    Case("", "wls(kernels=['exp', 'exp'], ranges=[1.0, 1.0])['range']", 1.0, claim="every kernel × range × sill × nugget is scored"),
    Case("bins", "wls([dict(wls_bins[0], lag_start=-5e-324)])",
         Raises(ValueError, "invalid input: variogram bin 0 lag_start must be finite and nonnegative")),
    Case("bins", "wls([dict(wls_bins[0], lag_start=-0.0)])['kernel']", "exponential"),
    Case("bins", "wls([dict(wls_bins[0], lag_end=0.0, lag_center=0.0)])",
         Raises(ValueError, "invalid input: variogram bin 0 lag_end must be finite and greater than lag_start")),
    Case("bins", "wls([dict(wls_bins[0], pair_count=float('nan'))])", Raises(ValueError, "invalid input: variogram bin 0 pair_count must be positive"),
         claim="NaN gives 0 (refused)"),
    Case("bins", "[wls([dict(wls_bins[0], pair_count=c)]) for c in (float('inf'), 2.0**64)] == [wls([dict(wls_bins[0], pair_count=2**64 - 1)])] * 2",
         True, claim="an infinity or a value from 2^64 up gives 2^64 − 1"),
    Case("sill_candidates", "wls(sills=[1.0, 1e308])", Raises(ValueError, "invalid input: variogram candidate produced a non-finite weighted error"),
         claim="is refused, not skipped"),
    Case("sill_candidates", "wls(sills=[1e300])",
         Raises(ValueError, "invalid input: variogram candidate produced a non-finite weighted error")),
    *[Case("kernels", call, Raises(ValueError, "invalid input: unknown covariance kernel foo"),
           claim="an unknown name is refused before any value is checked, even with no bins")
      for call in ("wls([], kernels=['foo'])", "wls([dict(wls_bins[0], lag_start=-1.0)], kernels=['foo'], ranges=[0.0])")],
    Case("bins", "wls([{k: x for k, x in wls_bins[0].items() if k != 'lag_end'}], kernels=['foo'])",
         Raises(ValueError, "variogram bin missing lag_end"), claim="then each bin's five keys are\nlooked up"),
    Case("", "b = [{'lag_start': 0.0, 'lag_end': 2.0, 'lag_center': 0.3, 'semivariance': 0.2, 'pair_count': 1}]\n"
             "rho, sill = math.exp(-0.3), 5.8500000000000005\n"
             "[wls(b, sills=[sill])['weighted_sse'], (0.2 - (1 - (rho * sill) / sill) * sill) ** 2, (0.2 - sill * (1 - rho)) ** 2]",
         [1.7324177380628587, 1.7324177380628587, 1.7324177380628605], claim="computed on the CPU as (1 − (ρ · sill) / sill) · sill + nugget"),
    Case("sill_candidates", "wls(sills=[1.7e308], nuggets=[1.7e308])",
         Raises(ValueError, "invalid input: variogram candidate produced an invalid semivariance")),
    Case("bins", "wls([dict(wls_bins[0], semivariance=1.2e154), dict(wls_bins[0], semivariance=1.2e154)])",
         Raises(ValueError, "invalid input: variogram weighted SSE is not finite"), claim="and one whose finite errors sum past it"),
    Case("range_candidates", "wls(kernels=['exp'] * 65536, ranges=[1.0] * 65536, sills=[1.0] * 65536, nuggets=[0.0] * 65536)",
         Raises(ValueError, "invalid input: variogram candidate grid is too large"), claim="A grid of 2^64 candidates or more"),
    Case("range_candidates", "r = [1.0 + i for i in range(4096)]\n"
             "v.geostats_fit_variogram_wls_value(wls_bins[:1], [], r, r, r, 'metal')",
         Raises(ValueError, "invalid input: dense layer result of 4096 rows times 16777216 outputs is too large")),
    Case("range_candidates", "wls([dict(wls_bins[0], lag_start=-1.0)], ranges=[0.0])",
         Raises(ValueError, "invalid input: variogram bin 0 lag_start must be finite and nonnegative"),
         claim="then the range, sill and nugget candidates, in that order"),
    Case("sill_candidates", "wls(ranges=[0.0], sills=[0.0], nuggets=[-1.0])",
         Raises(ValueError, "invalid input: range candidates must contain only finite positive values")),
]

_DEVICE_VALUES = "def alternating(value, backend):\n    return bins([(float(i % 12), float(i // 12), value * (-1) ** i) for i in range(128)], bin_count=1, backend=backend)\n"
CLAIMS["utility_empirical_variogram"] += [
    Case("", "bins([(0.0, 0.0, 0.7e154), (1.0, 0.0, -0.7e154)])[0]['semivariance']", 0.5 * 1.4e154 * 1.4e154,
         claim="whose difference's square alone overflows, give"),
    Case("", "bins([(float(i), 0.0, 0.6e154 * (-1) ** i) for i in range(6)], bin_count=1)[0]['semivariance']",
         Check("the mean of pairs whose sum overflows", lambda s: s is not None and math.isclose(s, 0.72e308 / 15 * 9, rel_tol=1e-12)),
         claim="and so is a bin's mean semivariance however far its sum passes the range"),
    Case("backend", _DEVICE_VALUES + "[alternating(1e19, 'metal')[0]['semivariance'], round(alternating(1e19, 'cpu')[0]['semivariance'] / 1e38, 3)]",
         [None, 1.008], claim="about 1e38 for 128 values alternating between them"),
    Case("backend", "pair = [(float(i % 12), float(i // 12), 1.0) for i in range(126)] + [(100.0, 0.0, 1e19), (100.5, 0.0, -1e19)]\n"
                    "[bins(pair, max_distance=0.6, bin_count=2, backend=b)[0]['semivariance'] for b in ('metal', 'cpu')]",
         [None, 2e38], claim="2e38 for a bin of one such pair"),
    Case("backend", _DEVICE_VALUES + "alternating(1e20, 'webgpu')",
         Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"), claim="one whose square passes it"),
    Case("backend", "bins(square, backend='FOO')",
         Raises(ValueError, 'invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    Case("bin_count", "bins(square, bin_count=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("observations", "bins([(0.0, 0.0)], bin_count=0)", Raises(ValueError, "expected tuple of length 3, but got tuple of length 2")),
    # Two faulty inputs: the earlier check in the stated order is reported.
    *[Case("", f"bins({call})", Raises(ValueError, "invalid input: " + message), claim="The checks run in this order")
      for call, message in (
          ("square[:1], bin_count=0", "empirical variogram requires at least two observations"),
          ("square, bin_count=0, anisotropy_angle_degrees=NAN", "variogram bin_count must be positive"),
          ("square, anisotropy_angle_degrees=NAN, anisotropy_scaling=0.0", "anisotropy_angle_degrees must be finite"),
          ("square, anisotropy_scaling=0.0, backend='foo'", "anisotropy_scaling must be positive and finite"),
          ("square, backend='foo', max_distance=0.0",
           'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
          ("[(0, 0, 1.0), (0, 0, 2.0)], max_distance=0.0", "max_distance must be positive and finite"))],
    # Memory is the occupied bins': a bin count no table of bins could hold costs nothing.
    Case("bin_count", "len(bins(square, bin_count=2**40))", 2,
         claim="The pairs are binned as they are met, in order of i then j, and never held"),
]
CLAIMS["geostats_empirical_semivariogram_value"] += [
    Case("bin_count", "len(semivariogram(bin_count=2**40))", 3,
         claim="The pairs are binned as they are met, in order of i then j, and never held"),
    Case("backend", "[json.loads(v.geostats_empirical_semivariogram_value(np.array([(0.1 * i, 0.0) for i in range(n)]), np.array([0.1 * (i % 3) for i in range(n)]), 2, backend=b))[0]['lag_end'] for n, b in ((127, 'metal'), (128, 'metal'), (128, 'webgpu'), (128, 'cpu'))]",
         [6.300000000000001, 6.3499998678372584, 6.3499998678372584, 6.3500000000000005],
         claim="from 128 points a backend other than \"cpu\" takes the squared distances and value differences in 32-bit floats"),
    Case("backend", "v.geostats_empirical_semivariogram_value(np.array([(0.1 * i, 0.0) for i in range(128)]), np.array([1e39] + [0.0] * 127), 2, backend='metal')",
         Raises(ValueError, "invalid input: pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
         claim="a coordinate or value past the 32-bit range (1e39)"),
    Case("backend", "v.geostats_empirical_semivariogram_value(np.array([(1e20, 0.0)] + [(0.1 * i, 0.0) for i in range(127)]), np.zeros(128), 2, backend='webgpu')",
         Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"), claim="a point whose squared length x² + y² passes it"),
    Case("backend", "[v.geostats_empirical_semivariogram_value(np.array([(1e-46 * i, 0.0) for i in range(n)]), np.zeros(n), 2, backend='metal') for n in (127, 128)]",
         Raises(ValueError, "invalid input: max variogram distance must be positive"), claim="points that coincide in 32 bits (all within 1e-44)"),
    # Finite half-squares whose sum over a bin passes the float range: the mean is finite.
    Case("values", "[b['semivariance'] for b in semivariogram(np.array([[0.0, 0.0], [1.0, 0.0], [2.0, 0.0], [3.0, 0.0]]), np.array([0.0, 1.3e154] * 2), bin_count=1)]",
         [5.633333333333333e+307], claim="A bin's semivariance is the mean of finite terms even where their sum passes the float range"),
    *[Case("values", f"semivariogram(line3[:2], np.array({pair}))[0]['semivariance']", expected,
           claim="a value difference d whose d²/2 passes the float range, as values −1e154 and 1e154")
      for pair, expected in (("[-1e154, 1e154]", Raises(ValueError, "invalid input: variogram semivariance is not finite for rows 0 and 1")),
                             ("[0.0, 1.5e154]", 1.5e154 * 0.5 * 1.5e154))],
    Case("coords", "semivariogram(np.array([[0.0, 0.0], [np.nan, 0.0]]), np.array([np.nan, 1.0]))",
         Raises(ValueError, "invalid input: variogram value must be finite at row 0"), claim="checked row by row, a row's coordinates before its value"),
    *[Case("backend", f"semivariogram(line3[:1], values3[:1], backend={name!r})", Raises(ValueError, "invalid input: " + message), claim="checked first")
      for name, message in (("Bogus", 'unknown compute backend "bogus"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                            ("CUDA", 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'))],
]
CLAIMS["geostats_empirical_semivariogram_value"] += [
    Case("bin_count", "[(b['lag_start'], b['lag_end'], b['pair_count']) for b in semivariogram(np.array([[0.0, 0.0], [0.7777777777777777, 0.0]]), values3[:2], bin_count=9, max_distance=1.0)]",
         [(0.6666666666666666, 0.7777777777777777, 1)], claim="so in the last bit a pair can sit at its bin's reported lag_end"),
    Case("bin_count", "bins = semivariogram(bin_count=2**64 - 1)\n[(b['lag_start'], b['lag_end']) for b in bins], wls(bins)",
         Raises(ValueError, "invalid input: variogram bin 0 lag_end must be finite and greater than lag_start"),
         claim="such bins have a lag_end equal to their lag_start, which that fit refuses"),
    Case("bin_count", "[(b['lag_start'], b['lag_end']) for b in semivariogram(bin_count=2**64 - 1)]", [(1.0, 1.0), (2.0, 2.0), (3.0, 3.0)],
         claim="2**64 − 1 bins over a span of 3 give [1.0, 1.0), [2.0, 2.0) and [3.0, 3.0)"),
    Case("max_distance", "semivariogram(np.array([[-1e308, 0.0], [1e308, 0.0], [0.0, 0.5]]), np.zeros(3), max_distance=1.0)",
         Raises(ValueError, "invalid input: variogram distance is not finite for rows 0 and 1"),
         claim="one past the float range is refused whatever `max_distance`"),
    Case("max_distance", "[(b['pair_count'], b['semivariance']) for b in semivariogram(np.array([[0.0, 0.0], [10.0, 0.0], [0.0, 0.5]]), np.array([-1e154, 1e154, 0.0]), max_distance=1.0)]",
         [(1, 5e307)], claim="values −1e154 and 1e154 farther apart than `max_distance` pass"),
    *[Case("backend", f"semivariogram(np.array([{first}, {second}] + [(0.1 * i, 0.0) for i in range(126)]), np.array([{a}, {b}] + [0.0] * 126), backend='metal')",
           Raises(ValueError, "invalid input: " + message), claim=claim)
      for first, second, a, b, message, claim in (
          ("(1.85e19, 0.0)", "(0.0, 1.0)", 0.0, 0.0, "dense layer inputs must be finite and rectangular", "(from about 1.85e19: (1.85e19, 0), (1.5e19, 1.5e19), 1e20)"),
          ("(1.5e19, 1.5e19)", "(0.0, 1.0)", 0.0, 0.0, "dense layer inputs must be finite and rectangular", "(from about 1.85e19: (1.85e19, 0), (1.5e19, 1.5e19), 1e20)"),
          ("(1.84e19, 0.0)", "(0.0, 1.0)", 1.9e19, 0.0, "dense layer inputs must be finite and rectangular", "or a value whose square does"),
          ("(-9.5e18, 0.0)", "(9.5e18, 0.0)", 0.0, 0.0, "variogram distance is not finite for rows 0 and 1", "gives the pair's own"),
          ("(0.0, 0.0)", "(0.0, 1.0)", -9.5e18, 9.5e18, "variogram semivariance is not finite for rows 0 and 1", "(coordinates, or values, -9.5e18 and 9.5e18 beside 0)"))],
]
CLAIMS["utility_empirical_variogram"] += [
    Case("observations", "[b['semivariance'] for b in bins([(0.0, 0.0, 0.0), (1.0, 0.0, 1.3e154), (2.0, 0.0, 0.0), (3.0, 0.0, 1.3e154)], bin_count=1)]",
         [5.633333333333333e+307], claim="Each bin reports the mean semivariance and mean distance of its pairs"),
]
_FIT = "v.utility_fit_ordinary_kriging_variogram"
_ORDER = "Checks run in this order"
CLAIMS["utility_fit_ordinary_kriging_variogram"] += [
    Case("observations", f"{_FIT}([(0.0, 0.0, 1.0), (0.0, 0.0, 2.0)])", Raises(ValueError, "invalid input: empirical variogram max lag must be positive")),
    Case("observations", f"{_FIT}([(0.0, 0.0, 1.0), (1.0, 0.0)])", Raises(ValueError, "expected tuple of length 3, but got tuple of length 2")),
    Case("variogram_models", "fitted_config(square, variogram_models=[' GAUSS'])['variogram_model']", "gaussian",
         claim='case and surrounding spaces ignored: " GAUSS" is "gaussian"'),
    Case("anisotropy_angle_degrees", "fitted_config(square, anisotropy_angle_degrees=float('nan'))",
         Raises(ValueError, "invalid input: anisotropy_angle_degrees must be finite")),
    Case("backend", "fitted_config(square, backend='bad')",
         Raises(ValueError, 'invalid input: unknown compute backend "bad"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    Case("backend", "fitted_config(square, backend='cuda')",
         Raises(ValueError, 'invalid input: requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu')),
    Case("backend", "fitted_config(square, backend='CPU') == fitted_config(square)", True, claim="in any case"),
    Case("", f"{_FIT}([(0.0, 0.0, 1.0)], variogram_models=['bad'])",
         Raises(ValueError, "unsupported kriging variogram_model bad; expected exponential, gaussian, spherical, or linear"),
         claim="the model names (before the observations)"),
    Case("", f"{_FIT}([(0.0, 0.0, float('nan'))], bin_count=0)", Raises(ValueError, "invalid input: kriging observation 0 value must be finite"), claim=_ORDER),
    Case("observations", f"{_FIT}([(float('nan'), 0.0, float('nan')), (0.0, 0.0, 1.0), (1.0, 1.0, 1.0)])",
         Raises(ValueError, "invalid input: kriging observation 0 coordinates must be finite"), claim="a coordinate not finite"),
    Case("", "fitted_config(square, bin_count=0, anisotropy_angle_degrees=float('nan'))",
         Raises(ValueError, "invalid input: variogram bin_count must be positive"), claim=_ORDER),
    Case("", "fitted_config(square, anisotropy_angle_degrees=float('nan'), anisotropy_scaling=0.0)",
         Raises(ValueError, "invalid input: anisotropy_angle_degrees must be finite"), claim=_ORDER),
    Case("", "fitted_config(square, anisotropy_scaling=0.0, backend='bad')",
         Raises(ValueError, "invalid input: anisotropy_scaling must be positive and finite"), claim=_ORDER),
    Case("", "fitted_config(square, backend='bad', range_candidates=[0.0])",
         Raises(ValueError, 'invalid input: unknown compute backend "bad"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'), claim=_ORDER),
    Case("", "fitted_config(square, range_candidates=[0.0], nugget_candidates=[-1.0])",
         Raises(ValueError, "invalid input: range_candidates must be positive and finite"), claim=_ORDER),
    Case("", "fitted_config(square, nugget_candidates=[-1.0], sill_candidates=[0.0])",
         Raises(ValueError, "invalid input: nugget_candidates must contain finite non-negative values"), claim=_ORDER),    *[Case("", f"fitted_config([(0.0, 0.0, 1.0), (0.0, 0.0, 2.0)], {bad})", Raises(ValueError, "invalid input: " + text),
           claim='then the pairs\' largest distance (so observations at one location with a `bin_count` of 0 give the bin_count text, not "max lag must be positive")')
      for bad, text in (("bin_count=0", "variogram bin_count must be positive"), ("anisotropy_scaling=0.0", "anisotropy_scaling must be positive and finite"),
                        ("backend='bad'", 'unknown compute backend "bad"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
                        ("range_candidates=[0.0]", "empirical variogram max lag must be positive"))],
    *[Case("observations", f"fitted_config({obs}{extra})", Raises(ValueError, "invalid input: empirical variogram max lag must be positive"),
           claim="also given where the largest pair distance is not a positive finite number")
      for obs, extra in (("[(0.0, 0.0, 1.0), (1e300, 0.0, 2.0), (0.0, 1e300, 3.0)]", ""), ("[(0.0, 0.0, 1.0), (5e-324, 0.0, 2.0)]", ""),
                         ("square", ", anisotropy_scaling=5e-324"))],
    Case("observations", "fitted_config([(0.0, 0.0, 1.0), (1e150, 0.0, 2.0), (0.0, 1e150, 3.0)])['variogram_model'] != ''", True),
]
CLAIMS["utility_fit_ordinary_kriging_variogram"] += [
    Case("", "config = fitted_config(square + [(2.0, 0.5, 0.7)])\nconfig['range'] *= 3\n"
         "len(v.utility_ordinary_kriging_predict_detailed(square, [(0.5, 0.5)], **config))", 1,
         claim="each key an argument of the kriging calls, which take any value they accept and refuse the rest"),
]

# 128 observations on a 12-wide integer grid reach the device's size; the first one moved past the
# 32-bit range (1e39 away, or a value of 1e39) is what 32 bits cannot hold.
def _grid(n, first=None):
    return f"[{first}] + " * (first is not None) + f"[(float(i % 12), float(i // 12), float(i % 5)) for i in range({int(first is not None)}, {n})]"


_FAR_32 = Raises(ValueError, "invalid input: pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths")
_AT_128, _FAR_COORDINATE = "from 128 observations", "a coordinate past the 32-bit range (1e39)"
_DETAILED = "32-bit squared distances and the refusals of a coordinate past the 32-bit range (1e39)"
for _name, _call, _below, _far in (
        ("utility_ordinary_kriging_predict", "v.utility_ordinary_kriging_predict({}, [(0.5, 0.5)], backend='{}')[0][2]", _AT_128, _FAR_COORDINATE),
        ("utility_ordinary_kriging_predict_detailed", "v.utility_ordinary_kriging_predict_detailed({}, [(0.5, 0.5)], backend='{}')[0][2]",
         _DETAILED, _DETAILED),
        ("utility_ordinary_kriging_leave_one_out", "v.utility_ordinary_kriging_leave_one_out({}, backend='{}')[1][2]", _AT_128, _FAR_COORDINATE),
        ("utility_empirical_variogram", "v.utility_empirical_variogram({}, backend='{}')[:9]", _AT_128,
         "a coordinate or value past the 32-bit range (1e39)"),
        ("utility_fit_ordinary_kriging_variogram", "v.utility_fit_ordinary_kriging_variogram({}, backend='{}')[:9]", _AT_128, _FAR_COORDINATE)):
    CLAIMS[_name] += [
        Case("backend", f"{_call.format(_grid(127, (1e39, 0.0, 0.0)), 'metal') } == {_call.format(_grid(127, (1e39, 0.0, 0.0)), 'cpu')}", True,
             claim=_below),
        Case("backend", _call.format(_grid(128, (1e39, 0.0, 0.0)), 'webgpu'), _FAR_32, claim=_far),
    ]
# What the fit's device path refuses or loses beside "cpu": 32-bit values, squares and distances.
CLAIMS["utility_fit_ordinary_kriging_variogram"] += [
    Case("backend", f"[v.utility_fit_ordinary_kriging_variogram([(x * {scale!r}, y * {scale!r}, z * {value!r}) for x, y, z in {_grid(128)}], backend=b)[:9] for b in ('cpu', 'metal')]",
         outcome, claim=claim) for scale, value, outcome, claim in (
        (1.0, 1e39, _FAR_32, "as a value past it does"),
        (1e20, 1.0, Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"), "a point whose x² + y² (after the anisotropy) passes it"),
        (1.0, 1e20, Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"), "or a value whose square does (1e20"),
        (1e-40, 1.0, Raises(ValueError, "invalid input: empirical variogram max lag must be positive"), "coordinates whose squared distances fall below it (1e-40 apart)"))
] + [
    # Each coordinate's square fits 32 bits, their sum does not.
    Case("backend", f"v.utility_fit_ordinary_kriging_variogram([(1.5e19, 1.5e19, 0.0)] + {_grid(128)}[1:], backend='metal')",
         Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"),
         claim="the point (1.5e19, 1.5e19), each of whose squares fits"),
    # Values of 1e19 fit 32 bits and so do their squares; the square of a difference of 2e19 does not.
    *[Case("backend", f"v.utility_fit_ordinary_kriging_variogram([(x, y, 1e19 * (-1) ** i) for i, (x, y, _) in enumerate({_grid(128)})], backend='{b}')[:9]",
           outcome, claim="values whose difference's square passes it (1e19 and -1e19)")
      for b, outcome in (("cpu", '{"bins":['), ("metal", Raises(ValueError, "invalid input: variogram fit found no valid candidate")))],
    Case("observations", "v.utility_fit_ordinary_kriging_variogram([(math.nan, 0.0, 1.0)])",
         Raises(ValueError, "invalid input: kriging observation 0 coordinates must be finite"),
         claim="each row's coordinates and value, then a count of one"),
]
CLAIMS["utility_empirical_variogram"] += [
    Case("backend", f"v.utility_empirical_variogram([(1.5e19, 1.5e19, 0.0)] + {_grid(128)}[1:], backend='metal')",
         Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"),
         claim="for a point its x² + y² after the anisotropy, so (1.5e19, 1.5e19) too"),
]
_WLS_GRID = ("[json.loads(v.geostats_fit_variogram_wls_value([{'lag_start': float(i), 'lag_end': i + 1.0, 'lag_center': 0.5 + i, 'semivariance': 0.1 * i + 0.05, 'pair_count': 10 + i} for i in range(8)], "
             "[], [0.5 + 0.1 * i for i in range(r)], [0.5, 1.0, 1.5, top], [0.01 * i for i in range(8)], b))['weighted_sse'] for r, top, b in CASES]")
CLAIMS["geostats_fit_variogram_wls_value"] += [
    Case("backend", _WLS_GRID.replace("CASES", "((31, 2.0, 'metal'), (32, 2.0, 'metal'), (32, 2.0, 'cpu'))"),
         [1.6058122508319648, 1.6058120056655678, 1.6058122508319648],
         claim="once 2 × bins × kernels × ranges × sills × nuggets reaches 16384"),
    Case("backend", _WLS_GRID.replace("CASES", "((32, 1e39, 'webgpu'), (32, 1e39, 'cpu'))"), [1.6058122508319648] * 2,
         claim="a grid with a sill or nugget past the 32-bit range (1e39)"),
    Case("backend", "b = [{'lag_start': float(i), 'lag_end': i + 1.0, 'lag_center': i + 0.5, 'semivariance': 3e38, 'pair_count': 1} for i in range(8)]\n"
             "[json.loads(v.geostats_fit_variogram_wls_value(b, [], [0.5 + 0.1 * i for i in range(32)], [2e38] * 4, [2e38] * 8, d))['weighted_sse'] "
             "for d in ('metal', 'cpu')]", [2.2264438230450348e+76] * 2, claim="or whose largest sill and largest nugget sum past it"),
    Case("backend", "b = [dict(wls_bins[0], semivariance=1e308)] * 8\n"
             "v.geostats_fit_variogram_wls_value(b, [], [0.5 + 0.1 * i for i in range(32)], [0.5, 1.0, 1.5, 2.0], [0.01 * i for i in range(8)], 'metal')",
         Raises(ValueError, "invalid input: variogram weighted SSE is not finite"), claim="The 32-bit path checks no bin on its own"),
    *[Case("backend", f"v.geostats_fit_variogram_wls_value([{{'lag_start': 0.0, 'lag_end': 1.0, 'lag_center': 0.5, 'semivariance': 0.5, 'pair_count': 1}}], [], [1.0], [1.0], {nuggets}, {b!r})",
           Raises(ValueError, text), claim=claim) for nuggets, b, text, claim in (
        ("[-1.0]", "x", "invalid input: nugget candidates must contain only finite nonnegative values", "checked last, after the candidates"),
        ("[0.0]", "x", "invalid input: unknown compute backend…", ""),
        ("[0.0]", "cuda", "invalid input: requested compute backend…", ""))],
    Case("bins", "v.geostats_fit_variogram_wls_value([{'lag_start': 0.0, 'lag_end': 1.0, 'lag_center': 0.5, 'semivariance': 0.5, 'pair_count': 10**400}], [], [1.0], [1.0], [0.0])",
         Raises(OverflowError, "pair_count: int too large to convert to float")),
    Case("kernels", "v.geostats_fit_variogram_wls_value([{'lag_start': 0.0, 'lag_end': 1.0, 'lag_center': 0.5, 'semivariance': 0.5, 'pair_count': 1}], ['Matern-7/2'], [1.0], [1.0], [0.0])",
         Raises(ValueError, "invalid input: unknown covariance kernel matern7/2"), claim="naming the name as compared"),
]
# A treated unit over 32768 periods and a control at both ends: the treated pre mean pools 16384
# outcomes, the device's size.
_LONG_PANEL = ("def long_panel(periods, first=0.1):\n"
               "    rows = [('a', 't%06d' % k, first if k == 0 else 0.1 + (k >= periods // 2), True, {}, None, None, None) for k in range(periods)]\n"
               "    return rows + [('b', 't%06d' % k, 0.11, False, {}, None, None, None) for k in (0, periods - 1)]\n")
CLAIMS["geo_causal_synthetic_did_summary"] += [
    Case("backend", _LONG_PANEL + "[json.loads(v.geo_causal_synthetic_did_summary(long_panel(n, y), [], 't%06d' % (n // 2), 7, 0, b))['pre_treated_mean']"
                    " for n, y, b in ((32766, 0.1, 'metal'), (32768, 0.1, 'metal'), (32768, 0.1, 'cpu'), (32768, 1e39, 'metal'))]",
         Check("64-bit below 16,384 rows and on the CPU, 32-bit from there on a device, 64-bit past the 32-bit range",
               lambda x: abs(x[0] - 0.1) < 1e-12 and x[1] == 0.0999845638871193 and abs(x[2] - 0.1) < 1e-12 and math.isclose(x[3], 1e39 / 16384)),
         claim="from 16,384 rows a backend other than \"cpu\" sums a mean in 32-bit floats"),
    Case("placebo_n", "v.geo_causal_synthetic_did_summary(panel_rows, [], '2024-03', 7, 2**40)",
         Raises(ValueError, "placebo count 1099511627776 is too large: its results cannot be allocated")),
    Case("backend", "v.geo_causal_synthetic_did_summary(panel_rows, [('a', 'z', 1.0)], '', 7, 0, 'foo')",
         Raises(ValueError, "spatial weight references unknown units a -> z"), claim="after the rows and weights are read"),
    Case("backend", "v.geo_causal_synthetic_did_summary(panel_rows, [], '', 7, 0, 'foo')",
         Raises(ValueError, 'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
         claim="even for an empty `intervention_time`"),
]
CLAIMS["geo_causal_synthetic_did_summary"] += [
    Case("spatial_weights", "[summary(weights=w)['warnings'] for w in ([('b', 'a', 0.0)], [('b', 'c', 1.0), ('a', 'a', 1.0)])]",
         [["treated and control units are adjacent under spatial weights; spillover may bias causal estimates"], []],
         claim="in either direction, an entry of weight 0 too"),
]
CLAIMS["geo_causal_design_summary"] += [
    Case("", "[json.loads(v.geo_causal_design_summary(panel_rows, w, '2024-03', 7, 1, 0))['warnings'] for w in ([('c', 'a', 0.0)], [('b', 'c', 1.0)])]",
         [["treated and control units are adjacent under spatial weights; spillover may bias causal estimates"], []],
         claim="the candidates taken as the treated units"),
]
_REPRESENTATION = ("import math\ndef wide(n, first=None):\n"
                   "    rows = [[math.sin(i), math.cos(i * 1.7), math.sin(i * 0.3)] for i in range(n + 8)]\n"
                   "    rows[0][0] = rows[0][0] if first is None else first\n"
                   "    return rows, [0.5 * r[0] - r[1] + 0.1 * (i % 3) for i, r in enumerate(rows)], ['n'] * n + ['s'] * 8\n")
CLAIMS["geo_causal_representation_report_value"] += [
    Case("backend", _REPRESENTATION + "[json.loads(v.geo_causal_representation_report_value(*wide(n), 's', b))['raw_rmse'] for n, b in ((1023, 'metal'), (1024, 'metal'), (1024, 'cpu'))]",
         [0.07918576896355486, 0.0792684513752178, 0.07926817153288208], claim="(1024 rows of three features)"),
    Case("backend", _REPRESENTATION + "v.geo_causal_representation_report_value(*wide(1024, 1e39), 's', 'webgpu')",
         Raises(ValueError, "dense layer inputs must be finite and rectangular"), claim="a feature past the 32-bit range (1e39)"),
    Case("backend", _REPRESENTATION + "v.geo_causal_representation_report_value(*wide(1024, 1e20), 's', 'metal')",
         Raises(ValueError, "affine score parameters must be finite"), claim="one whose square is (1e20)"),
    Case("backend", _REPRESENTATION + "json.loads(v.geo_causal_representation_report_value(*wide(1024, 1e39), 's', 'cpu'))['metadata']['backend_selected']",
         "cpu", claim="pass \"cpu\" for 64 bits"),
]
_GP_GRID = ("grid = np.array([[float(i % 12), float(i // 12)] for i in range(128)])\n"
            "def gp(backend, **settings):\n"
            "    model = G(n_neighbors=2, backend=backend, **settings)\n"
            "    model.fit(grid, np.sin(np.arange(128.0)))\n"
            "    return model\n")
CLAIMS["NearestNeighborGPRegressor"] += [
    # Two faulty settings or inputs: the earlier check in the stated order is reported.
    *[Case("", call, Raises(ValueError, message), claim="in this order")
      for call, message in (
          ("G(kernel='foo', range=0.0)", "invalid input: unknown covariance kernel foo"),
          ("G(range=0.0, sill=0.0)", "invalid input: range must be finite and positive"),
          ("G(sill=0.0, nugget=-1.0)", "invalid input: sill must be finite and positive"),
          ("G(nugget=-1.0, anisotropy_angle_degrees=NAN)", "invalid input: nugget must be finite and nonnegative"),
          ("G(anisotropy_angle_degrees=NAN, anisotropy_scaling=0.0)", "invalid input: anisotropy angle must be finite"),
          ("G(anisotropy_scaling=0.0, n_neighbors=0)", "invalid input: anisotropy scaling must be finite and positive"),
          ("G(n_neighbors=0, duplicate_tolerance=-1.0)", "invalid input: n_neighbors must be positive"),
          ("G(backend='foo', range=0.0)", 'invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
          ("G().fit(np.zeros((0, 3)), np.zeros(2))", "coords must be a two-column array with shape (n, 2)"),
          ("G().fit(np.zeros((0, 2)), np.zeros(3))", "invalid input: coords and y must have the same row count"),
          ("G().fit(np.array([[0.0, 0.0], [0.0, 0.0], [NAN, 0.0]]), np.zeros(3))", "invalid input: non-finite coordinate or target at row 2"),
          ("G().fit_from_distance_matrix(np.array([[NAN, 1.0, 1.0], [1.0, 0.0, 1.0]]), np.zeros(2))",
           "invalid input: training distance matrix must be square with one row per target"),
          ("G().fit_from_distance_matrix(np.array([[1.0, -1.0], [2.0, 0.0]]), np.zeros(2))",
           "invalid input: training distance matrix must contain finite non-negative distances"),
          ("G().fit_from_distance_matrix(np.array([[1.0, 1.0], [2.0, 0.0]]), np.array([1.0, NAN]))",
           "invalid input: training distance matrix must be symmetric"),
          ("G().fit_from_distance_matrix(np.array([[1.0, 1.0], [1.0, 0.0]]), np.array([1.0, NAN]))",
           "invalid input: training distance matrix diagonal must be zero"),
          ("G().fit_from_distance_matrix(np.array([[0.0, 1.0], [1.0, 0.0]]), np.array([1.0, NAN]))",
           "invalid input: training targets must be finite"),
          ("G().fit_from_distance_matrix(np.zeros((0, 0)), np.zeros(0))", "invalid input: at least one observation is required"),
          ("gp().predict(np.zeros((1, 3)))", "coords must be a two-column array with shape (n, 2)"))],
    Case("backend", "G(backend='CUDA')", Raises(ValueError, 'invalid input: requested compute backend "cuda" is not available in this build; '
                                                            'available backends: cpu, metal, webgpu')),
    # Targets whose sum overflows, or whose residuals do (1.7e308 beside -1.7e308), still predict their finite mean.
    Case("", "g, d = G(), G()\ng.fit(corners, np.full(4, 1.7e308))\nd.fit_from_distance_matrix(np.array([[0.0, 1.0], [1.0, 0.0]]), np.full(2, 1.7e308))\n"
             "far = G()\nfar.fit(corners, np.array([1.7e308, 1.7e308, -1.7e308, 1.7e308]))\n"
             "g.predict(corners[:1])[0], d.predict_from_distance_matrix(np.array([[0.5, 0.5]]))[0], np.isfinite(far.predict(np.array([[0.9, 0.1]]))[0]).all()",
         ([1.7e308], [1.7e308], True), claim="four targets of 1.7e308 predict 1.7e308, though their sum overflows"),
    Case("sill", "gp(sill=9e307, nugget=9e307).predict(corners[:1])",
         Raises(ValueError, "linear solve failed: covariance matrix is not positive definite after jitter 0.00000001"),
         claim="from a `sill` and `nugget` whose sum overflows (9e307 each)"),
    Case("backend", "G(backend='METAL').backend()", "metal", claim="in any case"),
    Case("backend", _GP_GRID + "[gp(b).predict(np.array([[0.5 + 1e-9, 0.0]] * m))[2][0] for m, b in ((127, 'metal'), (128, 'metal'), (128, 'cpu'))]",
         [[1, 0], [0, 1], [1, 0]], claim="once queries × training rows reach 16384"),
    Case("backend", _GP_GRID + "gp('webgpu').predict(np.array([[1e39, 0.5]] * 128))", _FAR_32, claim="a coordinate past the 32-bit range (1e39)"),
    Case("backend", _GP_GRID + "grid[1] = [1e-30, 0.0]\n[gp('cpu', duplicate_tolerance=1e-31).backend(), gp('metal', duplicate_tolerance=1e-31)]",
         Raises(ValueError, "invalid input: duplicate coordinates at rows 0 and 1; jitter or aggregate duplicates before fitting"),
         claim="so points that coincide in 32 bits (1e-30 apart) count as duplicates"),
]
_SPLIT_METADATA = "metadata requires sha256 dataset_fingerprint, CRS note, and model version"
_SPLIT_IDS = "split manifests require ids and at least one fold"
CLAIMS["geo_buffered_spatial_cv"] += [
    Case("buffer_distance", "v.geo_buffered_spatial_cv(v.CoordinateMatrix([0.0, 1e200, -1e200, 5.0], [0.0] * 4), 2, 1e300, *META).folds()[0][1]",
         [1], claim="rows more than about 1.34e154 apart (0 and 1e200) infinitely far, never dropped whatever the buffer"),
    Case("model_version", "v.geo_buffered_spatial_cv(line, 2, 0.0, 'sha256:abc', 'EPSG:3857', ' ', {})", Raises(ValueError, _SPLIT_METADATA)),
    Case("split_id", "v.geo_buffered_spatial_cv(line, 2, 0.0, *META, split_id='')", Raises(ValueError, _SPLIT_IDS)),
    Case("backend", "v.geo_buffered_spatial_cv(line, 2, 0.0, *META, backend='FOO')",
         Raises(ValueError, 'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    Case("backend", "v.geo_buffered_spatial_cv(line, 2, 0.0, *META, backend='cuda')", Raises(ValueError, 'requested compute backend "cuda" is not available in this build; available backends: cpu, metal, webgpu'),
         claim="a recognised one this build lacks"),
    # Two faulty arguments: the earlier check in the stated order is reported.
    *[Case("", f"v.geo_buffered_spatial_cv(line, {call})", Raises(ValueError, message), claim="The checks run in this order")
      for call, message in (
          ("1, -1.0, 'abc', 'EPSG:3857', 'v1', {}", _SPLIT_METADATA),
          ("1, -1.0, *META", "buffer_distance must be finite and non-negative"),
          ("1, 0.0, *META, split_id=' '", "n_folds must be between 2 and row count"),
          ("2, 0.0, *META, split_id=' ', backend='foo'", _SPLIT_IDS),
          ("2, 9.0, *META, backend='foo'", 'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'))],
]
CLAIMS["geo_group_spatial_cv"] += [
    Case("groups", "v.geo_group_spatial_cv(['\\ud800', 'a'], 2, *META)",
         Raises(UnicodeEncodeError, "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed")),
    Case("model_version", "v.geo_group_spatial_cv(['a', 'b'], 9, 'sha256:abc', 'EPSG:3857', '', {})", Raises(ValueError, _SPLIT_METADATA),
         claim="checked before `n_folds`"),
    Case("split_id", "v.geo_group_spatial_cv(['a', 'b'], 9, *META, split_id=' ')", Raises(ValueError, "n_folds must fit the number of groups"),
         claim="checked after `n_folds`"),
    Case("split_id", "v.geo_group_spatial_cv(['a', 'b'], 2, *META, split_id=' ')", Raises(ValueError, _SPLIT_IDS)),
    Case("n_folds", "from capped_child import capped_outcomes\n"
                    "capped_outcomes(\"groups = [str(i) for i in range(100000)]\\n"
                    "calls = {'split': lambda: v.geo_group_spatial_cv(groups, 100000, 'sha256:abc', 'EPSG:3857', 'v1', {}, split_id=' ')}\\n\", 120)",
         {"split": "ValueError: split of 100000 folds would hold 10000000000 row indices, more than memory allows"},
         claim='"split of 100000 folds\nwould hold 10000000000 row indices, more than memory allows"'),
]
_DENSE_32 = "dense layer inputs must be finite and rectangular"
_BIG_LINE = "xs = [2e19] + [float(i) for i in range(1, 128)]\n"
CLAIMS["geo_buffered_spatial_cv"] += [
    Case("backend", _BIG_LINE + "v.geo_buffered_spatial_cv(v.CoordinateMatrix(xs, [0.0] * 128), 3, 1.0, *META, backend='metal')",
         Raises(ValueError, _DENSE_32), claim="one whose square passes it (from about 1.8e19: 2e19)"),
    Case("backend", "xs = [-1.8e19 + i * 1e17 for i in range(63)] + [1.7e19, 1.8e19] + [1.81e19 + i * 4e15 for i in range(63)]\n"
         "len({str(v.geo_buffered_spatial_cv(v.CoordinateMatrix(xs, [0.0] * 128), 2, 1.05e18, *META, backend=b).folds()) for b in ('metal', 'cpu')})",
         1, claim="while a pair whose 32-bit cross term passes it (1.7e19 and 1.8e19 on one axis) has its squared distance summed in 64 bits"),
]
CLAIMS["utility_ordinary_kriging_predict"] += [
    Case("backend", _BIG_LINE + "K_PREDICT([(x_, 0.0, 1.0) for x_ in xs], [(0.5, 0.5)], backend='webgpu')",
         Raises(ValueError, "invalid input: " + _DENSE_32), claim="an observation's coordinate whose square passes it"),
    Case("backend", "few = [(float(i % 12), float(i // 12), 1.0) for i in range(126)]\n"
                    "K_PREDICT(few + [(2e19, 0.0, 1.0)], [(0.5, 0.5)] * 130, backend='metal')",
         Raises(ValueError, "invalid input: " + _DENSE_32), claim="or from fewer once targets × observations reach 16384"),
    Case("backend", "few = [(float(i % 12), float(i // 12), 1.0) for i in range(126)]\n"
                    "[round(K_PREDICT(few, [(2e19, 0.5)] * 130, backend=b)[0][2], 6) for b in ('metal', 'cpu')]",
         [1.0, 1.0], claim="while a target's coordinate of 2e19 is taken"),
]
CLAIMS["utility_empirical_variogram"] += [
    Case("backend", _BIG_LINE + "bins([(x_, 0.0, 1.0) for x_ in xs], backend='metal')",
         Raises(ValueError, "invalid input: " + _DENSE_32), claim="one whose square passes it"),
]
CLAIMS["NearestNeighborGPRegressor"] += [
    Case("backend", _GP_GRID + "grid[0] = [2e19, 0.0]\ngp('metal', duplicate_tolerance=1e-9)",
         Raises(ValueError, "invalid input: " + _DENSE_32), claim="a training coordinate whose square passes it (from about 1.8e19: 2e19)"),
    Case("backend", _GP_GRID + "grid[0] = [2e19, 0.0]\ngp('webgpu').predict(np.array([[0.5, 0.0]] * 128))",
         Raises(ValueError, "invalid input: " + _DENSE_32), claim="in `fit` and `predict` alike"),
    Case("backend", _GP_GRID + "[gp(b).predict(np.array([[2e19, 0.0]] * 128))[2][0] for b in ('metal', 'cpu')]", [[0, 1], [0, 1]],
         claim="while a `predict` query of 2e19 is taken"),
]
CLAIMS["geo_buffered_spatial_cv"] += [
    Case("backend", "def far_line(n, backend):\n"
                    "    coords = v.CoordinateMatrix([1e39] + [float(i) for i in range(1, n)], [0.0] * n)\n"
                    "    return v.geo_buffered_spatial_cv(coords, 3, 1.0, 'sha256:abc', 'EPSG:3857', 'v1', {}, backend=backend).folds()[0][1][:2]\n"
                    "[far_line(127, 'metal'), far_line(128, 'cpu'), far_line(128, 'metal')]",
         Raises(ValueError, "pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
         claim="and there a coordinate past the 32-bit range (1e39) raises ValueError"),
]
CLAIMS["utility_empirical_variogram"].append(
    Case("backend", "v.utility_empirical_variogram(" + _grid(128, (0.0, 0.0, 1e39)) + ", backend='metal')", _FAR_32,
         claim="a coordinate or value past the 32-bit range (1e39)"))
CLAIMS["utility_ordinary_kriging_predict"] += [
    Case("nugget", "K_PREDICT(square, [(0.2, 0.1)], nugget=1e15)",
         Raises(ValueError, "invalid input: kriging system is singular or numerically ill-conditioned; adjust coordinates, variogram scale, or nugget"),
         claim="about 1e15 or more"),
    Case("nugget", "round(K_PREDICT(square, [(0.2, 0.1)], nugget=1e14)[0][2], 6)", 1.75, claim="1e14 is taken"),
    Case("observations", "K_PREDICT([(0.0, 0.0)], [(0.5, 0.5)], range=0.0)", Raises(ValueError, "expected tuple of length 3, but got tuple of length 2")),
    Case("targets", "K_PREDICT([], [(0.5, 0.5, 0.0)])", Raises(ValueError, "expected tuple of length 2, but got tuple of length 3")),
    Case("observations", "K_PREDICT([[0.0, 0.0, 1.0]], [(0.5, 0.5)])",
         Raises(TypeError, "argument 'observations': 'list' object cannot be converted to 'tuple'")),
    Case("backend", "K_PREDICT(square, [(0.5, 0.5)], backend='FOO')",
         Raises(ValueError, 'invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu')),
    # Two faulty inputs: the earlier check in the stated order is reported.
    *[Case("", f"K_PREDICT({call})", Raises(ValueError, "invalid input: " + message), claim="The checks run in this order")
      for call, message in (
          ("[], [(0, 0)], range=0.0, nugget=-1.0", "range must be positive and finite"),
          ("[], [(0, 0)], nugget=-1.0", "nugget must be finite and non-negative"),
          ("[], [], backend='foo'", "kriging observations must not be empty"),
          ("[(0.0, 0.0, float('nan'))], []", "kriging observation 0 value must be finite"),
          ("square, [], backend='foo'", "kriging targets must not be empty"),
          ("square, [(float('nan'), 0.0)], backend='foo'",
           'unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'))],
    # Under a 4 GiB cap: results that fit as native weights (1.6 GB) but not as the returned floats,
    # a system of 7.2 GB, and the backend named before either.
    Case("", "from capped_child import capped_outcomes\n"
             "capped_outcomes(\"few = [(float(i), 0.0, 1.0) for i in range(100)]\\n"
             "many = [(float(i % 200), float(i // 200), 1.0) for i in range(30000)]\\n"
             "calls = {'results': lambda: v.utility_ordinary_kriging_predict(few, [(0.5, 0.5)] * 1000000), "
             "'system': lambda: v.utility_ordinary_kriging_predict(many, [(0.5, 0.5)]), "
             "'backend': lambda: v.utility_ordinary_kriging_predict(many, [(0.5, 0.5)] * 1000000, backend='foo')}\\n\", 120)",
         {"results": "ValueError: invalid input: kriging results of 1000000 targets x 100 weights are too large to hold in memory",
          "system": "ValueError: invalid input: kriging system of 30000 observations is too large to hold in memory",
          "backend": 'ValueError: invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'},
         claim='"kriging results of {} targets x {} weights are too large to hold in memory" (under a 4 GiB '
               'address-space limit, 1000000 targets of 100 observations) and "kriging system of {} observations '
               'is too large to hold in memory"'),
]
CLAIMS["utility_ordinary_kriging_predict_detailed"] += [
    Case("backend", _BIG_LINE + "K_DETAILED([(x_, 0.0, 1.0) for x_ in xs], [(0.5, 0.5)], backend='metal')",
         Raises(ValueError, "invalid input: " + _DENSE_32), claim="of an observation's coordinate whose square passes it"),
    Case("max_neighbors", "K_DETAILED(square, [(0.2, 0.1)], max_neighbors=-1)", Raises(OverflowError, "can't convert negative int to unsigned")),
    Case("drift", "K_DETAILED(square, [(0.2, 0.1)], drift='linear', max_distance=0.5)",
         Raises(ValueError, "invalid input: kriging drift Linear requires at least 3 neighbors; got 1")),
    # Two faulty settings or inputs: the earlier check in the stated order is reported.
    *[Case("", f"K_DETAILED({call})", Raises(ValueError, message), claim="The checks run in this order")
      for call, message in (
          ("square, [(0.2, 0.1)], variogram_model='foo', drift='foo', range=0.0",
           "unsupported kriging variogram_model foo; expected exponential, gaussian, spherical, or linear"),
          ("square, [(0.2, 0.1)], drift='foo', range=0.0", "unsupported kriging drift foo; expected ordinary or linear"),
          ("square, [(0.2, 0.1)], range=0.0, nugget=-1.0", "invalid input: range must be positive and finite"),
          ("square, [(0.2, 0.1)], nugget=-1.0, sill=0.0", "invalid input: nugget must be finite and non-negative"),
          ("square, [(0.2, 0.1)], sill=0.0, anisotropy_angle_degrees=NAN", "invalid input: sill must be positive and finite"),
          ("square, [(0.2, 0.1)], anisotropy_angle_degrees=NAN, anisotropy_scaling=0.0", "invalid input: anisotropy_angle_degrees must be finite"),
          ("square, [(0.2, 0.1)], anisotropy_scaling=0.0, min_neighbors=0", "invalid input: anisotropy_scaling must be positive and finite"),
          ("square, [(0.2, 0.1)], min_neighbors=0, max_neighbors=0", "invalid input: min_neighbors must be positive"),
          ("square, [(0.2, 0.1)], max_neighbors=0, max_distance=0.0", "invalid input: max_neighbors must be positive when provided"),
          ("square, [(0.2, 0.1)], drift='linear', min_neighbors=3, max_neighbors=2", "invalid input: min_neighbors must be <= max_neighbors"),
          ("square, [(0.2, 0.1)], drift='linear', max_neighbors=2, max_distance=0.0", "invalid input: max_distance must be positive and finite"),
          ("[], [(0.2, 0.1)], drift='linear', max_neighbors=2", "invalid input: max_neighbors must be at least 3 for Linear kriging drift"),
          ("[(0.0, 0.0, NAN), (1.0, 0.0, 1.0)], [], drift='linear'", "invalid input: kriging observation 0 value must be finite"),
          ("square[:2], [], drift='linear'", "invalid input: kriging targets must not be empty"),
          ("square[:2], [(NAN, 0.0)], drift='linear', backend='foo'", "invalid input: kriging drift Linear requires at least 3 observations; got 2"),
          ("square, [(NAN, 0.0)], backend='foo'",
           'invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu'),
          ("square, [(NAN, 0.0)], min_neighbors=9, backend='foo'", "invalid input: kriging found 4 neighbors, but min_neighbors is 9"))],
    # The observation counts run min_neighbors first; with a neighbour limit the backend comes
    # first and the counts are a target's, against its neighbours.
    *[Case("", f"K_DETAILED({call})", Raises(ValueError, message), claim=claim) for call, message, claim in (
        ("square[:2], [(0.2, 0.1)], drift='linear', min_neighbors=9", "invalid input: kriging found 2 neighbors, but min_neighbors is 9",
         "two observations with a `min_neighbors` of 9 give the `min_neighbors` text"),
        ("square, [(0.2, 0.1)], max_neighbors=9, min_neighbors=9, backend='foo'",
         'invalid input: unknown compute backend "foo"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu',
         "so an unknown one wins over a `min_neighbors` past the observation count"),
        ("square[:2], [(0.2, 0.1)], drift='linear', max_neighbors=5", "invalid input: kriging drift Linear requires at least 3 neighbors; got 2",
         "so also 2 observations under a `max_neighbors` of 5"),
        ("square, [(1e5, 0.3)], variogram_model='gaussian', sill=1.5e14, range=1e10",
         "invalid input: kriging prediction variance is negative (…",
         "a system so ill-conditioned that the variance comes out below zero"))],
    # A neighbour limit sends the search through 64-bit distances on every backend.
    *[Case("backend", "K_DETAILED(" + _grid(128, (1e39, 0.0, 1.0)) + f", [(0.5, 0.5)], {kw}, backend='metal')[0][2] == "
                      "K_DETAILED(" + _grid(128, (1e39, 0.0, 1.0)) + f", [(0.5, 0.5)], {kw})[0][2]", True,
           claim="with either, the neighbours are searched and every distance taken in 64 bits on every backend")
      for kw in ("max_neighbors=5", "max_distance=1e30")],
]
CLAIMS["utility_ordinary_kriging_predict"].append(
    Case("backend", "v.utility_ordinary_kriging_predict(" + _grid(127) + ", [(1e39, 0.0)] + [(0.5, 0.5)] * 129, backend='metal')", _FAR_32,
         claim="those to the targets once targets × observations reach 16384"))

# Claims tried over generated values where the reading of the reference cannot make them.
GENERATED = {
    "geostats_fit_variogram_wls_value": [
        Generated("bins", "wls([dict(wls_bins[0], zz=X)]) == wls([wls_bins[0]])", ANY_PYTHON, lambda x, o: o.value is True,
                  claim="other keys ignored, whatever their value", examples=("a text",)),
    ],
}


def _h3_id(text):
    """The id the reference says a text reads as, or None for a refused text."""
    import re
    body, base = text.strip(), 16
    if body[:2] in ("0x", "0X"):
        body = body[2:]
    elif re.fullmatch("[0-9]+", body):
        base = 10
    if not re.fullmatch(r"\+?[0-9a-fA-F]+" if base == 16 else "[0-9]+", body):
        return None
    value = int(body, base)
    return value if value < 2**64 else None


def _h3_read(x, outcome):
    expected = _h3_id(x)
    if expected is None:
        return outcome.error is not None and str(outcome.error).startswith("invalid input: H3 IDs must ")
    return outcome.error is None and outcome.value == expected


from hypothesis import strategies as st  # noqa: E402

_LEVELS = st.tuples(st.integers(0, 255), st.lists(st.integers(0, 255), max_size=6))

GENERATED.update({
    "h3_normalize_id_text": [
        Generated("value", "v.h3_normalize_id_text(X)",
                  st.one_of(st.text(alphabet="0123456789abcdefABCDEFxX+- \t", max_size=20), st.integers(0, 2**64 + 5).map(str),
                            st.integers(0, 2**64 + 5).map(hex)),
                  _h3_read, claim="any other text is read as hexadecimal without a prefix",
                  examples=("+12", "0x+10", "0x", "++1", " 0X1a ", "10", "ffffffffffffffff", "10000000000000000", "1_0")),
    ],
    "h3_validate_parent_resolutions_value": [
        Generated("parent_resolutions", "v.h3_validate_parent_resolutions_value(*X)", _LEVELS,
                  lambda x, o: o.error is None if all(p < x[0] for p in x[1]) else
                  str(o.error) == "invalid input: parent_resolutions must be less than resolution",
                  claim="Nothing else is checked: parents may repeat and come in any order, and resolutions above 15 pass",
                  examples=((16, [15, 15, 0]), (0, []), (255, [254, 0, 254]))),
    ],
    "s2_validate_parent_levels_value": [
        Generated("parent_levels", "v.s2_validate_parent_levels_value(*X)", _LEVELS,
                  lambda x, o: o.error is None if all(p < x[0] for p in x[1]) else
                  str(o.error) == "invalid input: parent_levels must be less than level",
                  claim="Nothing else is checked: parents may repeat and come in any order, and levels above 30 pass",
                  examples=((31, [30, 30, 0]), (0, []))),
    ],
})


def _distance_read(x, outcome):
    import math
    dx, dy = x[0] - x[2], x[1] - x[3]
    if outcome.error is not None or len(outcome.value) != 1:
        return False
    distance, exact = outcome.value[0], math.hypot(dx, dy)
    if dx or dy:
        return distance > 0 and (math.isinf(distance) == math.isinf(exact)) and (math.isinf(exact) or math.isclose(distance, exact, rel_tol=1e-15))
    return distance == 0


import math  # noqa: E402

_FINITE = st.floats(allow_nan=False, allow_infinity=False)
from claims import DOUBLES  # noqa: E402

GENERATED.update({
    "geo_radial_anchor_distances_value": [
        Generated("anchors", "v.geo_radial_anchor_distances_value(X[0], X[1], [(X[2], X[3])])", st.tuples(*[_FINITE] * 4), _distance_read,
                  claim="distinct points are never 0 apart and only a distance past the float range",
                  examples=((0.0, 0.0, 5e-324, 5e-324), (0.0, 0.0, 1.7e308, 1.7e308), (-1e308, 0.0, 1e308, 0.0), (-0.0, 0.0, 0.0, -0.0))),
    ],
    "geo_local_frame_feature_rows_value": [
        Generated("axis", "[abs(a - b) <= 1e-14 * abs(b) for a, b in zip(v.geo_local_frame_feature_rows_value([(1.0, 2.0)], (0.0, 0.0), (3.0 * X, 7.0 * X))[0], "
                          "v.geo_local_frame_feature_rows_value([(1.0, 2.0)], (0.0, 0.0), (3.0, 7.0))[0])]",
                  st.floats(1e-300, 1e300), lambda x, o: o.error is None and all(o.value),
                  claim="Only the axis direction counts, not its length", examples=(1e-300, 1e300, 2.0**-1000)),
    ],
    "h3_normalize_id_text": GENERATED["h3_normalize_id_text"] + [
        Generated("", "v.h3_normalize_id_text(str(X))", st.integers(0, 2**64 - 1), lambda x, o: o.error is None and o.value == x,
                  claim="any 64-bit value passes", examples=(2**64 - 1, 0)),
    ],
    "geo_normalize_coordinate_value": [
        Generated("value", "v.geo_normalize_coordinate_value(X, 'lat')", DOUBLES,
                  lambda x, o: (o.error is None and str(o.value) == str(x)) if math.isfinite(x)
                  else str(o.error) == "invalid input: lat must be a finite coordinate",
                  claim="Checks that a coordinate is a finite number (no range check: a latitude of 95 passes)", examples=(95.0, -0.0)),
    ],
    "geo_clockwise_bearing_unit_vector_value": [
        Generated("", "v.geo_clockwise_bearing_unit_vector_value(*X)", st.tuples(*[_FINITE] * 4),
                  lambda x, o: (x[0] - x[2] == 0 and x[1] - x[3] == 0) or o.error is None and o.value is not None
                  and abs(math.hypot(*o.value) - 1.0) <= 1e-15,
                  claim="of unit length for every pair of distinct points", examples=((0.0, 0.0, 5e-324, 1e300), (0.0, 0.0, 5e-324, 0.0))),
    ],
})

from claims import INTEGERS, finite  # noqa: E402



def _weighted_far_length(weight, outcome):
    if not (math.isfinite(weight) and weight >= 0.0):
        return outcome.error is not None and str(outcome.error).startswith("invalid input: lane coordinates and endpoint weights")
    expected = weight * 1e308 * 2.0
    return outcome.error is None and (outcome.value == expected or math.isclose(outcome.value, expected, rel_tol=1e-12))


_ROWS_OF_X = "[(X, 0.0, 1.0), (1.0, 0.0, 2.0), (0.0, 1.0, X)]"  # a coordinate and a value of the draw
GENERATED.update({
    "NearestNeighborGPRegressor": [
        Generated("anisotropy_angle_degrees", "gp(anisotropy_angle_degrees=X, anisotropy_scaling=2.0).predict(np.array([[0.5, 0.25]]))[0]",
                  DOUBLES, finite("invalid input: anisotropy angle must be finite"), claim="degrees counter-clockwise from +x; finite"),
    ],
    "utility_ordinary_kriging_predict_detailed": [
        Generated("observations", f"K_DETAILED({_ROWS_OF_X} + [(1.0, 1.0, 2.5)], [(0.2, 0.1)])[0][2]", DOUBLES,
                  finite("invalid input: kriging observation 0 coordinates must be finite"),
                  claim="a non-empty list of `(x, y, value)` tuples, all finite"),
    ],
    "utility_ordinary_kriging_leave_one_out": [
        Generated("observations", f"[row[2] for row in K_LOO({_ROWS_OF_X})]", DOUBLES,
                  finite("invalid input: kriging observation 0 coordinates must be finite"),
                  claim="at least two `(x, y, value)` tuples, all finite"),
    ],
    "utility_ordinary_kriging_leave_one_out_diagnostics": [
        Generated("observations", f"diagnostics({_ROWS_OF_X})['observation_count']", DOUBLES,
                  finite("invalid input: kriging observation 0 coordinates must be finite"),
                  claim="at least two `(x, y, value)` tuples, all finite"),
    ],
    "geo_causal_synthetic_did_summary": [
        Generated("spatial_weights", "summary(weights=[('a', 'b', X)])['warnings']", DOUBLES,
                  finite("spatial weights must be finite and non-negative", 0.0), claim="weights finite and ≥ 0"),
    ],
    "weighted_overlay": [
        Generated("precision", "[f['boost_score'] for f in overlay(precision=X)]", INTEGERS,
                  lambda x, o: o.error is None if x >= 0 else isinstance(o.error, OverflowError),
                  claim="a non-negative int (negative: OverflowError)", examples=(2**64 - 1, -1)),
    ],
    "geostats_empirical_semivariogram_value": [
        Generated("values", "semivariogram(values=np.array([X, 1.0, 2.0]))[0]['semivariance']", DOUBLES,
                  finite("invalid input: variogram value must be finite at row 0"), claim="one value per point, finite"),
    ],
    "geostats_directional_lane_distance_matrix_value": [
        Generated("lanes", "v.geostats_directional_lane_distance_matrix_value(np.array([[X, 0.0, 1.0, 0.0], [0.0, 1.0, 2.0, 1.0]]))",
                  DOUBLES, finite("invalid input: lane coordinates and endpoint weights must be finite"),
                  claim="(any plane coordinates), finite"),
        # Lanes whose origins are 2e308 apart, a length past the float range whose weighted product need not be.
        Generated("origin_weight", "v.geostats_directional_lane_distance_matrix_value(np.array([[1e308, 0.0, 0.0, 0.0], [-1e308, 0.0, 0.0, 0.0]]), "
                                   "origin_weight=X)[0][1]", DOUBLES, _weighted_far_length,
                  claim="and a finite product where it does not", examples=(0.0, 5e-324, 1e-300, 0.89, 0.9, 1e300)),
    ],
    "geostats_deterministic_neighbors_value": [
        Generated("coords", "v.geostats_deterministic_neighbors_value(np.array([[X, 0.0], [1.0, 0.0], [0.0, 1.0]]), np.zeros((1, 2)), 2)",
                  DOUBLES, finite("invalid input: neighbor coordinates and targets must be finite"), claim="C or Fortran order, finite"),
        Generated("targets", "v.geostats_deterministic_neighbors_value(np.array([[1.0, 0.0], [0.0, 1.0]]), np.array([[X, 0.5]]), 2)",
                  DOUBLES, finite("invalid input: neighbor coordinates and targets must be finite"), claim="a (targets, 2) float64 NumPy array, finite"),
    ],
    "geostats_fit_variogram_wls_value": GENERATED["geostats_fit_variogram_wls_value"] + [
        Generated("range_candidates", "wls(ranges=[X])['range']", DOUBLES,
                  finite("invalid input: range candidates must contain only finite positive values", 0.0, above=True),
                  claim="ranges, finite and > 0"),
        Generated("sill_candidates", "wls(sills=[X])['sill']", DOUBLES,
                  finite("invalid input: sill candidates must contain only finite positive values", 0.0, above=True),
                  claim="sills, finite and > 0"),
    ],
})
GENERATED["geo_radial_anchor_distance_rows_value"] = [
    Generated("", "v.geo_radial_anchor_distance_rows_value([(X[0], X[1])], [(X[2], X[3])])[0]", st.tuples(*[_FINITE] * 4), _distance_read,
              claim="never 0.0 for distinct points, inf only for a distance past the float range",
              examples=((0.0, 0.0, 5e-324, 5e-324), (-1e308, 0.0, 1e308, 0.0))),
]


def _bearing_read(x, outcome):
    if outcome.error is not None:
        return False
    if not all(math.isfinite(c) for c in x):
        return outcome.value is None
    return outcome.value is None or abs(math.hypot(*outcome.value) - 1.0) <= 1e-15


GENERATED["geo_initial_bearing_unit_vector_latlng_value"] = [
    Generated("", "v.geo_initial_bearing_unit_vector_latlng_value(*X)", st.tuples(*[DOUBLES] * 4), _bearing_read,
              claim="of unit length, or None for identical points or a coordinate that is not finite",
              examples=((10.0, 1e308, 20.0, -1e308), (0.0, 0.0, math.nan, 0.0), (5e-324, 0.0, 0.0, 0.0))),
]

from claims import SURROGATE  # noqa: E402
CLAIMS["TimeIndex"] += [Case(argument, f"v.TimeIndex(['2024-01-01'], {argument}='\\ud800')", SURROGATE,
                              claim="any text, stored and never interpreted") for argument in ("frequency", "timezone")]
CLAIMS["SplitManifest"] += [
    Case("", f"v.SplitManifest.from_json(json.dumps(dict(manifest, split_id={text!r})))", Raises(ValueError, message))
    for text, message in (("\ud800", "serialization failed: unexpected end of hex escape at line 1 column 21"),
                          ("\udc00", "serialization failed: lone leading surrogate in hex escape at line 1 column 20"))]
CLAIMS["SplitManifest"] += [
    Case("", f"edited_manifest(lambda r: r.update(folds={folds!r}))", Raises(ValueError, message), claim="then the folds one by one")
    for folds, message in (
        ([{"fold_id": "a", "train_indices": [9], "test_indices": []}], "invalid split fold"),
        ([{"fold_id": "a", "train_indices": [0, 0], "test_indices": [9]}], "invalid split fold"),
        ([{"fold_id": "", "train_indices": [9], "test_indices": [1]}], "invalid split fold"),
        ([{"fold_id": "a", "train_indices": [9], "test_indices": [1]}, {"fold_id": "", "train_indices": [0], "test_indices": [1]}],
         "fold index outside row_count"))]
CLAIMS["TimeIndex"] += [
    Case("", "v.TimeIndex.from_json(json.dumps([['2024-01-01T00:00:00Z'], None, 'UTC'])).to_json()",
         '{"timestamps":["2024-01-01T00:00:00Z"],"frequency":null,"timezone":"UTC"}', claim="a JSON array of the three values in that order is read too"),
    Case("", "v.TimeIndex.from_json(json.dumps([['2024-01-01T00:00:00Z'], None]))",
         Raises(ValueError, "serialization failed: invalid length 2, expected struct TimeIndex with 3 elements at line 1 column 32")),
]
CLAIMS["PanelIndex"] += [
    Case("", "v.PanelIndex.from_json(json.dumps([['a'], None])).to_json()", '{"entity_ids":["a"],"time":null}',
         claim="or from a JSON array of the two values in that order"),
    Case("", "v.PanelIndex.from_json(json.dumps([['a']]))",
         Raises(ValueError, "serialization failed: invalid length 1, expected struct PanelIndex with 2 elements at line 1 column 7")),
]
CLAIMS["GeoSpatialWeights"] += [
    Case("", "w = GW.from_edges(2, [(0, 1, 1.0)])\nGW.from_json(json.dumps(list(json.loads(w.to_json()).values()))).to_json() == w.to_json()", True,
         claim="a JSON array of the six values in the order `to_json()` writes is read too"),
    Case("", "GW.from_json(json.dumps(list(json.loads(GW.from_edges(2, [(0, 1, 1.0)]).to_json()).values())[:5]))",
         Raises(ValueError, "serialization failed: invalid length 5, expected struct SpatialWeights with 6 elements at line 1 column 32")),
]
CLAIMS["SplitManifest"] += [
    Case("", "v.SplitManifest.from_json(json.dumps(list(manifest.values()))).to_json() == blocks.to_json()", True,
         claim="a JSON object or an array of the nine values in the field order `to_json()` writes"),
    Case("", "v.SplitManifest.from_json(json.dumps(list(manifest.values())[:-1]))",
         Raises(ValueError, "serialization failed: invalid length 8, expected struct SplitManifest with 9 elements at line 1 column 228"),
         claim="an array needs all nine"),
]
CLAIMS["geo_clockwise_bearing_unit_vector_value"] += [
    Case("", "v.geo_clockwise_bearing_unit_vector_value(0.0, 0.0, 10**400, 1.0)", Raises(OverflowError, "int too large to convert to float"),
         claim="None (never an error)"),
    Case("", "v.geo_clockwise_bearing_unit_vector_value('0', 0.0, 1.0, 1.0)", Raises(TypeError, "argument 'origin_x': must be real number, not str")),
]
for _kind in ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares"):
    CLAIMS[_kind] += [Case("backend", f"v.{_kind}(backend='\\ud800')", SURROGATE, claim="any text is stored unchecked")]

# A gap of 0.5 against a symmetric matrix: a tolerance reads only as a finite bound.
GENERATED["GeoSpatialWeights"] = GENERATED.get("GeoSpatialWeights", []) + [
    Generated("tolerance", "(GW.from_edges(2, [(0, 1, 1.0), (1, 0, 1.5)]).is_symmetric(X), GW.from_edges(2, [(0, 1, 2.0), (1, 0, 2.0)]).is_symmetric(X))",
              DOUBLES, lambda x, o: o.value == (math.isfinite(x) and x >= 0.5, math.isfinite(x) and x >= 0),
              claim="a negative, NaN or infinite tolerance gives False", examples=(-0.0, 5e-324, -5e-324, 0.5, 1.7976931348623157e308)),
]


def _frame_read(axis, outcome):
    # The point (1, 2) seen from the origin along the axis: of unit length whatever the axis' own.
    east, north = axis
    if not (math.isfinite(east) and math.isfinite(north)) or east == north == 0:
        return outcome.error is None and outcome.value is None
    length = math.hypot(east, north)
    unit_east, unit_north = east / length, north / length
    expected = (unit_east + 2 * unit_north, 2 * unit_east - unit_north)
    return outcome.error is None and outcome.value is not None and all(
        math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-12) for got, want in zip(outcome.value, expected))


GENERATED["geo_local_frame_features_value"] = GENERATED.get("geo_local_frame_features_value", []) + [
    Generated("axis_east", "v.geo_local_frame_features_value(1.0, 2.0, 0.0, 0.0, *X)", st.tuples(DOUBLES, DOUBLES), _frame_read,
              claim="or None when the axis is (0, 0) or not finite; every other axis gives its direction, however short or long",
              examples=((5e-324, 0.0), (1e308, 1e308), (-0.0, 0.0), (5e-324, 1e308), (math.nan, 1.0), (1.0, -math.inf))),
]


def _loo_read(observations, outcome):
    # Each held-out observation is predicted from the others only; a refused set must be quoted.
    if outcome.error is not None:
        return None
    return all(i not in row[5] and all(0 <= j < len(observations) for j in row[5]) for i, row in enumerate(outcome.value))


from claims import TAKEN_OR_QUOTED  # noqa: E402

_POINTS = st.lists(st.tuples(*[st.floats(-10, 10)] * 3), min_size=2, max_size=6)
GENERATED["utility_ordinary_kriging_leave_one_out"] = GENERATED.get("utility_ordinary_kriging_leave_one_out", []) + [
    Generated("observations", "K_LOO(X)", _POINTS, TAKEN_OR_QUOTED, claim="the indices never include the held-out observation"),
    Generated("observations", "K_LOO(X)", _POINTS, lambda x, o: _loo_read(x, o) is not False,
              claim="the indices never include the held-out observation",
              examples=([(0.0, 0.0, 1.0), (0.0, 0.0, 2.0), (1.0, 0.0, 3.0)], [(0.0, 0.0, 1.0), (1.0, 1.0, 1.0)])),
]


def _stored(rows):
    # Each row's {column: weight}, a column stored twice keeping its later weight.
    return [dict(row) for row in rows]


def _symmetric_read(x, outcome):
    rows, tolerance = x
    weights = _stored(rows)
    expected = all(abs(weights[i].get(j, 0.0) - weights[j].get(i, 0.0)) <= tolerance
                   for i in range(len(rows)) for j in range(len(rows)))
    return outcome.error is None and outcome.value is expected


_STORED_ROWS = st.integers(1, 3).flatmap(lambda n: st.lists(
    st.lists(st.tuples(st.integers(0, n - 1), st.sampled_from((0.0, 1.0, 1.5, 2.0))), max_size=3), min_size=n, max_size=n))
GENERATED["GeoSpatialWeights"].append(
    Generated("tolerance", "rows, t = X\nindptr = [0]\nfor row in rows:\n    indptr.append(indptr[-1] + len(row))\n"
                           "GW(len(rows), indptr, [j for row in rows for j, _ in row], [w for row in rows for _, w in row]).is_symmetric(t)",
              st.tuples(_STORED_ROWS, st.sampled_from((0.0, 0.5, 1.0))), _symmetric_read,
              claim="A missing w_ji counts as 0 and, of a column a row stores twice, the later weight only (not their sum)",
              examples=(([[(1, 1.0), (1, 2.0)], [(0, 2.0)]], 0.0), ([[(1, 1.0)], []], 0.5), ([[(0, 2.0), (0, 1.0)]], 0.0))))

CLAIMS["geostats_deterministic_neighbors_value"] += [
    # A million targets and points: 10^12 indices, counted before the first list is made.
    Case("k", "v.geostats_deterministic_neighbors_value(np.zeros((1000000, 2)), np.zeros((1000000, 2)), 2**40)",
         Raises(ValueError, "invalid input: neighbor lists of 1000000 targets x 1000000 neighbors are too large to hold in memory")),
]
CLAIMS["SpatialWeights"] += [
    Case("n_rows", "SW(2**31, 2**31, [], [], [])",
         Raises(ValueError, "geo core error: n_nodes 2147483648 is too large: its CSR offsets cannot be allocated")),
]
# 16777216 isolated rows as ints pass a 768 MiB cap that holds the weights themselves.
CLAIMS["SpatialWeights"] += [
    Case("", "import subprocess, sys\n"
             "subprocess.run([sys.executable, '-c', 'import resource, velquarion as v\\n"
             "resource.setrlimit(resource.RLIMIT_AS, (768 << 20, 768 << 20))\\n"
             "w = v.SpatialWeights(2**24, 2**24, [], [], [], row_standardize=False)\\n"
             "try:\\n    w.isolated_rows()\\nexcept ValueError as error:\\n    print(error)'], "
             "capture_output=True, text=True, timeout=60).stdout.strip()",
         "16777216 isolated rows are too many to hold in memory", claim="\"16777216 isolated rows are too many to hold in memory\" for 2**24 rows without entries under a 768 MiB address-space limit"),
]
# The fitted rho is judged against the prediction's weights: one admissible on the fit's is refused on others.
for _kind in ("SpatialLagRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares"):
    CLAIMS[_kind] += [
        Case("", f"faint_chain_prediction(v.{_kind})", ("spatial parameter", True, "is outside the admissible interval (-1, 1)"),
             claim='("spatial parameter={} is outside the admissible interval (-{}, {})"'),
    ]
for _kind in ("SpatialLagRegressor", "SpatialErrorRegressor", "SpatialDurbinRegressor", "SpatialTwoStageLeastSquares"):
    CLAIMS[_kind] += [
        Case("backend", f"v.{_kind}('FOO').fit([], [], SW(2, 2, [0, 1], [1, 0], [1.0, 1.0]))",
             Raises(ValueError, 'accelerator backend error: unknown compute backend "foo"; expected auto, cpu, cuda, directml, '
                                'rocm (or hip), metal, or webgpu'), claim="before any input is read"),
        Case("backend", f"v.{_kind}('HIP').fit([], [], SW(2, 2, [0, 1], [1, 0], [1.0, 1.0]))",
             Raises(ValueError, 'accelerator backend error: requested compute backend "rocm" is not available in this build; '
                                'available backends: cpu, metal, webgpu')),
    ]
CLAIMS["geo_spatial_block_cv"] += [
    Case("dataset_fingerprint", "v.geo_spatial_block_cv(line, 9, 'SHA256:abc', 'EPSG:3857', 'v1', {})",
         Raises(ValueError, "metadata requires sha256 dataset_fingerprint, CRS note, and model version"),
         claim="checked before `n_folds`"),
]
CLAIMS["utility_ordinary_kriging_leave_one_out"] += [
    Case("observations", "K_LOO([(0.0, 0.0, math.nan), (1.0, 0.0, 2.0)])",
         Raises(ValueError, "invalid input: kriging observation 0 value must be finite")),
    Case("observations", "K_LOO([(math.inf, 0.0, 1.0), (1.0, 0.0, 2.0)])",
         Raises(ValueError, "invalid input: kriging observation 0 coordinates must be finite")),
    Case("observations", "K_LOO([(0.0, 0.0, 1.0)], range=-1.0)", Raises(ValueError, "invalid input: range must be positive and finite"),
         claim="both after the settings are checked"),
    Case("max_distance", "len(K_LOO(square, max_distance=5.0))", 4),
    *[Case("max_distance", f"K_LOO(square, max_distance={d})", Raises(ValueError, "invalid input: max_distance must be positive and finite"))
      for d in ("0.0", "-1.0", "math.nan", "math.inf")],
    Case("variogram_model", "K_LOO(square, variogram_model='bad')",
         Raises(ValueError, "unsupported kriging variogram_model bad; expected exponential, gaussian, spherical, or linear")),
    Case("drift", "K_LOO(square, drift='bad')", Raises(ValueError, "unsupported kriging drift bad; expected ordinary or linear")),
]


SETUP += """
import math


def one_point(velqametry, id_="a"):
    return {"features": [{"id": id_, "velqametry": velqametry}]}


def one_zone(velqametry):
    return {"features": [{"id": "z", "velqametry": velqametry}]}
"""

# Each payload fault and the refusal that names it; the points are read whole before the zones.
_OVERLAY_FAULTS = [
    ("[]", "None", "points must contain a features array"),
    ("None", "{}", "zones must contain a features array"),
    ("{'features': [{'id': 5, 'velqametry': {'type': 'Point', 'coordinates': [1, 1]}}]}", "None", "point features must provide an id"),
    ("None", "{'features': [{'velqametry': {'type': 'Polygon', 'coordinates': [square_ring]}}]}", "zone features must provide an id"),
    ("one_point({'type': 'point', 'coordinates': [1, 1]})", "None", "point feature a must use Point velqametry"),
    ("None", "one_zone({'type': 'polygon', 'coordinates': [square_ring]})", "zone feature z must use Polygon velqametry"),
    ("one_point({'type': 'Point'})", "None", "point feature a is missing coordinates"),
    ("one_point({'type': 'Point', 'coordinates': [1]})", "None", "point feature a must provide [x, y] coordinates"),
    ("one_point({'type': 'Point', 'coordinates': ['1', 1]})", "None", "point feature a x coordinate must be numeric"),
    ("None", "one_zone({'type': 'Polygon', 'coordinates': [1]})", "zone feature z is missing an outer ring"),
    ("None", "one_zone({'type': 'Polygon', 'coordinates': [[]]})", "polygon ring must not be empty"),
    ("one_point({'type': 'Point'})", "{}", "point feature a is missing coordinates"),
    ("one_point({'coordinates': [1, 1]})", "None", "point feature a velqametry is missing type"),
    ("one_point({'type': 'Point', 'coordinates': [1, 'y']})", "None", "point feature a y coordinate must be numeric"),
    ("None", "{'features': [{'id': 'z'}]}", "zone feature z is missing velqametry"),
    ("None", "one_zone({'coordinates': [square_ring]})", "zone feature z velqametry is missing type"),
    ("None", "one_zone({'type': 'Polygon'})", "zone feature z is missing polygon coordinates"),
    ("None", "one_zone({'type': 'Polygon', 'coordinates': [[[0, 0], 5]]})", "zone feature z ring coordinates must be arrays"),
    ("None", "one_zone({'type': 'Polygon', 'coordinates': [[[0, 0], [1]]]})", "zone feature z ring coordinates must have two values"),
    ("None", "one_zone({'type': 'Polygon', 'coordinates': [[['0', 0]]]})", "zone feature z x coordinate must be numeric"),
    ("None", "one_zone({'type': 'Polygon', 'coordinates': [[[0, None]]]})", "zone feature z y coordinate must be numeric"),
]
CLAIMS["weighted_overlay"] += [
    *[Case("points" if z == "None" else "zones",
           f"v.weighted_overlay({'points' if p == 'None' else p}, {'zone' if z == 'None' else z}, {{'pop': 1.0}})",
           Raises(ValueError, m), claim="The points are read whole before the zones, each feature in order")
      for p, z, m in _OVERLAY_FAULTS],
    Case("weights", "v.weighted_overlay(points, zone, [1.0])", Raises(ValueError, "weights must be a JSON object")),
    Case("weights", "v.weighted_overlay(points, zone, {'pop': True})", Raises(ValueError, "weight pop must be numeric"),
         claim="a bool is no number"),
    Case("weights", "v.weighted_overlay({'features': []}, zone, {'pop': 'x'})['config']['weights']", {"pop": "x"},
         claim="with no points any weights pass and are echoed in \"config\""),
    Case("points", "v.weighted_overlay({'features': [], 'name': '\\ud800'}, zone, {})",
         Raises(ValueError, "invalid points payload: unexpected end of hex escape at line 1 column …"),
         claim="a text holding a lone surrogate"),
]

# A split's row indices are counted before any fold is made (a 4 GiB address-space cap).
_SPLIT_SIZE = ("from capped_child import capped_outcomes\n"
               "capped_outcomes(\"calls = {{'split': lambda: {}}}\\n\", 120)")
CLAIMS["geo_spatial_block_cv"] += [
    Case("n_folds", _SPLIT_SIZE.format("v.geo_spatial_block_cv(v.CoordinateMatrix([float(i) for i in range(100000)], [0.0] * 100000), "
                                       "100000, 'sha256:abc', 'EPSG:3857', 'v1', {})"),
         {"split": "ValueError: split of 100000 folds would hold 10000000000 row indices, more than memory allows"},
         claim='"split of 100000 folds would hold\n10000000000 row indices, more than memory allows"'),
]
CLAIMS["geo_spatial_temporal_blocked_split"] += [
    Case("n_spatial_folds", _SPLIT_SIZE.format("v.geo_spatial_temporal_blocked_split(v.CoordinateMatrix([float(i) for i in range(100000)], [0.0] * 100000), "
                                               "v.TimeIndex(['2024-01-01'] * 100000), 100000, 4, 4, 'sha256:abc', 'EPSG:3857', 'v1', {}, split_id=' ')"),
         {"split": "ValueError: split of 100000 folds would hold 10000000000 row indices, more than memory allows"},
         claim='"split of 100000 folds\nwould hold 10000000000 row indices, more than memory allows"'),  # before a blank split_id
]
CLAIMS["geo_rolling_origin_panel_split"] += [
    Case("step", _SPLIT_SIZE.format("v.geo_rolling_origin_panel_split(v.PanelIndex(['a'] * 100000), 1, 1, 1, 'sha256:abc', 'EPSG:3857', 'v1', {})"),
         {"split": "ValueError: split of 99999 folds would hold 5000049999 row indices, more than memory allows"},
         claim='"split of 99999 folds would hold 5000049999 row indices, more than memory allows"'),
]

# From 128 observations the devices take the distances in 32 bits, unless a neighbour limit sends
# every prediction through the CPU's search.
CLAIMS["utility_ordinary_kriging_leave_one_out"] += [
    Case("backend", "v.utility_ordinary_kriging_leave_one_out([(FAR if i == 0 else float(i), 0.0, float(i % 7)) for i in range(128)], "
                    "backend='metal'KW)[1][2]".replace("FAR", repr(far)).replace("KW", kw), expect, claim=claim)
    for far, kw, expect, claim in (
        (1e39, "", Raises(ValueError, "invalid input: pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths"),
         "a coordinate past the 32-bit range (1e39) raises ValueError"),
        (1.9e19, "", Raises(ValueError, "invalid input: dense layer inputs must be finite and rectangular"), "one inside it whose square passes it"),
        (1e39, ", max_neighbors=127", OK, 'with either, every prediction is computed as on "cpu"'),
        (1e39, ", max_distance=1e300", OK, 'with either, every prediction is computed as on "cpu"'))]
# A backend this build lacks is refused with its own text.
CLAIMS["geo_clockwise_bearing_unit_vector_rows_value"] += [
    Case("backend", "v.geo_clockwise_bearing_unit_vector_rows_value([], [], backend='cuda')", Raises(ValueError, "requested compute backend …"))]
CLAIMS["geo_rbf_anchor_feature_rows_value"] += [
    Case("backend", "v.geo_rbf_anchor_feature_rows_value([(0.0, 0.0)], [(1.0, 1.0)], 1.0, backend='cuda')", Raises(ValueError, "requested compute backend …"))]
CLAIMS["geo_rbf_anchor_features_value"] += [
    Case("backend", "v.geo_rbf_anchor_features_value(0.0, 0.0, [(1.0, 1.0)], 1.0, backend='cuda')", Raises(ValueError, "requested compute backend …"))]
CLAIMS["geo_buffered_spatial_cv"] += [
    Case("n_folds", "from capped_child import capped_outcomes\n"
                    "capped_outcomes(\"coords = v.CoordinateMatrix([float(i) for i in range(200000)], [0.0] * 200000)\\n"
                    "calls = {'split': lambda: v.geo_buffered_spatial_cv(coords, 200000, 1.0, 'sha256:abc', 'EPSG:3857', 'v1', {}, split_id=' ', backend='foo')}\\n\", 120)",
         {"split": "ValueError: split of 200000 folds would hold 40000000000 row indices, more than memory allows"},
         claim='"split of 200000 folds would hold 40000000000 row indices, more than memory allows"'),
]

"""Ctrl-C cases of the record readers and writers: to_json, from_json, save, load, export, hash, the
accessors that hand a record's lists back and the functions that return a long JSON report.

CASES: {"call": (set-up, long call, probe afterwards, what the probe prints)}, run as
test_interrupts.py runs its own. Each call has two cases ten times apart in size: "call x10" is a
record users have (millions of values, hundreds of thousands of embedding rows, a model of thousands
of deep trees) that runs for seconds, so that a reader or writer that looks for a stop only once per
so many values overruns the limit; "call" is a tenth of it, repeated until the signal comes. The
texts are built in Python by repeating one token, and the big model by repeating the trees of a fast
fit, so a set-up costs little beside the call.
"""

# Texts of the geo records, the feature schema and the embedding table.
TEXTS = r"""
import hashlib, json, os, struct
import velquarion as v

def numbers(n):
    return "1.5," * (n - 1) + "1.5"

def coordinates_text(n):
    return '{"x":[' + numbers(n) + '],"y":[' + numbers(n) + '],"crs":null,"id_col":null}'

def timestamps_text(n):
    return ('{"timestamps":[' + '"2024-01-01T00:00:00Z",' * (n - 1) + '"2024-01-01T00:00:00Z"],'
            '"frequency":null,"timezone":"UTC"}')

def weights_text(entries):
    rows = entries // 10
    return ('{"n_nodes":%d,"indptr":[' % rows + ",".join(map(str, range(0, entries + 1, 10))) + '],"indices":[' +
            ",".join(["0,1,2,3,4,5,6,7,8,9"] * rows) + '],"data":[' + numbers(entries) +
            '],"node_ids":null,"row_normalized":false}')

def manifest_text(indices, folds=1000):
    per = indices // folds
    train = ",".join(map(str, range(1, per)))
    fold = '{"fold_id":"f","train_indices":[' + train + '],"test_indices":[0]}'
    return ('{"split_id":"s","split_kind":"group_spatial_cv","row_count":%d,"folds":[' % per + ",".join([fold] * folds) +
            '],"dataset_fingerprint":"sha256:a","coordinate_crs_note":"EPSG:3857","model_version":"v1",'
            '"dependency_versions":{},"random_seed":null}')

def schema_text(n):
    return json.dumps({"names": [f"f{i}" for i in range(n)], "kinds": ["Numeric"] * n})

# A forecast result of `n` predictions, one horizon each.
def result_text(n):
    record = '{"horizon":%d,"model":"m","prediction":1.0,"series_id":"a","timestamp":"2024-01-03T00:00:00"}'
    return ('{"columns":["series_id","timestamp","horizon","model","prediction"],"records":[' +
            ",".join(record % (i + 1) for i in range(n)) + "]}")

# An embedding table of `n` ids of 32 values each, with its checksum, written where `path` says.
def embedding_file(path, n, dim=32):
    value = struct.pack("<f", 0.5)
    digest = hashlib.sha256(b"velquarion.neural.embedding_table" + struct.pack("<IBQQB", 1, 0, dim, n, 1))
    row_tail = value * dim
    for start in range(0, n, 4096):
        digest.update(b"".join(struct.pack("<Q", i) + row_tail for i in range(start, min(n, start + 4096))))
    values = "[" + ",".join(["0.5"] * dim) + "]"
    head = ('{"metadata":{"artifact_type":"velquarion.neural.embedding_table","artifact_version":1,"dim":%d,'
            '"id_type":"u64","row_count":%d,"checksum":"%s","fallback":{"strategy":"global_mean_vector"}},"rows":['
            % (dim, n, digest.hexdigest()))
    with open(path, "w") as out:
        out.write(head + ",".join('{"id":%d,"values":%s}' % (i, values) for i in range(n)) + "]}")
"""

# A model file (or weights file) of `copies` times a fast fit's 100 trees of depth 8 on noise (the same
# trees over again), written to `path`.
MODEL = TEXTS + r"""
import numpy as np

def big_model(path, copies, weights=False):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(2000, 4))
    small = v.VelquarionRegressor(n_estimators=100, max_depth=8, min_samples_leaf=1, n_threads=2)
    small.fit_arrays(x, rng.normal(size=2000))
    (small.save_weights if weights else small.save)(path)
    document = json.load(open(path))
    model = document["model"] if weights else document
    trees = json.dumps(model["trees"], separators=(",", ":"))[1:-1]
    history = json.dumps(model["training_history"], separators=(",", ":"))[1:-1]
    model["trees"], model["training_history"] = [], []
    model["training_config"]["n_estimators"] *= copies
    text = json.dumps(document, separators=(",", ":"))
    text = text.replace('"trees":[]', '"trees":[' + ",".join([trees] * copies) + "]")
    text = text.replace('"training_history":[]', '"training_history":[' + ",".join([history] * copies) + "]")
    with open(path, "w") as out:
        out.write(text)
"""

PANEL = r"""
import datetime, os
import velquarion as v

def fitted_piecewise(series, days=1000):
    start = datetime.date(2020, 1, 1)
    stamps = [str(start + datetime.timedelta(days=d)) for d in range(days)]
    frame = v.ForecastFrame([(f"s{s}", stamps[d], 10.0 + (d * 7 + s) % 11) for s in range(series) for d in range(days)],
                            "D")
    model = v.PiecewiseLinearSeasonalForecaster()
    model.fit(frame)
    return model
"""

RANKED = r"""
import os
import velquarion as v
IDENTITY = [[1.0, 0.0], [0.0, 1.0]]
def ranked(n):
    return [("asset", 0.1, 0.2)] * n
"""

POINTS = r"""
import os
import numpy as np
import velquarion as v
ANCHORS = [(0.1 * k, 0.2 * k) for k in range(20)]
def grid(n):
    return [(0.001 * (i % 1000), 0.001 * (i // 1000)) for i in range(n)]
"""

DONE = ("print('done')", "done")


def unwritten(name):
    """A probe of a writer into the case's own folder: no temporary is left there, and the file the
    longer case was writing is not there either (the smaller wrote it whole before the signal)."""
    return ("import os\nprint([f for f in os.listdir('{tag}') if f.startswith('.vq-')], "
            f"'x10' in '{{tag}}' and os.path.exists(os.path.join('{{tag}}', {name!r})))", "[] False")


def sized(name, shared, setup, call, small, large, probe=DONE):
    """The two cases of a call: the `shared` set-up, then `setup` and `call`, formats of the size `n`
    (and of `tag`, a word naming the case's own files); the smaller repeats the call until the signal
    comes."""
    cases = {}
    for key, n, repeat in ((name, small, 40), (f"{name} x10", large, 1)):
        fill = {"n": n, "tag": key.replace(" ", "_")}  # the case's own folder, for the files it writes
        body = call.format(**fill)
        looped = body if repeat == 1 else f"for _ in range({repeat}):\n    {body}"
        cases[key] = (shared + "os.makedirs('{tag}', exist_ok=True)\n".format(**fill) + setup.format(**fill), looped,
                      probe[0].format(**fill), probe[1])
    return cases


CASES = {
    **sized("CoordinateMatrix.to_json", TEXTS, "record = v.CoordinateMatrix.from_json(coordinates_text({n}))",
            "record.to_json()", 10**6, 10**7),
    **sized("CoordinateMatrix.from_json", TEXTS, "text = coordinates_text({n})", "v.CoordinateMatrix.from_json(text)",
            2 * 10**6, 2 * 10**7),
    **sized("TimeIndex.to_json", TEXTS, "record = v.TimeIndex.from_json(timestamps_text({n}))", "record.to_json()",
            4 * 10**5, 4 * 10**6),
    **sized("TimeIndex.timestamps", TEXTS, "record = v.TimeIndex.from_json(timestamps_text({n}))",
            "record.timestamps()", 4 * 10**5, 4 * 10**6),
    **sized("TimeIndex.from_json", TEXTS, "text = timestamps_text({n})", "v.TimeIndex.from_json(text)",
            16 * 10**5, 16 * 10**6),
    **sized("GeoSpatialWeights.to_json", TEXTS, "record = v.GeoSpatialWeights.from_json(weights_text({n}))",
            "record.to_json()", 10**6, 10**7),
    **sized("GeoSpatialWeights.is_symmetric", TEXTS, "record = v.GeoSpatialWeights.from_json(weights_text({n}))",
            "record.is_symmetric(0.0)", 10**6, 10**7),
    **sized("GeoSpatialWeights.from_json", TEXTS, "text = weights_text({n})", "v.GeoSpatialWeights.from_json(text)",
            2 * 10**6, 2 * 10**7),
    **sized("SplitManifest.to_json", TEXTS, "record = v.SplitManifest.from_json(manifest_text({n}))",
            "record.to_json()", 5 * 10**6, 5 * 10**7),
    **sized("SplitManifest.hash", TEXTS, "record = v.SplitManifest.from_json(manifest_text({n}))", "record.hash()",
            6 * 10**6, 6 * 10**7),
    **sized("SplitManifest.from_json", TEXTS, "text = manifest_text({n})", "v.SplitManifest.from_json(text)",
            6 * 10**6, 6 * 10**7),
    **sized("SplitManifest.folds", TEXTS, "record = v.SplitManifest.from_json(manifest_text({n}))", "record.folds()",
            2 * 10**6, 2 * 10**7),
    **sized("validate_feature_schema_json", TEXTS, "text = schema_text({n})", "v.validate_feature_schema_json(text)",
            2 * 10**5, 2 * 10**6),
    **sized("NeuralEmbeddingFeatures.from_artifact", TEXTS, "embedding_file('{tag}/table.json', {n})",
            "v.NeuralEmbeddingFeatures.from_artifact('{tag}/table.json')", 5 * 10**4, 5 * 10**5),
    **sized("NeuralEmbeddingFeatures.export",
            TEXTS, "embedding_file('{tag}/source.json', {n})\n"
            "table = v.NeuralEmbeddingFeatures.from_artifact('{tag}/source.json')",
            "table.export('{tag}/exported.json')", 5 * 10**4, 5 * 10**5, probe=unwritten("exported.json")),
    **sized("NeuralEmbeddingFeatures.artifact_rows",
            TEXTS, "embedding_file('{tag}/rows.json', {n})\ntable = v.NeuralEmbeddingFeatures.from_artifact('{tag}/rows.json')",
            "table.artifact_rows()", 5 * 10**4, 5 * 10**5),
    **sized("PiecewiseLinearSeasonalForecaster.to_json", PANEL, "model = fitted_piecewise({n})", "model.to_json()",
            100, 1000),
    **sized("PiecewiseLinearSeasonalForecaster.from_json", PANEL, "text = fitted_piecewise({n}).to_json()",
            "v.PiecewiseLinearSeasonalForecaster.from_json(text)", 100, 1000),
    **sized("ForecastResult.from_json", TEXTS, "text = result_text({n})", "v.ForecastResult.from_json(text)",
            8 * 10**4, 8 * 10**5),
    # Reports written as JSON texts of some hundred bytes a row, over rows repeated by the list.
    **sized("rank_scored_assets_value", RANKED, "", "v.rank_scored_assets_value(ranked({n}), 2, IDENTITY, 0.5)",
            15 * 10**4, 15 * 10**5),
    **sized("rank_portfolio_summary_value", RANKED, "",
            "v.rank_portfolio_summary_value(ranked({n}), 2, IDENTITY, 0.5)", 15 * 10**4, 15 * 10**5),
    **sized("wrmsse_value", RANKED, "series = [('s', [1.0, 2.0, 4.0], [5.0], [4.0], 1.0)] * {n}",
            "v.wrmsse_value(series)", 15 * 10**4, 15 * 10**5),
    **sized("aggregate_equal_level_wrmsse_value", RANKED, "levels = [('level', 0.5)] * {n}",
            "v.aggregate_equal_level_wrmsse_value(levels)", 3 * 10**5, 3 * 10**6),
    # Results of tens of millions of values, handed back as lists of lists.
    **sized("geo_radial_anchor_distance_rows_value", POINTS, "points = grid({n})",
            "v.geo_radial_anchor_distance_rows_value(points, ANCHORS)", 10**5, 10**6),
    **sized("geo_rbf_anchor_feature_rows_value", POINTS, "points = grid({n})",
            "v.geo_rbf_anchor_feature_rows_value(points, ANCHORS, 1.0)", 10**5, 10**6),
    **sized("geostats_directional_lane_distance_matrix_value", POINTS,
            "lanes = np.random.default_rng(0).uniform(0, 1, size=({n}, 4))",
            "v.geostats_directional_lane_distance_matrix_value(lanes)", 1265, 4000),
    **sized("VelquarionRegressor.save", MODEL,
            "big_model('{tag}/model.json', {n})\nmodel = v.VelquarionRegressor.load('{tag}/model.json')",
            "model.save('{tag}/saved.json')", 9, 90, probe=unwritten("saved.json")),
    **sized("VelquarionRegressor.save_weights", MODEL,
            "big_model('{tag}/model.json', {n})\nmodel = v.VelquarionRegressor.load('{tag}/model.json')",
            "model.save_weights('{tag}/weights.json')", 9, 90, probe=unwritten("weights.json")),
    **sized("VelquarionRegressor.load", MODEL, "big_model('{tag}/model.json', {n})",
            "v.VelquarionRegressor.load('{tag}/model.json')", 9, 90),
    **sized("VelquarionRegressor.load_weights", MODEL, "big_model('{tag}/weights.json', {n}, weights=True)",
            "v.VelquarionRegressor.load_weights('{tag}/weights.json')", 6, 60),
}

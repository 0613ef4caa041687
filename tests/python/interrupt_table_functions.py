"""Ctrl-C cases of the module functions that test_interrupts.py and test_interrupt_families.py
leave out, and the functions whose work is bounded whatever the caller passes.

CASES: {"function": (set-up, long call, probe afterwards, what the probe prints)}, run as
test_interrupts.py runs its own: each call is sized to run for many seconds, so that a unit of work
that does not look for a stop overruns the limit. BOUNDED: {"function": why its work is bounded}.
"""

from test_interrupts import two_sizes

# The provenance arguments every split takes.
META = "'sha256:a', 'EPSG:3857', 'v1', {}"


# Set-ups build their inputs from a few distinct rows: `repeated(texts, n)` is the JSON array of n rows
# cycling through `texts`, and `sequence_rows(n)` a series' rows, each with its own id and position.
REPEATED = """
import itertools, json
import velquarion as v
def repeated(texts, n):
    whole, rest = divmod(n, len(texts))
    return '[' + ','.join(texts * whole + texts[:rest]) + ']'
def sequence_rows(n):
    targets = [repr((i * 7) % 3000 * 0.5) for i in range(3000)]
    row = '{{"row_id":"r{0}","position":{0}.0,"target":{1}}}'
    return ','.join(map(row.format, range(n), itertools.cycle(targets)))
"""


def done(setup, call):
    """A case of a function that keeps no state: the probe only shows the child went on."""
    return setup, call, "print('done')", "done"


CASES = {
    # Once held the interpreter lock throughout; a column is one unit.
    "categorical_fit_transform": done(
        "import json\nimport velquarion as v\nn, w = 20000, 300\nnames = [f'c{k}' for k in range(5000)]\n"
        "rows = [[names[(r * 31 + k * 17) % 5000] for k in range(w)] for r in range(5000)] * 4\n"
        "schema = json.dumps({'names': [f'f{k}' for k in range(w)], 'kinds': ['Categorical'] * w})",
        "v.categorical_fit_transform(rows, [float(r % 3) for r in range(n)], schema)"),
    "categorical_transform": done(
        "import json\nimport velquarion as v\nn, w = 20000, 300\nnames = [f'c{k}' for k in range(5000)]\n"
        "rows = [[names[(r * 31 + k * 17) % 5000] for k in range(w)] for r in range(5000)] * 4\n"
        "schema = json.dumps({'names': [f'f{k}' for k in range(w)], 'kinds': ['Categorical'] * w})\n"
        "encoder = v.categorical_fit_transform(rows[:2000], [float(r % 3) for r in range(2000)], schema)[1]\n"
        "rows = rows * 3",
        "v.categorical_transform(rows, encoder)"),
    # On one vertical line every training row's scan crosses the whole other block.
    "geo_buffered_spatial_cv": done(
        "import velquarion as v\nn = 200000\ncoords = v.CoordinateMatrix([0.0] * n, [float(i) for i in range(n)])",
        f"v.geo_buffered_spatial_cv(coords, 2, 0.5, {META})"),
    # Once held the interpreter lock while it sorted the groups.
    "geo_group_spatial_cv": done(
        "import velquarion as v\ngroups = [f'g{(i * 7919) % 4000000}' for i in range(4000000)]",
        f"v.geo_group_spatial_cv(groups, 2, {META})"),
    "utility_ordinary_kriging_predict": done(
        "import velquarion as v\nobservations = [(float(i % 50), float(i // 50), float((i * 7) % 13)) for i in range(2500)]\n"
        "targets = [(0.5 + i % 50, 0.5 + (i // 50) % 50) for i in range(3000)]",
        "v.utility_ordinary_kriging_predict(observations, targets, range=5.0)"),
    "utility_ordinary_kriging_predict_detailed": done(
        "import velquarion as v\nobservations = [(float(i % 400), float(i // 400), float((i * 7) % 13)) for i in range(160000)]\n"
        "targets = [(0.5 + i % 400, 0.5 + (i // 400) % 400) for i in range(160000)]",
        "v.utility_ordinary_kriging_predict_detailed(observations, targets, range=5.0, max_neighbors=64)"),
    "utility_ordinary_kriging_leave_one_out_diagnostics": done(
        "import velquarion as v\nobservations = [(float(i % 60), float(i // 60), float((i * 7) % 13)) for i in range(1300)]",
        "v.utility_ordinary_kriging_leave_one_out_diagnostics(observations)"),
    # The pairs' passes (distances, lags, bins) each look for a stop. Every pair is held, 16 bytes
    # each: the observations are as many as a small machine's tests may hold.
    "utility_empirical_variogram": done(
        "import velquarion as v\nobservations = [(float(i % 150), float(i // 150), float((i * 7) % 13)) for i in range(10000)]",
        "v.utility_empirical_variogram(observations)"),
    "geostats_empirical_semivariogram_value": done(
        "import numpy as np\nimport velquarion as v\nr = np.random.default_rng(0)\ncoords = r.uniform(0, 100, size=(10000, 2))\n"
        "values = r.normal(size=10000)",
        "v.geostats_empirical_semivariogram_value(coords, values)"),
    # The grid search over the candidates.
    "utility_fit_ordinary_kriging_variogram": done(
        "import velquarion as v\nobservations = [(float(i % 50), float(i // 50), float((i * 7) % 13)) for i in range(2000)]\n"
        "grid = [1.0 + 0.01 * i for i in range(20000)]",
        "v.utility_fit_ordinary_kriging_variogram(observations, range_candidates=grid, nugget_candidates=grid[:40],\n"
        "                                        sill_candidates=grid[:40])"),
    "geostats_fit_variogram_wls_value": done(
        "import velquarion as v\n"
        "bins = [{'lag_start': float(b), 'lag_end': b + 1.0, 'lag_center': b + 0.5, 'semivariance': 0.1 * b, 'pair_count': 3}\n"
        "        for b in range(100)]\ngrid = [0.5 + 0.01 * i for i in range(300)]",
        "v.geostats_fit_variogram_wls_value(bins, ['exp', 'rbf', 'matern32', 'matern52'], grid, grid, grid)"),
    # Each point's bandwidth is its distance to the third-nearest other point: the points by pairs.
    "weighted_overlay": done(
        "import velquarion as v\n"
        "points = {'features': [{'id': f'p{i}', 'velqametry': {'type': 'Point', 'coordinates': [0.001 * (i % 1000), 0.001 * (i // 1000)]},\n"
        "                        'properties': {'pop': 1.0}} for i in range(60000)]}\n"
        "square = [[-1, -1], [2, -1], [2, 2], [-1, 2], [-1, -1]]\n"
        "zones = {'features': [{'id': 'z', 'velqametry': {'type': 'Polygon', 'coordinates': [square]}}]}",
        "v.weighted_overlay(points, zones, {'pop': 1.0}, origin=(0.5, 0.5), kernel='gaussian', distance_alpha=0.5)"),
    "geo_causal_synthetic_did_summary": done(
        "from velquarion import geo_causal_synthetic_did_summary\n"
        "rows = [(f'u{u}', f'2024-{t + 1:02d}', float((u * 7 + t) % 5 + (t >= 6) * (u == 0)), u == 0, {}, None, None, None)\n"
        "        for u in range(60) for t in range(12)]",
        "geo_causal_synthetic_did_summary(rows, [], '2024-07', 7, 10**7)"),
    "geo_causal_design_summary": done(
        "from velquarion import geo_causal_design_summary\n"
        "rows = [(f'u{u}', f'2024-{t + 1:02d}', float((u * 7 + t) % 5), False, {}, None, None, None)\n"
        "        for u in range(60) for t in range(12)]",
        "geo_causal_design_summary(rows, [], '2024-07', 7, 1, 10**7)"),
    "geo_causal_representation_report_value": done(
        "import velquarion as v\nn, w = 20000, 600\nbase = [[float((r * 31 + k * 17) % 97) for k in range(w)] for r in range(97)]\n"
        "features = [base[r % 97] for r in range(n)]\n"
        "outcomes = [float(r % 11) for r in range(n)]\nregions = ['a' if r % 3 else 'b' for r in range(n)]",
        "v.geo_causal_representation_report_value(features, outcomes, regions, 'b', backend='cpu')"),
    # The conformal ranks sort tens of millions of residuals: the sorts run in steps.
    "prob_split_conformal_residual_quantile_value": done(
        "import math\nimport velquarion as v\nn = 3 * 10**7\nactual = [math.sin(i) for i in range(10**6)] * 30\nzeros = [0.0] * n",
        "v.prob_split_conformal_residual_quantile_value(actual, zeros, 0.1, 1, 1, n - 10, n - 10)"),
    "prob_weighted_conformal_residual_quantile_value": done(
        "import math\nimport velquarion as v\nn = 3 * 10**7\nactual = [math.sin(i) for i in range(10**6)] * 30\nzeros = [0.0] * n\n"
        "weights = [1.0, 2.0, 3.0] * 10**7",
        "v.prob_weighted_conformal_residual_quantile_value(actual, zeros, weights, 0.1, 1, 1, n - 10, n - 10)"),
    "prob_group_conformal_residual_quantiles_value": done(
        "import math\nimport velquarion as v\nn = 10**7\nactual = [math.sin(i) for i in range(n)]\nzeros = [0.0] * n\n"
        "labels = [f'g{i}' for i in range(10**5)]\ngroups = labels * 100",
        "v.prob_group_conformal_residual_quantiles_value(actual, zeros, groups, 0.1, 1, 1, n - 10, n - 10)"),
    "prob_nearest_conformal_residual_quantiles_value": done(
        "import math\nimport velquarion as v\nn = 30000\nactual = [math.sin(i) for i in range(n)]\nzeros = [0.0] * n\n"
        "xs = [float(i % 150) for i in range(n)]\nys = [float(i // 150) for i in range(n)]",
        "v.prob_nearest_conformal_residual_quantiles_value(actual, zeros, xs, ys, xs, ys, 50, 0.1, 1, 1, n - 10, n - 10, 'cpu')"),
    "prob_conditional_flow_predict_value": done(
        "import velquarion as v\nhidden = [[float(i % 7), float(i % 3)] for i in range(1000)]\n"
        "head = v.prob_conditional_flow_fit_value(hidden, [0.1 * (i % 5) for i in range(1000)], [0.1, 0.5, 0.9], 20000, 'cpu')",
        "v.prob_conditional_flow_predict_value(head, hidden, [0.0] * 1000)"),
    # Once read its rows with the interpreter lock held and filtered them without a look.
    "sequence_state_space_value": done(
        REPEATED + "n = 2 * 10**6\nrows = sequence_rows(n)\n"
        "series = '{\"series_id\":\"s\",\"rows\":[' + rows + ',{\"row_id\":\"next\",\"position\":' + str(n) + '.0}]}'\n"
        "reference = json.dumps({'axis': [float(i) for i in range(3000)], 'signal': [0.5 * i for i in range(3000)]})",
        "v.sequence_state_space_value(series, reference, method='ukf')"),
    "sequence_reference_path_posterior_mean_value": done(
        "import json\nimport velquarion as v\n"
        "rows = [{'row_id': f'r{i}', 'position': float(i), 'target': 0.5 * i} for i in range(3000)]\n"
        "series = json.dumps({'series_id': 's', 'rows': rows + [{'row_id': 'next', 'position': 3000.0}]})\n"
        "reference = json.dumps({'axis': [float(i) for i in range(3000)], 'signal': [0.5 * i for i in range(3000)]})",
        "v.sequence_reference_path_posterior_mean_value(series, reference)"),
    "sequence_validate_value": done(
        REPEATED + "n = 2 * 10**6\nrows = sequence_rows(n)\n"
        "frame = '{\"series\":[{\"series_id\":\"s\",\"rows\":[' + rows + ',{\"row_id\":\"next\",\"position\":' + str(n) + '.0}]}]}'",
        "v.sequence_validate_value(frame)"),
    # Once wrote the filter's text with the interpreter lock held.
    "utility_kalman_filter": done(
        "import math\nimport velquarion as v\nvalues = [math.sin(i) for i in range(400000)]",
        "v.utility_kalman_filter(values, horizon=400000)"),
    "utility_local_level_kalman_filter": done(
        "import math\nimport velquarion as v\nvalues = [math.sin(i) for i in range(800000)]",
        "v.utility_local_level_kalman_filter(values, horizon=800000)"),
    "utility_series_forecast": done(
        "import json\nimport velquarion as v\nvalues = [10.0 + (i * 7) % 11 for i in range(20000)]\n"
        "params = json.dumps({'theta_grid': [1.0 + 0.001 * i for i in range(1000)],\n"
        "                     'alpha_grid': [0.05 + 0.0008 * i for i in range(1000)]})",
        "v.utility_series_forecast('optimized_theta', values, 7, params)"),
    "accelerator_dense_layer_value": done(
        "import velquarion as v\nk = 2000\nfeatures = [[float((r + c) % 7) for c in range(k)] for r in range(k)]\n"
        "weights = [0.001 * (i % 5) for i in range(k * k)]",
        "v.accelerator_dense_layer_value(features, weights, [0.0] * k, 'cpu')"),
    # A pair is as long as the embeddings are wide.
    "accelerator_pair_sigmoid_scores_value": done(
        "import velquarion as v\nembeddings = [[0.001 * ((r * c) % 7) for c in range(100000)] for r in range(10)]\n"
        "pairs = [(i % 10, (i * 3) % 10) for i in range(1000000)]",
        "v.accelerator_pair_sigmoid_scores_value(embeddings, pairs, 'cpu')"),
    "accelerator_pairwise_squared_distances_value": done(
        "import velquarion as v\nleft = [[float((r * c) % 7) for c in range(8000)] for r in range(1200)]",
        "v.accelerator_pairwise_squared_distances_value(left, left, 'cpu')"),
    "accelerator_train_tanh_mlp_value": done(
        "import velquarion as v\ninputs = [[float(i % 5), float(i % 3)] for i in range(200)]\ntargets = [float(i % 2) for i in range(200)]\n"
        "hidden = 8\nparameters = [0.01 * ((i * 7) % 11 - 5) for i in range(4 * hidden + 1)]",
        "v.accelerator_train_tanh_mlp_value(inputs, targets, hidden, 10**9, 0.01, parameters, 'cpu')"),
    # Two nodes, the first with a million entries: each of the blocks of values crosses them all.
    "accelerator_csr_diffusion_value": done(
        "import velquarion as v\nm = 10**6\nindptr, indices, weights = [0, m, m], [1] * m, [0.5] * m",
        "v.accelerator_csr_diffusion_value(indptr, indices, weights, [1.0] * 20000, 1, 'cpu')"),
    "accelerator_csr_diffusion_backward_value": done(
        "import velquarion as v\nm = 10**6\nindptr, indices, weights = [0, m, m], [1] * m, [0.5] * m",
        "v.accelerator_csr_diffusion_backward_value(indptr, indices, weights, [1.0] * 20000, [1.0] * 20000, 1, 'cpu')"),
    # Every time row crosses every edge.
    "deep_graph_neural_operator_predict_value": done(
        "import json\nimport velquarion as v\nfield = json.dumps([[1.0, 2.0]] * 20000)\n"
        "coordinates = json.dumps([[0.0, 0.0], [1.0, 1.0]])\nedges = [(0, 1, 0.5)] * 10**6",
        "v.deep_graph_neural_operator_predict_value(field, coordinates, edges, '[]', 0.5, 1.0, 'cpu')"),
    "deep_directional_pair_fit_value": done(
        "import json, math\nimport velquarion as v\n"
        "pairs = json.dumps([{'source_id': f's{r % 50}', 'target_id': f't{r % 37}', 'timestamp': r * 86400,\n"
        "                     'features': [math.sin(r)], 'target': 1.0 + 0.5 * (r % 3)} for r in range(20000)])",
        "v.deep_directional_pair_fit_value(pairs, json.dumps({'architecture': 'pair_embedding_mlp', 'epochs': 10**9}), 'cpu')"),
    "deep_temporal_entity_predict_value": done(
        "import json, math\nimport velquarion as v\n"
        "panel = json.dumps([[math.sin(t / 2) + e for e in range(50)] for t in range(300)])\n"
        "artifact = v.deep_temporal_entity_fit_value(panel, 24, 6, 'cpu')",
        "v.deep_temporal_entity_predict_value(artifact, 10**6)"),
    "deep_response_curve_fit_value": done(
        REPEATED + "rows = repeated([json.dumps({'features': [float(r % 2), float(r % 7)], 'candidate_value': r % 5,\n"
        "                                   'response': 0.3 * (r % 5)}) for r in range(70)], 10**6)",
        "v.deep_response_curve_fit_value(rows, 'real', 'increasing', 'cpu')"),
    "deep_event_outcome_fit_value": done(
        REPEATED + "features = repeated([json.dumps([float(r % 2), float(r % 7)]) for r in range(14)], 2 * 10**6)\n"
        "labels = [0.0, 1.0] * 10**6",
        "v.deep_event_outcome_fit_value(features, labels, 'cpu')"),
    "deep_service_residual_fit_value": done(
        REPEATED + "rows = repeated([json.dumps({'baseline_value': 10.0 + r % 9, 'actual_value': 11.0 + r % 5,\n"
        "                                   'features': [r % 2, r % 7 * 0.1]}) for r in range(630)], 10**6)",
        "v.deep_service_residual_fit_value(rows, 'cpu')"),
}

# Calls whose units grow with an input, at two sizes ten times apart (the larger one millions of
# rows): each loop looks by time, so neither size overruns the limit. A JSON array of n rows is
# written by one format per row (`json_rows`), a fraction of a second per million.
ROWS_TEXT = """
import velquarion as v
def json_rows(row, n):
    return '[' + ','.join(map(row.format, range(n))) + ']'
"""
# One decision holding every candidate: the look is per candidate, not per decision.
DECISIONS = ROWS_TEXT + """
rows = json_rows('{{"decision_id":"d","candidate_id":"c{0}","candidate_value":{0}.5,"expected_utility":0.5,'
                 '"response_probability":0.25}}', SIZE)
"""


def sized(setup, call, repeat=1):
    """case_at(size) of `two_sizes` for a stateless call whose set-up names its size SIZE; with
    `repeat`, the call runs that many times over, so that the signal finds the smaller size running
    on a fast machine too (the signal ends the loop: more repeats cost nothing)."""
    looped = call if repeat == 1 else f"for _ in range({repeat}):\n    {call}"
    return lambda size: done(setup.replace("SIZE", str(size)), looped)


NEW_TWO_SIZED = {"forecast_evaluate_metrics", "graph_materialize_source_target_pair_nodes", "deep_directional_pair_fit_value",
                 "graph_compute_directional_features", "sequence_blend_value", "sequence_group_error_summary_value",
                 "deep_constrained_decision_select_value", "deep_choice_set_transformer_report_value"}
del CASES["deep_directional_pair_fit_value"]
CASES.update({
    # Four candidates of one text each: each candidate's map is sorted by its string keys.
    **two_sizes("sequence_blend_value", sized(
        ROWS_TEXT + """p = json_rows('{{"series_id":"s","row_id":"r{0}","value":{0}.5}}', SIZE)
cands = '[' + ','.join('{"name":"c%d","predictions":%s}' % (c, p) for c in range(4)) + ']'""",
        """v.sequence_blend_value(cands, '{"c0":1,"c1":1,"c2":1,"c3":1}')"""), 4 * 10**5),
    **two_sizes("sequence_group_error_summary_value", sized(
        ROWS_TEXT + """rows = json_rows('{{"group_id":"g{0}","row_id":"r{0}","actual":1.5,"prediction":{0}.5}}', SIZE)""",
        "v.sequence_group_error_summary_value(rows)"), 6 * 10**5),
    **two_sizes("deep_constrained_decision_select_value", sized(
        DECISIONS, """v.deep_constrained_decision_select_value(rows, 'max_expected_value', '{"soft_max_candidate_value":5}', 'best')"""),
        5 * 10**5),
    **two_sizes("deep_choice_set_transformer_report_value", sized(
        DECISIONS, "v.deep_choice_set_transformer_report_value(rows, backend='cpu')"), 3 * 10**5),
    # One series at one timestamp, a horizon a row: the join's keys, and the MASE scale's sort over
    # the actuals three times over.
    **two_sizes("forecast_evaluate_metrics", sized(
        "import velquarion as v\nforecast = v.ForecastResult([('a', '2024-01-01', h, 'm', 1.5) for h in range(1, SIZE + 1)])\n"
        "actuals = [('a', '2024-01-01', h, float(h % 3)) for h in range(1, SIZE + 1)]",
        "v.forecast_evaluate_metrics(forecast, actuals, actuals * 3, mase_seasonality=1)"), 4 * 10**5),
    **two_sizes("graph_materialize_source_target_pair_nodes", sized(
        "import velquarion as v\nnames = [f'n{k}' for k in range(1000)]\n"
        "edges = [(names[i % 1000], names[i // 1000 % 1000], 'r') for i in range(SIZE)]",
        "v.graph_materialize_source_target_pair_nodes(edges)"), 2 * 10**5),
    # A hundred thousand edges between a hundred nodes: the diffusions and each node's cosines are as
    # long as the embeddings are wide.
    **two_sizes("graph_compute_directional_features", sized(
        "import velquarion as v\nn = 100\nedges = [(i % n, (i * 7 + i // n) % n) for i in range(10**5)]\n"
        "embeddings = [[0.001 * (k % 13) + 0.01 for k in range(SIZE)]] * n",
        "v.graph_compute_directional_features(n, edges, embeddings, backend='cpu')"), 20000),
    # Forty pairs, each row's steps as wide as the embeddings.
    **two_sizes("deep_directional_pair_fit_value", sized(
        "import json\nimport velquarion as v\n"
        "pairs = json.dumps([{'source_id': f's{r % 5}', 'target_id': f't{r % 4}', 'timestamp': r * 86400,\n"
        "                     'features': [0.5], 'target': 1.0 + 0.5 * (r % 3)} for r in range(40)])\n"
        "options = json.dumps({'architecture': 'pair_embedding_mlp', 'epochs': 10**9, 'embedding_dim': SIZE})",
        "v.deep_directional_pair_fit_value(pairs, options, 'cpu')"), 10**4),
})

# Calls whose work after the conversion is a map, a sort or a fill over millions of items: each
# looks by time. The smaller size runs again until the signal comes.
NEW_TWO_SIZED |= {"ordered_nonnegative_weights_value", "utility_intermittent_demand_forecast",
                  "prob_benchmark_calibration_report_fields_value", "h3_expand_sparse_set_value",
                  "geo_assemble_sparse_row_value", "geo_assemble_route_sparse_rows_value",
                  "graph_validate_directed_metapath", "prob_conditional_flow_fit_value"}
# Cell ids cycling through a hundred thousand distinct ones.
CELLS = "import velquarion as v\ncells = [(k * 7919) % (1 << 40) for k in range(10**5)] * (SIZE // 10**5)\n"
CASES.update({
    **two_sizes("ordered_nonnegative_weights_value", sized(
        "import velquarion as v\nids = [str(k) for k in range(SIZE)]\nweights = [(i, 1.0) for i in ids]",
        "v.ordered_nonnegative_weights_value(ids, weights)", 2000), 2 * 10**5),
    **two_sizes("utility_intermittent_demand_forecast", sized(
        "import velquarion as v\nhorizon = SIZE", "v.utility_intermittent_demand_forecast([0.0, 3.0, 0.0, 2.0], horizon)", 2000),
        8 * 10**6),
    **two_sizes("prob_benchmark_calibration_report_fields_value", sized(
        "import velquarion as v\nvalues = [1.0] * SIZE\nhorizons = list(range(1000)) * (SIZE // 1000)\n"
        "blocks = [f'b{k}' for k in range(10**5)] * (SIZE // 10**5)",
        "v.prob_benchmark_calibration_report_fields_value(values, values, values, horizons, blocks)", 2000), 10**6),
    **two_sizes("h3_expand_sparse_set_value", sized(
        CELLS, "v.h3_expand_sparse_set_value(cells, 15, list(range(7, 15)))", 2000), 10**6),
    **two_sizes("geo_assemble_sparse_row_value", sized(
        CELLS, "v.geo_assemble_sparse_row_value(1, cells)", 2000), 2 * 10**6),
    **two_sizes("geo_assemble_route_sparse_rows_value", sized(
        CELLS, "v.geo_assemble_route_sparse_rows_value([cells])", 2000), 2 * 10**6),
    # Hops of a path that each take the schema's one relation.
    **two_sizes("graph_validate_directed_metapath", sized(
        "import velquarion as v\nsteps = ['u', 'f'] * SIZE + ['u']\n"
        "schema = [(f'x{k}', 'r', 'y') for k in range(10**5)] + [('u', 'f', 'u')]",
        "v.graph_validate_directed_metapath(steps, schema)", 2000), 10**6),
    # Every row adds its width squared to the normal equations.
    **two_sizes("prob_conditional_flow_fit_value", sized(
        "import velquarion as v\nrow = [0.5] * 1000\nhidden = [row] * SIZE\nresiduals = [0.1 * (i % 5) for i in range(SIZE)]",
        "v.prob_conditional_flow_fit_value(hidden, residuals, [0.1, 0.5, 0.9], 10, 'cpu')", 2000), 5000),
})

# Kernels over one row of millions of entries: a row's passes look between blocks of entries.
NEW_TWO_SIZED |= {"accelerator_csr_row_softmax_value", "accelerator_csr_row_softmax_backward_value",
                  "accelerator_layer_norm_value", "accelerator_adamw_step_value"}
ENTRIES = "import velquarion as v\nn = SIZE\nvalues = [0.5] * n\n"
CASES.update({
    **two_sizes("accelerator_csr_row_softmax_value", sized(
        ENTRIES, "v.accelerator_csr_row_softmax_value([0, n], values, 'cpu')", 2000), 3 * 10**6),
    **two_sizes("accelerator_csr_row_softmax_backward_value", sized(
        ENTRIES, "v.accelerator_csr_row_softmax_backward_value([0, n], values, values, 'cpu')", 2000), 3 * 10**6),
    **two_sizes("accelerator_layer_norm_value", sized(
        ENTRIES, "v.accelerator_layer_norm_value(values, values, values, 1, n, 'cpu')", 2000), 3 * 10**6),
    **two_sizes("accelerator_adamw_step_value", sized(
        ENTRIES, "v.accelerator_adamw_step_value(values, values, values, values, 1, 0.01, 0.0, 'cpu')", 2000), 10**6),
})

# Predictions of millions of JSON rows, from a model fitted on a few thousand: the predictions'
# texts are written with the lock released, where the writer looks.
NEW_TWO_SIZED |= {"deep_event_outcome_predict_value", "deep_response_curve_predict_value",
                  "deep_service_residual_predict_value", "deep_directional_pair_predict_value"}
EVENTS = REPEATED + "events = [json.dumps([float(r % 2), float(r % 7)]) for r in range(14)]\n"
RESPONSES = REPEATED + ("responses = [json.dumps({'features': [float(r % 2), float(r % 7)], 'candidate_value': r % 5,\n"
                        "                         'response': 0.3 * (r % 5)}) for r in range(70)]\n")
SERVICES = REPEATED + ("services = [json.dumps({'baseline_value': 10.0 + r % 9, 'actual_value': 11.0 + r % 5,\n"
                       "                        'features': [r % 2, r % 7 * 0.1]}) for r in range(630)]\n")
CASES.update({
    **two_sizes("deep_event_outcome_predict_value", sized(
        EVENTS + "model = v.deep_event_outcome_fit_value(repeated(events, 2000), [0.0, 1.0] * 1000, 'cpu')\n"
        "rows = repeated(events, SIZE)", "v.deep_event_outcome_predict_value(model, rows)", 2000), 5 * 10**5),
    **two_sizes("deep_response_curve_predict_value", sized(
        RESPONSES + "model = v.deep_response_curve_fit_value(repeated(responses, 2000), 'real', 'increasing', 'cpu')\n"
        "rows = repeated(responses, SIZE)", "v.deep_response_curve_predict_value(model, rows)", 2000), 3 * 10**5),
    **two_sizes("deep_service_residual_predict_value", sized(
        SERVICES + "model = v.deep_service_residual_fit_value(repeated(services, 2000), 'cpu')\n"
        "rows = repeated(services, SIZE)", "v.deep_service_residual_predict_value(model, rows)", 2000), 3 * 10**5),
    # Fits the default model on the rows, then predicts them.
    **two_sizes("deep_directional_pair_predict_value", sized(
        REPEATED + "pairs = [json.dumps({'source_id': f's{r % 50}', 'target_id': f't{r % 37}', 'timestamp': r * 86400,\n"
        "                     'features': [0.5], 'target': 1.0}) for r in range(1000)]\nrows = repeated(pairs, SIZE)",
        "v.deep_directional_pair_predict_value(rows)", 2000), 3 * 10**5),
})

# Readers of JSON rows and the splits: every pass looks, each fold looks before it is filled.
NEW_TWO_SIZED |= {"sequence_generate_group_oof_candidate_rows_value", "sequence_validate_oof_meta_training_value",
                  "deep_directional_pair_predict_artifact_value", "geo_spatial_block_cv",
                  "geo_spatial_temporal_blocked_split", "geo_rolling_origin_panel_split"}
# `points` on a grid, all at one time, and `panel`, ten entities' rows interleaved.
SPLIT_INPUTS = """
import velquarion as v
n = SIZE
points = v.CoordinateMatrix([float(i % 317) for i in range(n)], [float(i // 317) for i in range(n)])
times = v.TimeIndex.from_json('{"timestamps":[' + ','.join(['"2024-01-01T00:00:00Z"'] * n) + '],"frequency":null,"timezone":"UTC"}')
panel = v.PanelIndex([f'e{i % 10}' for i in range(n)])
"""
CASES.update({
    **two_sizes("sequence_generate_group_oof_candidate_rows_value", sized(
        ROWS_TEXT + """actuals = json_rows('{{"series_id":"g","row_id":"r{0}","value":1.5}}', SIZE)
fold = ('{"validation_group_id":"g","train_group_ids":["h"],"actuals":' + actuals + ',"candidates":[' +
        ','.join('{"name":"c%d","predictions":%s}' % (c, actuals) for c in range(3)) + ']}')""",
        "v.sequence_generate_group_oof_candidate_rows_value(fold)", 2000), 10**5),
    **two_sizes("sequence_validate_oof_meta_training_value", sized(
        REPEATED + """rows = repeated(['{"group_id":"g","row_id":"r%d","actual":1.5,"candidate_predictions":{"a":1.0,"b":2.0},'
                 '"train_group_ids":["h","i"]}' % r for r in range(1000)], SIZE)""",
        "v.sequence_validate_oof_meta_training_value(rows)", 2000), 2 * 10**5),
    **two_sizes("deep_directional_pair_predict_artifact_value", sized(
        REPEATED + "pairs = json.dumps([{'source_id': f's{r % 5}', 'target_id': f't{r % 4}', 'timestamp': r * 86400,\n"
        "                     'features': [0.5], 'target': 1.0 + 0.5 * (r % 3)} for r in range(40)])\n"
        "model = v.deep_directional_pair_fit_value(pairs, json.dumps({'architecture': 'pair_embedding_mlp', 'epochs': 2}), 'cpu')\n"
        "rows = repeated(['{\"source_id\":\"s%d\",\"target_id\":\"t1\",\"timestamp\":0,\"features\":[0.5]}' % r\n"
        "                 for r in range(1000)], SIZE)", "v.deep_directional_pair_predict_artifact_value(model, rows)", 2000),
        10**5),
    **two_sizes("geo_spatial_block_cv", sized(SPLIT_INPUTS, f"v.geo_spatial_block_cv(points, 100, {META})", 2000), 10**4),
    **two_sizes("geo_spatial_temporal_blocked_split", sized(
        SPLIT_INPUTS, f"v.geo_spatial_temporal_blocked_split(points, times, 100, n // 2, n // 2, {META})", 2000), 10**4),
    **two_sizes("geo_rolling_origin_panel_split", sized(
        SPLIT_INPUTS, f"v.geo_rolling_origin_panel_split(panel, 10, 10, n // 2000, {META})", 2000), 10**4),
})

# Ids behind millions of spaces or zeros: the trim and the digits look by time.
NEW_TWO_SIZED |= {"h3_normalize_id_text", "s2_normalize_id_text"}
CASES.update({
    **two_sizes("h3_normalize_id_text", sized(
        "import velquarion as v\ntext = ' ' * SIZE + '0' * SIZE + '1'", "v.h3_normalize_id_text(text)", 100), 2 * 10**6),
    **two_sizes("s2_normalize_id_text", sized(
        "import velquarion as v\ntext = ' ' * SIZE + '0' * SIZE + '1'", "v.s2_normalize_id_text(text)", 100), 2 * 10**6),
})

# List functions whose results are lists as long as their arguments, or a histogram of up to 2^24
# bins: the conversions both ways look, and the work between looks stays short at either size.
NEW_TWO_SIZED |= {"forecast_weighted_blend_candidate_value", "forecast_proportional_total_reconciliation_value",
                  "prob_pit_bins_value", "portfolio_summary_value", "geo_route_feature_rows_value",
                  "geo_rbf_anchor_features_value"}
CASES.update({
    **two_sizes("forecast_weighted_blend_candidate_value", sized(
        ENTRIES, "v.forecast_weighted_blend_candidate_value(values, values, 0.5)", 2000), 10**6),
    **two_sizes("forecast_proportional_total_reconciliation_value", sized(
        ENTRIES, "v.forecast_proportional_total_reconciliation_value(values, 100.0, 0.5)", 2000), 10**6),
    **two_sizes("prob_pit_bins_value", sized(
        "import velquarion as v\nbins = SIZE", "v.prob_pit_bins_value([0.5], [0.5], [[0.5]], bins, 'cpu')", 2000), 10**6),
    **two_sizes("portfolio_summary_value", sized(
        "import velquarion as v\ndecisions = [('long', 1.0, 0.1, 0.2), ('short', 1.0, 0.1, 0.2)] * (SIZE // 2)",
        "v.portfolio_summary_value(decisions)", 2000), 5 * 10**5),
    **two_sizes("geo_route_feature_rows_value", sized(
        "import velquarion as v\nends = [(0.5, 1.5)] * SIZE", "v.geo_route_feature_rows_value(ends, ends, 'cpu')", 2000),
        5 * 10**5),
    **two_sizes("geo_rbf_anchor_features_value", sized(
        "import velquarion as v\nanchors = [(0.5, 0.5)] * SIZE", "v.geo_rbf_anchor_features_value(0.0, 0.0, anchors, 1.0, 'cpu')",
        20), 5 * 10**5),
})

# The same calls on the default backend, the software device: its dispatches look for a stop too.
CASES.update({f"{name} on the default backend": (setup, call.replace(", 'cpu')", ")").replace(", backend='cpu')", ")"),
                                                 probe, expected)
              for name, (setup, call, probe, expected) in CASES.items()
              if name in ("accelerator_dense_layer_value", "accelerator_pair_sigmoid_scores_value",
                          "accelerator_pairwise_squared_distances_value", "accelerator_csr_diffusion_value",
                          "accelerator_csr_diffusion_backward_value", "geo_causal_representation_report_value")})

# List functions that score, check or map their lists in one pass, or pick from a dict of
# candidates: the lists are built by repetition, by reference (a few milliseconds at a million), and
# the smaller size runs again until the signal comes.
# `steps` alternates, for the scales that refuse a constant series; `ones` are the worse scores.
LISTS = ENTRIES + "ones = [1.5] * n\nsteps = [0.5, 1.5] * (n // 2)\nints = [0, 1, 2, 3, 4] * (n // 5)\n"
POINTS = "import velquarion as v\nn = SIZE\norigins, ends = [(0.5, 1.5)] * n, [(1.5, 0.5)] * n\n"
SCORES = "import velquarion as v\nscores = dict.fromkeys(map(str, range(SIZE)), 0.5)\n"
ASSETS = ("import velquarion as v\n"
          "rows = [(str(i), 0.1 * (i % 7), 0.1 * (i % 5)) for i in range(1000)] * (SIZE // 1000)\n")
# Node 0 a leaf, every other node twice it.
GRAPH_NODES = LISTS + "initial = [2.0] * n\nops = [1] + [2] * (n - 1)\nzeros = [0] * n\n"
LIST_CALLS = {
    "rmsse_scale_value": (LISTS, "v.rmsse_scale_value(steps, 1)"),
    "competition_forecast_metrics_value": (LISTS, "v.competition_forecast_metrics_value([steps], values, steps, 1)"),
    "forecast_seasonal_naive_candidate_value": (LISTS, "v.forecast_seasonal_naive_candidate_value(values, 7)"),
    "forecast_trend_candidate_value": (LISTS, "v.forecast_trend_candidate_value(values, 2, 7, 'drift')"),
    "forecast_calendar_profile_candidate_value": (
        LISTS, "v.forecast_calendar_profile_candidate_value(values, ints, 1, 'day_of_month')"),
    "forecast_lag_origin_consistency_guard_value": (
        LISTS, "v.forecast_lag_origin_consistency_guard_value('shared_drift', 'daily', values, ones)"),
    "forecast_validation_unavailable_candidate_choice_value": (
        ENTRIES + "names = ['c'] * n", "v.forecast_validation_unavailable_candidate_choice_value('mine', 'daily', names)"),
    "prob_pinball_loss_value": (LISTS, "v.prob_pinball_loss_value(values, ones, 0.5, 'cpu')"),
    "prob_interval_coverage_value": (LISTS, "v.prob_interval_coverage_value(values, values, ones, 'cpu')"),
    "prob_mean_interval_width_value": (LISTS, "v.prob_mean_interval_width_value(values, ones, 'cpu')"),
    "prob_brier_score_value": (LISTS + "bits = [0.0, 1.0] * (n // 2)", "v.prob_brier_score_value(bits, values, 'cpu')"),
    "prob_crps_approximation_value": (
        LISTS + "rows = [[0.5, 1.0, 1.5]] * n", "v.prob_crps_approximation_value(values, [0.1, 0.5, 0.9], rows, 'cpu')"),
    "prob_weighted_interval_score_value": (
        LISTS, "v.prob_weighted_interval_score_value(values, values, [(0.2, values, ones)], 'cpu')"),
    "rank_hit_rates_value": (LISTS + "pairs = [(0, 1)] * n", "v.rank_hit_rates_value(pairs, 5)"),
    "rank_buckets_value": (LISTS, "v.rank_buckets_value(steps, 5)"),
    "rank_probability_calibration_value": (LISTS, "v.rank_probability_calibration_value(ints, ints, 5, 40)"),
    "h3_validate_parent_resolutions_value": (LISTS, "v.h3_validate_parent_resolutions_value(9, ints)"),
    "s2_validate_parent_levels_value": (LISTS, "v.s2_validate_parent_levels_value(9, ints)"),
    "geo_assemble_sparse_column_value": (LISTS, "v.geo_assemble_sparse_column_value(ints, [ints, ints])"),
    "geo_radial_anchor_distances_value": (POINTS, "v.geo_radial_anchor_distances_value(0.0, 0.0, origins, 'cpu')"),
    "geo_clockwise_bearing_unit_vector_rows_value": (
        POINTS, "v.geo_clockwise_bearing_unit_vector_rows_value(origins, ends, 'cpu')"),
    "geo_initial_bearing_unit_vector_rows_latlng_value": (
        POINTS, "v.geo_initial_bearing_unit_vector_rows_latlng_value(origins, ends, 'cpu')"),
    "geo_local_frame_feature_rows_value": (
        POINTS, "v.geo_local_frame_feature_rows_value(origins, (0.0, 0.0), (1.0, 0.0), 'cpu')"),
    "accelerator_affine_scores_value": (
        LISTS + "rows = [[0.5, 1.5]] * n", "v.accelerator_affine_scores_value(rows, [0.0, 0.0], [1.0, 1.0], values, 'cpu')"),
    "accelerator_scalar_graph_value": (GRAPH_NODES, "v.accelerator_scalar_graph_value(initial, ops, zeros, zeros, 'cpu')"),
    "accelerator_scalar_graph_train_step_value": (
        GRAPH_NODES, "v.accelerator_scalar_graph_train_step_value(initial, ops, zeros, zeros, zeros, n - 1, [0.5], [0.0], [0.0],\n"
        "                                            1, 0.01, 0.0, 'cpu')"),
}
# A million dict entries or asset rows take a second to build and to convert: a tenth of that.
SHORTER_CALLS = {
    "forecast_candidate_choice_value": (SCORES, "v.forecast_candidate_choice_value('daily', scores)"),
    "forecast_validation_ensemble_weights_value": (SCORES, "v.forecast_validation_ensemble_weights_value(scores)"),
    "forecast_stable_magnitude_candidate_choice_value": (
        SCORES, "v.forecast_stable_magnitude_candidate_choice_value('x', scores, scores, 10.0)"),
    "extreme_portfolio_decisions_value": (ASSETS, "v.extreme_portfolio_decisions_value(rows)"),
    "rank_portfolio_decision_loss_value": (ASSETS, "v.rank_portfolio_decision_loss_value(rows, 5, [[0.2] * 5] * 5, 1.0, 1.0)"),
    # Only the chosen row is checked, yet every row is converted: the others are as long as SIZE.
    "calibrated_rank_bucket_probabilities_value": (
        LISTS + "table = [[1.0 / 1024] * 1024] + [values] * 1023",
        "v.calibrated_rank_bucket_probabilities_value(0, 1024, table, 0.5)"),
}
NEW_TWO_SIZED |= {*LIST_CALLS, *SHORTER_CALLS}
CASES.update({key: case for calls, size in ((LIST_CALLS, 10**5), (SHORTER_CALLS, 10**4))
              for name, (setup, call) in calls.items()
              for key, case in two_sizes(name, sized(setup, call, 2000), size).items()})

# A row of a tanh network's training is as long as its hidden layer: 20,000 and 200,000 units (an epoch
# of the larger is seconds).
for suffix, hidden in (("", 20000), (" x10", 200000)):
    CASES[f"accelerator_train_tanh_mlp_value wide{suffix}"] = done(
        "import velquarion as v\ninputs = [[float(i % 5), float(i % 3)] for i in range(4000)]\n"
        f"targets = [float(i % 2) for i in range(4000)]\nhidden = {hidden}\n"
        "parameters = [0.01 * ((i * 7) % 11 - 5) for i in range(4 * hidden + 1)]",
        "v.accelerator_train_tanh_mlp_value(inputs, targets, hidden, 10**9, 0.01, parameters, 'cpu')")

# A dispatch report runs an addition of `len` values, capped at 4,194,240: a tenth of the cap, and the cap.
NEW_TWO_SIZED |= {"accelerator_dispatch_report_value", "deep_backend_dispatch_report_value"}
for name in ("accelerator_dispatch_report_value", "deep_backend_dispatch_report_value"):
    CASES.update(two_sizes(name, sized("import velquarion as v\nn = SIZE", f"v.{name}('cpu', n)", 400), 419424))

# Why a function's work stays short whatever it is given.
SCALARS = "its arguments are numbers, flags and names: no size of the caller sets its work"
FIXED = "it reports fixed facts of the build: no argument sizes its work"
TEXT = ("its text is compared whole with a dozen codes of a few letters, which a longer text fails at its "
        "length; a refusal quotes only the text's first 64 bytes")
BOUNDED = {
    **dict.fromkeys([
        "forecast_magnitude_guard_allows_value", "forecast_native_auto_raw_candidate_is_confident_value",
        "forecast_relative_loss_displacement_allowed_value", "forecast_requires_lag_spine_value",
        "forecast_include_autostats_candidate_value", "forecast_selectable_candidate_names_value",
        "forecast_candidate_complexity_rank_value", "h3_normalize_resolution_value", "s2_normalize_level_value",
        "geo_normalize_coordinate_value", "geo_clockwise_bearing_unit_vector_value",
        "geo_initial_bearing_unit_vector_latlng_value", "geo_route_feature_vector_value",
        "geo_local_frame_features_value", "geo_validate_equal_row_count_value", "h3_scaffold_parent_id_value",
        "accelerator_workload_decision_value", "forecast_candidate_validation_cutoff_indices_value"], SCALARS),
    **dict.fromkeys([
        "model_manifest_json", "forecast_shared_candidate_names_value", "graph_st_available_backends_value",
        "deep_available_backends_value", "accelerator_capabilities_value",
        "deep_neural_operator_synthetic_benchmark_value"], FIXED),
    "forecast_parse_frequency": TEXT,
}

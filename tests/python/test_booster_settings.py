"""Booster settings from Python arguments: defaults read back, the order of the construction
checks, the option vocabularies with their exact messages, and the conversions' error types."""

import math

import pytest

from capped_child import capped_outcomes
from velquarion import QuantileRegressorSet, VelquarionClassifier, VelquarionRanker, VelquarionRegressor

REGRESSOR_DEFAULTS = {
    "n_estimators": 100, "learning_rate": 0.05, "max_depth": 4, "min_samples_leaf": 20, "min_gain": 1e-08,
    "loss": "l2", "quantile_alpha": 0.5, "huber_delta": 1.0, "log_offset": 1.0, "splitters": ["auto"],
    "leaf_predictor": "constant", "linear_leaf_features": [], "l2_regularization": 1.0,
    "constant_l2_regularization": 0.0, "fuzzy": False, "fuzzy_bandwidth": 0.0, "fuzzy_kernel": "linear",
    "n_threads": None, "monotonic_constraints": [], "graph_indptr": None, "graph_indices": None,
    "graph_weights": None, "graph_smoothing": 0.0, "graph_smoothing_iterations": 4, "backend": "cpu",
    "selected_backend": "cpu", "is_fitted": False, "feature_count": 0, "requires_sparse_sets": False,
    "feature_schema_json": None, "metadata_json": None, "training_config_json": None,
    "training_history_json": "[]",
}

CLASSIFIER_DEFAULTS = {
    "objective": "auto", "class_count": 2, "class_weights": [], "splitters": ["auto"], "backend": "cpu",
    "selected_backend": "cpu", "feature_count": 0, "class_values": [], "requires_sparse_sets": False,
    "training_history_json": "[]", "feature_schema_json": None, "metadata_json": None,
    "training_config_json": None, "graph_indptr": None, "graph_smoothing_iterations": 4,
}

RANKER_DEFAULTS = {
    "objective": "lambdarank", "splitters": ["auto"], "backend": "cpu", "selected_backend": "cpu",
    "feature_count": 0, "requires_sparse_sets": False, "training_history_json": "[]",
    "feature_schema_json": None, "metadata_json": None, "training_config_json": None,
}


@pytest.mark.parametrize(
    "make, expected",
    [(VelquarionRegressor, REGRESSOR_DEFAULTS), (VelquarionClassifier, CLASSIFIER_DEFAULTS),
     (VelquarionRanker, RANKER_DEFAULTS)],
)
def test_defaults_read_back(make, expected):
    booster = make()
    assert {name: getattr(booster, name) for name in expected} == expected


def test_quantile_set_defaults():
    q = QuantileRegressorSet([0.1, 0.9])
    assert (q.backend, q.selected_backend, q.is_fitted) == ("cpu", "cpu", False)


def test_class_documentation_is_the_constructor_signature():
    assert VelquarionRegressor.__text_signature__.startswith("(n_estimators=100, learning_rate=0.05,")
    assert VelquarionRegressor.__text_signature__.endswith('graph_smoothing_iterations=4, backend="cpu")')
    assert QuantileRegressorSet.__text_signature__.startswith("(quantiles, n_estimators=100")
    assert VelquarionRegressor.predict_feature_contributions_arrays.__doc__ == (
        "Return exact path-dependent TreeSHAP values followed by the base value.")
    assert VelquarionRegressor.fit.__doc__ is None


# (options, message): the first failing check decides, in the constructor's order.
REGRESSOR_REFUSALS = [
    ({"n_threads": 0, "n_estimators": 0}, "n_threads must be positive"),
    ({"n_threads": 1025}, "n_threads must be at most 1024"),
    ({"n_estimators": 0}, "n_estimators must be positive"),
    ({"learning_rate": 0.0}, "learning_rate must be positive and finite"),
    ({"learning_rate": math.inf}, "learning_rate must be positive and finite"),
    ({"min_samples_leaf": 0}, "min_samples_leaf must be positive"),
    ({"min_gain": -1e-300}, "min_gain must be finite and non-negative"),
    ({"l2_regularization": math.nan}, "l2_regularization must be finite and non-negative"),
    ({"constant_l2_regularization": -1.0}, "constant_l2_regularization must be finite and non-negative"),
    ({"fuzzy_bandwidth": math.inf}, "fuzzy_bandwidth must be finite and non-negative"),
    # All three loss parameters are tested whatever the loss.
    ({"quantile_alpha": 1.0}, "quantile_alpha must be finite and in (0, 1)"),
    ({"huber_delta": 0.0}, "huber_delta must be positive and finite"),
    ({"log_offset": -1.0}, "log_offset must be positive and finite"),
    ({"loss": "log_l2", "log_offset": 2.0}, "log_l2 currently supports log_offset=1.0"),
    ({"loss": "MAE"}, "unknown loss \"MAE\"; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
    ({"loss": 'a"b\\\n'}, "unknown loss \"a\\\"b\\\\\\n\"; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'"),
    ({"splitters": ["axis", "Auto"]},
     "unknown splitter \"Auto\"; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', "
     "'gaussian_2d', 'periodic_time', or 'sparse_set'"),
    ({"leaf_predictor": "Linear"}, "unknown leaf_predictor \"Linear\"; expected 'constant' or 'linear'"),
    ({"fuzzy_kernel": "cosine"},
     "unknown fuzzy_kernel \"cosine\"; expected 'linear', 'gaussian', 'exponential', 'bisquare', "
     "'epanechnikov', or 'tricube'"),
    ({"graph_smoothing": -1.0}, "graph_smoothing must be finite and non-negative"),
    ({"graph_indptr": [0, 1]}, "graph_indptr, graph_indices, and graph_weights must be provided together"),
    ({"graph_indptr": [0, 1], "graph_indices": [0], "graph_weights": [1.0], "graph_smoothing_iterations": 0},
     "graph_smoothing_iterations must be positive when a graph is provided"),
    ({"graph_indptr": [0], "graph_indices": [], "graph_weights": []}, "graph_indptr must contain at least two offsets"),
    ({"graph_indptr": [0, 2], "graph_indices": [0], "graph_weights": [1.0]},
     "invalid input: CSR indptr must start at 0 and end at edge count"),
]


@pytest.mark.parametrize("options, message", REGRESSOR_REFUSALS)
def test_regressor_construction_refusals(options, message):
    with pytest.raises(ValueError) as raised:
        VelquarionRegressor(**options)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "options",
    [
        {"max_depth": 0},
        {"learning_rate": 5e-324},
        {"min_gain": -0.0},
        {"loss": "l2", "log_offset": 2.0},
        {"loss": "log_l2", "log_offset": 1.0 + 1e-13},
        {"graph_smoothing_iterations": 0},
        {"backend": "no-such-backend"},
        {"n_threads": 1024},
        {"splitters": []},
    ],
)
def test_regressor_accepts_boundary_values(options):
    VelquarionRegressor(**options)


@pytest.mark.parametrize(
    "splitter, accepted",
    [
        ("axis_histogram", True), ("axis_histogram:2", True), ("axis_histogram:+16", True), ("histogram", True),
        ("axis_histogram:1", False), ("axis_histogram:", False), ("axis_histogram:-4", False),
        ("axis_hist:1e3", False), ("axis_hist:+", False), ("axis_histogram:99999999999999999999", False),
        ("periodic:12.5", True), ("periodic:24", True), ("periodic:+3e1", True), ("periodic_24", True),
        ("periodic:0", False), ("periodic:-3", False), ("periodic:inf", False), ("periodic:nan", False),
        ("periodic:", False), ("radial", True), ("diagonal2d", True), ("sparse", True), (" axis", False),
    ],
)
def test_splitter_vocabulary(splitter, accepted):
    if accepted:
        assert VelquarionRegressor(splitters=[splitter]).splitters == [splitter]
    else:
        with pytest.raises(ValueError, match="^unknown splitter "):
            VelquarionRegressor(splitters=[splitter])


@pytest.mark.parametrize(
    "options, error",
    [
        ({"splitters": "auto"}, TypeError),
        ({"fuzzy": 1}, TypeError),
        ({"loss": None}, TypeError),
        ({"n_estimators": 1.5}, TypeError),
        ({"n_estimators": -1}, OverflowError),
        ({"monotonic_constraints": [128]}, OverflowError),
        ({"graph_indices": [-1]}, OverflowError),
    ],
)
def test_conversion_errors_come_before_the_checks(options, error):
    with pytest.raises(error):
        VelquarionRegressor(n_threads=0, **options)


def test_settings_are_kept_as_passed_and_lists_are_copies():
    regressor = VelquarionRegressor(loss="mae", splitters=["axis"], monotonic_constraints=[1, 0, -1],
                                    fuzzy=True, graph_indptr=[0, 1], graph_indices=[0], graph_weights=[1.0])
    assert (regressor.loss, regressor.fuzzy, regressor.monotonic_constraints) == ("mae", True, [1, 0, -1])
    regressor.splitters.append("radial")
    regressor.graph_indptr.append(7)
    assert (regressor.splitters, regressor.graph_indptr) == (["axis"], [0, 1])
    with pytest.raises(AttributeError):
        regressor.n_estimators = 3


CLASSIFIER_REFUSALS = [
    ({"class_count": 1, "objective": "nonsense"}, "class_count must be at least 2"),
    ({"class_count": 0}, "class_count must be at least 2"),
    ({"objective": "Binary"},
     "unknown classification objective \"Binary\"; expected 'auto', 'binary_logloss', or 'multiclass_logloss'"),
    ({"class_weights": [1.0]}, "class_weights has length 1, but class_count is 2"),
    ({"class_weights": [1.0, 1.0, 1.0]}, "class_weights has length 3, but class_count is 2"),
    ({"class_weights": [1.0, -1.0]}, "class_weights must be finite and non-negative"),
    ({"class_weights": [1.0, math.nan]}, "class_weights must be finite and non-negative"),
    ({"n_threads": 0, "class_count": 1}, "n_threads must be positive"),
    ({"splitters": ["nope"]}, "unknown splitter \"nope\"; expected one of 'auto', 'axis', 'axis_histogram', "
                              "'diagonal_2d', 'gaussian_2d', 'periodic_time', or 'sparse_set'"),
]


@pytest.mark.parametrize("options, message", CLASSIFIER_REFUSALS)
def test_classifier_construction_refusals(options, message):
    with pytest.raises(ValueError) as raised:
        VelquarionClassifier(**options)
    assert str(raised.value) == message


def test_classifier_keeps_the_objective_text():
    assert VelquarionClassifier(objective="multi_logloss").objective == "multi_logloss"
    assert VelquarionClassifier(class_weights=[1.0, -0.0]).class_weights == [1.0, -0.0]
    assert VelquarionClassifier(max_depth=0).max_depth == 0


@pytest.mark.parametrize(
    "objective, accepted",
    [("lambda_rank", True), ("pairwise", True), ("pairwise_logit", True), ("LambdaRank", False), ("ndcg", False)],
)
def test_ranker_objectives(objective, accepted):
    if accepted:
        assert VelquarionRanker(objective=objective).objective == objective
    else:
        with pytest.raises(ValueError) as raised:
            VelquarionRanker(objective=objective)
        assert str(raised.value) == (
            f"unknown ranking objective \"{objective}\"; expected 'pairwise_logit' or 'lambdarank'")


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (([0.5],), {"n_threads": 0}, ValueError, "n_threads must be positive"),
        (([0.5],), {"learning_rate": -1.0}, ValueError, "learning_rate must be positive and finite"),
        (([0.5],), {"fuzzy_kernel": "box"}, ValueError, None),
        (("0.5",), {}, TypeError, None),
        (([0.5],), {"splitters": "axis"}, TypeError, None),
    ],
)
def test_quantile_set_construction_refusals(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        QuantileRegressorSet(*args, **kwargs)
    if message is not None:
        assert str(raised.value) == message


def test_quantile_levels_are_first_examined_by_a_fit():
    QuantileRegressorSet([])
    QuantileRegressorSet([0.9, 0.1], backend="nowhere")


def test_a_thread_count_the_system_cannot_start_is_refused_and_the_process_goes_on():
    # 1,024 threads of 4 MiB stacks exceed the child's 4 GiB address space alone: every booster
    # class refuses the fit naming n_threads, twice (a refused pool is not kept), and fits after.
    outcomes = capped_outcomes(r"""
import numpy as np
x = np.random.default_rng(0).normal(size=(60, 3))
y = np.ascontiguousarray((x[:, 0] > 0).astype(float))
fits = {
    "regressor": lambda n: v.VelquarionRegressor(n_estimators=3, n_threads=n).fit_arrays(x, y),
    "classifier": lambda n: v.VelquarionClassifier(n_estimators=3, n_threads=n).fit_arrays(x, y),
    "ranker": lambda n: v.VelquarionRanker(n_estimators=3, n_threads=n).fit_arrays(x, y, [20, 20, 20]),
    "quantiles": lambda n: v.QuantileRegressorSet([0.5], n_estimators=3, n_threads=n).fit(x, y),
}
calls = {f"{name} {n} {k}": (lambda fit=fit, n=n: fit(n)) for name, fit in fits.items()
         for n, k in ((1024, 1), (1024, 2), (2, 1))}
""", 120)
    refused = "ValueError: invalid input: n_threads 1024: a pool of 1024 threads cannot start"
    for name, outcome in outcomes.items():
        assert outcome.startswith("no refusal" if " 2 " in name else refused), (name, outcome)

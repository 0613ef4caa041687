"""The regressor's fits, predictions, additive terms and explanations, the not-fitted refusals, a
failed fit keeping the previous model, and receiver borrows held across the released lock."""

import json
import math

import numpy as np
import pytest

from booster_fixtures import Background, error_text, first_error_while, large_regression_arrays, regression_data
from velquarion import VelquarionRegressor

X, Y = regression_data()


@pytest.fixture(scope="module")
def fitted():
    regressor = VelquarionRegressor(n_estimators=40, max_depth=3, min_samples_leaf=10)
    regressor.fit(X.tolist(), Y.tolist())
    return regressor


UNFITTED_CALLS = [
    ("predict", ([[1.0]],)),
    ("predict_mixed", ([[1.0]], [])),
    ("predict_arrays", (np.zeros((1, 1)),)),
    ("predict_additive", ([],)),
    ("predict_additive_arrays", (np.zeros((1, 1)),)),
    ("predict_feature_contributions_arrays", (np.zeros((1, 1)),)),
    ("feature_contribution_base_value", ()),
    ("tree_shap_ensemble_json", ()),
    ("save", ("never-written.json",)),
    ("save_weights", ("never-written.json",)),
]


@pytest.mark.parametrize("method, args", UNFITTED_CALLS)
def test_unfitted_regressor_refuses_every_model_method(method, args):
    assert error_text(getattr(VelquarionRegressor(), method), *args) == (
        RuntimeError, "VelquarionRegressor is not fitted")


def test_argument_conversion_comes_before_the_fitted_check():
    with pytest.raises(TypeError):
        VelquarionRegressor().predict("rows")
    with pytest.raises(TypeError):
        VelquarionRegressor().predict_arrays([[1.0]])


def test_all_prediction_forms_agree(fitted):
    rows = X[:25]
    listed = fitted.predict(rows.tolist())
    arrays = fitted.predict_arrays(rows)
    assert isinstance(arrays, np.ndarray) and arrays.dtype == np.float64 and arrays.shape == (25,)
    assert arrays.flags.c_contiguous and arrays.flags.owndata is False
    assert arrays.tolist() == listed
    assert fitted.predict_mixed(rows.tolist(), []) == listed
    assert fitted.predict_arrays(np.zeros((0, 3))).shape == (0,)


def test_additive_terms_and_contributions_add_up_to_the_prediction(fitted):
    rows = X[:10]
    predictions = fitted.predict(rows.tolist())
    terms = fitted.predict_additive(rows.tolist())
    assert terms == fitted.predict_additive_arrays(rows)
    assert all(len(row) == 41 for row in terms)
    assert len({row[0] for row in terms}) == 1
    contributions = fitted.predict_feature_contributions_arrays(rows)
    base = fitted.feature_contribution_base_value()
    for prediction, term_row, contribution_row in zip(predictions, terms, contributions):
        assert math.isclose(sum(term_row), prediction, abs_tol=1e-9)
        assert len(contribution_row) == 4 and contribution_row[-1] == base
        assert math.isclose(sum(contribution_row), prediction, abs_tol=1e-9)


def test_tree_shap_export(fitted):
    ensemble = json.loads(fitted.tree_shap_ensemble_json())
    assert list(ensemble) == ["base_offset", "tree_output", "trees"]
    assert ensemble["tree_output"] == "raw_value" and len(ensemble["trees"]) == 40


@pytest.mark.parametrize(
    "x, error, message",
    [
        (np.zeros((2, 4)), ValueError, "invalid input: X has 4 features, but model expects 3"),
        (np.full((1, 3), math.nan), ValueError, "invalid input: dataset values must be finite"),
        (np.zeros((4, 6))[:, ::2], TypeError, "The given array is not contiguous"),
        (np.asfortranarray(np.zeros((2, 3))), TypeError, "The given array is not contiguous"),
    ],
)
def test_prediction_input_refusals(fitted, x, error, message):
    assert error_text(fitted.predict_arrays, x) == (error, message)
    assert error_text(fitted.predict_feature_contributions_arrays, x) == (error, message)


def test_rows_of_the_wrong_width_are_refused(fitted):
    assert error_text(fitted.predict, [[1.0, 2.0]]) == (
        ValueError, "invalid input: X has 2 features, but model expects 3")


def test_flat_model_ignores_malformed_sparse_arrays(fitted):
    rows = X[:3]
    malformed = fitted.predict_arrays(rows, sparse_offsets=[[7]], sparse_ids=None)
    assert malformed.tolist() == fitted.predict_arrays(rows).tolist()


def test_failed_fit_keeps_the_previous_model():
    regressor = VelquarionRegressor(n_estimators=5, min_samples_leaf=10)
    failure = error_text(regressor.fit, X.tolist(), Y.tolist()[:-1])
    assert failure == (ValueError, "invalid input: X row count must match y length") and not regressor.is_fitted
    regressor.fit(X.tolist(), Y.tolist())
    before = regressor.predict(X[:5].tolist())
    assert error_text(regressor.fit_arrays, np.ascontiguousarray(X[:, :2]), Y[:-1])[0] is ValueError
    assert regressor.predict(X[:5].tolist()) == before and regressor.feature_count == 3
    regressor.fit_arrays(np.ascontiguousarray(X[:, :2]), Y)
    assert regressor.feature_count == 2


@pytest.mark.parametrize(
    "options, message",
    [
        ({"backend": "no-such-backend"}, "invalid input: unknown compute backend"),
        ({"monotonic_constraints": [1, 0]}, "invalid input: monotonic_constraints has length 2, but X has 3 features"),
        ({"graph_indptr": [0, 1, 2, 3, 4], "graph_indices": [1, 2, 3, 0], "graph_weights": [1.0] * 4,
          "graph_smoothing": 0.5},
         f"invalid input: graph leaf smoothing node_count 4 must match training row count {len(X)}"),
        ({"loss": "l1", "leaf_predictor": "linear"}, "invalid input: l1 loss currently requires constant leaves"),
    ],
)
def test_fit_refusals_of_settings_checked_against_the_data(options, message):
    regressor = VelquarionRegressor(n_estimators=3, **options)
    kind, text = error_text(regressor.fit_arrays, X, Y)
    assert kind is ValueError and text.startswith(message)
    assert not regressor.is_fitted


def test_fit_records_history_backend_and_metadata(fitted):
    history = json.loads(fitted.training_history_json)
    assert len(history) == 40 and history[0]["iteration"] == 1
    assert json.loads(fitted.metadata_json)["library_name"] == "velquarion-core"
    assert json.loads(fitted.training_config_json)["backend"]["selected"] == "cpu"
    assert (fitted.is_fitted, fitted.feature_count, fitted.selected_backend) == (True, 3, "cpu")


def test_log_l2_predictions_are_the_transformed_additive_sum():
    regressor = VelquarionRegressor(n_estimators=10, loss="log_l2", min_samples_leaf=10)
    regressor.fit_arrays(X, np.abs(Y))
    terms = regressor.predict_additive(X[:3].tolist())
    for prediction, row in zip(regressor.predict(X[:3].tolist()), terms):
        assert math.isclose(prediction, math.expm1(sum(row)), rel_tol=1e-12)
    identity = "invalid input: feature contributions require an identity prediction transform; " \
               "transformed-output models need background-based SHAP"
    assert error_text(regressor.feature_contribution_base_value) == (ValueError, identity)
    assert error_text(regressor.predict_feature_contributions_arrays, X[:1]) == (ValueError, identity)
    assert error_text(regressor.tree_shap_ensemble_json) == (
        ValueError, "invalid input: TreeSHAP export requires an identity prediction transform")


def test_linear_leaves_are_not_explained_exactly():
    regressor = VelquarionRegressor(n_estimators=3, leaf_predictor="linear", linear_leaf_features=[0],
                                    min_samples_leaf=20)
    regressor.fit_arrays(X, Y)
    assert error_text(regressor.feature_contribution_base_value) == (
        ValueError, "invalid input: feature contributions support constant leaves only; linear leaves need "
                    "background-based SHAP")
    assert error_text(regressor.tree_shap_ensemble_json) == (
        ValueError, "invalid input: TreeSHAP feature export requires axis-aligned splits and constant leaves")
    assert regressor.predict_arrays(X[:5]).tolist() == regressor.predict(X[:5].tolist())


def test_an_empty_splitter_list_fits_as_auto():
    empty, auto = VelquarionRegressor(n_estimators=4, splitters=[]), VelquarionRegressor(n_estimators=4)
    empty.fit_arrays(X, Y)
    auto.fit_arrays(X, Y)
    assert empty.splitters == [] and empty.predict_arrays(X).tolist() == auto.predict_arrays(X).tolist()


def test_results_do_not_depend_on_the_thread_count():
    predictions = []
    for n_threads in (1, 3, None):
        regressor = VelquarionRegressor(n_estimators=10, n_threads=n_threads, splitters=["histogram"],
                                        min_samples_leaf=5)
        regressor.fit_arrays(X, Y)
        predictions.append(regressor.predict_arrays(X).tolist())
    assert predictions[0] == predictions[1] == predictions[2]


def test_large_fits_at_every_thread_count_record_the_rmse_of_their_predictions():
    # From 32768 rows the pass after each tree but the last also makes the next root's histogram, in
    # root chunks that cut the RMSE's 8192-row chunks at 3 threads (50000 / 3 rows each). A tree's
    # recorded RMSE must not depend on whether more trees follow, the last one must be that of the
    # predictions, and the threads may move only the last bits.
    x, y = large_regression_arrays(rows=50_000, features=4)
    predictions = {}
    for n_threads in (1, 3):
        fits = {}
        for trees in (3, 6):
            fits[trees] = VelquarionRegressor(n_estimators=trees, max_depth=5, n_threads=n_threads,
                                              splitters=["histogram"])
            fits[trees].fit_arrays(x, y)
        history = {trees: [entry["value"] for entry in json.loads(fits[trees].training_history_json)]
                   for trees in fits}
        assert history[6][:3] == history[3], n_threads
        predictions[n_threads] = fits[6].predict_arrays(x)
        rmse = float(np.sqrt(np.mean((y - predictions[n_threads]) ** 2)))
        assert math.isclose(history[6][-1], rmse, rel_tol=1e-9)
    np.testing.assert_allclose(predictions[3], predictions[1], rtol=0, atol=1e-9)


def test_a_property_read_during_a_fit_meets_the_exclusive_borrow():
    x, y = large_regression_arrays(rows=100_000)
    regressor = VelquarionRegressor(n_estimators=40, max_depth=6, n_threads=2)
    fit = Background(regressor.fit_arrays, x, y)
    error = first_error_while(fit, lambda: regressor.n_estimators)
    second_fit = error_text(regressor.fit_arrays, x[:10], y[:10]) if fit.alive() else None
    fit.result()
    assert error is not None and str(error) == "Already mutably borrowed"
    assert second_fit in (None, (RuntimeError, "Already borrowed"))
    assert regressor.n_estimators == 40 and regressor.is_fitted


def test_predictions_share_the_receiver_and_block_a_fit(fitted):
    x, _ = large_regression_arrays(rows=100_000, features=3)
    expected = fitted.predict_arrays(x)
    stop = []

    def predict_until_stopped():
        runs = 0
        while not stop and runs < 2000:
            assert np.array_equal(fitted.predict_arrays(x), expected)
            runs += 1
        return runs

    predictions = [Background(predict_until_stopped) for _ in range(2)]

    def failing_fit():  # refused by the borrow, or (between predictions) by its data: the model stays
        try:
            fitted.fit_arrays(x[:10], np.zeros(9))
        except ValueError:
            pass

    conflict = first_error_while(predictions[0], failing_fit)
    stop.append(True)
    assert all(p.result() > 0 for p in predictions)
    assert conflict is not None and str(conflict) == "Already borrowed"
    assert fitted.feature_count == 3


def test_a_tree_count_that_could_never_be_held_is_refused_before_the_fit():
    x, y = regression_data(rows=6)
    model = VelquarionRegressor(n_estimators=2**40)
    assert error_text(model.fit_arrays, x, y) == (
        ValueError, "invalid input: n_estimators 1099511627776 is more trees than this machine's memory could hold")
    assert not model.is_fitted


def constant_column(x):
    out = x.copy()
    out[:, 1] = 1.0
    return out


@pytest.mark.parametrize(
    "options, shape",
    [
        ({"splitters": ["axis_histogram:64"], "max_depth": 8}, lambda x: x),
        ({"splitters": ["axis_histogram:64"], "max_depth": 8}, constant_column),
        ({"splitters": ["axis_histogram:64"], "max_depth": 3, "loss": "huber"}, lambda x: x),
        ({"max_depth": 4}, lambda x: x),
    ],
    ids=["histogram", "histogram_partly_binned", "histogram_huber", "exact"],
)
def test_fit_without_sample_weights_is_the_fit_with_weights_all_one(tmp_path, options, shape):
    """Without sample weights some fits hold no weights at all: their trees must be those of ones,
    down to nodes too small for compact bins."""
    x, y = regression_data(rows=40_000, features=4)
    x = shape(x)
    texts = []
    for weights in (None, np.ones(len(y))):
        model = VelquarionRegressor(n_estimators=3, min_samples_leaf=2, n_threads=3, **options)
        model.fit_arrays(x, y, sample_weight=weights)
        model.save(tmp_path / "model.json")
        texts.append((tmp_path / "model.json").read_text())
    assert texts[0] == texts[1]

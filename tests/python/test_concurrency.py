"""One fitted model shared by threads: predictions, explanations and saves running side by side give
the single-thread results, a fit meanwhile is refused by the shared borrow, and calls made during a
fit meet its exclusive borrow. A fit reads its array in place while other threads run: dropping the
array or writing into it meanwhile neither hangs nor breaks the fit."""

import threading
import weakref

import numpy as np

from booster_fixtures import Background, first_error_while, large_regression_arrays, regression_data
from velquarion import VelquarionRegressor

THREADS = 4
ROUNDS = 25


def reference_results(model, x, path, call=lambda f, *args: f(*args)):
    """What one thread alone gets from the model: predictions, contributions, export, file bytes."""
    call(model.save, str(path))
    return {
        "predict": call(model.predict_arrays, x).tolist(),
        "additive": call(model.predict_additive_arrays, x),
        "contributions": call(model.predict_feature_contributions_arrays, x),
        "base": call(model.feature_contribution_base_value),
        "export": call(model.tree_shap_ensemble_json),
        "saved": path.read_bytes(),
    }


def retried(method, *args):
    """The call, repeated while a fit holds the model for the moment it takes to refuse its data."""
    while True:
        try:
            return method(*args)
        except RuntimeError as error:
            if str(error) != "Already mutably borrowed":
                raise


def test_threads_sharing_a_model_get_the_single_thread_results_and_block_a_fit(tmp_path):
    x, y = regression_data(rows=2000, features=4)
    model = VelquarionRegressor(n_estimators=30, max_depth=4, min_samples_leaf=10)
    model.fit_arrays(x, y)
    expected = reference_results(model, x, tmp_path / "reference.json")
    start = threading.Barrier(THREADS + 1)

    def work(worker):
        start.wait()
        path = tmp_path / f"worker{worker}.json"
        for _ in range(ROUNDS):
            if reference_results(model, x, path, retried) != expected:
                return "differs"
        return "same"

    workers = [Background(work, i) for i in range(THREADS)]
    start.wait()

    def refused_fit():
        # Between two calls the borrow is free and the fit gets as far as its data, which it refuses:
        # the model is never replaced.
        try:
            model.fit_arrays(x[:10], y[:9])
        except ValueError:
            pass

    conflict = first_error_while(workers[0], refused_fit)
    assert [w.result() for w in workers] == ["same"] * THREADS
    assert conflict is not None and str(conflict) == "Already borrowed"
    assert reference_results(model, x, tmp_path / "after.json") == expected


def test_calls_during_a_fit_meet_its_exclusive_borrow(tmp_path):
    x, y = large_regression_arrays(rows=100_000, features=4)
    model = VelquarionRegressor(n_estimators=40, max_depth=6, n_threads=2)
    model.fit_arrays(x[:1000], y[:1000])
    fit = Background(model.fit_arrays, x, y)
    probes = {
        "predict": lambda: model.predict_arrays(x[:10]),
        "contributions": lambda: model.predict_feature_contributions_arrays(x[:10]),
        "save": lambda: model.save(str(tmp_path / "during.json")),
        "fit": lambda: model.fit_arrays(x[:100], y[:99]),  # refused by its data if the fit has ended
    }
    errors = {name: first_error_while(fit, probe) for name, probe in probes.items()}
    fit.result()
    refused = {name: str(error) for name, error in errors.items() if error is not None}
    assert refused.get("predict") == "Already mutably borrowed"
    expected = {"predict": "Already mutably borrowed", "contributions": "Already mutably borrowed",
                "save": "Already mutably borrowed", "fit": "Already borrowed"}
    assert all(expected[name] == text for name, text in refused.items())
    assert model.predict_arrays(x[:5]).shape == (5,)


def test_a_fit_reading_an_array_whose_last_reference_another_thread_drops_ends_and_frees_it():
    # The fit reads x in place with the lock released; the main thread drops the only reference it
    # had and keeps running Python meanwhile. The fit must end as a fit of a copy does, and x be freed
    # once the call has returned (its reference is let go on the calling thread).
    x, y = large_regression_arrays(rows=100_000, features=4)
    settings = dict(n_estimators=40, max_depth=6, n_threads=2)
    reference = VelquarionRegressor(**settings)
    reference.fit_arrays(x.copy(), y)
    holder = [x.copy()]
    freed = threading.Event()
    weakref.finalize(holder[0], freed.set)
    model = VelquarionRegressor(**settings)
    fit = Background(lambda: model.fit_arrays(holder[0], y))
    assert first_error_while(fit, lambda: model.is_fitted) is not None, "the fit ended before the probe saw it"
    holder.clear()
    while fit.alive():
        sum(range(1000))
    fit.result()
    assert freed.is_set()
    assert model.predict_arrays(x).tolist() == reference.predict_arrays(x).tolist()


def test_writes_into_an_array_during_its_fit_leave_the_fit_whole():
    # Writes another thread makes meanwhile, non-finite values among them, change what the fit learns
    # (unspecified) but must neither crash it nor make it read outside the array.
    x, y = large_regression_arrays(rows=50_000, features=4)
    rng = np.random.default_rng(9)
    for splitters in (None, ["axis_histogram:64"], ["axis"]):
        model = VelquarionRegressor(n_estimators=20, max_depth=6, n_threads=2, splitters=splitters)
        data = x.copy()
        fit = Background(model.fit_arrays, data, y)
        while fit.alive():
            rows = rng.integers(0, len(data), size=64)
            data[rows] = rng.choice([np.nan, np.inf, -np.inf, 0.0, 1e308, -5e-324], size=(64, data.shape[1]))
        try:
            fit.result()
        except ValueError:
            continue  # a non-finite value written before the check ran is refused as any other
        assert model.predict_arrays(x[:100]).shape == (100,)

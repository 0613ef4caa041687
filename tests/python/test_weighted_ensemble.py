"""`WeightedEnsembleForecaster` from Python: members converted in order (tuple shape, refused
classes, the first refusal deciding), the ensemble's own checks, normalised weights in the
metadata, copies that ignore later refits of the member objects, weight-0 members never fitted,
and the creating-thread rule."""

import datetime
import json
import threading

import pytest

from velquarion import (
    AutoStatsBank,
    CrostonForecaster,
    ETSForecaster,
    ForecastFrame,
    LocalLevelKalmanForecaster,
    NaiveForecaster,
    NeuralPanelForecaster,
    PiecewiseLinearSeasonalForecaster,
    ThetaForecaster,
    VelquarionDirectForecaster,
    VelquarionLagForecaster,
    WeightedEnsembleForecaster,
)

NOT_NATIVE = "WeightedEnsembleForecaster members must be native forecasting models"


def daily(days=30, offset=0.0, nan_at=None):
    rows = []
    for k, sid in enumerate(("a", "b")):
        for d in range(days):
            t = (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat()
            rows.append((sid, t, float("nan") if d == nan_at else offset + 10.0 * (k + 1) + (d % 7) + 0.1 * d))
    return ForecastFrame(rows, "D", allow_missing_targets=nan_at is not None)


def fitted(model, frame=None):
    model.fit(frame or daily())
    return model


def means(result):
    return [p[4] for p in result.predictions()]


def weights(ensemble):
    return json.loads(ensemble.metadata_json())["weights"]


def test_surface():
    assert WeightedEnsembleForecaster.__text_signature__ == '(members, backend="cpu")'
    assert [m for m in vars(WeightedEnsembleForecaster) if not m.startswith("_")] == [
        "fit", "predict", "metadata_json"]
    with pytest.raises(TypeError):
        WeightedEnsembleForecaster()


@pytest.mark.parametrize("members, backend, error, message", [
    ([], "gpu", ValueError, 'invalid input: unknown compute backend "gpu"; expected auto, cpu, cuda, directml, '
                            'rocm (or hip), metal, or webgpu'),
    ([], "cpu", ValueError, "invalid input: weighted ensemble requires at least one member"),
    ([("a", NaiveForecaster())], "cpu", ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ([["a", NaiveForecaster(), 1.0]], "cpu", TypeError, "argument 'members'"),
    ("abc", "cpu", TypeError, "argument 'members'"),
    ([(1, NaiveForecaster(), 1.0)], "cpu", TypeError, "argument 'members'"),
    ([("a", NaiveForecaster(), "x")], "cpu", TypeError, "argument 'members'"),
    ([("a", NaiveForecaster(), 1.0)], None, TypeError, "argument 'backend'"),
    ([("a", NaiveForecaster(), 1.0), ("b", CrostonForecaster(), 1.0), ("c", object(), 1.0)], "cpu", ValueError,
     NOT_NATIVE),
    ([("a", LocalLevelKalmanForecaster(), 1.0)], "cpu", ValueError, NOT_NATIVE),
    ([("a", NaiveForecaster(), 1.0), ("n", NeuralPanelForecaster(), 1.0)], "cpu", ValueError, NOT_NATIVE),
    ([("a", NaiveForecaster(), 1.0), ("bank", AutoStatsBank(7), 1.0)], "cpu", ValueError,
     "AutoStatsBank cannot be cloned into WeightedEnsembleForecaster"),
    ([("c", CrostonForecaster(), 1.0), ("bank", AutoStatsBank(7), 1.0)], "cpu", ValueError, NOT_NATIVE),
    ([("a", NaiveForecaster(), 1.0), ("a", NaiveForecaster(), 1.0)], "cpu", ValueError,
     "invalid input: duplicate weighted ensemble member name 'a'"),
    ([(" ", NaiveForecaster(), 1.0)], "cpu", ValueError, "invalid input: weighted ensemble member names must be non-empty"),
    ([("a", NaiveForecaster(), 0.0), ("b", NaiveForecaster(), 0.0)], "cpu", ValueError,
     "invalid input: weighted ensemble requires at least one positive weight"),
    ([("a", NaiveForecaster(), -1.0)], "cpu", ValueError,
     "invalid input: weighted ensemble weights must be finite and non-negative"),
    ([("a", NaiveForecaster(), float("nan"))], "cpu", ValueError,
     "invalid input: weighted ensemble weights must be finite and non-negative"),
])
def test_constructor_refusals(members, backend, error, message):
    with pytest.raises(error) as raised:
        WeightedEnsembleForecaster(members, backend)
    assert type(raised.value) is error
    assert message in str(raised.value) if error is TypeError else str(raised.value) == message


def test_an_ensemble_is_no_member():
    inner = WeightedEnsembleForecaster([("a", fitted(NaiveForecaster()), 1.0)])
    with pytest.raises(ValueError, match=f"^{NOT_NATIVE}$"):
        WeightedEnsembleForecaster([("a", inner, 1.0)])


def test_weights_and_metadata():
    text = WeightedEnsembleForecaster([("x", NaiveForecaster(), 1.0), ("y", NaiveForecaster(), 1.0)]).metadata_json()
    assert text.startswith('{"backend":{') and '"model":"weighted_ensemble","weights":{"x":0.5,"y":0.5}}' in text
    assert weights(WeightedEnsembleForecaster([("a", NaiveForecaster(), 1), ("b", NaiveForecaster(), 3)])) == {
        "a": 0.25, "b": 0.75}
    assert weights(WeightedEnsembleForecaster([("a", NaiveForecaster(), 0.0), ("a ", NaiveForecaster(), 2.0)])) == {
        "a": 0.0, "a ": 1.0}


def test_copies_predict_without_fit_and_ignore_the_member_objects():
    naive, lag = fitted(NaiveForecaster()), fitted(VelquarionLagForecaster(lags=[1, 2], rolling_windows=[], rolling_std_windows=[],
                                                                         rolling_min_windows=[], rolling_max_windows=[],
                                                                         n_estimators=5, min_samples_leaf=2))
    ensemble = WeightedEnsembleForecaster([("naive", naive, 1.0), ("lag", lag, 3.0)])
    blended = means(ensemble.predict(3))
    expected = [0.25 * n + 0.75 * g for n, g in zip(means(naive.predict(3)), means(lag.predict(3)))]
    assert blended == pytest.approx(expected)
    assert {p[3] for p in ensemble.predict(3).predictions()} == {"weighted_ensemble"}
    lag_before = means(lag.predict(3))
    ensemble.fit(daily(offset=50.0))
    assert means(lag.predict(3)) == lag_before  # the member object is untouched
    refit = means(ensemble.predict(3))
    naive.fit(daily(offset=-30.0))
    del lag
    assert means(ensemble.predict(3)) == refit
    with pytest.raises(ValueError, match="^invalid input: forecast horizon must be positive$"):
        ensemble.predict(0)


def test_a_refit_one_member_refuses_leaves_every_member_as_it_was():
    # The naive member takes one row a series, the piecewise member needs two.
    ensemble = WeightedEnsembleForecaster([("naive", NaiveForecaster(), 1.0),
                                           ("trend", PiecewiseLinearSeasonalForecaster(changepoints=3), 1.0)])
    ensemble.fit(daily())
    before = ensemble.predict(2).to_json()
    with pytest.raises(ValueError, match="requires at least two rows"):
        ensemble.fit(daily(days=1, offset=5.0))
    assert ensemble.predict(2).to_json() == before


def test_weight_zero_member_is_neither_fitted_nor_forecast():
    ensemble = WeightedEnsembleForecaster([("idle", ETSForecaster(), 0.0), ("naive", fitted(NaiveForecaster()), 1.0)])
    ensemble.fit(daily())
    ensemble.predict(2)  # the unfitted weight-0 copy is never asked
    unfitted = WeightedEnsembleForecaster([("theta", ThetaForecaster(), 1.0)])
    with pytest.raises(ValueError, match="must be fitted"):
        unfitted.predict(2)
    with pytest.raises(ValueError, match="^invalid input: "):
        unfitted.fit(daily(nan_at=3))


def test_direct_member_refits_for_its_own_horizon():
    direct = fitted(VelquarionDirectForecaster(3, lags=[1, 2], n_estimators=5, min_samples_leaf=2))
    ensemble = WeightedEnsembleForecaster([("direct", direct, 1.0)])
    ensemble.fit(daily(days=35))
    assert len(ensemble.predict(3).predictions()) == 6


def test_other_thread_panics():
    ensemble = WeightedEnsembleForecaster([("naive", fitted(NaiveForecaster()), 1.0)])
    outcome = []

    def target():
        try:
            ensemble.predict(1)
        except BaseException as error:  # noqa: B036 - the panic is a BaseException
            outcome.append(error)

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    assert not isinstance(outcome[0], Exception)
    assert "_native::NativeWeightedEnsembleForecaster is unsendable, but sent to another thread" in str(outcome[0])
    assert len(ensemble.predict(1).predictions()) == 2


def test_piecewise_member_and_a_member_busy_fitting_elsewhere():
    piecewise = fitted(PiecewiseLinearSeasonalForecaster(), daily(days=60))
    ensemble = WeightedEnsembleForecaster([("p", piecewise, 1.0)])
    assert means(ensemble.predict(2)) == pytest.approx(means(piecewise.predict(2)))
    lag = VelquarionLagForecaster(n_estimators=300, min_samples_leaf=2)
    big = ForecastFrame([(f"s{i}", (datetime.date(2024, 1, 1) + datetime.timedelta(days=d)).isoformat(), float(d % 7))
                         for i in range(60) for d in range(200)], "D")
    thread = threading.Thread(target=lambda: lag.fit(big))
    thread.start()
    refusals = set()
    while thread.is_alive():
        try:
            WeightedEnsembleForecaster([("lag", lag, 1.0)])
        except ValueError as error:
            refusals.add(str(error))
    thread.join()
    assert refusals == {NOT_NATIVE}

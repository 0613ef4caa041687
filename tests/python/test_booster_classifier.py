"""The classifier: how the class count follows from class_count and the labels, the label rules
with their messages, probabilities, margins and predicted classes in both input forms."""

import math

import numpy as np
import pytest

from booster_fixtures import binary_data, error_text, multiclass_data
from velquarion import VelquarionClassifier

FEATURES = np.random.default_rng(7).normal(size=(60, 2))


def fit(labels, **options):
    classifier = VelquarionClassifier(n_estimators=3, min_samples_leaf=5, **options)
    x = FEATURES[: len(labels)]
    classifier.fit(x.tolist(), list(labels))
    return classifier


def labels_of(*classes, rows=60):
    return [float(classes[i % len(classes)]) for i in range(rows)]


@pytest.mark.parametrize(
    "labels, options, message",
    [
        (labels_of(0, 1, 2), {}, "binary_logloss requires exactly two classes"),
        (labels_of(0, 1, 2), {"objective": "multiclass", "class_weights": [1.0, 2.0]},
         "class_weights has length 2, but classifier has 3 classes"),
        (labels_of(0, 1, rows=59) + [1.5], {}, "classifier targets must be finite non-negative integer class ids"),
        (labels_of(0, 1, rows=59) + [-1.0], {}, "classifier targets must be finite non-negative integer class ids"),
        (labels_of(0, 1, rows=59) + [math.inf], {}, "classifier targets must be finite non-negative integer class ids"),
        (labels_of(1), {}, "classifier targets must contain at least two classes"),
        (labels_of(0, 1, rows=59) + [0.0, 1.0], {}, "X row count must match y length"),
        (labels_of(0, 1), {"backend": "nowhere"}, "unknown compute backend"),
    ],
)
def test_fit_refusals(labels, options, message):
    classifier = VelquarionClassifier(n_estimators=2, min_samples_leaf=5, **options)
    kind, text = error_text(classifier.fit, FEATURES.tolist(), labels)
    assert kind is ValueError and text.startswith("invalid input: " + message)
    assert classifier.class_values == [] and classifier.feature_count == 0


@pytest.mark.parametrize(
    "labels, options, class_values, class_count",
    [
        (labels_of(0, 1), {"class_count": 3}, [0.0, 1.0, 2.0], 3),
        (labels_of(0, 2), {"objective": "multiclass"}, [0.0, 1.0, 2.0], 2),
        ([-0.0] + labels_of(0, 1, rows=59), {}, [0.0, 1.0], 2),
    ],
)
def test_class_count_is_a_minimum_and_labels_raise_it(labels, options, class_values, class_count):
    classifier = fit(labels, **options)
    assert (classifier.class_values, classifier.class_count) == (class_values, class_count)
    probabilities = classifier.predict_proba(FEATURES[:5].tolist())
    assert all(len(row) == len(class_values) and math.isclose(sum(row), 1.0) for row in probabilities)


def test_binary_predictions():
    x, y = binary_data()
    classifier = VelquarionClassifier(n_estimators=30, min_samples_leaf=10)
    classifier.fit_arrays(x, y)
    rows = x[:40]
    probabilities = classifier.predict_proba(rows.tolist())
    margins = classifier.decision_function(rows.tolist())
    predicted = classifier.predict(rows.tolist())
    assert all(len(p) == 2 and math.isclose(sum(p), 1.0) for p in probabilities)
    assert all(len(m) == 1 for m in margins)
    for p, (m,), label in zip(probabilities, margins, predicted):
        assert math.isclose(p[1], 1.0 / (1.0 + math.exp(-m)), rel_tol=1e-12)
        assert label == (1.0 if p[1] >= p[0] else 0.0)
    assert classifier.predict_arrays(rows) == predicted
    assert classifier.predict_proba_arrays(rows) == probabilities
    assert np.mean(np.array(classifier.predict(x.tolist())) == y) > 0.9


def test_multiclass_predictions():
    x, y = multiclass_data()
    classifier = VelquarionClassifier(n_estimators=20, min_samples_leaf=10)
    with pytest.raises(ValueError, match="binary_logloss requires exactly two classes"):
        classifier.fit_arrays(x, y)
    classifier = VelquarionClassifier(n_estimators=20, min_samples_leaf=10, class_count=3)
    classifier.fit_arrays(x, y)
    probabilities = classifier.predict_proba(x[:10].tolist())
    margins = classifier.decision_function(x[:10].tolist())
    assert all(len(p) == 3 and math.isclose(sum(p), 1.0) for p in probabilities)
    assert all(len(m) == 3 for m in margins)
    assert classifier.predict(x[:10].tolist()) == [float(np.argmax(p)) for p in probabilities]


def test_unfitted_and_badly_shaped_predictions():
    classifier = VelquarionClassifier()
    for method in ("predict", "predict_proba", "decision_function"):
        assert error_text(getattr(classifier, method), []) == (RuntimeError, "VelquarionClassifier is not fitted")
    with pytest.raises(TypeError):
        classifier.predict("rows")
    fitted = fit(labels_of(0, 1))
    assert error_text(fitted.predict, [[1.0]]) == (ValueError, "invalid input: X has 1 features, but model expects 2")
    assert error_text(fitted.predict_proba_arrays, np.zeros((1, 3))) == (
        ValueError, "invalid input: X has 3 features, but model expects 2")


def test_failed_second_fit_keeps_the_first_model():
    classifier = fit(labels_of(0, 1))
    before = classifier.predict_proba(FEATURES[:5].tolist())
    with pytest.raises(ValueError):
        classifier.fit(FEATURES.tolist(), labels_of(0, 1, 2))
    assert classifier.predict_proba(FEATURES[:5].tolist()) == before and classifier.class_values == [0.0, 1.0]


def test_strided_labels_are_refused():
    with pytest.raises(TypeError, match="^The given array is not contiguous$"):
        VelquarionClassifier().fit_arrays(FEATURES[:30], np.zeros(60)[::2])

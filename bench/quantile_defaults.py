"""How far the quantile set's settings reach: 10-90 band width, held-out coverage and pinball loss
of `QuantileRegressorSet([0.1, 0.5, 0.9])` at its defaults and at longer fits, against the
unconditional quantiles of the training targets, on 5,000 training and 5,000 held-out rows of 4
standard normal features (target 3 sin x0 + x1 plus noise whose spread grows with |x2|, standard
deviation about 2.4), and how far one tree at learning rate 1 moves a level-0.9 prediction on a
target 100 times larger.

    python bench/quantile_defaults.py

One run (the figures the reference states): defaults band 5.9 wide, coverage 90%, pinball 0.33,
0.45, 0.33; n_estimators=500: 3.6, 82%, 0.23, 0.39, 0.23; n_estimators=500, learning_rate=0.1,
max_depth=6: 2.1, 69%, 0.20, 0.39, 0.19; n_estimators=300, learning_rate=0.1: 3.2, 81%, 0.21,
0.38, 0.21; unconditional quantiles 6.3 wide, pinball 0.42, 1.00, 0.41; one tree moves up to 0.9.
"""

import numpy as np

import velquarion as v

LEVELS = (0.1, 0.5, 0.9)
SETTINGS = ({}, {"n_estimators": 500}, {"n_estimators": 500, "learning_rate": 0.1, "max_depth": 6},
            {"n_estimators": 300, "learning_rate": 0.1})


def data(rng, n):
    x = rng.normal(size=(n, 4))
    y = 3 * np.sin(x[:, 0]) + x[:, 1] + rng.normal(size=n) * (0.5 + 0.5 * np.abs(x[:, 2]))
    return np.ascontiguousarray(x), y


def pinball(prediction, level, y):
    gap = y - prediction
    return float(np.mean(np.maximum(level * gap, (level - 1) * gap)))


def report(name, quantiles, y):
    coverage = np.mean((y >= quantiles[:, 0]) & (y <= quantiles[:, 2]))
    width = np.mean(quantiles[:, 2] - quantiles[:, 0])
    losses = ", ".join(f"{pinball(quantiles[:, k], level, y):.2f}" for k, level in enumerate(LEVELS))
    print(f"{name}: band {width:.1f} wide, coverage {coverage:.0%}, pinball {losses}")


def main():
    rng = np.random.default_rng(0)
    x, y = data(rng, 5000)
    held_x, held_y = data(rng, 5000)
    for settings in SETTINGS:
        model = v.QuantileRegressorSet(list(LEVELS), **settings)
        model.fit(x, y)
        report(str(settings or "defaults"), model.predict_quantiles(held_x), held_y)
    report("unconditional", np.tile(np.quantile(y, LEVELS), (len(held_y), 1)), held_y)
    tree = v.VelquarionRegressor(n_estimators=1, learning_rate=1.0, loss="quantile", quantile_alpha=0.9)
    tree.fit_arrays(x, 100 * y)
    moved = np.abs(np.array(tree.predict_additive_arrays(held_x[:2000]))[:, 1]).max()
    print(f"one tree at learning rate 1 moves a level-0.9 prediction by up to {moved:.2f}")


if __name__ == "__main__":
    main()

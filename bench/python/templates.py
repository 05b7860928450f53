"""The settings of the README's templates against others, a forest and the
mean or most common class, on a small suite of generated data sets: 3-fold
cross-validation through the Python estimators (the settings of a script).

    build/python-env/bin/python bench/python/templates.py regression|classes [--jobs N]

Prints a Markdown table: one row per setting, one column per data set, the
mean, and the seconds of a fit.
"""

import argparse
import time

import numpy as np
from sklearn.datasets import make_classification, make_friedman1, make_regression
from sklearn.dummy import DummyClassifier, DummyRegressor
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.model_selection import KFold, StratifiedKFold, cross_val_score

from kelva import LogicTreeClassifier, LogicTreeRegressor


def regression_sets():
    yield "friedman1, 10 columns", *make_friedman1(2000, 10, noise=0.5, random_state=1)
    rng = np.random.default_rng(2)
    X = rng.uniform(-3, 3, (2000, 2))
    yield "sin · cos, 2 columns", X, np.sin(X[:, 0]) * np.cos(X[:, 1]) + 0.05 * rng.normal(size=2000)
    yield "linear, 10 columns", *make_regression(2000, 10, n_informative=5, noise=5, random_state=3)
    yield "friedman1, 40 columns", *make_friedman1(2000, 40, noise=0.5, random_state=4)


def class_sets():
    yield "3 classes, 10 columns", *make_classification(1500, 10, n_informative=5, n_classes=3, random_state=5)
    yield "4 classes, 20 columns", *make_classification(1500, 20, n_informative=6, n_classes=4,
                                                        n_clusters_per_class=1, random_state=6)
    yield "2 classes, 8 columns", *make_classification(1500, 8, n_informative=4, n_classes=2, random_state=7)
    yield "3 classes, 40 columns", *make_classification(1500, 40, n_informative=5, n_classes=3,
                                                        n_clusters_per_class=1, random_state=8)


def out(quantization, coding):
    return dict(output_quantization=quantization, output_coding=coding)


REGRESSION = {
    "the template: 32 levels 32:2, target 32 levels 64:1, 1600 leaves":
        dict(quantization=32, coding=(32, 2), size=1600, **out(32, (64, 1))),
    "the same, inputs 32:1": dict(quantization=32, coding=(32, 1), size=1600, **out(32, (64, 1))),
    "32 levels 32:1, target 16 levels 32:1, 3200 leaves":
        dict(quantization=32, coding=(32, 1), size=3200, **out(16, (32, 1))),
    "16 levels 16:1, target 16 levels 32:1, 512 leaves":
        dict(quantization=16, coding=(16, 1), size=512, **out(16, (32, 1))),
    "16 levels 32:2 for all, 100 leaves": dict(quantization=16, coding=(32, 2), size=100, **out(16, (32, 2))),
}

# The class code of a script: a random walk 4 k bits wide, k apart (one bit for two classes).
CLASSES = {
    "the template: 16 levels 32:2, class code 4k:k, 4096 leaves": dict(quantization=16, coding=(32, 2), size=4096),
    "the same, 8192 leaves": dict(quantization=16, coding=(32, 2), size=8192),
    "the same, inputs 16:1": dict(quantization=16, coding=(16, 1), size=4096),
    "the same, 1600 leaves": dict(quantization=16, coding=(32, 2), size=1600),
    "16 levels 32:2, 100 leaves": dict(quantization=16, coding=(32, 2), size=100),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["regression", "classes"])
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    if args.what == "regression":
        data, grid, estimator = list(regression_sets()), REGRESSION, LogicTreeRegressor
        cv, scoring = KFold(3, shuffle=True, random_state=0), "r2"
        baselines = {"the mean": DummyRegressor(),
                     "forest": RandomForestRegressor(300, random_state=0, n_jobs=args.jobs)}
    else:
        data, grid, estimator = list(class_sets()), CLASSES, LogicTreeClassifier
        cv, scoring = StratifiedKFold(3, shuffle=True, random_state=0), "accuracy"
        baselines = {"the most common class": DummyClassifier(),
                     "forest": RandomForestClassifier(300, random_state=0, n_jobs=args.jobs)}
    print("| settings | " + " | ".join(name for name, *_ in data) + " | mean | seconds a fit |")
    print("|---" * (len(data) + 3) + "|")
    for name, model in baselines.items():
        scores = [cross_val_score(model, X, y, cv=cv, scoring=scoring).mean() for _, X, y in data]
        print(f"| {name} | " + " | ".join(f"{s:.3f}" for s in scores) + f" | {np.mean(scores):.3f} | |", flush=True)
    for name, settings in grid.items():
        scores, start = [], time.perf_counter()
        for _, X, y in data:
            extra = {}
            if estimator is LogicTreeClassifier:
                k = len(np.unique(y))
                extra["output_coding"] = (1, 1) if k == 2 else (4 * k, k)
            model = estimator(random_state=1, n_jobs=args.jobs, max_epochs=20, min_correct=1.0, vote=3,
                              **settings, **extra)
            scores.append(cross_val_score(model, X, y, cv=cv, scoring=scoring).mean())
        seconds = (time.perf_counter() - start) / (3 * len(data))
        print(f"| {name} | " + " | ".join(f"{s:.3f}" for s in scores) + f" | {np.mean(scores):.3f} | {seconds:.1f} |",
              flush=True)


if __name__ == "__main__":
    main()

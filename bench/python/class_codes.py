"""Class codes against each other: the random walk of 4 bits a class (the
classifier's default before) and groups of g bits a class, by accuracy and
by the log-loss of predict_proba, on three bundled and two generated data
sets (3-fold cross-validation repeated 3 times), beside a forest.

    build/python-env/bin/python bench/python/class_codes.py [--jobs N]
"""

import argparse

import numpy as np
from sklearn.datasets import load_digits, load_iris, load_wine, make_classification
from sklearn.ensemble import RandomForestClassifier
from sklearn.metrics import accuracy_score, log_loss
from sklearn.model_selection import RepeatedStratifiedKFold

from kelva import LogicTreeClassifier


def data_sets():
    yield "iris", *load_iris(return_X_y=True)
    yield "wine", *load_wine(return_X_y=True)
    yield "digits", *load_digits(return_X_y=True)
    yield "4 classes, 1200 x 10", *make_classification(1200, 10, n_informative=6, n_redundant=2, n_classes=4,
                                                       n_clusters_per_class=2, random_state=1)
    yield "6 classes, 1500 x 12", *make_classification(1500, 12, n_informative=8, n_redundant=0, n_classes=6,
                                                       n_clusters_per_class=1, class_sep=1.5, random_state=2)


def codes(classes):
    width = min(4 * classes, 64)
    return {"random walk, 4 bits a class": (width, width // 4), "groups of 1 bit": 1, "groups of 4 bits": 4,
            "groups of 6 bits": 6}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    for name, X, y in data_sets():
        folds = list(RepeatedStratifiedKFold(n_splits=3, n_repeats=3, random_state=0).split(X, y))
        classes = np.unique(y)
        forest = RandomForestClassifier(300, random_state=0, n_jobs=args.jobs)
        results = {"forest": [], **{code: [] for code in codes(len(classes))}}
        for seed, (train, test) in enumerate(folds):
            models = {"forest": forest}
            models.update({code: LogicTreeClassifier(random_state=seed, n_jobs=args.jobs, output_coding=coding)
                           for code, coding in codes(len(classes)).items()})
            for code, model in models.items():
                model.fit(X[train], y[train])
                proba = np.clip(model.predict_proba(X[test]), 1e-15, 1)
                results[code].append((accuracy_score(y[test], model.predict(X[test])),
                                      log_loss(y[test], proba, labels=classes)))
        print(f"{name}: {len(classes)} classes, the most common {np.mean(y == np.bincount(y).argmax()):.3f}")
        for code, figures in results.items():
            accuracy, loss = np.mean(figures, axis=0)
            print(f"  {code}: accuracy {accuracy:.3f}, log-loss {loss:.3f}", flush=True)


if __name__ == "__main__":
    main()

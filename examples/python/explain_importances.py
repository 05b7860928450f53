"""Which columns the trees read: feature_importances_ and explain beside
scikit-learn's permutation_importance, on five columns of which only x3
matters.

    python3 explain_importances.py [DIRECTORY]

With a directory, also saves the model there with rows.csv, ten new rows
for `qz explain model.qz rows.csv explained.csv`.
"""

import os
import sys

import numpy as np
from sklearn.inspection import permutation_importance
from sklearn.model_selection import train_test_split

from kelva import LogicTreeRegressor

NAMES = ["x1", "x2", "x3", "x4", "x5"]


def data(rows=600, seed=0):
    """Five columns of whole numbers 0 .. 15; y = 3 * x3, the others noise."""
    X = np.random.default_rng(seed).integers(0, 16, size=(rows, 5)).astype(np.float64)
    return X, 3.0 * X[:, 2]


def main(directory=None):
    X, y = data()
    X_train, X_test, y_train, y_test = train_test_split(X, y, random_state=0)
    model = LogicTreeRegressor(size=128, random_state=0).fit(X_train, y_train)
    permuted = permutation_importance(model, X_test, y_test, n_repeats=5, random_state=0)
    print("column  feature_importances_  permutation_importance")
    for name, share, drop in zip(NAMES, model.feature_importances_, permuted.importances_mean):
        print(f"{name:6}  {share:20.3f}  {drop:22.3f}")
    row = X_test[:1]
    print(f"row {row[0].astype(int).tolist()}: predicted {model.predict(row)[0]:g}, shares",
          " ".join(f"{s:.3f}" for s in model.explain(row)[0]))
    if directory:
        model.save(directory)
        np.savetxt(os.path.join(directory, "rows.csv"), X_test[:10], fmt="%d", delimiter=",",
                   header=",".join(NAMES), comments="")
    return model.feature_importances_, permuted.importances_mean


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else None)

"""explain and feature_importances_: shapes and sums, the column that
matters found, the importances as the mean of explain over the training
rows, and the same shares as `qz explain` gives."""

import csv

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError

from conftest import run_qz
from kelva import LogicTreeClassifier, LogicTreeRegressor
from kelva import _script


def one_column_of_five(seed, rows=400):
    """Five columns of whole numbers 0 .. 15 (one level each); the target
    depends on the third alone."""
    X = np.random.default_rng(seed).integers(0, 16, size=(rows, 5)).astype(np.float64)
    return X, X[:, 2]


CASES = {
    "regressor": lambda seed: LogicTreeRegressor(size=128, random_state=seed),
    "classifier": lambda seed: LogicTreeClassifier(size=256, random_state=seed),
}


def target(kind, column):
    return column * 3.0 if kind == "regressor" else (column >= 8).astype(int)


@pytest.mark.parametrize("kind", sorted(CASES))
def test_the_column_the_target_depends_on_has_most_of_the_importance(kind):
    # In every model the column that matters has at least 0.7: the parts of
    # the trees that read another column, kept from their random start, give
    # the same answer for every level of that column.
    for seed in range(4):
        X, column = one_column_of_five(seed)
        model = CASES[kind](seed).fit(X, target(kind, column))
        importances = model.feature_importances_
        assert importances.shape == (5,)
        assert importances.sum() == pytest.approx(1.0, abs=1e-12)
        assert importances[2] >= 0.7, (seed, importances)

        shares = model.explain(X)
        assert shares.shape == (len(X), 5)
        assert np.all(shares >= 0)
        assert np.allclose(shares.sum(axis=1), 1.0, atol=1e-12)
        # The importances are the mean share over the training rows, found at fit.
        assert np.allclose(shares.mean(axis=0), importances, atol=1e-12)


def test_several_outputs_give_shares_per_output_column():
    X, column = one_column_of_five(1, rows=200)
    y = np.column_stack([column, X[:, 0]])
    model = LogicTreeRegressor(size=64, max_epochs=10, random_state=2).fit(X, y)
    shares = model.explain(X[:7])
    assert shares.shape == (7, 2, 5)
    assert np.allclose(shares.sum(axis=2), 1.0, atol=1e-12)
    # Each output column leans on the column it follows.
    assert np.argmax(shares.mean(axis=0)[0]) == 2 and np.argmax(shares.mean(axis=0)[1]) == 0
    assert model.feature_importances_.sum() == pytest.approx(1.0, abs=1e-12)
    # A wide output code has bits that are the same for every level: left out.
    assert 0 < model.explained_bits_.sum() < len(model.explained_bits_)


def test_explain_refuses_what_predict_refuses():
    X, column = one_column_of_five(2, rows=20)
    with pytest.raises(NotFittedError):
        LogicTreeRegressor().explain(X)
    model = LogicTreeRegressor(size=8, max_epochs=1, random_state=1).fit(X, column)
    with pytest.raises(ValueError):
        model.explain(X[:, :4])


@pytest.mark.parametrize("kind", sorted(CASES))
def test_qz_explain_gives_the_same_shares(qz, tmp_path, kind):
    X, column = one_column_of_five(4, rows=120)
    y = target(kind, column)
    model = CASES[kind](3).fit(X, y)
    model.save(str(tmp_path))
    # The model's codes and trees with its training rows, from which qz
    # finds the output bits left out as the fit did.
    y_levels = np.searchsorted(model.classes_, y) if kind == "classifier" else y
    rows = np.column_stack([_script.as_float32("X", X), np.asarray(y_levels, dtype=np.float32)])
    _script._core.write_data_file(str(tmp_path / "train.csv"), rows)
    (tmp_path / "explain.qz").write_text(
        "function domain dimension = 5\n  load coding from \"codes.txt\"\n"
        "  training set from \"train.csv\" without header\n"
        f"tree\n  load tree from \"trees.txt\"\n  vote = {model.vote_}\n")
    X_new = np.random.default_rng(5).integers(0, 16, size=(30, 5)).astype(np.float64)
    names = ["a", "b", "c", "d", "e"]
    with open(tmp_path / "rows.csv", "w", newline="") as f:
        csv.writer(f).writerows([names] + X_new.astype(int).tolist())
    run_qz(qz, "explain", "explain.qz", "rows.csv", "explained.csv", cwd=tmp_path)
    with open(tmp_path / "explained.csv", newline="") as f:
        table = list(csv.reader(f))
    share_names = [f"y1_share_{n}" for n in names]
    assert table[0][-5:] == share_names
    got = np.array([[float(v) for v in row[-5:]] for row in table[1:]])
    assert np.array_equal(got, model.explain(X_new))

"""The estimators compute what qz computes: random settings on random data,
fitted in Python and run by `qz run` of to_script's script, every prediction
compared as the result file writes it; `qz predict` on save()'s files,
value for value."""

import csv
import os
import subprocess
import warnings

import numpy as np
import pandas as pd
import pytest

from conftest import run_qz
from kelva import LogicTreeClassifier, LogicTreeRegressor


def random_columns(rng, rows, columns, scales, shifts):
    # float32 values held in float64, as a user's data would be once read.
    values = rng.normal(size=(rows, columns)) * scales + shifts
    return values.astype(np.float32).astype(np.float64)


def random_coding(rng):
    width = int(rng.choice([1, 6, 9, 12]))
    return (width, 1 if width == 1 else int(rng.integers(1, min(width, 3) + 1)))


def random_case(seed, classify):
    rng = np.random.default_rng(seed)
    n_features = int(rng.integers(1, 5))
    rows, test_rows = int(rng.integers(6, 50)), int(rng.integers(1, 25))
    scales = 10.0 ** rng.integers(-3, 5, size=n_features)
    shifts = rng.normal(0, 100, size=n_features)
    X = random_columns(rng, rows, n_features, scales, shifts)
    if rng.random() < 0.3:
        X[:, 0] = X[0, 0]  # a constant column
    # Test rows reach past the training ranges: those take the end levels.
    X_test = random_columns(rng, test_rows, n_features, scales * 1.5, shifts)
    signal = ((X - X.mean(axis=0)) / scales) @ rng.normal(size=n_features)
    per_column = rng.random() < 0.5
    params = dict(
        quantization=[int(q) for q in rng.integers(2, 13, size=n_features)] if per_column else int(rng.integers(2, 13)),
        coding=[random_coding(rng) for _ in range(n_features)] if per_column else random_coding(rng),
        size=int(rng.integers(2, 65)),
        max_epochs=int(rng.integers(0, 9)),
        min_correct=float(rng.random()) if rng.random() < 0.5 else int(rng.integers(0, rows + 3)),
        vote=int(rng.choice([1, 3, 5])),
        random_state=int(rng.integers(0, 2**32)),
    )
    if classify:
        labels = np.array(["north", "east", "south", "west"])[: int(rng.integers(2, 5))]
        cuts = np.quantile(signal, np.linspace(0, 1, len(labels) + 1)[1:-1])
        y = labels[np.searchsorted(cuts, signal + rng.normal(0, 0.3, size=rows))]
        y[: len(labels)] = labels  # every class present
        if rng.random() < 0.4:
            params["output_coding"] = int(rng.integers(1, 4))  # a group of bits a class
        else:
            width = int(rng.integers(len(labels), 10))
            params["output_coding"] = (width, int(rng.integers(1, width // 2 + 1)))
        return LogicTreeClassifier(**params), X, y, X_test
    n_outputs = int(rng.integers(1, 3))
    y = np.column_stack([signal * rng.normal() * 10.0 ** rng.integers(-2, 4) + rng.normal(size=rows)
                         for _ in range(n_outputs)]).astype(np.float32).astype(np.float64)
    params["output_quantization"] = int(rng.integers(2, 20))
    params["output_coding"] = (int(rng.integers(4, 12)), int(rng.integers(1, 3)))
    return LogicTreeRegressor(**params), X, y[:, 0] if n_outputs == 1 else y, X_test


def computed_fields(result_file, codomain_count):
    """The computed "value level" fields of a result file, row by row."""
    with open(result_file, "rb") as f:
        lines = f.read().split(b"\r\n")
    assert lines[0] == str(codomain_count).encode() and lines[-1] == b""
    return [line.split(b"\t")[-codomain_count:] for line in lines[1:-1]]


def expected_fields(values, levels):
    return [[b"%f %d" % (v, lv) for v, lv in zip(vs, ls)] for vs, ls in zip(values, levels)]


@pytest.mark.parametrize("classify", [False, True], ids=["regressor", "classifier"])
@pytest.mark.parametrize("seed", range(8))
def test_predictions_are_those_of_qz_run_and_qz_predict(qz, tmp_path, classify, seed):
    assert_same_as_qz(qz, tmp_path, *random_case(seed, classify))


def shaped_columns():
    """Columns as data sets hold them, whose ranges no six digits write:
    an offset, a timestamp, a constant column, outliers, tiny values."""
    rng = np.random.default_rng(8)
    u = rng.uniform(0, 3, size=60)
    outliers = rng.normal(size=60)
    outliers[:2] = [-4e4, 9e5]
    return np.column_stack([u + 1e6, 1.7e9 + u * 33, np.full(60, 2.5), outliers, u * 1e-7, u]), np.sin(2 * u)


@pytest.mark.parametrize("column", range(5), ids=["offset", "timestamp", "constant", "outliers", "tiny"])
def test_a_column_of_any_shape_predicts_as_qz_run_and_qz_predict(qz, tmp_path, column):
    X, y = shaped_columns()
    x = X[:, [column, -1]].astype(np.float32).astype(np.float64)
    assert_same_as_qz(qz, tmp_path, LogicTreeRegressor(random_state=column, max_epochs=4, size=64),
                      x[:40], y[:40] * 1e-3 + 0.5, x[40:])


def assert_same_as_qz(qz, tmp_path, estimator, X, y, X_test):
    """Fits, then compares predict with `qz run` of to_script's script and
    with `qz predict` on save()'s files."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a column's rounding is told elsewhere
        estimator.fit(X, y)
    levels = estimator.predict_levels(X_test)
    values = np.asarray(estimator.predict(X_test), dtype=object)
    classify = isinstance(estimator, LogicTreeClassifier)
    if classify:
        assert list(values) == list(estimator.classes_[levels[:, 0]])
        values = levels.astype(np.float64)  # the result file's value of class k is k
    values = values.reshape(len(X_test), -1)

    script = tmp_path / "experiment.qz"
    seed_used = estimator.to_script(str(script), X, y, X_test)
    assert seed_used == estimator.random_state
    run_qz(qz, "run", script.name, "experiment.out", "--seed", str(seed_used), "--quiet", cwd=tmp_path)
    assert computed_fields(tmp_path / "experiment.out", estimator.n_outputs_) == expected_fields(values, levels)

    # qz predict on the saved model, with the rows as pandas writes them.
    model = estimator.save(str(tmp_path / "model"))
    names = [f"x {i}" for i in range(X.shape[1])]
    pd.DataFrame(X_test, columns=names).to_csv(tmp_path / "model" / "rows.csv", index=False)
    run_qz(qz, "predict", os.path.basename(model), "rows.csv", "predicted.csv", cwd=tmp_path / "model")
    with open(tmp_path / "model" / "predicted.csv", newline="") as f:
        table = list(csv.reader(f))
    assert table[0][: len(names)] == names
    # Every value exactly predict()'s (its digits read back as the same
    # double); a classifier's labels in place of its levels.
    got = [[(float(row[len(names) + 2 * h]), row[len(names) + 2 * h + 1])
            for h in range(estimator.n_outputs_)] for row in table[1:]]
    shown = estimator.classes_[levels] if isinstance(estimator, LogicTreeClassifier) else levels
    assert got == [[(float(v), str(s)) for v, s in zip(vs, ss)] for vs, ss in zip(values, shown)]


def test_same_seed_same_model_on_any_number_of_jobs():
    _, X, y, X_test = random_case(3, classify=False)
    settings = dict(output_coding=(12, 2), vote=3, size=48, max_epochs=6, random_state=11)
    fitted = [LogicTreeRegressor(n_jobs=jobs, **settings).fit(X, y) for jobs in (1, 4, -1)]
    for other in fitted[1:]:
        assert other.tree_text_ == fitted[0].tree_text_
        assert other.code_text_ == fitted[0].code_text_
        assert other.training_ == fitted[0].training_
        assert np.array_equal(other.predict(X_test), fitted[0].predict(X_test))
    # And a seed makes the model: another one makes another.
    assert LogicTreeRegressor(n_jobs=4, **dict(settings, random_state=12)).fit(X, y).tree_text_ != fitted[0].tree_text_


def test_importances_and_predictions_on_many_rows_are_the_same_on_any_number_of_jobs():
    # More rows than one piece of the jobs holds, test rows past the ranges.
    rng = np.random.default_rng(7)
    X = rng.random((1500, 3))
    y = np.sin(4 * X[:, 0]) + X[:, 1] * X[:, 2]
    X_test = rng.random((3000, 3)) * 1.4 - 0.2
    settings = dict(output_coding=(12, 3), vote=3, size=64, max_epochs=3, random_state=5)
    fitted = [LogicTreeRegressor(n_jobs=jobs, **settings).fit(X, y) for jobs in (1, 3, -1)]
    for other in fitted[1:]:
        assert other.tree_text_ == fitted[0].tree_text_
        assert np.array_equal(other.feature_importances_, fitted[0].feature_importances_)
    one = fitted[0]
    expected = [one.predict(X_test), one.predict_levels(X_test), one._computed(X_test)[2]]
    for jobs in (2, 8, -1):
        one.set_params(n_jobs=jobs)
        got = [one.predict(X_test), one.predict_levels(X_test), one._computed(X_test)[2]]
        for g, e in zip(got, expected):
            assert np.array_equal(g, e), jobs


def test_a_first_row_that_looks_like_column_numbers_is_a_row(qz, tmp_path):
    # 0, 1 and the class index 2: the column numbers pandas writes as a header.
    X = np.array([[0.0, 1.0], [5.0, 5.0], [1.0, 0.0], [4.0, 6.0], [0.0, 2.0], [6.0, 4.0]])
    y = np.array(["c", "a", "b", "a", "c", "a"])
    fitted = LogicTreeClassifier(random_state=2, size=8, max_epochs=30, output_coding=(6, 2)).fit(X, y)
    seed = fitted.to_script(str(tmp_path / "rows.qz"), X, y, X)
    assert (tmp_path / "rows_train.csv").read_text().startswith("0,1,2\n")
    told = run_qz(qz, "run", "rows.qz", "rows.out", "--seed", str(seed), cwd=tmp_path).stdout
    assert 'training set "rows_train.csv": 6 rows of 3 values, no header line' in told
    levels = fitted.predict_levels(X)
    assert computed_fields(tmp_path / "rows.out", 1) == expected_fields(levels.astype(float), levels)


def test_qz_predict_takes_a_frames_columns_by_name_and_refuses_missing_ones(qz, tmp_path):
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"speed": rng.uniform(0, 3, 80), "load": rng.uniform(-1, 1, 80), "t": rng.uniform(0, 1, 80)})
    # Small values, whose digits six decimals would round away.
    y = (frame.speed * 2 + frame.load) * 1e-6 + 5.865e-07
    fitted = LogicTreeRegressor(random_state=4, size=32, max_epochs=3).fit(frame, y)
    model = fitted.save(str(tmp_path / "model"))
    assert "# qz columns: " in (tmp_path / "model" / "codes.txt").read_text()
    expected = fitted.predict(frame[:12])
    folder = tmp_path / "model"
    frame[:12][["t", "speed", "load"]].to_csv(folder / "reordered.csv", index=False)
    done = run_qz(qz, "predict", os.path.basename(model), "reordered.csv", "out.csv", cwd=folder)
    assert done.stdout == "qz: note: DATA's columns are taken by name, in the model's order: speed, load, t\n"
    out = pd.read_csv(folder / "out.csv", float_precision="round_trip")
    assert list(out.columns) == ["speed", "load", "t", "y1", "y1_level"]
    assert np.array_equal(out.y1.to_numpy(), expected)
    assert np.array_equal(out[["speed", "load", "t"]].to_numpy(dtype=np.float32), frame[:12].to_numpy(dtype=np.float32))

    frame[:12][["speed", "t"]].to_csv(folder / "missing.csv", index=False)
    done = subprocess.run([qz, "predict", os.path.basename(model), "missing.csv", "o.csv"], cwd=folder,
                          capture_output=True, text=True)
    assert done.returncode == 1
    assert done.stderr == ("qz read_prog(): missing.csv, line 1: the header does not name the model's columns: "
                           "missing 'load' (the model's columns: 'speed', 'load', 't').\n")

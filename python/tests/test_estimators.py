"""What a user meets beyond scikit-learn's checks: errors that name the
setting, silence unless verbose, pickles, data frames, labels, Ctrl-C."""

import os
import pickle
import re
import signal
import threading
import warnings

import numpy as np
import pandas as pd
import pytest

from kelva import LogicTreeClassifier, LogicTreeRegressor

rng = np.random.default_rng(5)
X = rng.uniform(-1, 1, size=(40, 2))
y = X[:, 0] * 3 + X[:, 1]
labels = np.where(X[:, 0] > 0, "up", "down")


@pytest.mark.parametrize("estimator, message", [
    (LogicTreeRegressor(quantization=1), "quantization: must have at least 2 quantization levels, column 1."),
    (LogicTreeRegressor(quantization=[4, 1]), "quantization: must have at least 2 quantization levels, column 2."),
    (LogicTreeRegressor(output_quantization=1), "output_quantization: must have at least 2 quantization levels, column 3."),
    (LogicTreeRegressor(quantization=[4, 4, 4]), r"quantization: one integer for all columns or one per column \(2\), got 3"),
    (LogicTreeRegressor(quantization=40000), "quantization: must be at most 32767, got 40000"),
    (LogicTreeRegressor(quantization=2.5), "quantization: one integer for all columns or one per column, got 2.5"),
    (LogicTreeRegressor(quantization=[4, 2.5]), "quantization: must be an integer, got 2.5"),
    (LogicTreeRegressor(coding=(0, 1)), "coding: coding width must be at least 1, column 1."),
    (LogicTreeRegressor(coding=[(4, 2), (4, 5)]), "coding: coding distance must not be greater than coding width, column 2."),
    (LogicTreeRegressor(coding=(4, 2, 1)), r"coding: a \(width, distance\) pair for all columns or one pair per column"),
    (LogicTreeRegressor(coding=(20000, 1)), "coding: the input columns' widths add up to 40000 bits, more than 32767"),
    (LogicTreeRegressor(output_quantization=5, output_coding=(2, 1)),
     "output_quantization, output_coding: random walk failed for dimension 3"),
    (LogicTreeRegressor(vote=2), "vote: vote number must be odd, got 2$"),
    (LogicTreeRegressor(vote=-1), "vote: vote number must be odd, got -1$"),
    (LogicTreeRegressor(size=0), "size: tree size too small, got 0$"),
    (LogicTreeRegressor(max_epochs=-1), "max_epochs: must be at least 0, got -1"),
    (LogicTreeRegressor(min_correct=1.5), "min_correct: a fraction of the training rows from 0.0 to 1.0, or a count"),
    (LogicTreeRegressor(random_state=-1), "random_state: a seed from 0 to 4294967295, got -1"),
    (LogicTreeRegressor(n_jobs=0), "n_jobs: a non-zero integer or None, got 0"),
    (LogicTreeRegressor(verbose="yes"), "verbose: 0 or 1"),
])
def test_a_bad_setting_names_itself_and_the_rule(estimator, message):
    with pytest.raises(ValueError, match=message):
        estimator.fit(X, y)


@pytest.mark.parametrize("estimator", [LogicTreeRegressor(), LogicTreeClassifier()])
def test_every_parameter_has_a_declared_constraint(estimator):
    assert set(estimator._parameter_constraints) == set(estimator.get_params(deep=False))


def test_a_bad_setting_is_refused_before_any_run(monkeypatch):
    # The interpreter never sees a setting it would refuse: no run starts.
    from kelva import _run
    monkeypatch.setattr(_run._core, "fit_script", lambda *args: pytest.fail("a run started"))
    for estimator in (LogicTreeRegressor(size=0), LogicTreeRegressor(vote=2), LogicTreeRegressor(coding=(3, 4)),
                      LogicTreeClassifier(output_coding=(2, 3)), LogicTreeClassifier(quantization=1)):
        with pytest.raises(ValueError):
            estimator.fit(X, labels if isinstance(estimator, LogicTreeClassifier) else y)


def test_classes_need_a_code_with_a_level_each():
    three = np.array(["a", "b", "c"] * 13 + ["a"])
    with pytest.raises(ValueError, match="output_coding: a code of width 1 has 2 levels, too few for 3 classes"):
        LogicTreeClassifier(output_coding=(1, 1)).fit(X, three)
    with pytest.raises(ValueError, match="output_coding: random walk failed for dimension 3"):
        LogicTreeClassifier(output_coding=(2, 2)).fit(X, three)
    with pytest.raises(ValueError, match="output_coding: must be at least 1, got 0"):
        LogicTreeClassifier(output_coding=0).fit(X, three)
    with pytest.raises(ValueError, match="output_coding: the output columns' widths add up to 36000 bits"):
        LogicTreeClassifier(output_coding=12000).fit(X, three)


def test_nothing_is_printed_unless_verbose(capfd):
    far = X * 10  # every row outside the training ranges: the encoder's warnings stay unsaid
    LogicTreeRegressor(random_state=1, max_epochs=3).fit(X, y).predict(far)
    # Nor by the run that walks the inputs' codes for a class code of groups.
    LogicTreeClassifier(random_state=1, max_epochs=3).fit(X, np.array(["a", "b", "c", "d"] * 10)).predict(far)
    assert capfd.readouterr() == ("", "")

    fitted = LogicTreeRegressor(random_state=1, max_epochs=3, output_coding=(8, 1), vote=3, verbose=1).fit(X, y)
    out, err = capfd.readouterr()
    lines = err.splitlines()
    assert out == "" and len(lines) == 24 == len(fitted.training_)
    first = fitted.training_[0]
    assert lines[0] == (f"kelva: tree 1 of 24 (output bit 0, vote 0): {first['epochs']} epochs, "
                        f"estimated {first['estimated']} correct, actual {first['actual']} correct")


def test_a_pickled_estimator_predicts_as_the_fitted_one():
    fitted = LogicTreeClassifier(random_state=3, output_coding=(1, 1)).fit(X, labels)
    copy = pickle.loads(pickle.dumps(fitted))
    assert copy.tree_text_ == fitted.tree_text_ and copy.code_text_ == fitted.code_text_
    assert np.array_equal(copy.predict(X), fitted.predict(X))
    assert np.array_equal(copy.predict_proba(X), fitted.predict_proba(X))


def test_data_frames_labels_and_the_votes_of_two_classes():
    frame = pd.DataFrame(X, columns=["width", "height"])
    fitted = LogicTreeClassifier(random_state=4, vote=5, output_coding=(1, 1)).fit(frame, pd.Series(labels))
    assert list(fitted.feature_names_in_) == ["width", "height"] and list(fitted.classes_) == ["down", "up"]
    proba = fitted.predict_proba(frame)
    # Each row's share of the five trees for "up", in fifths.
    assert set(np.round(proba[:, 1] * 5, 9)) <= {0, 1, 2, 3, 4, 5}
    assert list(fitted.classes_[proba.argmax(axis=1)]) == list(fitted.predict(frame))


@pytest.mark.parametrize("output_coding, vote", [(None, 3), (None, 1), (2, 3), ((12, 3), 1), ((8, 2), 3)],
                         ids=["default", "vote 1", "groups of 2", "walk", "walk, 3 votes"])
def test_probabilities_of_four_classes_sum_to_one_and_their_largest_is_the_prediction(output_coding, vote):
    rng = np.random.default_rng(7)
    x = rng.uniform(-1, 1, size=(300, 3))
    four = np.array(["north", "east", "south", "west"])[(x[:, 0] > 0) * 2 + (x[:, 1] + rng.normal(0, .4, 300) > 0)]
    fitted = LogicTreeClassifier(random_state=1, output_coding=output_coding, vote=vote, size=64,
                                 max_epochs=6).fit(x[:200], four[:200])
    proba = fitted.predict_proba(x[200:])
    assert proba.shape == (100, 4) and np.allclose(proba.sum(axis=1), 1) and np.all(proba > 0)
    predicted = fitted.predict(x[200:])
    assert np.array_equal(fitted.classes_[proba.argmax(axis=1)], predicted)
    # Worth more than chance, on log-loss as on accuracy.
    from sklearn.metrics import log_loss
    assert np.mean(predicted == four[200:]) > 0.6 and log_loss(four[200:], proba, labels=fitted.classes_) < np.log(4)


def test_probabilities_fall_by_e_squared_a_half_distance_between_classes():
    three = np.array(["a", "b", "c"] * 13 + ["a"])
    fitted = LogicTreeClassifier(random_state=1, output_coding=2, max_epochs=1, size=8).fit(X, three)
    assert fitted.code_text_.endswith("vectors=3, width=6, range=0,2\n110000\n001100\n000011\n")
    # Trees for each of the 6 bits that gave 1, of 3: bits 110000, 101000 (as near
    # to a as to b), 000000 (as near to all), 001111 (b and c).
    votes = np.array([[3, 3, 0, 0, 0, 0], [2, 1, 3, 0, 1, 0], [1, 1, 1, 1, 0, 0], [0, 0, 3, 2, 2, 3]])
    fitted._computed = lambda X: (None, None, votes)
    e = np.exp(-2.0)  # a half distance: 2 bits
    expected = np.array([[1, e * e, e * e], [1, 1, e], [1, 1, 1], [e * e, 1, 1]])
    assert np.allclose(fitted.predict_proba(X[:4]), expected / expected.sum(axis=1, keepdims=True))


@pytest.fixture
def interrupt_as_from_a_terminal():
    """SIGINT handled by Python as in a terminal, whatever started the tests
    (a background job of a script ignores it, and may have it blocked)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    blocked = signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])
    yield
    signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_stops_a_fit_and_the_next_fit_starts_afresh(interrupt_as_from_a_terminal):
    big = np.random.default_rng(1).uniform(size=(3000, 8))
    long_fit = LogicTreeRegressor(size=4096, max_epochs=1000, min_correct=1.0, random_state=2)
    # Python's own handler, even where the test runs with SIGINT ignored (nohup, a background job).
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            long_fit.fit(big, big.sum(axis=1))
        assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    assert not hasattr(long_fit, "tree_text_")
    # The stop flags are down again: a fit trains all its trees, as in a new process.
    quick = dict(random_state=6, max_epochs=4)
    assert LogicTreeRegressor(**quick).fit(X, y).training_ == LogicTreeRegressor(**quick).fit(X, y).training_
    assert all(tree["epochs"] > 0 for tree in LogicTreeRegressor(**quick).fit(X, y).training_)


def test_fits_on_threads_at_once_take_turns_and_give_their_own_models():
    from concurrent.futures import ThreadPoolExecutor
    settings = [dict(random_state=s, max_epochs=5, size=64, n_jobs=2) for s in range(6)]
    alone = [LogicTreeRegressor(**s).fit(X, y).tree_text_ for s in settings]
    with ThreadPoolExecutor(3) as pool:
        together = list(pool.map(lambda s: LogicTreeRegressor(**s).fit(X, y).tree_text_, settings))
    assert together == alone


def test_memory_running_out_raises_memory_error_with_the_reason_and_leaves_nothing_behind():
    from kelva import _core
    _core.set_memory_budget(1 << 20)
    try:
        with pytest.raises(MemoryError, match=r"^Could not allocate requested memory: .*96 trees of 20000 leaves"):
            LogicTreeRegressor(size=20000).fit(X, y)
    finally:
        _core.set_memory_budget(0)
    # The next fit has the library's memory to itself again.
    assert LogicTreeRegressor(size=20000, max_epochs=2, random_state=0).fit(X, y).score(X, y) > 0


@pytest.mark.parametrize("estimator", [LogicTreeRegressor, LogicTreeClassifier])
def test_the_docstring_gives_every_parameter_with_its_default(estimator):
    documented = dict(re.findall(r"^    (\w+) : .*default=(.*)$", estimator.__doc__, re.MULTILINE))
    assert documented == {name: repr(value) for name, value in estimator().get_params().items()}


def test_ranges_are_the_columns_float32_extremes_and_the_code_file_keeps_them():
    u = np.random.default_rng(2).uniform(0, 3, size=50)
    X = np.column_stack([u + 1e6, u * 1e-7 + 0.1, np.full(50, -2.5), u])
    y = pd.Series(np.sin(u) + 1e3, name="target")
    fitted = LogicTreeRegressor(random_state=0, max_epochs=1, size=16).fit(X, y)
    x32 = X.astype(np.float32)
    expected = [(x32[:, c].min(), x32[:, c].max()) for c in (0, 1, 3)]
    assert [fitted.ranges_[c] for c in (0, 1, 3)] == expected
    assert fitted.ranges_[2] == (-2.5, -1.5)  # a constant column: one unit above its value
    y32 = y.to_numpy(np.float32)
    assert fitted.ranges_[4] == (y32.min(), y32.max())
    headers = re.findall(r"^vectors=\d+, width=\d+, range=(\S+),(\S+)$", fitted.code_text_, re.MULTILINE)
    assert [(np.float32(low), np.float32(high)) for low, high in headers] == fitted.ranges_


@pytest.mark.parametrize("X, y, told", [
    # A timestamp: 1.7e9 + 0 .. 100 s is two floats 128 apart.
    (pd.DataFrame({"stamp": 1.7e9 + np.linspace(0, 100, 200), "x": np.linspace(0, 1, 200)}), np.linspace(0, 1, 200),
     [r"X column 'stamp': its 200 values take 2 distinct values .* \(200 as given\), because near 1\.7e\+09 "
      r"those floats lie 128 apart; subtract an offset \(such as its smallest value, 1700000000\) or scale"]),
    # An offset column and a target far from 0, without names.
    (np.column_stack([1e6 + np.linspace(0, 3, 400), np.linspace(0, 1, 400)]), 1e8 + np.linspace(0, 3, 400),
     [r"X column 0: its 400 values take 49 distinct values", r"y: its 400 values take 1 distinct value as"]),
    (np.column_stack([np.linspace(0, 1, 200), np.linspace(0, 1, 200)]), pd.DataFrame(
        {"a": np.linspace(0, 1, 200), "b": 5e8 + np.linspace(0, 1, 200)}), [r"y column 'b': "]),
    # Few values as given (counts, levels), and noise below a float's precision on values far apart, say nothing.
    (np.column_stack([np.arange(200) % 3, 0.1 * (1 + np.arange(200) % 2) + np.linspace(0, 1e-12, 200)]),
     np.arange(200) % 7, []),
])
def test_a_column_that_32_bit_floats_round_together_is_told_by_name(X, y, told):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        LogicTreeRegressor(random_state=0, max_epochs=1, size=16).fit(X, y)
    texts = [str(w.message) for w in caught if w.category is UserWarning]
    assert len(texts) == len(told)
    for text, pattern in zip(texts, told):
        assert re.match(pattern, text), text

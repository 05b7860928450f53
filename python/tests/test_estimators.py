"""What a user meets beyond scikit-learn's checks: errors that name the
setting, silence unless verbose, pickles, data frames, labels, Ctrl-C."""

import os
import pickle
import signal
import threading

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
    (LogicTreeRegressor(vote=2), r"vote: vote number must be odd, line \d+\.$"),
    (LogicTreeRegressor(size=0), r"size: qz: tree size too small, line \d+\.$"),
    (LogicTreeRegressor(max_epochs=-1), "max_epochs: must be at least 0, got -1"),
    (LogicTreeRegressor(min_correct=1.5), "min_correct: a fraction of the training rows from 0.0 to 1.0, or a count"),
    (LogicTreeRegressor(random_state=-1), "random_state: a seed from 0 to 4294967295, got -1"),
    (LogicTreeRegressor(n_jobs=0), "n_jobs: a non-zero integer or None, got 0"),
    (LogicTreeRegressor(verbose="yes"), "verbose: 0 or 1"),
])
def test_a_bad_setting_names_itself_and_the_rule(estimator, message):
    with pytest.raises(ValueError, match=message):
        estimator.fit(X, y)


def test_classes_need_a_code_with_a_level_each():
    three = np.array(["a", "b", "c"] * 13 + ["a"])
    with pytest.raises(ValueError, match="output_coding: a code of width 1 has 2 levels, too few for 3 classes"):
        LogicTreeClassifier(output_coding=(1, 1)).fit(X, three)
    with pytest.raises(ValueError, match="output_coding: random walk failed for dimension 3"):
        LogicTreeClassifier(output_coding=(2, 2)).fit(X, three)


def test_nothing_is_printed_unless_verbose(capfd):
    far = X * 10  # every row outside the training ranges: the encoder's warnings stay unsaid
    LogicTreeRegressor(random_state=1, max_epochs=3).fit(X, y).predict(far)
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
    # More classes than a bit holds: their votes are no probability.
    three = np.array(["a", "b", "c"] * 13 + ["a"])
    assert not hasattr(LogicTreeClassifier().fit(X, three), "predict_proba")
    assert not hasattr(LogicTreeClassifier(output_coding=(8, 2)), "predict_proba")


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
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            long_fit.fit(big, big.sum(axis=1))
    finally:
        timer.cancel()
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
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
    import re
    documented = dict(re.findall(r"^    (\w+) : .*default=(.*)$", estimator.__doc__, re.MULTILINE))
    assert documented == {name: repr(value) for name, value in estimator().get_params().items()}

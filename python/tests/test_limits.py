"""Fits at the edges: in a forked child, past the old 16-bit counts, under an
address-space limit, with more levels than a code holds."""

import os
import time
import threading
import warnings

import numpy as np
import pytest

from kelva import LogicTreeClassifier, LogicTreeRegressor, _run

rng = np.random.default_rng(8)
X = rng.uniform(-1, 1, size=(40, 2))
y = X[:, 0] * 3 + X[:, 1]


def _wait_for_child(pid, seconds=120):
    """The child's exit status, or None when it had to be killed (it hung)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def test_a_child_forked_while_another_thread_fits_fits_as_well(monkeypatch):
    # The thread's fit holds the run lock while it reports its first tree.
    reporting, go_on = threading.Event(), threading.Event()

    def held_in_report(tree_count):
        def on_tree(tree, number):
            reporting.set()
            go_on.wait(60)
        return on_tree

    monkeypatch.setattr(_run, "progress_printer", held_in_report)
    expected = LogicTreeRegressor(random_state=2, max_epochs=3).fit(X, y).tree_text_
    fitting = threading.Thread(target=lambda: LogicTreeRegressor(random_state=1, max_epochs=3, verbose=1).fit(X, y))
    fitting.start()
    try:
        assert reporting.wait(60)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # a fork beside threads
            pid = os.fork()
        if pid == 0:
            try:
                same = LogicTreeRegressor(random_state=2, max_epochs=3).fit(X, y).tree_text_ == expected
                os._exit(0 if same else 1)
            except BaseException:
                os._exit(2)
        assert _wait_for_child(pid) == 0
    finally:
        go_on.set()
        fitting.join()


def test_a_fit_past_the_old_limits_predicts_every_row():
    # 40,000 rows and a min correct above 32,767.
    rows = np.random.default_rng(3).random((40000, 2)).round(4)
    labels = (rows[:, 0] + rows[:, 1] > 1).astype(int)
    model = LogicTreeClassifier(quantization=16, coding=(8, 2), size=2000, max_epochs=2, vote=1, min_correct=0.9,
                                random_state=4).fit(rows, labels)
    assert min(tree["estimated"] for tree in model.training_) > 32767
    predicted = model.predict(rows)
    assert predicted.shape == (40000,)
    assert (predicted == labels).mean() > 0.9


_UNDER_A_LIMIT = """
import resource, sys
import numpy as np
from kelva import LogicTreeRegressor
rng = np.random.default_rng(5)
X = rng.uniform(-1, 1, size=(400, 2))
y = X[:, 0] * 3 + X[:, 1]
size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
room = size + int(sys.argv[1]) * 1024 * 1024
resource.setrlimit(resource.RLIMIT_AS, (room, room))
try:
    LogicTreeRegressor(size=4000, max_epochs=3, random_state=1, n_jobs=4).fit(X, y)
    print("fitted")
except MemoryError as e:
    print("MemoryError:", e)
"""


def test_a_fit_under_an_address_space_limit_fits_or_raises_memory_error_with_the_reason():
    # From no room past what Python holds to enough for the fit, on four
    # threads: every shortage (library memory, the heap, a thread's start or
    # its thread data) is a MemoryError that says what asked for the memory.
    import subprocess
    import sys
    from concurrent.futures import ThreadPoolExecutor

    def fit_with(megabytes):
        done = subprocess.run([sys.executable, "-c", _UNDER_A_LIMIT, str(megabytes)], capture_output=True, text=True,
                              timeout=300)
        return megabytes, done.returncode, done.stdout.strip(), done.stderr[-500:]

    with ThreadPoolExecutor(4) as pool:
        outcomes = list(pool.map(fit_with, range(0, 50, 2)))
    for megabytes, status, out, err in outcomes:
        assert status == 0, (megabytes, status, err)
        assert out == "fitted" or out.startswith("MemoryError: Could not allocate requested memory: out of "), \
            (megabytes, out)
    assert outcomes[-1][2] == "fitted"


def test_more_levels_than_a_code_holds_are_a_value_error_before_any_memory_is_asked():
    with pytest.raises(ValueError, match=r"^output_quantization: too many quantization levels for a code: "
                                         r"at most 10920 levels, column 3"):
        LogicTreeRegressor(output_quantization=10921, output_coding=(40, 1)).fit(X, y)
    labels = np.arange(10921)
    with pytest.raises(ValueError, match=r"^y: 10921 classes, more than the 10920 levels a code holds"):
        LogicTreeClassifier().fit(np.zeros((10921, 1)), labels)

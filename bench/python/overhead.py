"""What the Python estimators add to a run: fit + predict against `qz run`
of the same experiment (to_script's script), on the same number of training
threads. The two are timed in turn, several times, and the best time of
each counts (the machine may be busy with other work).

    build/python-env/bin/python bench/python/overhead.py [QZ] [--repeat N] [--jobs N ..] [--small]

QZ defaults to build/release/cli/qz. Each experiment prints both times and
their ratio, after checking that the two give the same predictions.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.datasets import load_diabetes, load_digits, make_friedman1

from kelva import LogicTreeClassifier, LogicTreeRegressor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def experiments(small):
    X, y = load_diabetes(return_X_y=True)
    yield "diabetes, defaults", LogicTreeRegressor(random_state=1), X[:350], y[:350], X[350:]
    if small:
        return
    X, y = make_friedman1(n_samples=6000, random_state=0)
    yield "friedman1 5000 rows", LogicTreeRegressor(random_state=1), X[:5000], y[:5000], X[5000:]
    X, y = load_digits(return_X_y=True)
    yield "digits, 10 classes", LogicTreeClassifier(random_state=1, vote=1), X[:1400], y[:1400], X[1400:]


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qz", nargs="?", default=os.path.join(ROOT, "build", "release", "cli", "qz"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--jobs", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--small", action="store_true", help="only the smallest experiment")
    args = parser.parse_args()
    worst = 0.0
    for name, estimator, X, y, X_test in experiments(args.small):
        for jobs in args.jobs:
            estimator.set_params(n_jobs=jobs)
            with tempfile.TemporaryDirectory() as tmp:
                script = os.path.join(tmp, "experiment.qz")
                seed = estimator.to_script(script, X, y, X_test)
                command = [args.qz, "run", "experiment.qz", "experiment.out", "--seed", str(seed), "--quiet",
                           "--jobs", str(jobs)]
                qz_times, python_times = [], []
                for _ in range(args.repeat):
                    qz_times.append(timed(lambda: subprocess.run(command, cwd=tmp, check=True, capture_output=True)))
                    python_times.append(timed(lambda: estimator.fit(X, y).predict(X_test)))
                qz_time, python_time = min(qz_times), min(python_times)
                with open(os.path.join(tmp, "experiment.out"), "rb") as f:
                    computed = [line.split(b"\t")[-1] for line in f.read().split(b"\r\n")[1:-1]]
                levels = estimator.predict_levels(X_test)[:, 0]
                values = levels if isinstance(estimator, LogicTreeClassifier) else estimator.predict(X_test)
                if computed != [b"%f %d" % (v, lv) for v, lv in zip(values, levels)]:
                    sys.exit(f"{name}: the predictions differ from qz run's")
            ratio = python_time / qz_time
            worst = max(worst, ratio)
            print(f"{name:22} jobs {jobs}: qz run {qz_time:7.3f} s   fit + predict {python_time:7.3f} s"
                  f"   ratio {ratio:.3f}", flush=True)
    print(f"largest ratio {worst:.3f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Times qz against scikit-learn's random forest on the scripts that
make_data.py writes, in one run so that all see the same machine.

  bench/real_data/run.py [-n RUNS] [-s NAME,...] QZ [QZ ...]

Per script and per qz binary: the best wall time of RUNS runs (default 3)
with --jobs 1, without --jobs (the default) and with --jobs set to every
core, the runs of all binaries alternating; then a 100-tree random forest's
fit and predict with n_jobs=1 and with every core. Scores are on the test
rows: accuracy for a classification, R^2 for a regression (qz's from its
report, the computed value of each test example)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

here = os.path.dirname(os.path.abspath(__file__))
cores = len(os.sched_getaffinity(0))


def score(classes, truth, computed):
    truth = np.asarray(truth, dtype=np.float64)
    computed = np.asarray(computed, dtype=np.float64)
    if classes:
        return float(np.mean(np.round(computed) == np.round(truth)))
    return float(1 - np.sum((truth - computed) ** 2) / np.sum((truth - truth.mean()) ** 2))


def run_qz(qz, work, name, jobs):
    cmd = [qz, "run", name + ".qz", name + ".out", "--seed", "1", "--quiet", "--report", name + ".report.json"]
    if jobs:
        cmd += ["--jobs", str(jobs)]
    start = time.perf_counter()
    subprocess.run(cmd, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def qz_score(work, name, classes):
    with open(os.path.join(work, name + ".report.json")) as f:
        report = json.load(f)
    truth = [e["values"][-1] for e in report["examples"]]
    computed = [e["computed"][-1] for e in report["examples"]]
    return score(classes, truth, computed)


def load_csv(path):
    data = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
    return data[:, :-1], data[:, -1]


def forest(work, meta, jobs):
    x_train, y_train = load_csv(os.path.join(work, meta["train"]))
    x_test, y_test = load_csv(os.path.join(work, meta["test"]))
    make = RandomForestClassifier if meta["classes"] else RandomForestRegressor
    model = make(n_estimators=100, n_jobs=jobs, random_state=0)
    start = time.perf_counter()
    model.fit(x_train, y_train)
    predicted = model.predict(x_test)
    seconds = time.perf_counter() - start
    return seconds, score(meta["classes"], y_test, predicted)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=3, help="runs per figure (the best is shown)")
    parser.add_argument("-s", default="", help="the scripts to run, comma-separated (default: all)")
    parser.add_argument("qz", nargs="+")
    args = parser.parse_args()
    binaries = [os.path.realpath(q) for q in args.qz]
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["/usr/bin/python3", os.path.join(here, "make_data.py"), work], check=True)
        names = sorted(f[:-3] for f in os.listdir(work) if f.endswith(".qz"))
        if args.s:
            names = [n for n in names if n in args.s.split(",")]
        for k, qz in enumerate(binaries):
            print(f"[{k + 1}] {qz}")
        print(f"{cores} cores; best of {args.n} runs; seconds")
        settings = [("jobs 1", 1), ("default", None), (f"jobs {cores}", cores)]
        head = f"{'script':<14}" + "".join(f"{'[%d] %s' % (k + 1, s):>14}" for k in range(len(binaries))
                                             for s, _ in settings)
        print(head + f"{'score':>8}{'RF 1':>8}{'RF all':>8}{'score':>8}")
        for name in names:
            with open(os.path.join(work, name + ".json")) as f:
                meta = json.load(f)
            best = {}
            for _ in range(args.n):
                for qz in binaries:
                    for label, jobs in settings:
                        t = run_qz(qz, work, name, jobs)
                        best[qz, label] = min(best.get((qz, label), t), t)
            qz_points = qz_score(work, name, meta["classes"])
            rf = {}
            for _ in range(args.n):
                for jobs in (1, -1):
                    t, s = forest(work, meta, jobs)
                    rf[jobs] = min(rf.get(jobs, (t, s)), (t, s))
            line = f"{name:<14}" + "".join(f"{best[qz, label]:>14.2f}" for qz in binaries for label, _ in settings)
            print(line + f"{qz_points:>8.3f}{rf[1][0]:>8.2f}{rf[-1][0]:>8.2f}{rf[1][1]:>8.3f}", flush=True)


main()

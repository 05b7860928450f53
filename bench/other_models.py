#!/usr/bin/python3
"""What users pick instead of qz, on the rows qz trains and tests on:
scikit-learn's HistGradientBoosting, RandomForest (100 trees) and
ExtraTrees (100 trees), each fit and predicted on one core and on every
core, best of RUNS, with its score on the test rows (accuracy for a
classification, R^2 for a regression). bench/real_data/run.py imports it;
bench/scale/figures.sh runs it:

  bench/other_models.py [--runs N] [--classes] [--qz-report REPORT] TRAIN.csv TEST.csv

The CSV files have a header line and the output in the last column.
With --qz-report, the score of qz's test examples in that report comes
first.

HistGradientBoosting's OpenMP threads wait passively (OMP_WAIT_POLICY,
unless set): on a shared machine spinning threads can take minutes over a
fit of a second."""
import argparse
import json
import os
import time

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np
from sklearn.ensemble import (ExtraTreesClassifier, ExtraTreesRegressor, HistGradientBoostingClassifier,
                              HistGradientBoostingRegressor, RandomForestClassifier, RandomForestRegressor)
from threadpoolctl import threadpool_limits

CORES = len(os.sched_getaffinity(0))
MODELS = ("HGB", "RF", "ET")


def score(classes, truth, computed):
    truth = np.asarray(truth, dtype=np.float64)
    computed = np.asarray(computed, dtype=np.float64)
    if classes:
        return float(np.mean(np.round(computed) == np.round(truth)))
    return float(1 - np.sum((truth - computed) ** 2) / np.sum((truth - truth.mean()) ** 2))


def qz_score(report_path, classes):
    with open(report_path) as f:
        report = json.load(f)
    truth = [e["values"][-1] for e in report["examples"]]
    computed = [e["computed"][-1] for e in report["examples"]]
    return score(classes, truth, computed)


def load_csv(path):
    data = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
    return data[:, :-1], data[:, -1]


def make(label, classes, jobs):
    if label == "HGB":  # its threads are OpenMP's, limited around the fit
        return (HistGradientBoostingClassifier if classes else HistGradientBoostingRegressor)(random_state=0)
    kinds = {"RF": (RandomForestClassifier, RandomForestRegressor), "ET": (ExtraTreesClassifier, ExtraTreesRegressor)}
    return kinds[label][0 if classes else 1](n_estimators=100, n_jobs=jobs, random_state=0)


def fit_predict(label, classes, jobs, train, test):
    """Seconds of one fit and predict with `jobs` (1 or -1 for every core), and the score."""
    model = make(label, classes, jobs)
    with threadpool_limits(limits=1 if jobs == 1 else CORES):
        start = time.perf_counter()
        model.fit(*train)
        predicted = model.predict(test[0])
        seconds = time.perf_counter() - start
    return seconds, score(classes, test[1], predicted)


def best_of(runs, label, classes, train, test):
    """{1: (seconds, score), -1: (seconds, score)}, the best of `runs`, one core and every core alternating."""
    best = {}
    for _ in range(runs):
        for jobs in (1, -1):
            t, s = fit_predict(label, classes, jobs, train, test)
            best[jobs] = min(best.get(jobs, (t, s)), (t, s))
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--classes", action="store_true")
    parser.add_argument("--qz-report")
    parser.add_argument("train")
    parser.add_argument("test")
    args = parser.parse_args()
    train, test = load_csv(args.train), load_csv(args.test)
    if args.qz_report:
        print(f"qz score {qz_score(args.qz_report, args.classes):.3f}")
    for label in MODELS:
        best = best_of(args.runs, label, args.classes, train, test)
        print(f"{label:<4} 1 core {best[1][0]:.2f} s, {CORES} cores {best[-1][0]:.2f} s, score {best[1][1]:.3f}",
              flush=True)


if __name__ == "__main__":
    main()

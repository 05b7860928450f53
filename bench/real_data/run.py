#!/usr/bin/python3
"""Times qz against scikit-learn's HistGradientBoosting, RandomForest and
ExtraTrees on the scripts that make_data.py writes, in one run so that all
see the same machine.

  bench/real_data/run.py [-n RUNS] [-s NAME,...] QZ [QZ ...]

Per script and per qz binary: the best wall time of RUNS runs (default 3)
with --jobs 1, without --jobs (the default) and with --jobs set to every
core, the runs of all binaries alternating; then each of the other models'
fit and predict on one core and on every core (bench/other_models.py). Scores
are on the test rows: accuracy for a classification, R^2 for a regression
(qz's from its report, the computed value of each test example)."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))
import other_models  # noqa: E402

cores = other_models.CORES


def run_qz(qz, work, name, jobs):
    cmd = [qz, "run", name + ".qz", name + ".out", "--seed", "1", "--quiet", "--report", name + ".report.json"]
    if jobs:
        cmd += ["--jobs", str(jobs)]
    start = time.perf_counter()
    subprocess.run(cmd, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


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
        print(head + f"{'score':>8}" + "".join(f"{m + ' 1':>8}{m + ' all':>8}{'score':>8}"
                                                for m in other_models.MODELS))
        for name in names:
            with open(os.path.join(work, name + ".json")) as f:
                meta = json.load(f)
            best = {}
            for _ in range(args.n):
                for qz in binaries:
                    for label, jobs in settings:
                        t = run_qz(qz, work, name, jobs)
                        best[qz, label] = min(best.get((qz, label), t), t)
            qz_points = other_models.qz_score(os.path.join(work, name + ".report.json"), meta["classes"])
            train = other_models.load_csv(os.path.join(work, meta["train"]))
            test = other_models.load_csv(os.path.join(work, meta["test"]))
            line = f"{name:<14}" + "".join(f"{best[qz, label]:>14.2f}" for qz in binaries for label, _ in settings)
            line += f"{qz_points:>8.3f}"
            for model in other_models.MODELS:
                b = other_models.best_of(args.n, model, meta["classes"], train, test)
                line += f"{b[1][0]:>8.2f}{b[-1][0]:>8.2f}{b[1][1]:>8.3f}"
            print(line, flush=True)


main()

"""A run's report and predictions file read back as a notebook reads them.

Data written by pandas, a script whose sets come from those files, then the
report flattened with pandas.json_normalize and the figures recomputed from
the predictions file.

    /usr/bin/python3 report_in_pandas.py QZ
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd

SCRIPT = """\
function domain dimension = 2
  quantization = 12 ... 10
  coding = 24:2 ...
  ranges from training set
  training set from "train.csv"
  test set from "test.csv"
tree
  size = 60
  max epochs = 10
  min correct = 40
  vote = 3
"""


def check(condition, what):
    if not condition:
        sys.exit("report_in_pandas: " + what)


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)


def main(qz):
    rng = np.random.default_rng(7)
    rows = 60
    data = pd.DataFrame({"age": rng.uniform(20, 70, rows), "bmi": rng.uniform(18, 35, rows)})
    data["risk score"] = 0.05 * data["age"] + data["bmi"] / 10 + rng.normal(0, 0.1, rows)
    with tempfile.TemporaryDirectory() as work:
        train, test = data.iloc[:45], data.iloc[45:].reset_index(drop=True)
        train.to_csv(os.path.join(work, "train.csv"), index=False)
        test.to_csv(os.path.join(work, "test.csv"), index=False)
        with open(os.path.join(work, "s.qz"), "w") as f:
            f.write(SCRIPT)
        done = subprocess.run([qz, "run", "s.qz", "s.out", "--seed", "5", "--report", "r.json",
                               "--predictions", "p.csv"], cwd=work, capture_output=True, text=True)
        check(done.returncode == 0, "the run failed: " + done.stderr)
        with open(os.path.join(work, "r.json")) as f:
            report = json.load(f)
        # As a notebook reads it; and digit for digit, as float() does.
        predictions = pd.read_csv(os.path.join(work, "p.csv"))
        exact_predictions = pd.read_csv(os.path.join(work, "p.csv"), float_precision="round_trip")

    examples = pd.json_normalize(report, record_path="examples")
    columns = pd.json_normalize(report["columns"])
    settings = pd.json_normalize(report["settings"]["columns"])
    files = pd.json_normalize(report["files"])
    check(len(examples) == len(test), "one row per example")
    check(len(columns) == 1 and columns.loc[0, "name"] == "risk score", "one row per codomain column, named")
    check(list(settings["name"]) == ["age", "bmi", "risk score"], "the settings name every column")
    check(list(settings["levels"]) == [12, 12, 10], "the repeat form gives the levels")
    check(report["settings"]["ranges_from"] == "training set", "the ranges come from the training set")
    check(files.set_index("role").loc["training set", "rows"] == len(train), "the training set's rows")
    check("training_set.rmse" in columns and "training_set.r2" in columns, "training figures flatten")
    check(columns.loc[0, "training_set.count"] == len(train), "every training example is counted")

    name = "risk score"
    check(list(predictions.columns) == ["age", "bmi", name, name + "_computed", name + "_level"],
          "the predictions file's header")
    for column in ("age", "bmi", name):
        check((predictions[column].astype(np.float32) == test[column].astype(np.float32)).all(),
              column + ": the test values are the floats qz read")
    level_values = columns.loc[0, "levels_values"]
    check(all(v == level_values[level] for v, level in zip(exact_predictions[name + "_computed"],
                                                           exact_predictions[name + "_level"])),
          "each computed value is its level's value")
    check(list(predictions[name + "_level"]) == [levels[0] for levels in examples["computed_levels"]],
          "the predictions file and the report hold the same levels")

    # The figures, recomputed from the predictions file.
    error = predictions[name + "_computed"] - predictions[name]
    rmse = math.sqrt((error ** 2).mean())
    mae = error.abs().mean()
    r2 = 1 - (error ** 2).sum() / ((predictions[name] - predictions[name].mean()) ** 2).sum()
    figures = columns.loc[0]
    check(close(figures["rmse"], rmse), "rmse %r, recomputed %r" % (figures["rmse"], rmse))
    check(close(figures["mae"], mae), "mae %r, recomputed %r" % (figures["mae"], mae))
    check(close(figures["r2"], r2), "r2 %r, recomputed %r" % (figures["r2"], r2))
    test_levels = [levels[2] for levels in examples["levels"]]
    exact = sum(int(a == b) for a, b in zip(test_levels, predictions[name + "_level"]))
    check(figures["exact"] == exact, "exact levels")
    per_level = pd.json_normalize(report["columns"][0]["per_level"])
    check(len(per_level) == 10 and per_level["support"].sum() == len(test), "one row per level")


if __name__ == "__main__":
    main(sys.argv[1])

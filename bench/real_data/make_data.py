#!/usr/bin/python3
"""Writes qz scripts and their CSV files from data sets that come with
scikit-learn (Debian's python3-sklearn), one script per set, into the
directory given (default: real_data under the current directory):

  iris (150 rows, 4 inputs, 3 classes), wine (178, 13, 3), breast_cancer
  (569, 30, 2), diabetes (442, 10, a regression), digits (1,797, 64, 10)
  and sin_cos (2,000 rows of z = sin(x) cos(y), two inputs).

Each set is split the same way every time (a quarter for testing) into
NAME_train.csv and NAME_test.csv, a header row and then one example a row,
inputs first, then the output. NAME.json records what the runner needs to
score both qz and a random forest on the same split."""
import json
import math
import os
import sys

import numpy as np
from sklearn import datasets
from sklearn.model_selection import train_test_split


def sin_cos():
    rng = np.random.RandomState(7)
    x = rng.uniform(0, 2 * math.pi, size=(2000, 2))
    y = np.sin(x[:, 0]) * np.cos(x[:, 1])
    return x, y


# name: (loader, classes (0 for a regression), input levels, input coding,
#        output levels, output coding, tree size, vote, max epochs)
SETS = {
    "iris": (lambda: datasets.load_iris(return_X_y=True), 3, 16, "16:2", 3, "8:4", 256, 3, 40),
    "wine": (lambda: datasets.load_wine(return_X_y=True), 3, 16, "8:1", 3, "8:4", 512, 3, 40),
    "breast_cancer": (lambda: datasets.load_breast_cancer(return_X_y=True), 2, 16, "8:1", 2, "1:1", 1024, 5,
                      40),
    "diabetes": (lambda: datasets.load_diabetes(return_X_y=True), 0, 16, "16:2", 32, "16:1", 2048, 3, 20),
    "digits": (lambda: datasets.load_digits(return_X_y=True), 10, 17, "16:2", 10, "16:8", 4096, 3, 40),
    "sin_cos": (sin_cos, 0, 64, "32:1", 32, "16:1", 4096, 3, 20),
}


def number(v):
    return repr(float(v)) if not float(v).is_integer() else str(int(v))


def write_csv(path, x, y, names):
    with open(path, "w") as f:
        f.write(",".join(names) + "\n")
        for row, out in zip(x, y):
            f.write(",".join(number(v) for v in row) + "," + number(out) + "\n")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "real_data"
    os.makedirs(out, exist_ok=True)
    for name, (load, classes, levels, coding, out_levels, out_coding, size, vote, epochs) in SETS.items():
        x, y = load()
        x = np.asarray(x, dtype=np.float64)
        y = np.asarray(y, dtype=np.float64)
        # Floats as qz reads them: 32-bit.
        x = x.astype(np.float32).astype(np.float64)
        y = y.astype(np.float32).astype(np.float64)
        x_train, x_test, y_train, y_test = train_test_split(
            x, y, test_size=0.25, random_state=0, stratify=y if classes else None)
        inputs = x.shape[1]
        names = [f"x{i}" for i in range(inputs)] + ["y"]
        write_csv(os.path.join(out, name + "_train.csv"), x_train, y_train, names)
        write_csv(os.path.join(out, name + "_test.csv"), x_test, y_test, names)
        low = list(x.min(axis=0)) + [y.min()]
        high = list(x.max(axis=0)) + [y.max()]
        # A constant column gets a range of one unit.
        high = [h if h > l else l + 1 for l, h in zip(low, high)]
        text = f"""# {name}: {x.shape[0]} rows, {inputs} inputs, {"%d classes" % classes if classes else "a regression"};
# {len(y_train)} rows train, {len(y_test)} test.
function domain dimension = {inputs}
  quantization = {" ".join([str(levels)] * inputs)} {out_levels}
  coding = {" ".join([coding] * inputs)} {out_coding}
  smallest = {" ".join(number(v) for v in low)}
  largest = {" ".join(number(v) for v in high)}
  training set from "{name}_train.csv"
  test set from "{name}_test.csv"

tree
  size = {size}
  vote = {vote}
  max epochs = {epochs}
  min correct = {len(y_train)}
"""
        with open(os.path.join(out, name + ".qz"), "w") as f:
            f.write(text)
        with open(os.path.join(out, name + ".json"), "w") as f:
            json.dump({"classes": classes, "train": name + "_train.csv", "test": name + "_test.csv"}, f)


main()

#!/usr/bin/python3
"""Writes a data file of ROWS rows with pandas and a qz script that trains on
it, for runs past the 16-bit counts of the old limits.

    make_rows.py ROWS COLUMNS DIR [--leaves N] [--epochs N] [--min-correct N]
                 [--vote N] [--test-rows N] [--save-trees]

DIR/rows.csv holds COLUMNS - 1 domain columns x0.. (uniform in 0 .. 1, fixed
seed, four decimals) and one codomain column y, which is 1 where x0 + x1 > 1
(or where x0 > 0.5 with one domain column), else 0. DIR/test.csv holds its
first TEST_ROWS rows. DIR/rows.qz trains on rows.csv (8 bits a domain
column, one tree of LEAVES leaves per vote, min correct ROWS unless given),
tests on test.csv, and with --save-trees saves the trees to DIR/trees."""
import argparse
import os

import numpy as np
import pandas as pd

parser = argparse.ArgumentParser()
parser.add_argument("rows", type=int)
parser.add_argument("columns", type=int)
parser.add_argument("dir")
parser.add_argument("--leaves", type=int, default=1024)
parser.add_argument("--epochs", type=int, default=3)
parser.add_argument("--min-correct", type=int, default=None)
parser.add_argument("--vote", type=int, default=1)
parser.add_argument("--test-rows", type=int, default=1000)
parser.add_argument("--save-trees", action="store_true")
args = parser.parse_args()

domain = args.columns - 1
rng = np.random.default_rng(20261221)
x = rng.random((args.rows, domain)).round(4)
y = (x[:, 0] + x[:, 1] > 1.0) if domain > 1 else (x[:, 0] > 0.5)
frame = pd.DataFrame(x, columns=[f"x{c}" for c in range(domain)])
frame["y"] = y.astype(int)
os.makedirs(args.dir, exist_ok=True)
frame.to_csv(os.path.join(args.dir, "rows.csv"), index=False)
frame.head(args.test_rows).to_csv(os.path.join(args.dir, "test.csv"), index=False)

min_correct = args.min_correct if args.min_correct is not None else args.rows
with open(os.path.join(args.dir, "rows.qz"), "w") as script:
    script.write(f"function domain dimension = {domain}\n")
    # Lists written out whole, so that older binaries read the script too.
    script.write("quantization =" + " 16" * domain + " 2\n")
    script.write("coding =" + " 8:2" * domain + " 1:1\n")
    script.write("smallest =" + " 0" * args.columns + "\n")
    script.write("largest =" + " 1" * args.columns + "\n")
    script.write('training set from "rows.csv"\n')
    script.write('test set from "test.csv"\n')
    script.write("tree\n")
    script.write(f"size = {args.leaves} vote = {args.vote}\n")
    script.write(f"max epochs = {args.epochs} min correct = {min_correct}\n")
    if args.save_trees:
        script.write('save tree to "trees"\n')

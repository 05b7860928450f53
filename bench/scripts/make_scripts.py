#!/usr/bin/env python3
"""Writes the three training benchmarks' scripts beside this file:
sine.qz (48 trees of 2,048 leaves, 400 examples, 20 epochs), product.qz
(16 trees of 4,096 leaves, 500 examples, 10 epochs) and majority.qz
(5 trees of 512 leaves, 384 examples, 60 epochs). The data come from a fixed
generator, so the scripts are the same on every run."""
import math
import os
import random

here = os.path.dirname(os.path.abspath(__file__))


def rows(values, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append("  " + "   ".join(values[i:i + per_line]))
    return "\n".join(out)


def sine():
    train = [f"{x:.5f} {math.sin(x):.5f}" for x in (i * 2 * math.pi / 400 for i in range(400))]
    test = [f"{x:.5f} {math.sin(x):.5f}" for x in (0.01 + i * 2 * math.pi / 100 for i in range(100))]
    return f"""# Benchmark: y = sin(x) on [0, 2 pi]. 16 output bits of 3 votes: 48 trees
# of 2,048 leaves, 400 examples, 20 epochs.
function domain dimension = 1
  quantization = 128 64
  coding = 48:2 16:1
  save coding to "sine_codes.txt"
  training set size = 400
  training set =
{rows(train, 4)}
  test set size = 100
  test set =
{rows(test, 4)}

tree
  size = 2048
  max epochs = 20
  min correct = 400
  vote = 3
  save tree to "sine_trees.txt"
"""


def product():
    rng = random.Random(2)
    def row():
        x, y = rng.random(), rng.random()
        return f"{x:.4f} {y:.4f} {x * y:.5f}"
    train = [row() for _ in range(500)]
    test = [row() for _ in range(100)]
    return f"""# Benchmark: z = x * y on the unit square. 16 output bits of 1 vote: 16
# trees of 4,096 leaves, 500 examples, 10 epochs.
function domain dimension = 2
  quantization = 32 32 64
  coding = 24:2 24:2 16:1
  smallest = 0 0 0
  largest = 1 1 1
  training set size = 500
  training set =
{rows(train, 3)}
  test set size = 100
  test set =
{rows(test, 3)}

tree
  size = 4096
  max epochs = 10
  min correct = 500
  vote = 1
  save folded tree to "product_trees.txt"
"""


def majority():
    rng = random.Random(3)
    def row():
        xs = [rng.random() for _ in range(9)]
        m = 1 if sum(x > 0.5 for x in xs) >= 5 else 0
        return " ".join(f"{x:.3f}" for x in xs) + f" {m}"
    train = [row() for _ in range(384)]
    test = [row() for _ in range(100)]
    return f"""# Benchmark: the majority of nine variables above 0.5. 1 output bit of 5
# votes: 5 trees of 512 leaves, 384 examples, 60 epochs.
function domain dimension = 9
  quantization = 8 8 8 8 8 8 8 8 8 2
  coding = 8:1 8:1 8:1 8:1 8:1 8:1 8:1 8:1 8:1 1:1
  smallest = 0 0 0 0 0 0 0 0 0 0
  largest = 1 1 1 1 1 1 1 1 1 1
  training set size = 384
  training set =
{rows(train, 2)}
  test set size = 100
  test set =
{rows(test, 2)}

tree
  size = 512
  max epochs = 60
  min correct = 384
  vote = 5
  save tree to "majority_trees.txt"
"""


for name, text in (("sine", sine()), ("product", product()), ("majority", majority())):
    with open(os.path.join(here, name + ".qz"), "w") as f:
        f.write(text)

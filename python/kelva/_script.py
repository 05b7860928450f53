"""The qz scripts of the estimators: settings checked, ranges chosen, texts written.

A fit is the run of a script: the settings and the training set become a
script whose every range is explicit, and `qz run` of the same script (with
a test set) computes what the fitted estimator predicts. A prediction runs a
script that loads the codes and trees a fit saved.
"""

import math
import numbers
import os

import numpy as np

from . import _core

# Integers of a script are 16-bit; the sum of the domain columns' widths (the
# trees' input bits) and of the codomain columns' (output bits) too. The
# counts (tree size, min correct, max epochs, the sets' rows) are 32-bit.
SCRIPT_INT_MAX = 32767
SCRIPT_COUNT_MAX = 2147483647
# The levels a code wider than one bit can hold (its vectors are one piece).
CODE_LEVELS_MAX = 10920


def _is_int(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _script_int(name, value, low=None, most=SCRIPT_INT_MAX):
    if not _is_int(value):
        raise ValueError(f"{name}: must be an integer, got {value!r}")
    value = int(value)
    if value > most or value < -most - 1:
        raise ValueError(f"{name}: must be at most {most}, got {value}")
    if low is not None and value < low:
        raise ValueError(f"{name}: must be at least {low}, got {value}")
    return value


def per_column(name, value, count):
    """One integer for all `count` columns, or one per column."""
    if _is_int(value):
        return [_script_int(name, value)] * count
    try:
        values = list(value)
    except TypeError:
        raise ValueError(f"{name}: one integer for all columns or one per column, got {value!r}") from None
    if len(values) != count:
        raise ValueError(f"{name}: one integer for all columns or one per column ({count}), got {len(values)}")
    return [_script_int(name, v) for v in values]


def _is_pair(value):
    try:
        return len(value) == 2 and all(_is_int(v) for v in value)
    except TypeError:
        return False


def per_column_coding(name, value, count):
    """One (width, distance) pair for all `count` columns, or one per column."""
    if _is_pair(value):
        pairs = [tuple(value)] * count
    else:
        try:
            pairs = list(value)
        except TypeError:
            pairs = None
        if pairs is None or not all(_is_pair(p) for p in pairs):
            raise ValueError(
                f"{name}: a (width, distance) pair for all columns or one pair per column, got {value!r}")
        if len(pairs) != count:
            raise ValueError(f"{name}: a (width, distance) pair for all columns or one per column ({count}), "
                             f"got {len(pairs)}")
    return [(_script_int(name, w), _script_int(name, d)) for w, d in pairs]


def bit_total(name, coding, what):
    total = sum(max(w, 0) for w, _ in coding)
    if total > SCRIPT_INT_MAX:
        raise ValueError(f"{name}: the {what} columns' widths add up to {total} bits, more than {SCRIPT_INT_MAX}")
    return total


def jobs(n_jobs):
    """n_jobs as scikit-learn reads it: None is 1, -1 every core, -2 all but one."""
    if n_jobs is None:
        return 1
    if not _is_int(n_jobs) or n_jobs == 0:
        raise ValueError(f"n_jobs: a non-zero integer or None, got {n_jobs!r}")
    if n_jobs > 0:
        return int(n_jobs)
    return max(1, _core.available_cores() + 1 + int(n_jobs))


def seed_of(random_state):
    """The run's seed: the integer itself, or a draw from a RandomState (None:
    numpy's global one)."""
    if _is_int(random_state):
        if not 0 <= random_state <= 0xFFFFFFFF:
            raise ValueError(f"random_state: a seed from 0 to 4294967295, got {random_state}")
        return int(random_state)
    if random_state is None or isinstance(random_state, np.random.RandomState):
        from sklearn.utils import check_random_state
        return int(check_random_state(random_state).randint(0, 2**32, dtype=np.int64))
    raise ValueError(f"random_state: None, an integer or a numpy RandomState, got {random_state!r}")


def as_float32(name, values):
    """The values as the 32-bit floats that the script's records hold."""
    with np.errstate(over="ignore"):
        narrow = np.asarray(values, dtype=np.float32)
    if not np.all(np.isfinite(narrow)):
        raise ValueError(f"{name}: every value must fit a 32-bit float (at most about 3.4e38 in size)")
    return np.ascontiguousarray(narrow)


def column_ranges(values):
    """Per column (smallest, largest) of the 32-bit values, as `qz run`
    takes a range from the same rows; a constant column one unit wide."""
    return [_core.column_range(float(low), float(high)) for low, high in zip(values.min(axis=0), values.max(axis=0))]


def _float32_ordinal(value):
    """The place of a 32-bit float among all of them, in order (both zeros 0)."""
    bits = int(np.float32(value).view(np.int32))
    return bits if bits >= 0 else -(bits & 0x7FFFFFFF)


def rounding_warnings(given, narrow, names):
    """What to tell of each column whose values, as the 32-bit floats that
    training sees, take far fewer distinct values than as given because the
    floats near them lie too far apart for their spread (a large offset or
    magnitude): at most a quarter as many, where the floats of the
    column's range are fewer than four for each distinct given value."""
    texts = []
    for c, name in enumerate(names):
        low, high = narrow[:, c].min(), narrow[:, c].max()
        floats = _float32_ordinal(high) - _float32_ordinal(low) + 1
        if floats >= 4 * given.shape[0]:
            continue  # room for four floats a row: nothing is rounded together for want of floats
        distinct_given = len(np.unique(given[:, c]))
        if floats >= 4 * distinct_given:
            continue
        distinct = len(np.unique(narrow[:, c]))
        if distinct * 4 > distinct_given:
            continue
        middle = max(abs(float(low)), abs(float(high)))
        gap = float(np.spacing(np.float32(middle)))
        smallest = float(given[:, c].min())
        values = "value" if distinct == 1 else "values"
        texts.append(
            f"{name}: its {given.shape[0]} values take {distinct} distinct {values} as the 32-bit floats the "
            f"trees learn from ({distinct_given} as given), because near {middle:g} those floats lie {gap:g} "
            f"apart; subtract an offset (such as its smallest value, {smallest:.17g}) or scale the column "
            "before fitting")
    return texts


def _string(path):
    if '"' in path or "\n" in path:
        raise ValueError(f"a file name of a script cannot hold a double quote or a line end: {path!r}")
    return f'"{path}"'


def _reals(values):
    return " ".join(_core.script_real(v) for v in values)


class Settings:
    """Everything a script states, column by column (domain columns first)."""

    def __init__(self, domain_count, quantization, coding, ranges, size, max_epochs, min_correct, vote,
                 class_code=None):
        self.domain_count = domain_count
        # The code text of the one codomain column when it is no random
        # walk (a class code of groups): the script then loads every code.
        self.class_code = class_code
        self.quantization = quantization
        self.coding = coding
        self.ranges = ranges
        self.size = size
        self.max_epochs = max_epochs
        self.min_correct = min_correct
        self.vote = vote

    @property
    def codomain_count(self):
        return len(self.quantization) - self.domain_count

    @property
    def output_bits(self):
        return sum(w for w, _ in self.coding[self.domain_count:])

    def function_header(self):
        return f"function domain dimension = {self.domain_count} codomain dimension = {self.codomain_count}\n"

    def walk_settings(self):
        """The settings whose run makes the inputs' codes of these by random
        walk, as this run's codes would be made, and trains nothing: the
        class column takes a one-bit code, which the class code replaces."""
        if self.class_code is None:
            return self
        return Settings(self.domain_count, self.quantization[:-1] + [2], self.coding[:-1] + [(1, 1)], self.ranges,
                        size=2, max_epochs=0, min_correct=0, vote=1)

    def script(self, training, test=None, code_save=None, tree_save=None, comment="", code_load=None):
        lines = [comment] if comment else []
        lines.append(self.function_header())
        if code_load is not None:
            lines.append(f"  load coding from {_string(code_load)}\n")
        else:
            lines.append("  quantization = " + " ".join(str(q) for q in self.quantization) + "\n")
            lines.append("  coding = " + " ".join(f"{w}:{d}" for w, d in self.coding) + "\n")
            lines.append("  smallest = " + _reals(low for low, _ in self.ranges) + "\n")
            lines.append("  largest = " + _reals(high for _, high in self.ranges) + "\n")
        # The files hold no header: a first row that looks like one (0,1,2)
        # is a row all the same.
        lines.append(f"  training set from {_string(training)} without header\n")
        if test is not None:
            lines.append(f"  test set from {_string(test)} without header\n")
        if code_save is not None:
            lines.append(f"  save coding to {_string(code_save)}\n")
        lines.append("tree\n")
        lines.append(f"  size = {self.size}\n")
        lines.append(f"  max epochs = {self.max_epochs}\n")
        lines.append(f"  min correct = {self.min_correct}\n")
        lines.append(f"  vote = {self.vote}\n")
        if tree_save is not None:
            lines.append(f"  save folded tree to {_string(tree_save)}\n")
        return "".join(lines)


def group_code(classes, group):
    """The code text of `classes` classes, each a group of `group` bits of
    its own (class k: bits k * group .. (k + 1) * group - 1 set, the rest
    clear): every two classes are 2 * group bits apart, and the nearest
    class to the trees' bits is the one with the most of its group set."""
    width = classes * group
    lines = [f"vectors={classes}, width={width}, range=0,{classes - 1}\n"]
    for k in range(classes):
        lines.append("0" * (k * group) + "1" * group + "0" * (width - (k + 1) * group) + "\n")
    return "".join(lines)


def last_code_vectors(code_text):
    """The level vectors (levels x width, 0 or 1) of the last code of a code
    file's text; None for a code of width 1."""
    lines = code_text.splitlines()
    start = max(i for i, line in enumerate(lines) if line.startswith("vectors="))
    vectors = lines[start + 1:]
    if not vectors:
        return None
    return np.array([[ch == "1" for ch in line] for line in vectors], dtype=np.int8)


def load_script(domain_count, codomain_count, vote, codes, trees):
    """The script that loads a fit's codes and trees, for predictions (also
    `qz predict`'s)."""
    return (f"function domain dimension = {domain_count} codomain dimension = {codomain_count}\n"
            f"  load coding from {_string(codes)}\n"
            "tree\n"
            f"  load tree from {_string(trees)}\n"
            f"  vote = {vote}\n")


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def read_text(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def safe_stem(path):
    """A name for the files beside a script, made from its own name."""
    stem = os.path.splitext(os.path.basename(path))[0] or "experiment"
    return "".join(ch if ch.isalnum() or ch in "-_." else "_" for ch in stem)

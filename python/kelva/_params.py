"""The estimators' parameters as declared constraints, checked before a run.

Each estimator declares `_parameter_constraints`, a constraint for each
parameter, as scikit-learn's estimators do; `validate_params` checks them
all before anything runs and gives every value as the script states it. A
parameter that breaks its constraint is a ValueError whose message starts
with the parameter's name. The rules are the script's own (the reader's
and processing's), so that no fit reaches the interpreter with a setting
it would refuse.
"""

import math
import numbers

from . import _script


class Columns:
    """Where the columns of a per-column parameter are: how many, and the
    number of the first one as the script counts columns (from 1, inputs
    first)."""

    def __init__(self, count, first):
        self.count = count
        self.first = first


class Levels:
    """Levels of every input or output column: one integer for all, or one
    per column; at least 2 each, and at most what a code holds."""

    def __init__(self, columns):
        self.columns = columns  # "inputs" or "outputs"

    def check(self, name, value, places):
        place = places[self.columns]
        levels = _script.per_column(name, value, place.count)
        for c, n in enumerate(levels):
            if n < 2:
                raise ValueError(f"{name}: must have at least 2 quantization levels, column {place.first + c}.")
            if n > _script.CODE_LEVELS_MAX:
                raise ValueError(f"{name}: too many quantization levels for a code: at most "
                                 f"{_script.CODE_LEVELS_MAX} levels, column {place.first + c}.")
        return levels


def _checked_pairs(name, pairs, first):
    for c, (width, distance) in enumerate(pairs):
        column = first + c
        if width < 1:
            raise ValueError(f"{name}: coding width must be at least 1, column {column}.")
        if distance < 1:
            raise ValueError(f"{name}: coding distance must be at least 1, column {column}.")
        if distance > width:
            raise ValueError(f"{name}: coding distance must not be greater than coding width, column {column}.")
    return pairs


class Coding:
    """The random-walk code of every input or output column: one (width,
    distance) pair for all, or one per column; 1 <= distance <= width, and
    the columns' widths within a script's bit count."""

    def __init__(self, columns):
        self.columns = columns

    def check(self, name, value, places):
        place = places[self.columns]
        pairs = _checked_pairs(name, _script.per_column_coding(name, value, place.count), place.first)
        _script.bit_total(name, pairs, "input" if self.columns == "inputs" else "output")
        return pairs


class ClassCoding:
    """The class code: None (the default for the number of classes), an int
    g (groups of g bits, at least 1) or a (width, distance) random walk.
    What depends on the number of classes is checked with the classes."""

    def check(self, name, value, places):
        if value is None:
            return None
        if _script._is_int(value):
            return _script._script_int(name, value, low=1)
        return _checked_pairs(name, _script.per_column_coding(name, value, 1), places["outputs"].first)[0]


class Count:
    """A whole number of the script from `low` up."""

    def __init__(self, low, most=_script.SCRIPT_COUNT_MAX, rule=None):
        self.low = low
        self.most = most
        self.rule = rule  # the message when below low; None for "must be at least"

    def check(self, name, value, places):
        number = _script._script_int(name, value, most=self.most)
        if number < self.low:
            if self.rule is not None:
                raise ValueError(f"{name}: {self.rule}, got {number}")
            raise ValueError(f"{name}: must be at least {self.low}, got {number}")
        return number


class OddCount:
    """A positive odd whole number (trees per output bit)."""

    def check(self, name, value, places):
        number = _script._script_int(name, value)
        if number < 1 or number % 2 != 1:
            raise ValueError(f"{name}: vote number must be odd, got {number}")
        return number


class MinCorrect:
    """A fraction of the training rows (a float from 0.0 to 1.0, rounded up)
    or a count of them."""

    def check(self, name, value, places):
        rows = places["rows"]
        if _script._is_int(value):
            return _script._script_int(name, value, low=0, most=_script.SCRIPT_COUNT_MAX)
        if isinstance(value, numbers.Real) and not isinstance(value, bool) and 0.0 <= value <= 1.0:
            return _script._script_int(name, math.ceil(value * rows), most=_script.SCRIPT_COUNT_MAX)
        raise ValueError(f"{name}: a fraction of the training rows from 0.0 to 1.0, or a count, got {value!r}")


class Seed:
    """None, an int from 0 to 4294967295 or a numpy RandomState; the run's
    seed is drawn later (seed_of), the check draws nothing."""

    def check(self, name, value, places):
        import numpy as np
        if _script._is_int(value):
            if not 0 <= value <= 0xFFFFFFFF:
                raise ValueError(f"{name}: a seed from 0 to 4294967295, got {value}")
            return int(value)
        if value is None or isinstance(value, np.random.RandomState):
            return value
        raise ValueError(f"{name}: None, an integer or a numpy RandomState, got {value!r}")


class Jobs:
    """None or a non-zero int (-1 every core)."""

    def check(self, name, value, places):
        if value is None:
            return None
        if not _script._is_int(value) or value == 0:
            raise ValueError(f"{name}: a non-zero integer or None, got {value!r}")
        return int(value)


class Verbose:
    """0 (silence) or more (a line per tree)."""

    def check(self, name, value, places):
        if not _script._is_int(value) or value < 0:
            raise ValueError(f"{name}: 0 or 1, got {value!r}")
        return int(value)


def validate_params(constraints, params, places):
    """Every parameter of `params` checked by its constraint, in the order
    declared: the values as the script states them. `places` tells the
    per-column constraints where their columns are ("inputs", "outputs":
    Columns) and the fraction of min_correct the training rows ("rows")."""
    missing = set(params) ^ set(constraints)
    if missing:
        raise TypeError(f"parameters without a constraint or constraints without a parameter: {sorted(missing)}")
    return {name: constraint.check(name, params[name], places) for name, constraint in constraints.items()}

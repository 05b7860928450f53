"""The warnings of the estimators."""

import warnings


class NoBetterThanConstantWarning(UserWarning):
    """A fit whose trees learned nothing for one output. Either on the training
    set they do no better than always answering one level (``no_better``:
    for classes no more rows right than the most common class has, for a
    regression no smaller squared level errors than the mean level's), or an
    output bit of the output's code that varies among the training targets is
    answered with one value for every row (``constant_bit``).

    Like scikit-learn's ``ConvergenceWarning``, it leaves the fitted model in
    place; filter it with ``warnings.simplefilter("ignore",
    NoBetterThanConstantWarning)``. Its figures come from the run's record:

    - ``output``: the output column, from 0 (0 for a single target);
    - ``no_better``: whether the trees do no better than the constant level;
    - ``level``: that level, the most common one for classes (for a
      classifier the index into ``classes_``), the level nearest the mean of
      the training levels for a regression;
    - ``exact``: the training rows whose level the trees computed exactly, of
      ``count`` rows;
    - ``constant_bit``: the first output bit (from 0) answered by one value
      though it varies among the targets, or None; ``constant_value`` that
      value.
    """

    def __init__(self, output, no_better, level, exact, count, constant_bit=None, constant_value=0):
        self.output = output
        self.no_better = no_better
        self.level = level
        self.exact = exact
        self.count = count
        self.constant_bit = constant_bit
        self.constant_value = constant_value
        if no_better:
            text = f"the trees do no better than always answering level {level} on the training set"
        else:
            text = (f"output bit {constant_bit} of its code is answered {constant_value} for every training row, "
                    "though it varies among the targets")
        super().__init__(f"output {output}: {text} ({exact} of {count} exact)")


def warn_no_better(records, stacklevel):
    """One warning for each record of the run's fit_warnings."""
    for r in records:
        warnings.warn(NoBetterThanConstantWarning(r["output"], r["no_better"], r["level"], r["exact"], r["count"],
                                                  r["constant_bit"], r["constant_value"]),
                      stacklevel=stacklevel + 1)

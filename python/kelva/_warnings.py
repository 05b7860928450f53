"""The warnings of the estimators."""

import warnings


class NoBetterThanConstantWarning(UserWarning):
    """A fit whose trees learned nothing for one output: on the training set
    they do no better than always answering one level, or an output bit that
    varies among the training targets is answered with one value throughout.

    Like scikit-learn's ``ConvergenceWarning``, it leaves the fitted model in
    place; filter it with ``warnings.simplefilter("ignore",
    NoBetterThanConstantWarning)``. Its figures come from the run's record:

    - ``output``: the output column, from 0 (the target for one output);
    - ``level``: the constant level, the most common one for classes (for a
      classifier the index into ``classes_``), the level nearest the mean of
      the training levels for a regression;
    - ``exact``: the training rows whose level the trees computed exactly, of
      ``count`` rows;
    - ``constant_bit``: whether an output bit that varies among the training
      targets is answered with one value for every row.
    """

    def __init__(self, output, level, exact, count, constant_bit):
        self.output = output
        self.level = level
        self.exact = exact
        self.count = count
        self.constant_bit = constant_bit
        super().__init__(f"output {output}: the trees do no better than always answering level {level} "
                         f"on the training set ({exact} of {count} exact)")


def warn_no_better(records, stacklevel):
    """One warning for each record of the run's fit_warnings."""
    for r in records:
        warnings.warn(NoBetterThanConstantWarning(r["output"], r["level"], r["exact"], r["count"],
                                                  r["constant_bit"]), stacklevel=stacklevel + 1)

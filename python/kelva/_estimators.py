"""LogicTreeRegressor and LogicTreeClassifier: scikit-learn estimators whose
fit is a qz run."""

import os

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils.metaestimators import available_if
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_array, check_is_fitted, check_X_y

from . import _run, _script

_SETTINGS_DOC = """    quantization : int or sequence of int, default={quantization}
        Levels of every input column (one value for all, or one per
        column); at least 2.
    coding : (width, distance) or sequence of them, default={coding}
        The random-walk code of every input column: its width in bits and
        the bits that change from one level to the next (1 .. width).
{output}    size : int, default={size}
        Leaves of every tree.
    max_epochs : int, default={max_epochs}
        Epochs at most per tree (0 trains nothing).
    min_correct : float or int, default={min_correct}
        When a tree stops training: a float from 0.0 to 1.0 is a fraction
        of the training rows (rounded up), an int a count of them.
    vote : int, default={vote}
        Trees per output bit, odd; each bit is their majority.
    random_state : int, RandomState or None, default=None
        The seed of the run (0 .. 4294967295). An int gives the same model
        every time and is what `to_script`'s script needs for `qz run
        --seed`; None or a RandomState draws a seed at each fit (`seed_`).
    n_jobs : int or None, default=None
        Trees training at once (qz's --jobs): None is 1, -1 every core.
        The model is the same for every value.
    verbose : int, default=0
        1 prints one line per tree on standard error as its training ends;
        0 prints nothing.
"""


class _LogicTreeBase(BaseEstimator):
    """What both estimators share: settings, the run, predictions, files."""

    # How the settings are named in messages (overridden where they differ).
    _setting_names = {}

    # ---- settings of the run

    def _output_settings(self, meta):
        raise NotImplementedError

    def _settings(self, n_features, rows, meta):
        quantization = _script.per_column("quantization", self.quantization, n_features)
        coding = _script.per_column_coding("coding", self.coding, n_features)
        output_quantization, output_coding = self._output_settings(meta)
        _script.bit_total("coding", coding, "input")
        _script.bit_total(self._setting_names.get("output_coding", "output_coding"), output_coding, "output")
        return _script.Settings(
            n_features, quantization + output_quantization, coding + output_coding, meta["ranges"],
            size=_script._script_int("size", self.size, most=_script.SCRIPT_COUNT_MAX),
            max_epochs=_script._script_int("max_epochs", self.max_epochs, low=0, most=_script.SCRIPT_COUNT_MAX),
            min_correct=_script.min_correct_count(self.min_correct, rows),
            vote=_script._script_int("vote", self.vote))

    def _check_verbose(self):
        if not _script._is_int(self.verbose) or self.verbose < 0:
            raise ValueError(f"verbose: 0 or 1, got {self.verbose!r}")

    # ---- data

    def _targets(self, y):
        """The codomain values (float32, one column each) and what the
        estimator keeps of them."""
        raise NotImplementedError

    def _prepare(self, X, y, validate):
        """Checked data and settings: the rows of the training set, the
        settings of the script."""
        X, y = validate(X, y)
        if X.shape[0] < 2:
            raise ValueError(f"{type(self).__name__} needs at least 2 samples, got {X.shape[0]} sample")
        x32 = _script.as_float32("X", X)
        targets, meta = self._targets(y)
        meta["ranges"] = _script.column_ranges(x32) + meta["output_ranges"]
        settings = self._settings(X.shape[1], X.shape[0], meta)
        self._check_verbose()
        return np.hstack([x32, targets]), settings, meta

    def _check_X_y(self, X, y):
        raise NotImplementedError

    # ---- fit

    def fit(self, X, y):
        """Trains the trees on X (n_samples, n_features) and y, as `qz run`
        of `to_script`'s script does. Returns self."""
        rows, settings, meta = self._prepare(X, y, lambda X, y: self._check_X_y(X, y, reset=True))
        seed = _script.seed_of(self.random_state)
        n_jobs = _script.jobs(self.n_jobs)
        tree_count = settings.output_bits * settings.vote
        on_tree = _run.progress_printer(tree_count) if self.verbose else None
        code_text, tree_text, training = _run.fit_run(
            settings, rows, seed, n_jobs, memory_bound=self.n_jobs is not None and self.n_jobs < 0,
            on_tree=on_tree, names=self._setting_names)
        self.seed_ = seed
        self.code_text_ = code_text
        self.tree_text_ = tree_text
        self.training_ = training
        self.ranges_ = settings.ranges
        self.quantization_ = settings.quantization
        self.coding_ = settings.coding
        self.vote_ = settings.vote
        self.n_outputs_ = settings.codomain_count
        self._keep(meta)
        return self

    def _keep(self, meta):
        pass

    # ---- predictions

    def _computed(self, X):
        """Values, levels and votes of the trees for X, as testing computes them."""
        check_is_fitted(self, "tree_text_")
        X = self._validate_data(X, reset=False, dtype=np.float64)
        x32 = _script.as_float32("X", X)
        return _run.predict_run(self.n_features_in_, self.n_outputs_, self.vote_, self.code_text_,
                                self.tree_text_, x32)

    def predict_levels(self, X):
        """The level of every codomain column for each row of X (n_samples,
        n_outputs): the levels `qz run` writes in the result file."""
        return self._computed(X)[1]

    # ---- files

    def to_script(self, path, X, y, X_test):
        """Writes the qz script of this experiment at `path`, with its
        training set (X, y) and test set (X_test) in CSV files beside it.

        Run in the script's directory, `qz run SCRIPT OUTPUT --seed S`, with
        S the seed returned, writes in OUTPUT the predictions that fit(X, y)
        with random_state=S followed by predict(X_test) give, value for
        value and level for level. S is random_state when that is an int;
        otherwise a seed drawn for the script. Every range is given in the
        script; the test rows' output values are the low end of each
        output's range and change nothing computed. Returns S.
        """
        rows, settings, meta = self._prepare(X, y, lambda X, y: self._check_X_y(X, y, reset=False,
                                                                             ignore_fitted=True))
        x_test = check_array(X_test, dtype=np.float64)
        if x_test.shape[1] != settings.domain_count:
            raise ValueError(f"X_test has {x_test.shape[1]} features, but X has {settings.domain_count}")
        x_test32 = _script.as_float32("X_test", x_test)
        low_ends = np.array([low for low, _ in settings.ranges[settings.domain_count:]], dtype=np.float32)
        test_rows = np.hstack([x_test32, np.tile(low_ends, (x_test32.shape[0], 1))])
        seed = _script.seed_of(self.random_state)
        folder = os.path.dirname(os.path.abspath(path))
        stem = _script.safe_stem(path)
        training, test = f"{stem}_train.csv", f"{stem}_test.csv"
        _script._core.write_data_file(os.path.join(folder, training), rows)
        _script._core.write_data_file(os.path.join(folder, test), test_rows)
        comment = (f"# {type(self).__name__} with seed {seed}: in this directory,\n"
                   f"#   qz run {os.path.basename(path)} OUTPUT --seed {seed}\n")
        _script.write_text(path, settings.script(training, test, comment=comment))
        return seed

    def save(self, directory):
        """Writes the fitted codes and trees into `directory` (made if
        needed) as `codes.txt` and `trees.txt`, with `model.qz`, the script
        that loads them: in that directory, `qz predict model.qz DATA OUTPUT`
        computes for DATA's rows (the input columns only) what predict gives.
        Returns the path of model.qz."""
        check_is_fitted(self, "tree_text_")
        os.makedirs(directory, exist_ok=True)
        _script.write_text(os.path.join(directory, "codes.txt"), self.code_text_)
        _script.write_text(os.path.join(directory, "trees.txt"), self.tree_text_)
        model = os.path.join(directory, "model.qz")
        _script.write_text(model, _script.load_script(self.n_features_in_, self.n_outputs_, self.vote_,
                                                      "codes.txt", "trees.txt"))
        return model


def _validated(estimator, X, y, reset, ignore_fitted=False, **checks):
    if ignore_fitted:
        return check_X_y(X, y, dtype=np.float64, **checks)
    return estimator._validate_data(X, y, reset=reset, dtype=np.float64, **checks)


class LogicTreeRegressor(RegressorMixin, _LogicTreeBase):
    __doc__ = """Regression with adaptive logic trees, as qz trains and tests them.

    Every input and output column is quantized into levels between its
    smallest and largest training value and coded by a random-walk code;
    every bit of the outputs' codes is learned by `vote` trees, and a
    prediction is the low end of the level the voted bits decode to. A value
    outside a column's training range takes the end level. y may have
    several columns (one output column each).

    The defaults give a sound first result on scikit-learn's bundled data
    sets in seconds (R² of 3-fold cross-validation: diabetes 0.30, where a
    decision tree gives -0.10 and a linear model 0.49; make_friedman1 of 500
    rows 0.66, tree 0.60, linear 0.74). Each input has 16 levels coded in 16
    bits, one bit changing from a level to the next, so that a bit is a
    threshold on its column and one leaf reads it; each output has 16 levels
    in 32 bits one apart, so that each output bit too is a threshold, on y,
    which trees learn best; trees of 512 leaves and 3 votes a bit learn a
    few hundred rows in 20 epochs; min_correct=1.0 stops a tree early only
    once it knows every training row.

    Parameters
    ----------
""" + _SETTINGS_DOC.format(
        quantization=16, coding="(16, 1)", size=512, max_epochs=20, min_correct=1.0, vote=3,
        output="""    output_quantization : int or sequence of int, default=16
        Levels of every output column.
    output_coding : (width, distance) or sequence of them, default=(32, 1)
        The code of every output column.
""") + """
    Attributes
    ----------
    n_features_in_, feature_names_in_ : the input columns seen by fit.
    n_outputs_ : int, the output columns.
    seed_ : int, the seed of the fit's run.
    ranges_ : list of (smallest, largest), every column's range, inputs first.
    quantization_, coding_ : list, every column's levels and (width,
        distance), inputs first.
    code_text_, tree_text_ : str, the code file and (folded) tree file texts.
    training_ : list of dict, per tree in training order: output_bit, vote,
        epochs, estimated and actual (the last epoch's counts).
    """

    def __init__(self, quantization=16, coding=(16, 1), output_quantization=16, output_coding=(32, 1),
                 size=512, max_epochs=20, min_correct=1.0, vote=3, random_state=None, n_jobs=None, verbose=0):
        self.quantization = quantization
        self.coding = coding
        self.output_quantization = output_quantization
        self.output_coding = output_coding
        self.size = size
        self.max_epochs = max_epochs
        self.min_correct = min_correct
        self.vote = vote
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose

    def _check_X_y(self, X, y, reset, ignore_fitted=False):
        return _validated(self, X, y, reset, ignore_fitted, y_numeric=True, multi_output=True)

    def _targets(self, y):
        y = np.asarray(y, dtype=np.float64)
        y2 = y.reshape(-1, 1) if y.ndim == 1 else y
        y32 = _script.as_float32("y", y2)
        return y32, {"output_ranges": _script.column_ranges(y32), "n_outputs": y2.shape[1]}

    def _output_settings(self, meta):
        n = meta["n_outputs"]
        return (_script.per_column("output_quantization", self.output_quantization, n),
                _script.per_column_coding("output_coding", self.output_coding, n))

    def predict(self, X):
        """The value of every output column for each row of X: the low end
        of the level the trees compute (1-D for one output column)."""
        values = self._computed(X)[0]
        return values[:, 0] if self.n_outputs_ == 1 else values

    def _more_tags(self):
        return {"multioutput": True}


class LogicTreeClassifier(ClassifierMixin, _LogicTreeBase):
    __doc__ = """Classification with adaptive logic trees, as qz trains and tests them.

    The classes (any labels, strings included) are the levels of one output
    column, in the order of `classes_`; every bit of its code is learned by
    `vote` trees, and a prediction is the class whose code is nearest to the
    voted bits. The input columns are quantized and coded as by
    LogicTreeRegressor.

    The defaults give a sound first result on scikit-learn's bundled data
    sets in seconds (accuracy of 3-fold cross-validation: iris 0.96, wine
    0.97, breast cancer 0.93, digits 0.88): the input codes of
    LogicTreeRegressor, trees of 2048 leaves (the 64 columns of the digits
    need them) and 3 votes a bit; for the classes a one-bit code when there
    are two (its votes give predict_proba), otherwise 4 bits a class (at
    most 64), a quarter of them changing from one class to the next, so that
    the classes' codes lie apart and a wrong bit or two still decode to the
    right class.

    Parameters
    ----------
""" + _SETTINGS_DOC.format(
        quantization=16, coding="(16, 1)", size=2048, max_epochs=20, min_correct=1.0, vote=3,
        output="""    output_coding : (width, distance) or None, default=None
        The code of the classes: None is (1, 1) for two classes (with
        predict_proba from the votes) and (w, w / 4) with w = 4 k, at most
        64, for k > 2 classes.
""") + """
    Attributes
    ----------
    classes_ : ndarray, the class labels, in the order of their levels.
    n_features_in_, feature_names_in_ : the input columns seen by fit.
    seed_, ranges_, quantization_, coding_, code_text_, tree_text_, training_ :
        as LogicTreeRegressor's.
    """

    _setting_names = {"output_quantization": "output_coding", "output_quantization, output_coding": "output_coding"}

    def __init__(self, quantization=16, coding=(16, 1), output_coding=None, size=2048, max_epochs=20,
                 min_correct=1.0, vote=3, random_state=None, n_jobs=None, verbose=0):
        self.quantization = quantization
        self.coding = coding
        self.output_coding = output_coding
        self.size = size
        self.max_epochs = max_epochs
        self.min_correct = min_correct
        self.vote = vote
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose

    def _check_X_y(self, X, y, reset, ignore_fitted=False):
        return _validated(self, X, y, reset, ignore_fitted)

    def _targets(self, y):
        check_classification_targets(y)
        classes, index = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(f"LogicTreeClassifier needs samples of at least 2 classes, got {len(classes)} class")
        high = float(len(classes) - 1)
        return (index.astype(np.float32).reshape(-1, 1),
                {"output_ranges": [(0.0, high)], "classes": classes})

    def _class_coding(self, count):
        if self.output_coding is None:
            if count == 2:
                return (1, 1)
            width = min(4 * count, 64)
            return (width, width // 4)
        return self.output_coding

    def _output_settings(self, meta):
        count = len(meta["classes"])
        if count > _script.CODE_LEVELS_MAX:
            raise ValueError(f"y: {count} classes, more than the {_script.CODE_LEVELS_MAX} levels a code holds")
        coding = _script.per_column_coding("output_coding", self._class_coding(count), 1)
        if coding[0][0] == 1 and count > 2:
            raise ValueError(f"output_coding: a code of width 1 has 2 levels, too few for {count} classes")
        return [count], coding

    def _keep(self, meta):
        self.classes_ = meta["classes"]

    def predict(self, X):
        """The class of each row of X."""
        levels = self._computed(X)[1][:, 0]
        return self.classes_[levels]

    def _votes_sound(self):
        # The votes of a one-bit class code are the share of trees for the
        # second class; a wider code's votes are no probability of a class.
        if hasattr(self, "coding_"):
            return self.coding_[-1][0] == 1
        return self.output_coding is None or (_script._is_pair(self.output_coding) and self.output_coding[0] == 1)

    @available_if(_votes_sound)
    def predict_proba(self, X):
        """Per row of X, the share of the voting trees for each of the two
        classes (with a one-bit class code only)."""
        votes = self._computed(X)[2]
        second = votes[:, 0].astype(np.float64) / self.vote_
        return np.column_stack([1.0 - second, second])

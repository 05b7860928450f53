"""LogicTreeRegressor and LogicTreeClassifier: scikit-learn estimators whose
fit is a qz run."""

import json
import os
import warnings

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_array, check_is_fitted, check_X_y

from . import _params, _run, _script

# The default class code for more than two classes, a group of this many
# bits a class, and how fast predict_proba's probabilities fall with the
# distance from the trees' bits (both chosen from measured accuracy and
# log-loss; see LogicTreeClassifier).
_DEFAULT_CLASS_GROUP = 4
_SEPARATION_WEIGHT = 2.0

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


# The constraints of the parameters both estimators share, checked after
# those of the columns.
_TREE_AND_RUN_CONSTRAINTS = {
    "size": _params.Count(1, rule="tree size too small"),
    "max_epochs": _params.Count(0),
    "min_correct": _params.MinCorrect(),
    "vote": _params.OddCount(),
    "random_state": _params.Seed(),
    "n_jobs": _params.Jobs(),
    "verbose": _params.Verbose(),
}


class _LogicTreeBase(BaseEstimator):
    """What both estimators share: settings, the run, predictions, files."""

    # The parameters named when the random walk of a column's code fails:
    # an input column's, an output column's.
    _walk_names = ("quantization, coding", "output_quantization, output_coding")

    # ---- settings of the run

    def _output_settings(self, meta, params):
        raise NotImplementedError

    def _validate_params(self, n_features, n_outputs, rows):
        """Every parameter checked against `_parameter_constraints` before
        the run (a ValueError naming the first that breaks its rule): the
        values as the script states them."""
        places = {"inputs": _params.Columns(n_features, 1),
                  "outputs": _params.Columns(n_outputs, n_features + 1), "rows": rows}
        return _params.validate_params(self._parameter_constraints, self.get_params(deep=False), places)

    def _settings(self, n_features, rows, meta):
        params = self._validate_params(n_features, meta["n_outputs"], rows)
        output_quantization, output_coding = self._output_settings(meta, params)
        return _script.Settings(
            n_features, params["quantization"] + output_quantization, params["coding"] + output_coding,
            meta["ranges"], size=params["size"], max_epochs=params["max_epochs"],
            min_correct=params["min_correct"], vote=params["vote"], class_code=meta.get("class_code"))

    # ---- data

    def _targets(self, y, names):
        """The codomain values (float32, one column each) and what the
        estimator keeps of them."""
        raise NotImplementedError

    def _prepare(self, X, y, validate):
        """Checked data and settings: the rows of the training set, the
        settings of the script."""
        x_names = _column_names(X, "X")
        y_names = _column_names(y, "y")
        X, y = validate(X, y)
        if X.shape[0] < 2:
            raise ValueError(f"{type(self).__name__} needs at least 2 samples, got {X.shape[0]} sample")
        x32 = _script.as_float32("X", X)
        _warn_of_rounding(X, x32, x_names(X.shape[1]))
        targets, meta = self._targets(y, y_names)
        meta["ranges"] = _script.column_ranges(x32) + meta["output_ranges"]
        settings = self._settings(X.shape[1], X.shape[0], meta)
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
        code_text, tree_text, training, explanation = _run.fit_run(
            settings, rows, seed, n_jobs, memory_bound=self.n_jobs is not None and self.n_jobs < 0,
            on_tree=on_tree, walk_names=self._walk_names)
        self.seed_ = seed
        self.code_text_ = code_text
        self.tree_text_ = tree_text
        self.training_ = training
        self.ranges_ = settings.ranges
        self.quantization_ = settings.quantization
        self.coding_ = settings.coding
        self.vote_ = settings.vote
        self.n_outputs_ = settings.codomain_count
        self._keep_explanation(explanation)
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
                                self.tree_text_, x32, _script.jobs(self.n_jobs))

    def predict_levels(self, X):
        """The level of every codomain column for each row of X (n_samples,
        n_outputs): the levels `qz run` writes in the result file."""
        return self._computed(X)[1]

    # ---- explanations

    def _keep_explanation(self, explanation):
        self.explained_bits_ = np.asarray(explanation["explained_bits"], dtype=np.uint8)
        self.feature_importances_ = np.asarray(explanation["importances"], dtype=np.float64)

    def explain(self, X):
        """Why the trees answered for each row of X: every input column's
        share of the leaves that alone decide the output bits (each bit
        alike, split among its trees that voted with the majority, each
        tree's share split among its decisive leaves), summing to 1 over the
        input columns. Output bits whose target was the same in every
        training row are left out (explained_bits_). Shape (n_samples,
        n_features) for one output column, (n_samples, n_outputs,
        n_features) for several; the same numbers as `qz explain` gives for
        a script that loads this model's codes and trees with the training
        rows."""
        check_is_fitted(self, "tree_text_")
        X = self._validate_data(X, reset=False, dtype=np.float64)
        x32 = _script.as_float32("X", X)
        shares = _run.explain_run(self.n_features_in_, self.n_outputs_, self.vote_, self.code_text_,
                                  self.tree_text_, [int(b) for b in self.explained_bits_], x32)
        return shares[:, 0, :] if self.n_outputs_ == 1 else shares

    # ---- files

    def to_script(self, path, X, y, X_test):
        """Writes the qz script of this experiment at `path`, with its
        training set (X, y) and test set (X_test) in CSV files beside it.

        Run in the script's directory, `qz run SCRIPT OUTPUT --seed S`, with
        S the seed returned, writes in OUTPUT the predictions that fit(X, y)
        with random_state=S followed by predict(X_test) give, value for
        value and level for level. S is random_state when that is an int;
        otherwise a seed drawn for the script. Every range is given in the
        script, or, for a class code of groups, in the code file beside it
        that the script loads (the inputs' codes as the seed's random walk
        makes them, then the class code); the test rows' output values are
        the low end of each output's range and change nothing computed.
        Returns S.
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
        codes = None
        if settings.class_code is not None:
            codes = f"{stem}_codes.txt"
            _script.write_text(os.path.join(folder, codes), _run.loaded_codes(
                settings, os.path.join(folder, training), seed, self._walk_names))
            comment += "# The codes: the inputs' as the seed walks them, then the class code.\n"
        _script.write_text(path, settings.script(training, test, comment=comment, code_load=codes))
        return seed

    def save(self, directory):
        """Writes the fitted codes and trees into `directory` (made if
        needed) as `codes.txt` and `trees.txt`, with `model.qz`, the script
        that loads them: in that directory, `qz predict model.qz DATA OUTPUT`
        computes for DATA's rows (the input columns only) what predict gives,
        value for value. codes.txt also records the input columns' names
        (`feature_names_in_`, when fit saw them: DATA's header is matched
        against them) and a classifier's labels (written in place of the
        levels). Returns the path of model.qz."""
        check_is_fitted(self, "tree_text_")
        os.makedirs(directory, exist_ok=True)
        _script.write_text(os.path.join(directory, "codes.txt"), self.code_text_ + self._column_record())
        _script.write_text(os.path.join(directory, "trees.txt"), self.tree_text_)
        model = os.path.join(directory, "model.qz")
        _script.write_text(model, _script.load_script(self.n_features_in_, self.n_outputs_, self.vote_,
                                                      "codes.txt", "trees.txt"))
        return model

    def _column_record(self):
        """The line after the codes that tells `qz predict` the input
        columns' names (when fit saw them) and the class labels; readers of
        codes never read past the last code. Empty when there is neither."""
        record = {}
        if hasattr(self, "feature_names_in_"):
            record["names"] = [str(name) for name in self.feature_names_in_]
        if hasattr(self, "classes_"):
            record["labels"] = [[_label_value(c) for c in self.classes_]]
        if not record:
            return ""
        return "# qz columns: " + json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n"


def _label_value(label):
    """A class label as the record keeps it: a number as a JSON number (its
    text as Python writes it), anything else as its text."""
    value = label.item() if isinstance(label, np.generic) else label
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not np.isfinite(value):
        return str(value)
    return value


def _column_names(data, what):
    """How messages name the columns of `data` (X or y): by its frame's or
    series' names where it has them, else by number."""
    names = getattr(data, "columns", None)
    if names is None and getattr(data, "name", None) is not None and getattr(data, "ndim", 0) == 1:
        names = [data.name]

    def named(count):
        if names is not None and len(names) == count:
            return [f"{what} column {str(n)!r}" for n in names]
        if what == "y" and count == 1:
            return ["y"]
        return [f"{what} column {c}" for c in range(count)]
    return named


def _warn_of_rounding(given, narrow, names, stacklevel=4):
    # The warning points at the caller of fit (or to_script).
    for text in _script.rounding_warnings(given, narrow, names):
        warnings.warn(text, UserWarning, stacklevel=stacklevel)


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
    feature_importances_ : ndarray of shape (n_features,), the mean of
        explain's shares over the training rows (and output columns),
        summing to 1; found at fit from the trained trees, without training
        again.
    explained_bits_ : ndarray of uint8, per output bit 1 when explain counts
        it, 0 when its target was the same in every training row.
    """

    _parameter_constraints = {
        "quantization": _params.Levels("inputs"),
        "coding": _params.Coding("inputs"),
        "output_quantization": _params.Levels("outputs"),
        "output_coding": _params.Coding("outputs"),
        **_TREE_AND_RUN_CONSTRAINTS,
    }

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

    def _targets(self, y, names):
        y = np.asarray(y, dtype=np.float64)
        y2 = y.reshape(-1, 1) if y.ndim == 1 else y
        y32 = _script.as_float32("y", y2)
        _warn_of_rounding(y2, y32, names(y2.shape[1]), stacklevel=5)
        return y32, {"output_ranges": _script.column_ranges(y32), "n_outputs": y2.shape[1]}

    def _output_settings(self, meta, params):
        return params["output_quantization"], params["output_coding"]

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
    0.94, breast cancer 0.93, digits 0.89): the input codes of
    LogicTreeRegressor, trees of 2048 leaves (the 64 columns of the digits
    need them) and 3 votes a bit; for the classes a one-bit code when there
    are two, otherwise a group of 4 bits for each class (class k sets its
    own group, every other bit clear), so that every two classes are 8 bits
    apart and the prediction is the class with the most bits of its group
    set. Each bit of a group learns "is it class k?", which trees learn
    better than the bits of a random walk, each of which stands for some
    mixture of classes: on five data sets of 3 to 10 classes (3-fold
    cross-validation repeated 3 times) the groups gave the accuracy 0.958
    (walk 0.947) on iris, 0.979 (0.963) on wine, 0.934 (0.918) on the
    digits, 0.729 (0.659) on 4 generated classes and 0.850 (0.811) on 6,
    with as many trees as the walk of 4 bits a class that was the default
    before.

    Parameters
    ----------
""" + _SETTINGS_DOC.format(
        quantization=16, coding="(16, 1)", size=2048, max_epochs=20, min_correct=1.0, vote=3,
        output="""    output_coding : int, (width, distance) or None, default=None
        The code of the classes: an int g is a group of g bits for each
        class (at least 1), a pair the random walk of that width and
        distance. None is (1, 1) for two classes and 4 (groups of 4 bits)
        for more.
""") + """
    Attributes
    ----------
    classes_ : ndarray, the class labels, in the order of their levels.
    n_features_in_, feature_names_in_ : the input columns seen by fit.
    seed_, ranges_, quantization_, coding_, code_text_, tree_text_, training_,
    feature_importances_, explained_bits_ :
        as LogicTreeRegressor's; for a class code of groups of g bits the
        classes' pair in coding_ is (width, 2 g), the bits between any two
        classes, and code_text_ holds the groups.
    """

    _walk_names = ("quantization, coding", "output_coding")

    _parameter_constraints = {
        "quantization": _params.Levels("inputs"),
        "coding": _params.Coding("inputs"),
        "output_coding": _params.ClassCoding(),
        **_TREE_AND_RUN_CONSTRAINTS,
    }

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

    def _targets(self, y, names):
        check_classification_targets(y)
        classes, index = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(f"LogicTreeClassifier needs samples of at least 2 classes, got {len(classes)} class")
        high = float(len(classes) - 1)
        return (index.astype(np.float32).reshape(-1, 1),
                {"output_ranges": [(0.0, high)], "classes": classes, "n_outputs": 1})

    def _output_settings(self, meta, params):
        """The class column's levels and code: a random walk of (width,
        distance), or groups of g bits for an int g (None: the default for
        the number of classes)."""
        count = len(meta["classes"])
        if count > _script.CODE_LEVELS_MAX:
            raise ValueError(f"y: {count} classes, more than the {_script.CODE_LEVELS_MAX} levels a code holds")
        code = params["output_coding"]
        if code is None:
            code = (1, 1) if count == 2 else _DEFAULT_CLASS_GROUP
        if _script._is_int(code):
            _script.bit_total("output_coding", [(count * code, 1)], "output")
            meta["class_code"] = _script.group_code(count, code)
            return [count], [(count * code, 2 * code)]
        if code[0] == 1 and count > 2:
            raise ValueError(f"output_coding: a code of width 1 has 2 levels, too few for {count} classes")
        return [count], [tuple(code)]

    def _keep(self, meta):
        self.classes_ = meta["classes"]

    def predict(self, X):
        """The class of each row of X."""
        levels = self._computed(X)[1][:, 0]
        return self.classes_[levels]

    def predict_proba(self, X):
        """Per row of X, a probability of each class (in the order of
        classes_), from the votes of the trees; the largest is predict's.

        With a one-bit class code (two classes) it is the share of the
        voting trees for each class. With a wider code, each output bit is
        the majority of its trees, and class k's probability is
        proportional to exp(-2 d_k / h): d_k the number of bits in which
        class k's code and the voted bits differ, h half the fewest bits in
        which two classes' codes differ (g for groups of g bits). So the
        nearest class, the prediction, is the most probable (the first of
        those at the same distance, as predict takes it), each half of the
        distance between two classes farther is e^2 (7.4) times less
        probable, and no class has 0.
        """
        votes = self._computed(X)[2]
        vectors = _script.last_code_vectors(self.code_text_)
        if vectors is None:
            second = votes[:, 0].astype(np.float64) / self.vote_
            return np.column_stack([1.0 - second, second])
        bits = (2 * votes > self.vote_).astype(np.int64)
        vectors = vectors.astype(np.int64)
        # Hamming distances as |a| + |b| - 2 a.b, without a rows x classes x bits array.
        distance = bits.sum(axis=1)[:, None] + vectors.sum(axis=1)[None, :] - 2 * bits @ vectors.T
        apart = vectors.sum(axis=1)[:, None] + vectors.sum(axis=1)[None, :] - 2 * vectors @ vectors.T
        half = apart[apart > 0].min() / 2.0
        weights = np.exp(-_SEPARATION_WEIGHT * (distance - distance.min(axis=1, keepdims=True)) / half)
        return weights / weights.sum(axis=1, keepdims=True)

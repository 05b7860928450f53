"""scikit-learn estimators over adaptive logic trees, computing what qz computes.

A fit is a qz run of the script that `to_script` writes: with the same seed,
`qz run` of that script gives byte for byte the estimator's predictions.
"""

from ._estimators import LogicTreeClassifier, LogicTreeRegressor
from ._warnings import NoBetterThanConstantWarning

__all__ = ["LogicTreeClassifier", "LogicTreeRegressor", "NoBetterThanConstantWarning"]

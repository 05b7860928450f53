"""scikit-learn's own checks of an estimator, for both."""

from sklearn.utils.estimator_checks import parametrize_with_checks

from kelva import LogicTreeClassifier, LogicTreeRegressor


@parametrize_with_checks([LogicTreeRegressor(), LogicTreeClassifier()])
def test_sklearn_estimator_checks(estimator, check):
    check(estimator)

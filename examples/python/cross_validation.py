"""Cross-validation of LogicTreeRegressor on scikit-learn's diabetes data.

    python3 cross_validation.py
"""

from sklearn.datasets import load_diabetes
from sklearn.model_selection import cross_val_score

from kelva import LogicTreeRegressor


def main():
    X, y = load_diabetes(return_X_y=True)
    scores = cross_val_score(LogicTreeRegressor(random_state=0), X, y, cv=5)
    print("R² of 5 folds:", " ".join(f"{s:.3f}" for s in scores), f"(mean {scores.mean():.3f})")
    return scores


if __name__ == "__main__":
    main()

"""A grid search of LogicTreeClassifier's settings on the wine data, one fit
per core at once (n_jobs=-1: joblib's processes, each fit with the library
to itself).

    python3 grid_search.py
"""

from sklearn.datasets import load_wine
from sklearn.model_selection import GridSearchCV

from kelva import LogicTreeClassifier

GRID = {"size": [128, 512], "vote": [1, 3], "coding": [(16, 1), (16, 2)]}


def search(grid=GRID, n_jobs=-1):
    X, y = load_wine(return_X_y=True)
    found = GridSearchCV(LogicTreeClassifier(random_state=0), grid, cv=3, n_jobs=n_jobs)
    return found.fit(X, y)


def main():
    found = search()
    print("best settings:", found.best_params_, f"accuracy {found.best_score_:.3f}")
    return found


if __name__ == "__main__":
    main()

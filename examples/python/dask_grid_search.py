"""The grid search of grid_search.py on a Dask cluster, through joblib's
dask backend: here a LocalCluster of 2 worker processes; give Client the
address of a real cluster's scheduler to use that instead. The scores are
those of the same search with n_jobs=1, fit for fit.

    python3 dask_grid_search.py
"""

import sys

import joblib
import numpy as np
from dask.distributed import Client, LocalCluster

from grid_search import GRID, search


def on_cluster(grid=GRID, workers=2):
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster):
        with joblib.parallel_backend("dask"):
            return search(grid, n_jobs=-1)


def main(grid=GRID):
    found = on_cluster(grid)
    here = search(grid, n_jobs=1)
    same = np.array_equal(found.cv_results_["mean_test_score"], here.cv_results_["mean_test_score"])
    for params, score in zip(found.cv_results_["params"], found.cv_results_["mean_test_score"]):
        print(f"{score:.3f}  {params}")
    print("the same scores as with n_jobs=1" if same else "scores differ from n_jobs=1")
    return found, here, same


if __name__ == "__main__":
    sys.exit(0 if main()[2] else 1)

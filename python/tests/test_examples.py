"""The examples of examples/python run as they stand; the Dask search gives
the scores of n_jobs=1."""

import os
import sys

import numpy as np

from conftest import ROOT

sys.path.insert(0, os.path.join(ROOT, "examples", "python"))

SMALL_GRID = {"size": [64, 256], "vote": [1, 3]}


def test_cross_validation_scores_every_fold():
    import cross_validation
    scores = cross_validation.main()
    assert len(scores) == 5 and np.all(scores > 0)


def test_grid_search_on_every_core_scores_as_on_one():
    import grid_search
    everywhere = grid_search.search(SMALL_GRID, n_jobs=-1)
    assert np.array_equal(everywhere.cv_results_["mean_test_score"],
                          grid_search.search(SMALL_GRID, n_jobs=1).cv_results_["mean_test_score"])
    assert everywhere.best_score_ > 0.8


def test_dask_search_on_two_workers_scores_as_on_one_core():
    import dask_grid_search
    on_cluster, here, same = dask_grid_search.main(SMALL_GRID)
    assert same
    assert on_cluster.cv_results_["params"] == here.cv_results_["params"]


def test_explain_importances_name_the_column_that_matters(tmp_path):
    import explain_importances
    importances, permuted = explain_importances.main(str(tmp_path))
    assert np.argmax(importances) == 2 and importances[2] >= 0.7
    assert np.argmax(permuted) == 2
    assert (tmp_path / "model.qz").exists() and (tmp_path / "rows.csv").exists()

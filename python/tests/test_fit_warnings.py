"""A fit whose trees learned nothing says so with NoBetterThanConstantWarning,
its figures those of the run."""

import warnings

import numpy as np
import pandas as pd
import pytest

from kelva import LogicTreeClassifier, LogicTreeRegressor, NoBetterThanConstantWarning

rng = np.random.default_rng(11)
features = pd.DataFrame(rng.normal(size=(1200, 12)), columns=[f"noise{i}" for i in range(12)])
noise_classes = rng.choice(["a", "b", "c", "d"], size=1200)


def test_four_classes_that_noise_cannot_tell_warn_with_the_figures_of_the_fit():
    model = LogicTreeClassifier(random_state=4, output_coding=(8, 4))
    with pytest.warns(NoBetterThanConstantWarning) as caught:
        model.fit(features, noise_classes)
    found = [w.message for w in caught if isinstance(w.message, NoBetterThanConstantWarning)]
    assert len(found) == 1
    w = found[0]
    assert isinstance(w, UserWarning)
    assert (w.output, w.count) == (0, 1200)
    # The trees' exact levels on the training set are predict()'s hits.
    assert w.exact == int((model.predict(features) == noise_classes).sum())
    if w.no_better:
        assert w.level == int(np.bincount(np.searchsorted(model.classes_, noise_classes)).argmax())
        assert str(w) == (f"output 0: the trees do no better than always answering level {w.level} "
                          f"on the training set ({w.exact} of 1200 exact)")
    else:
        assert w.constant_bit is not None and w.constant_value in (0, 1)


def test_a_fit_that_learned_gives_no_warning():
    x = features.to_numpy()
    with warnings.catch_warnings():
        warnings.simplefilter("error", NoBetterThanConstantWarning)
        LogicTreeClassifier(random_state=4).fit(features, np.where(x[:, 0] > 0, "up", "down"))
        LogicTreeRegressor(random_state=4).fit(x[:, :2], 3 * x[:, 0] + x[:, 1])

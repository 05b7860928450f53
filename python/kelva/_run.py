"""Runs of the interpreter for the estimators, and what their outcomes mean in Python."""

import os
import signal
import sys
import tempfile
import threading

from . import _core
from ._script import load_script, read_text, write_text
from ._warnings import warn_no_better

def _scratch():
    """A directory for a run's files, removed after it. A removal that fails
    (under an address-space limit even listing a directory can) leaves it
    behind rather than hide the run's own outcome, a MemoryError say."""
    return tempfile.TemporaryDirectory(prefix="kelva-", ignore_cleanup_errors=True)


def _catch_interrupt():
    # Only the main thread handles Python's signals; an interrupt that Python
    # ignores stays ignored.
    return (threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) not in (signal.SIG_IGN, None))


def _raise_for(outcome, domain_count, walk_names, what):
    """Turns a run that did not complete into the Python error it stands
    for. The parameters were checked before the run; what a setting still
    causes is a column whose random walk failed (`walk_names`: the
    parameters named for an input column, for an output column)."""
    if outcome["interrupted"]:
        raise KeyboardInterrupt
    if outcome["memory_exhausted"] is not None:
        raise MemoryError(f"Could not allocate requested memory: {outcome['memory_exhausted']}")
    column = outcome["failed_walk_column"]
    if column and walk_names:
        name = walk_names[0] if column <= domain_count else walk_names[1]
        raise ValueError(f"{name}: random walk failed for dimension {column}")
    texts = "; ".join(f"{caption}: {text.strip()}" for caption, text in outcome["messages"])
    raise RuntimeError(f"{what} failed: {texts or 'no message'}")


def loaded_codes(settings, training, seed, walk_names):
    """The code text a script with a class code loads: the inputs' codes
    made by random walk from `seed` (as the script's run would make them),
    then the class code. `training` is the training set's file."""
    walk = settings.walk_settings()
    with _scratch() as tmp:
        codes, script = os.path.join(tmp, "codes.txt"), os.path.join(tmp, "codes.qz")
        write_text(script, walk.script(training, code_save=codes))
        outcome = _core.fit_script(script, os.path.join(tmp, "codes.out"), seed, 1, False, _catch_interrupt(), None)
        if not (outcome["completed"] and outcome["script_ok"] and outcome["result_written"]):
            _raise_for(outcome, settings.domain_count, walk_names, "making the codes")
        walked = read_text(codes).splitlines(keepends=True)
    # The walk's last code is the class column's one-bit placeholder: its header line alone.
    return "".join(walked[:-1]) + settings.class_code


def fit_run(settings, rows, seed, n_jobs, memory_bound, on_tree, walk_names):
    """Trains on `rows` (float32, domain then codomain values) as `qz run`
    of settings.script() does, and gives the texts of the codes and the
    (folded) trees, how each tree's training ended, and what explains the
    trees: the output bits explained and the input columns' mean shares
    over the training rows."""
    with _scratch() as tmp:
        training = os.path.join(tmp, "train.csv")
        codes, trees = os.path.join(tmp, "codes.txt"), os.path.join(tmp, "trees.txt")
        script = os.path.join(tmp, "fit.qz")
        _core.write_data_file(training, rows)
        code_load = None
        if settings.class_code is not None:
            code_load = os.path.join(tmp, "loaded_codes.txt")
            write_text(code_load, loaded_codes(settings, training, seed, walk_names))
        write_text(script, settings.script(training, code_save=codes, tree_save=trees, code_load=code_load))
        outcome = _core.fit_script(script, os.path.join(tmp, "fit.out"), seed, n_jobs, memory_bound,
                                   _catch_interrupt(), on_tree)
        if not (outcome["completed"] and outcome["script_ok"] and outcome["result_written"]):
            _raise_for(outcome, settings.domain_count, walk_names, "training")
        # Pointing at the caller of the estimator's fit.
        warn_no_better(outcome["fit_warnings"], stacklevel=3)
        explanation = {"explained_bits": outcome["explained_bits"], "importances": outcome["importances"]}
        return read_text(codes), read_text(trees), outcome["training"], explanation


def _saved_model(tmp, name, domain_count, codomain_count, vote, code_text, tree_text):
    """Writes the codes, the trees and a script `name` that loads them into
    `tmp`; the script's path."""
    codes, trees = os.path.join(tmp, "codes.txt"), os.path.join(tmp, "trees.txt")
    script = os.path.join(tmp, name)
    write_text(codes, code_text)
    write_text(trees, tree_text)
    write_text(script, load_script(domain_count, codomain_count, vote, codes, trees))
    return script


def predict_run(domain_count, codomain_count, vote, code_text, tree_text, x, n_jobs=1):
    """What the saved codes and trees compute for the rows of `x` (float32):
    values and levels per codomain column, votes per output bit; on up to
    n_jobs threads."""
    with _scratch() as tmp:
        script = _saved_model(tmp, "predict.qz", domain_count, codomain_count, vote, code_text, tree_text)
        outcome = _core.predict_rows(script, x, _catch_interrupt(), n_jobs)
        if not outcome["completed"]:
            _raise_for(outcome, domain_count, (), "prediction")
        return outcome["values"], outcome["levels"], outcome["votes"]


def explain_run(domain_count, codomain_count, vote, code_text, tree_text, explained_bits, x):
    """Every input column's share in each output column for the rows of `x`
    (float32), through the saved codes and trees: (rows, outputs, inputs)."""
    with _scratch() as tmp:
        script = _saved_model(tmp, "explain.qz", domain_count, codomain_count, vote, code_text, tree_text)
        outcome = _core.explain_rows(script, x, explained_bits, _catch_interrupt())
        if not outcome["completed"]:
            _raise_for(outcome, domain_count, (), "explanation")
        return outcome["shares"]


def progress_printer(tree_count):
    """verbose=1: one line per tree on standard error as its training ends."""
    def on_tree(tree, number):
        actual = "" if tree["actual"] is None else f", actual {tree['actual']} correct"
        print(f"kelva: tree {number} of {tree_count} (output bit {tree['output_bit']}, vote {tree['vote']}): "
              f"{tree['epochs']} epochs, estimated {tree['estimated']} correct{actual}", file=sys.stderr)
    return on_tree

// The training set through the trained trees, for the figures of a report:
// how well the trees fit the examples they learned from, beside the test set.
#pragma once

// Takes every training example of `prog` through its trees as testing takes
// a test example, into results.training_examples: every column's training
// value and level, each codomain column's computed value and level, and the
// votes. Nothing is shown: a value outside a given range takes its end
// level without the encoder's warning, which processing gave already. Needs
// the record as testing found it (trees folded, training set encoded); the
// trees' evaluation records are rewritten, nothing else of the record
// changes. Called again, it does nothing.
void results_add_training_examples();

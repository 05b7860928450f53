// The training set encoded: each training row's levels, their code
// vectors joined into the examples that training learns from.
#pragma once

// Encodes every training row of `prog` into prog.train_inputs[r] (its
// domain columns' vectors, joined in column order) and train_outputs[r]
// (its codomain columns'), whose arrays are taken already. The values
// outside a code's range show their warnings on the calling thread, row by
// row and column by column, and a stop raised before a row's join ends it
// there (false); library memory ends as joining the rows one at a time
// leaves it, and its shortage ends the program at the same row. The levels
// and the joined bits are worked out on up to 8 threads, a block of rows
// at a time; the codes and the training values are only read meanwhile.
bool encode_training_set();

// Teaches a tree of the kelva library when a real number x in [0, 1] is
// above 0.5, using only the public header:
//   1. code x: a random-walk code turns each level of x into a bit vector;
//   2. build a random tree over the code's bits;
//   3. train it on ten values of x;
//   4. fold it (drop the nodes that pass one child through);
//   5. compile it to a fast tree and evaluate both on every example.
// With a fixed seed every run prints the same.
#include <cstdio>
#include <vector>

#include "kelva/kelva.h"

int main() {
    // The library draws every random number from its own generator. A seed
    // given before kelva_startup() is kept; without one, start-up seeds
    // from the clock. Start-up runs once per process and must come before
    // the other operations.
    kelva_srand(1);
    kelva_startup();

    // 1. The code of x: 11 levels between 0 and 1 (level k stands for
    // k * 0.1), each a vector of 16 bits; neighbouring levels differ in
    // 2 bits, so that near values have near codes. kelva_random_walk gives
    // 0 on success and fills the record; the code owns its vectors until
    // kelva_release_code gives them back.
    kelva_code code{};
    if (kelva_random_walk(&code, 0.0, 1.0, 11, 16, 2) != 0) {
        std::fprintf(stderr, "library_user: no code made\n");
        return 1;
    }

    // The data: ten values of x, one inside each tenth of the range. Each
    // example is the code vector of its value's level and the desired bit.
    // The training set is two parallel arrays of bit vector records, held
    // by value: inputs[i] with outputs[i]. A copy of a record shares the
    // bits, so the inputs point into the code's own vectors. The desired
    // output is bit 0 of a one-bit vector made from bytes of 0 and 1.
    std::vector<double> xs;
    std::vector<bitvec> inputs;
    std::vector<bitvec> outputs;
    std::vector<bitvec*> made;  // what this program must delete
    for (int i = 0; i < 10; ++i) {
        double x = 0.05 + 0.1 * i;
        // kelva_encode gives the level whose range holds x: level k holds
        // low + k * step up to the next level (a value outside the range
        // gives the nearest end level, with a warning).
        int16_t level = kelva_encode(x, &code);
        xs.push_back(x);
        inputs.push_back(code.vectors[level]);
        const uint8_t desired = x > 0.5 ? 1 : 0;
        bitvec* out = bitvec_from_bytes(&desired, 1);
        made.push_back(out);
        outputs.push_back(*out);
    }
    const auto count = static_cast<int16_t>(inputs.size());

    // 2. A random tree of 64 leaves over the 16 input bits. The library
    // owns its nodes; kelva_free_tree gives a whole tree back.
    kelva_node* tree = kelva_make_tree(code.width, 64);

    // 3. Train it on bit 0 of the outputs for at most 40 epochs, stopping
    // once all examples are answered correctly (min_correct = count).
    // Verbosity 0 shows no progress. The tree is trained in place; the
    // result is 1 when in some epoch the count of examples answered right
    // just after adapting to each (the estimate) reached the minimum.
    int16_t reached = kelva_train(tree, inputs.data(), outputs.data(), 0, count, count, 40, 0);

    // kelva_evaluate writes what it saw into the nodes (training reads
    // that), so it takes a tree that is not const.
    int trained_right = 0;
    for (int i = 0; i < count; ++i)
        if (kelva_evaluate(tree, &inputs[i]) == bitvec_get(0, &outputs[i])) ++trained_right;

    // 4. Folding consumes the tree and gives the new root: the same
    // function with AND and OR nodes only.
    tree = kelva_fold(tree);

    // 5. A fast tree is a table compiled from a tree: the same function,
    // evaluated by a walk with no recursion. It is one piece of library
    // memory, given back with kelva_mem_free.
    fast_tree* fast = kelva_make_fast(tree);

    std::printf("kelva: x > 0.5 on %d examples; the estimated count %s the minimum\n", count,
                reached ? "reached" : "never reached");
    int folded_right = 0;
    int agree = 0;
    for (int i = 0; i < count; ++i) {
        int folded = kelva_evaluate(tree, &inputs[i]);
        int compiled = kelva_fast_evaluate(fast, &inputs[i]);
        int desired = bitvec_get(0, &outputs[i]);
        std::printf("x = %.2f  desired %d  folded tree %d  fast tree %d\n", xs[i], desired, folded,
                    compiled);
        if (folded == desired) ++folded_right;
        if (folded == compiled) ++agree;
    }
    std::printf("trained tree right on %d of %d, folded tree on %d, fast tree agrees on %d\n",
                trained_right, count, folded_right, agree);

    // The folded tree in the library's text form (a postfix list of leaves
    // and operators ended by ';'), as qz saves trees.
    std::printf("folded tree: ");
    std::fflush(stdout);
    kelva_write(stdout, tree);

    kelva_mem_free(fast);
    kelva_free_tree(tree);
    for (bitvec* v : made) bitvec_delete(v);
    kelva_release_code(&code);

    // Folding and compiling never change what a tree computes.
    return trained_right == folded_right && agree == count ? 0 : 1;
}

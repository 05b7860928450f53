/*
 * Checks the verdict on how well a column's computed levels fit its targets, the text made from
 * that verdict, and the test that decides whether a column holds classes. The verdict compares the
 * trees with the best single constant level, counting exact answers for classes and weighing
 * errors for a regression. The same levels can therefore pass or fail depending on the classes
 * flag. The tests run on small hand-made vectors and need no script or training.
 */
#include "interp/test/fit_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interp/test/column_notes.h"
#include "kelva/kelva.h"

namespace {

struct fit_case {
    const char* what;
    bool classes;
    std::vector<int16_t> levels;
    std::vector<int16_t> computed;
    // The bit's number and the value it is always answered with.
    std::optional<std::pair<int, int>> constant_bit;
    std::optional<int> level;  // the warning's level; none: no warning
    bool no_better;
};

}  // namespace

TEST(FitCheck, WarnsWhereTheTreesDoNoBetterThanOneConstantLevel) {
    // In the class cases level 1 is the most common, right in 3 of 6 rows. Computed levels 0 1 0 2
    // 0 0 are also right in 3, and a tie still warns; 0 1 1 2 0 0 are right in 4 and do not. For
    // targets 0 2 4 6 the constant is the mean, 3, with absolute errors summing to 8, while 1 3 5
    // 7 miss by only 4 in all.
    const fit_case cases[] = {
        {"classes answered by the most common one", true, {0, 1, 1, 2, 1, 3}, {1, 1, 1, 1, 1, 1}, std::nullopt, 1, true},
        {"classes as many right as the most common one", true, {0, 1, 1, 2, 1, 3}, {0, 1, 0, 2, 0, 0}, std::nullopt, 1, true},
        {"classes one more right than the most common one", true, {0, 1, 1, 2, 1, 3}, {0, 1, 1, 2, 0, 0}, std::nullopt,
         std::nullopt, false},
        {"regression at its mean level", false, {0, 2, 4, 6}, {3, 3, 3, 3}, std::nullopt, 3, true},
        // Never exact, but nearer than any constant: a regression is judged by its errors.
        {"regression near but never exact", false, {0, 2, 4, 6}, {1, 3, 5, 7}, std::nullopt, std::nullopt, false},
        {"regression worse than its mean level", false, {0, 2, 4, 6}, {6, 6, 0, 0}, std::nullopt, 3, true},
        {"the mean halfway between two levels takes the lower", false, {0, 1}, {1, 0}, std::nullopt, 0, true},
        {"a constant bit in a column that beats the constant", true, {0, 1, 1, 2, 1, 3}, {0, 1, 1, 2, 0, 0},
         std::make_pair(2, 1), 1, false},
        {"a constant bit in a column no better", true, {0, 1, 1, 2, 1, 3}, {1, 1, 1, 1, 1, 1},
         std::make_pair(0, 0), 1, true},
        {"every level exact", true, {0, 1, 1, 2}, {0, 1, 1, 2}, std::make_pair(0, 1), std::nullopt, false},
        {"a target of one level, fitted", false, {2, 2, 2}, {2, 2, 2}, std::nullopt, std::nullopt, false},
    };
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<fit_warning> w = column_fit_warning(5, c.classes, c.levels, c.computed, c.constant_bit);
        ASSERT_EQ(w.has_value(), c.level.has_value());
        // Past the assertion above, a missing warning was expected, and there is nothing to
        // compare.
        if (!w) continue;
        EXPECT_EQ(w->column, 5);
        EXPECT_EQ(w->level, *c.level);
        EXPECT_EQ(w->count, static_cast<int>(c.levels.size()));
        // Counted afresh from the case's own rows, so the table need not carry the number.
        int exact = 0;
        for (size_t r = 0; r < c.levels.size(); ++r) exact += c.levels[r] == c.computed[r];
        EXPECT_EQ(w->exact, exact);
        EXPECT_EQ(w->no_better, c.no_better);
        // Without a constant bit the number is -1, because 0 is a real bit, as one case above
        // uses.
        EXPECT_EQ(w->constant_bit, c.constant_bit ? c.constant_bit->first : -1);
        EXPECT_EQ(w->constant_value, c.constant_bit ? c.constant_bit->second : 0);
    }
    // With no rows there is no warning, even when a constant bit is given.
    EXPECT_FALSE(column_fit_warning(1, true, {}, {}, std::make_pair(0, 1)));
}

// Both texts come from one warning with bit 3 set, and only no_better changes. While it is true
// the text speaks of the level and leaves the bit out.
TEST(FitCheck, TheWarningTextNamesTheColumnTheLevelOrTheBitAndTheExactCount) {
    fit_warning w;
    w.column = 9;
    w.level = 2;
    w.exact = 98;
    w.count = 400;
    w.no_better = true;
    w.constant_bit = 3;
    EXPECT_EQ(fit_warning_text(w),
              "column 9: the trees do no better than always answering level 2 on the training set (98 of 400 exact)");
    w.no_better = false;
    EXPECT_EQ(fit_warning_text(w), "column 9: output bit 3 of its code is answered 0 for every training example, "
                                   "though it varies among the targets (98 of 400 exact)");
}

TEST(ColumnNotes, ClassesAreWholeNumbersOnLevelsOneApart) {
    struct classes_case {
        const char* what;
        float low, step;
        std::vector<float> values;
        bool classes;
    };
    // Being whole is not enough: 0, 7 and 49 fail for their step of 7, and 1 and 2 fail where the
    // levels start at 0.5 and fall on 0.5, 1.5 and 2.5.
    const classes_case cases[] = {
        {"labels 0 .. 3", 0, 1, {0, 3, 1, 2, 2}, true},
        {"labels 1 .. 2, two levels", 1, 1, {1, 2, 2}, true},
        {"a value between two labels", 0, 1, {0, 1.5f, 3}, false},
        {"whole numbers seven apart", 0, 7, {0, 7, 49}, false},
        {"levels between whole numbers", 0.5f, 1, {1, 2}, false},
    };
    for (const classes_case& c : cases) {
        SCOPED_TRACE(c.what);
        kelva_code code{};
        code.low = c.low;
        code.step = c.step;
        EXPECT_EQ(column_holds_classes(code, c.values.data(), static_cast<int32_t>(c.values.size())), c.classes);
    }
}

// Notes on a script's settings.
#include "interp/setting_notes.h"

#include "interp/prog_record.h"

// One bound given alone still counts as a range from the data, since the other end is then taken
// from it.
std::vector<std::string> setting_notes() {
    const prog_record& p = prog;
    std::vector<std::string> notes;
    const bool range_from_data = !(p.largest_given && p.smallest_given);
    if (!p.code_load_file && range_from_data && p.test_size > 0 && !p.ranges_from_training)
        notes.push_back("the ranges include the test set; write \"ranges from training set\" to take them from "
                        "the training set alone");
    // With max epochs at 0 no tree trains, so a missing min correct has no effect worth a note.
    if (p.max_epochs > 0 && !p.min_correct_given) notes.push_back("min correct is 0: every tree runs all its epochs");
    return notes;
}

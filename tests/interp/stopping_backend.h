// A backend that raises both stop flags as training shows its status (its
// first tree begins), as closing the editor's window does; its clock lets
// every yield through. Not at a yield: training on several threads may
// finish a tree with no yield at all.
#pragma once

#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "platform/recording.h"

struct stopping_backend : recording_backend {
    uint32_t clock = 0;
    uint32_t tick_count() override { return clock += 2000; }
    void status_show(const char (*lines)[60]) override {
        recording_backend::status_show(lines);
        kelva_request_stop();
        prog_stop_requested = 1;
    }
};

// A backend that raises both stop flags at the first yield of training, as
// closing the editor's window does; its clock lets every yield through.
#pragma once

#include "interp/process.h"
#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "platform/recording.h"

struct stopping_backend : recording_backend {
    uint32_t clock = 0;
    uint32_t tick_count() override { return clock += 2000; }
    bool pump_one_message() override {
        if (process_training_now()) {
            kelva_request_stop();
            prog_stop_requested = 1;
        }
        return false;
    }
};

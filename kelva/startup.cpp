// Start-up once per process, the stop flag, the status lines and the
// time-sliced yield to the user interface.
#include "kelva/kelva.h"
#include "kelva/random.h"
#include "kelva/reset.h"
#include "platform/platform.h"

char kelva_status_lines[3][60];
std::atomic<int16_t> kelva_stop_requested{0};

namespace {

bool startup_pending = true;
uint32_t last_yield_time = 0;

}  // namespace

void kelva_startup() {
    if (!startup_pending) return;
    startup_pending = false;
    if (!kelva_seed_fixed()) kelva_srand(platform_tick_count() & 0xFFFFu);
    if (!platform_protected_mode()) {
        platform_message_box(nullptr, "Kelva software cannot run\nin Windows Real Mode!",
                             "Not in Protected Mode!", mb_icon::error, mb_buttons::ok);
        platform_end_program(0);
    }
    // The status display belongs to the platform layer; it stays hidden
    // until training shows it.
}

void kelva_startup_forget() {
    startup_pending = true;
    last_yield_time = 0;
    kelva_stop_requested = 0;
    for (auto& line : kelva_status_lines) line[0] = '\0';
}

void kelva_request_stop() { kelva_stop_requested = 1; }

void kelva_yield(uint32_t interval_ms) {
    uint32_t elapsed = platform_tick_count() - last_yield_time;
    if (elapsed <= interval_ms) return;
    platform_pump_one_message();
    last_yield_time = platform_tick_count();
}

#include "interp/prog_record.h"

#include "interp/run.h"

prog_record prog;
std::atomic<int16_t> prog_stop_requested{0};

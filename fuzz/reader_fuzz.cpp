// libFuzzer target over the script reader: any bytes as a script file.
//
// Each input is read from a fresh record; the reader must neither crash nor
// touch memory outside its arrays (AddressSanitizer), must give back the
// arrays of a set it did not finish, must not end the program for lack of
// memory, and everything it put into the record must go back to library
// memory, leaving it empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "interp/prog_record.h"
#include "interp/run.h"
#include "kelva/kelva.h"
#include "kelva/memory.h"
#include "platform/platform.h"

namespace {

// Message boxes go nowhere; ending the program is a finding.
struct quiet_backend : platform_backend {
    mb_answer message_box(platform_window, const char*, const char*, mb_icon, mb_buttons) override {
        return mb_answer::ok;
    }
    [[noreturn]] void end_program(int) override { std::abort(); }
};

void release_reader_arrays() {
    for (float** values : {prog.training_values, prog.test_values, prog.set_arrays})
        if (values)
            for (int c = 0; c < prog.column_count; ++c) kelva_mem_free(values[c]);
    kelva_mem_free(prog.training_values);
    kelva_mem_free(prog.test_values);
    kelva_mem_free(prog.set_arrays);
    kelva_mem_free(prog.codes);
    kelva_mem_free(prog.coding_distances);
    prog = prog_record{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quiet_backend backend;
    platform_install(&backend);
    if (size == 0) return 0;  // fmemopen refuses an empty buffer

    std::vector<uint8_t> text(data, data + size);
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (!stream) return 0;
    prog = prog_record{};
    int result = read_prog(stream);
    std::fclose(stream);

    if (result != 0 && result != 1) std::abort();
    if (prog.column_count > 0) {
        if (!prog.codes || !prog.set_arrays) std::abort();
        for (int c = 0; c < prog.column_count; ++c)
            if (prog.set_arrays[c]) std::abort();  // a set left half-passed
    }
    release_reader_arrays();
    for (int slot = 0; slot < kelva_mem_slot_count; ++slot)
        if (kelva_mem_slot_open(slot)) std::abort();  // library memory left behind
    return 0;
}

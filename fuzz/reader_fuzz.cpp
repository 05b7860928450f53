// libFuzzer target over the script reader: any bytes as a script file.
//
// Each input is read from a fresh record; the reader must neither crash nor
// touch memory outside its arrays (AddressSanitizer), must give back the
// arrays of a set it did not finish, may end the program only through the
// out-of-memory convention (code 0), and everything it put into the record
// must go back to library memory, leaving it empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "interp/read/parser.h"
#include "interp/prog_record.h"
#include "kelva/kelva.h"
#include "kelva/memory.h"
#include "platform/platform.h"

namespace {

struct program_ended {};

// Message boxes go nowhere; the out-of-memory end comes back as an
// exception, any other end is a finding.
struct quiet_backend : platform_backend {
    mb_answer message_box(platform_window, const char*, const char*, mb_icon, mb_buttons) override {
        return mb_answer::ok;
    }
    [[noreturn]] void end_program(int code) override {
        if (code != 0) std::abort();
        throw program_ended{};
    }
};

void release_reader_arrays() {
    release_prog_record();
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
    int result = 0;
    try {
        result = read_prog(stream);
    } catch (const program_ended&) {
        std::fclose(stream);
        release_reader_arrays();
        return 0;
    }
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

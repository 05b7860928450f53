// libFuzzer target over the code reader: any bytes as a code file.
//
// Every code the reader gives (one after another, as processing reads a
// file) must write back to a text that reads again without a message into a
// code of the same fields that writes the same text; a refused text must
// have shown its message and left the record without vectors. After every
// code is released, library memory must hold what it held before (the
// shared one-bit vectors of width-1 codes).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

constexpr int codes_per_input = 64;

std::string text_of(const kelva_code& code) {
    bool ok = false;
    std::string text = written_text([&code](FILE* s) { return kelva_write_code(s, &code); }, ok);
    if (!ok) finding("kelva_write_code failed on a memory stream");
    return text;
}

bool same_vectors(const kelva_code& a, const kelva_code& b) {
    if (a.vector_count != b.vector_count || a.width != b.width) return false;
    for (int16_t i = 0; i < a.vector_count; ++i) {
        const bitvec& x = a.vectors[i];
        const bitvec& y = b.vectors[i];
        if (x.length != y.length || std::memcmp(x.bits, y.bits, (static_cast<size_t>(x.length) + 7) / 8) != 0)
            return false;
    }
    return true;
}

// Reads codes until the reader refuses one; false when the program ended
// for lack of memory.
bool read_codes(FILE* stream, quiet_backend& backend) {
    for (int c = 0; c < codes_per_input; ++c) {
        backend.boxes = 0;
        kelva_code code{};
        code.vectors = reinterpret_cast<bitvec*>(&code);  // the reader must clear it on a refusal
        kelva_code* read = nullptr;
        try {
            read = kelva_read_code(stream, &code);
        } catch (const program_ended&) {
            return false;
        }
        if (!read) {
            if (backend.boxes == 0) finding("a code was refused without a message");
            if (code.vectors == reinterpret_cast<bitvec*>(&code)) code.vectors = nullptr;  // refused before the header was stored
            if (code.vectors) finding("a refused code kept vectors");
            return true;
        }
        if (backend.boxes != 0) finding("a code was read after a message");
        const std::string written = text_of(code);

        FILE* again = fmemopen(const_cast<char*>(written.data()), written.size(), "r");
        if (!again) std::abort();
        kelva_code reread{};
        if (!kelva_read_code(again, &reread) || backend.boxes != 0) finding("a written code does not read back");
        std::fclose(again);
        // The range may come back rounded (the header prints six digits); the
        // text may not change.
        if (!same_vectors(code, reread)) finding("a code read back has other vectors");
        if (text_of(reread) != written) finding("a code read back writes another text");
        kelva_release_code(&reread);
        kelva_release_code(&code);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quiet_backend backend;
    static const std::vector<unsigned> baseline = [] {
        platform_install(&backend);
        // The shared one-bit vectors live for the whole program.
        kelva_code one_bit{};
        kelva_random_walk(&one_bit, 0, 1, 2, 1, 1);
        kelva_release_code(&one_bit);
        return memory_snapshot();
    }();
    if (size == 0) return 0;  // fmemopen refuses an empty buffer

    std::vector<uint8_t> text(data, data + size);
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (!stream) return 0;
    read_codes(stream, backend);
    std::fclose(stream);
    if (memory_snapshot() != baseline) finding("library memory changed after every code was released");
    return 0;
}

// Fast trees as C source: trees compiled as kelva_make_fast compiles them,
// written as static tables for programs that evaluate a model without the
// library. The entries live in the program's heap, not in library memory,
// so a tree of any size is written.
#include <cinttypes>
#include <string>
#include <vector>

#include "kelva/fast_place.h"
#include "kelva/kelva.h"

namespace {

constexpr int64_t no_entry = -1;

// One placed entry; successors are indexes within the tree, no_entry where
// the walk ends.
struct c_entry {
    uint32_t read;  // bit * 2 + complement
    int64_t next[2];
};

// The tree's entries, placed as kelva_make_fast places them.
std::vector<c_entry> compile(const kelva_node* tree, int input_bits) {
    std::vector<c_entry> entries(static_cast<size_t>(fast_passed_leaves(tree)));
    place_fast_tree<int64_t>(tree, static_cast<int64_t>(entries.size()) - 1, no_entry,
                             [&](const kelva_node* leaf, int64_t at, int64_t exit0, int64_t exit1) {
                                 // A bit outside the input reads as 0, as bitvec_get gives;
                                 // the reader keeps bit input_bits at 0 for it.
                                 int bit = leaf->bit_index >= 0 && leaf->bit_index < input_bits ? leaf->bit_index
                                                                                                : input_bits;
                                 entries[static_cast<size_t>(at)] = c_entry{
                                     static_cast<uint32_t>(bit) * 2u + (leaf->complement ? 1u : 0u), {exit0, exit1}};
                             });
    return entries;
}

// The smallest unsigned type of C that holds `largest`.
const char* c_unsigned_type(uint64_t largest) {
    if (largest <= 0xFFu) return "unsigned char";
    if (largest <= 0xFFFFu) return "unsigned short";
    return "unsigned long";
}

// Writes values as the body of an initializer list, `per_line` values a
// line, and closes the list.
class c_list {
public:
    c_list(FILE* stream, int per_line) : stream_(stream), per_line_(per_line) {}
    void put(uint64_t value) {
        if (count_ > 0) text_ += count_ % per_line_ == 0 ? ",\n" : ",";
        text_ += std::to_string(value);
        ++count_;
        if (text_.size() >= 1 << 16) flush();
    }
    // True when every byte was written.
    bool finish() {
        text_ += "\n};\n";
        flush();
        return ok_;
    }

private:
    void flush() {
        if (std::fwrite(text_.data(), 1, text_.size(), stream_) != text_.size()) ok_ = false;
        text_.clear();
    }
    FILE* stream_;
    int per_line_;
    long count_ = 0;
    bool ok_ = true;
    std::string text_;
};

}  // namespace

int kelva_write_fast_c(FILE* stream, const kelva_node* const* trees, int count, int input_bits,
                       const char* name) {
    if (count < 1) return 1;
    std::vector<std::vector<c_entry>> tables;
    tables.reserve(static_cast<size_t>(count));
    uint64_t largest = 2u * static_cast<uint64_t>(input_bits > 0 ? input_bits : 0) + 1u;
    uint64_t total = 0;
    for (int t = 0; t < count; ++t) {
        tables.push_back(compile(trees[t], input_bits > 0 ? input_bits : 0));
        const uint64_t n = tables.back().size();
        if (n > largest + 1) largest = n - 1;
        total += n;
    }

    bool ok = std::fprintf(stream,
                           "/* %d fast trees, %" PRIu64 " entries. Entry e of tree t is %s_entries[3 * (%s_first[t] + e)\n"
                           "   + 0 .. 2]: the input bit it reads times 2, plus 1 when its value is the bit's\n"
                           "   complement; then, for its value 0 and 1, the entry of the same tree where the\n"
                           "   walk goes on, 0 where the walk ends with that value. Walks start at entry 0. */\n"
                           "static const %s %s_entries[%" PRIu64 "] = {\n",
                           count, total, name, name, c_unsigned_type(largest), name, 3 * total) >= 0;
    c_list entries(stream, 24);
    for (const auto& table : tables)
        for (const c_entry& e : table) {
            entries.put(e.read);
            entries.put(e.next[0] == no_entry ? 0 : static_cast<uint64_t>(e.next[0]));
            entries.put(e.next[1] == no_entry ? 0 : static_cast<uint64_t>(e.next[1]));
        }
    ok = entries.finish() && ok;

    ok = std::fprintf(stream, "static const %s %s_first[%d] = {\n", c_unsigned_type(total), name, count + 1) >= 0 &&
         ok;
    c_list first(stream, 16);
    uint64_t at = 0;
    for (const auto& table : tables) {
        first.put(at);
        at += table.size();
    }
    first.put(at);
    ok = first.finish() && ok;
    return ok ? 0 : 1;
}

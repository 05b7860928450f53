// libFuzzer target over the tree reader: any bytes as a tree file.
//
// Every tree the reader gives (one after another, as processing reads a
// file) must write back to a text that reads again without a message into
// a tree that writes the same text; a refused text must have shown its
// message. After every tree is freed, library memory must hold what it held
// before (the node pools' blocks), and the pools must again hold every node
// they were given: none may be lost on an error path.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kelva/tree_nodes.h"

namespace {

// Inputs up to this size; each node needs a character of its own, so the
// pools filled to this many nodes of each shape never grow.
constexpr size_t longest_input = 4096;
constexpr int pool_nodes = 4096;
constexpr int trees_per_input = 64;

// Takes every node the pools hold and gives them back; a pool that had lost
// a node would open a new block on the way.
void fill_and_drain_pools() {
    std::vector<kelva_node*> nodes;
    nodes.reserve(2 * pool_nodes);
    for (int i = 0; i < pool_nodes; ++i) {
        nodes.push_back(node_alloc(LEAF));
        nodes.push_back(node_alloc(AND));
    }
    for (kelva_node* node : nodes) node_release(node);
}

std::string text_of(const kelva_node* tree) {
    bool ok = false;
    std::string text = written_text([tree](FILE* s) { return kelva_write(s, tree); }, ok);
    if (!ok) finding("kelva_write failed on a memory stream");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static quiet_backend backend;
    static const std::vector<unsigned> baseline = [] {
        platform_install(&backend);
        fill_and_drain_pools();
        return memory_snapshot();
    }();
    if (size == 0 || size > longest_input) return 0;  // fmemopen refuses an empty buffer

    std::vector<uint8_t> text(data, data + size);
    FILE* stream = fmemopen(text.data(), text.size(), "r");
    if (!stream) return 0;
    for (int t = 0; t < trees_per_input; ++t) {
        backend.boxes = 0;
        kelva_node* tree = kelva_read(stream);
        if (!tree) {
            if (backend.boxes == 0) finding("a tree was refused without a message");
            break;
        }
        if (backend.boxes != 0) finding("a tree was read after a message");
        const std::string written = text_of(tree);
        kelva_free_tree(tree);

        FILE* again = fmemopen(const_cast<char*>(written.data()), written.size(), "r");
        if (!again) std::abort();
        kelva_node* reread = kelva_read(again);
        std::fclose(again);
        if (!reread || backend.boxes != 0) finding("a written tree does not read back");
        if (text_of(reread) != written) finding("a tree read back writes another text");
        kelva_free_tree(reread);
    }
    std::fclose(stream);

    if (memory_snapshot() != baseline) finding("library memory changed after every tree was freed");
    fill_and_drain_pools();
    if (memory_snapshot() != baseline) finding("a node pool lost nodes");
    return 0;
}

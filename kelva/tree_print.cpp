// Diagnostic printers: a tree drawn sideways into "kelva.out", a fast tree
// listed entry by entry into "fasttree.out". Both files are raw bytes with
// "\r\n" line ends, created anew by every call: checked first, then
// written whole once the text is complete; write errors are not reported.
#include <string>

#include "kelva/kelva.h"
#include "kelva/walk_stack.h"
#include "platform/platform.h"
#include "platform/whole_file.h"

namespace {

// Right subtree above the node's line, left subtree below it; each level
// is indented by three more spaces.
void print_tree(std::string& out, const kelva_node* tree) {
    struct step {
        const kelva_node* node;
        int indent;
        bool right_printed;
    };
    walk_stack<step> pending;
    pending.push({tree, 0, false});
    while (!pending.empty()) {
        step& s = pending.top();
        const kelva_node* node = s.node;
        int indent = s.indent;
        if (node->kind != LEAF && !s.right_printed) {
            s.right_printed = true;
            pending.push({node->right, indent + 3, false});
            continue;
        }
        pending.pop();
        out.append(static_cast<size_t>(indent), ' ');
        switch (node->kind) {
        case AND: out += "AND\r\n"; break;
        case RIGHT: out += "RIGHT\r\n"; break;
        case LEFT: out += "LEFT\r\n"; break;
        case OR: out += "OR\r\n"; break;
        default:
            out += format_text("%sLEAF : %d\r\n", node->complement ? "~" : "", node->bit_index);
            break;
        }
        if (node->kind != LEAF) pending.push({node->left, indent + 3, false});
    }
}

}  // namespace

void kelva_print(const kelva_node* tree) {
    if (whole_file_check("kelva.out") != 0) {
        platform_message_box(nullptr, "Cannot open KELVA.OUT", "kelva_print", mb_icon::none,
                             mb_buttons::ok);
        return;
    }
    std::string out;
    print_tree(out, tree);
    whole_file_write("kelva.out", out);
}

void kelva_fast_print(const fast_tree* table) {
    if (whole_file_check("fasttree.out") != 0) {
        platform_message_box(nullptr, "Cannot open FASTTREE.OUT", "kelva_fast_print",
                             mb_icon::none, mb_buttons::ok);
        return;
    }
    const fast_entry* entries = table->entries;
    std::string out;
    for (int i = 0; entries[i].bit >= 0; ++i) {
        const fast_entry& e = entries[i];
        out += format_text("[%3d] bit=%s%d, next[0]=%d, next[1]=%d\r\n", i,
                           e.complement ? "!" : "", e.bit, e.next[0], e.next[1]);
    }
    whole_file_write("fasttree.out", out);
}

// Diagnostic printers: a tree drawn sideways into "kelva.out", a fast tree
// listed entry by entry into "fasttree.out". Both files are raw bytes with
// "\r\n" line ends, created anew by every call.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "kelva/kelva.h"
#include "kelva/walk_stack.h"
#include "platform/platform.h"

namespace {

// A print file, closed when it goes out of scope.
struct print_file {
    int fd;
    explicit print_file(const char* name) : fd(::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666)) {}
    ~print_file() {
        if (fd >= 0) ::close(fd);
    }
    print_file(const print_file&) = delete;
    print_file& operator=(const print_file&) = delete;

    // Write errors are not reported; a short write is carried on.
    void write_all(const std::string& text) {
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
};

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
    print_file file("kelva.out");
    if (file.fd < 0) {
        platform_message_box(nullptr, "Cannot open KELVA.OUT", "kelva_print", mb_icon::none,
                             mb_buttons::ok);
        return;
    }
    std::string out;
    print_tree(out, tree);
    file.write_all(out);
}

void kelva_fast_print(const fast_tree* table) {
    print_file file("fasttree.out");
    if (file.fd < 0) {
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
    file.write_all(out);
}

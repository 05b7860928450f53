// The tree text format: postfix notation, one ";" after each tree.
// Leaves are "[!]digits", operators "&" (AND), "|" (OR), "L" (LEFT) and
// "R" (RIGHT).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string>

#include "kelva/kelva.h"
#include "kelva/tree_nodes.h"
#include "kelva/walk_stack.h"
#include "platform/platform.h"

namespace {

constexpr int stack_size = 100;
// Past the largest number a token holds (32,767).
constexpr long number_bound = 100000;

// What get_token read: a number, one of the characters & ; L R |, or the
// end of the stream.
enum class token_kind : int16_t { number, and_op = '&', end_tree = ';', left_op = 'L',
                                  right_op = 'R', or_op = '|', end_of_file = -1 };

struct token {
    token_kind kind;
    int16_t value;
    int16_t complement;
};

void warn(const std::string& text, const char* caption) {
    platform_message_box(nullptr, text.c_str(), caption, mb_icon::warning, mb_buttons::ok);
}

// 0 with the next token in `t`, or 1 after a message.
int get_token(FILE* stream, token* t) {
    int c;
    do c = std::getc(stream);
    while (c != EOF && std::isspace(c));
    t->complement = 0;

    if (c == '!') {
        t->complement = 1;
        do c = std::getc(stream);
        while (c != EOF && std::isspace(c));
        if (c == EOF || !std::isdigit(c)) {
            warn(format_text("expecting digit after '!', offset %ld\n", std::ftell(stream)),
                 "get_token");
            return 1;
        }
    }
    if (c != EOF && std::isdigit(c)) {
        t->kind = token_kind::number;
        // Gathered beyond 16 bits (and held there), so that a number the
        // token cannot hold is refused rather than wrapped.
        long value = c - '0';
        for (;;) {
            int d = std::getc(stream);
            if (d == EOF || !std::isdigit(d)) {
                if (d != EOF) std::ungetc(d, stream);
                break;
            }
            value = std::min(value * 10 + (d - '0'), number_bound);
        }
        if (value > INT16_MAX) {
            warn(format_text("number out of range, offset %ld\n", std::ftell(stream)), "get_token");
            return 1;
        }
        t->value = static_cast<int16_t>(value);
        return 0;
    }
    switch (c) {
    case EOF:
        t->kind = token_kind::end_of_file;
        return 0;
    case '&':
    case ';':
    case 'L':
    case 'R':
    case '|':
        t->kind = static_cast<token_kind>(c);
        return 0;
    default:
        warn(format_text("unexpected symbol: '%c', offset %ld\n", c, std::ftell(stream)),
             "get_token");
        return 1;
    }
}

// Writes a tree in postfix order (left subtree, right subtree, operator);
// false at the first write that fails.
bool write_tree(FILE* stream, const kelva_node* tree) {
    return walk_post_order(tree, [stream](const kelva_node* node) {
        if (node->kind == LEAF) {
            // "%s%d " with "!" for a complemented leaf, formatted here: a
            // saved tree is mostly leaves, and a formatted write per leaf
            // costs more than the rest of saving.
            char text[12];
            char* end = text;
            if (node->complement) *end++ = '!';
            end = std::to_chars(end, text + sizeof text - 2, node->bit_index).ptr;
            *end++ = ' ';
            *end = '\0';
            return std::fputs(text, stream) >= 0;
        }
        int op = '&';
        switch (node->kind) {
        case RIGHT: op = 'R'; break;
        case LEFT: op = 'L'; break;
        case OR: op = '|'; break;
        default: break;
        }
        return std::fputc(op, stream) != EOF;
    });
}

// The subtrees read so far. Whatever is still on it when reading ends in an
// error is released with it.
struct subtree_stack {
    kelva_node* items[stack_size];
    int depth = 0;

    ~subtree_stack() {
        while (depth > 0) kelva_free_tree(items[--depth]);
    }
};

}  // namespace

int kelva_write(FILE* stream, const kelva_node* tree) {
    if (!write_tree(stream, tree)) return 1;
    return std::fprintf(stream, ";\n") >= 0 ? 0 : 1;
}

kelva_node* kelva_read(FILE* stream) {
    subtree_stack stack;
    bool error = false;
    bool at_end = false;
    token t{};

    for (;;) {
        if (get_token(stream, &t)) {
            error = true;
            break;
        }
        if (t.kind == token_kind::end_of_file || t.kind == token_kind::end_tree) {
            at_end = t.kind == token_kind::end_of_file;
            break;
        }
        kelva_node* node;
        if (t.kind == token_kind::number) {
            node = node_alloc(LEAF);
            node->bit_index = t.value;
            node->complement = static_cast<uint8_t>(t.complement);
        } else {
            char op = static_cast<char>(t.kind);
            if (stack.depth < 2) {
                warn(format_text("too few arguments for %c, offset %ld\n", op, std::ftell(stream)),
                     "kelva_read");
                error = true;
                break;
            }
            node = node_alloc(AND);
            node->left_only_count = (op == '|' || op == 'L') ? 63 : 0;
            node->right_only_count = (op == '|' || op == 'R') ? 63 : 0;
            node->kind = kind_from_counts(node);
            node->left_value = NOT_EVALUATED;
            node->right_value = NOT_EVALUATED;
            node->right = stack.items[--stack.depth];
            node->left = stack.items[--stack.depth];
        }
        if (stack.depth == stack_size) {
            warn("kelva_read: stack overflow\n", "kelva_read");
            kelva_free_tree(node);
            error = true;
            break;
        }
        stack.items[stack.depth++] = node;
    }

    if (!error && stack.depth != 1) {
        if (at_end)
            warn("unexpected EOF\n", "kelva_read");
        else
            warn(format_text("unexpected ';', offset %ld\n", std::ftell(stream)), "kelva_read");
        error = true;
    }
    if (error) return nullptr;
    stack.depth = 0;
    return stack.items[0];
}

int kelva_store(const kelva_node* tree, const char* file_name) {
    FILE* stream = std::fopen(file_name, "w");
    if (!stream) {
        warn(format_text("Unable to open %s", file_name), "kelva_store");
        return -1;
    }
    kelva_write(stream, tree);
    std::fclose(stream);
    return 0;
}

kelva_node* kelva_load(const char* file_name) {
    FILE* stream = std::fopen(file_name, "r");
    if (!stream) {
        warn(format_text("Unable to open %s", file_name), "kelva_load");
        return nullptr;
    }
    kelva_node* tree = kelva_read(stream);
    std::fclose(stream);
    return tree;
}

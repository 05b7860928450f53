// Processing: codes, trees, the encoded training set, training, saving.
#include "interp/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "interp/prog_record.h"
#include "interp/run.h"
#include "interp/training.h"
#include "kelva/kelva.h"

namespace {

constexpr const char* process_caption = "qz process_prog()";

void process_message(platform_window owner, const std::string& text) {
    platform_message_box(owner, text.c_str(), process_caption, mb_icon::exclamation, mb_buttons::ok);
}

// A zero-filled array of `count` entries of T, null for none; `compact` is
// the size of an entry in the compact layout that sets the limit.
template <typename T>
T* take_array(long count, long compact) {
    return static_cast<T*>(kelva_take_records(count, sizeof(T), compact));
}

// ------------------------------------------------------------ save files

// Temporary files not yet put in place; removed if the program ends first.
std::vector<std::string>& pending_temporaries() {
    static std::vector<std::string> names;
    static const bool registered = [] {
        std::atexit([] {
            for (const std::string& name : pending_temporaries()) ::unlink(name.c_str());
        });
        return true;
    }();
    (void)registered;
    return names;
}

void forget_temporary(const std::string& name) {
    auto& names = pending_temporaries();
    for (auto it = names.begin(); it != names.end(); ++it)
        if (*it == name) {
            names.erase(it);
            return;
        }
}

// A file that processing saves. The text goes to a temporary file beside
// the target, which takes the target's place only once it is complete: a
// run that stops early leaves an existing file as it was, and a script may
// load from the file it saves to. Where no temporary file can be made
// beside the target (or the target is no regular file), the target itself
// is written.
class save_file {
public:
    save_file() = default;
    save_file(const save_file&) = delete;
    save_file& operator=(const save_file&) = delete;
    ~save_file() { discard(); }

    // False, with errno set, when the target cannot be written.
    bool open(const std::string& target) {
        target_ = target;
        std::string place = target;
        struct stat st{};
        bool exists = ::stat(target.c_str(), &st) == 0;
        struct stat lst{};
        if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            char* resolved = exists ? ::realpath(target.c_str(), nullptr) : nullptr;
            if (!resolved) return open_direct();
            place = resolved;
            std::free(resolved);
        }
        if (exists) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return false;
            }
            if (!S_ISREG(st.st_mode)) return open_direct();
            // The early check: the target must take writing, as when it is opened itself.
            int probe = ::open(place.c_str(), O_WRONLY | O_CLOEXEC);
            if (probe < 0) return false;
            ::close(probe);
        }
        static unsigned serial = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = place + ".qz-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return open_direct();
            }
            if (exists) (void)::fchmod(fd, st.st_mode & 07777);
            stream_ = ::fdopen(fd, "w");
            if (!stream_) {
                ::close(fd);
                ::unlink(name.c_str());
                return open_direct();
            }
            temporary_ = name;
            place_ = place;
            pending_temporaries().push_back(name);
            return true;
        }
        return open_direct();
    }

    bool is_open() const { return stream_ != nullptr; }
    FILE* stream() const { return stream_; }
    const std::string& target() const { return target_; }

    // Closes the file and puts it in place; false, with errno set, when
    // the text could not be written completely.
    bool commit() {
        if (!stream_) return true;
        bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
        int saved = errno;
        if (std::fclose(stream_) != 0 && ok) {
            ok = false;
            saved = errno;
        }
        stream_ = nullptr;
        if (temporary_.empty()) {
            errno = saved;
            return ok;
        }
        if (ok && ::rename(temporary_.c_str(), place_.c_str()) != 0) {
            ok = false;
            saved = errno;
        }
        if (!ok) ::unlink(temporary_.c_str());
        forget_temporary(temporary_);
        temporary_.clear();
        errno = saved;
        return ok;
    }

    // Closes the file and throws the unfinished text away.
    void discard() {
        if (stream_) std::fclose(stream_);
        stream_ = nullptr;
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
            forget_temporary(temporary_);
            temporary_.clear();
        }
    }

private:
    bool open_direct() {
        stream_ = std::fopen(target_.c_str(), "w");
        return stream_ != nullptr;
    }

    std::string target_;
    std::string place_;
    std::string temporary_;
    FILE* stream_ = nullptr;
};

// A stream read by processing, closed on every way out.
struct read_stream {
    FILE* stream = nullptr;
    explicit read_stream(const std::string& name) : stream(std::fopen(name.c_str(), "r")) {}
    ~read_stream() {
        if (stream) std::fclose(stream);
    }
    read_stream(const read_stream&) = delete;
    read_stream& operator=(const read_stream&) = delete;
};

// The hourglass for the span of a scope (or until ended).
struct wait_cursor {
    bool shown = true;
    wait_cursor() { platform_wait_cursor_begin(); }
    ~wait_cursor() { end(); }
    void end() {
        if (shown) platform_wait_cursor_end();
        shown = false;
    }
    wait_cursor(const wait_cursor&) = delete;
    wait_cursor& operator=(const wait_cursor&) = delete;
};

// ------------------------------------------------------- checks and steps

// Whether every column of a set of `size` rows has its values.
bool set_present(float* const* values, int16_t size) {
    if (size <= 0) return true;
    if (!values) return false;
    for (int16_t c = 0; c < prog.column_count; ++c)
        if (!values[c]) return false;
    return true;
}

// Checks that the script's sets can be read as their sizes say and that
// training has what it needs, before anything is made.
bool sets_usable(platform_window owner) {
    const prog_record& p = prog;
    if (p.training_size < 0) {
        process_message(owner, "training set size must not be negative\n");
        return false;
    }
    if (p.test_size < 0) {
        process_message(owner, "test set size must not be negative\n");
        return false;
    }
    if (!set_present(p.training_values, p.training_size)) {
        process_message(owner, "training set size given without a training set\n");
        return false;
    }
    if (!set_present(p.test_values, p.test_size)) {
        process_message(owner, "test set size given without a test set\n");
        return false;
    }
    if (p.max_epochs > 0 && p.training_size < 2) {
        process_message(owner, "training needs at least 2 training examples\n");
        return false;
    }
    return true;
}

// The range of column c from the data where the script gave none.
bool column_range(platform_window owner, int16_t c) {
    prog_record& p = prog;
    kelva_code& code = p.codes[c];
    if (!(p.largest_given && p.smallest_given) && p.training_size < 1) {
        process_message(owner, format_text("no training examples to take the range of column %d from\n", c + 1));
        return false;
    }
    const float* training = p.training_size > 0 ? p.training_values[c] : nullptr;
    const float* test = p.test_size > 0 ? p.test_values[c] : nullptr;
    if (!p.largest_given) {
        code.high = training[0];
        for (int16_t r = 1; r < p.training_size; ++r)
            if (training[r] > code.high) code.high = training[r];
        for (int16_t r = 0; r < p.test_size; ++r)
            if (test[r] > code.high) code.high = test[r];
    }
    if (!p.smallest_given) {
        code.low = training[0];
        for (int16_t r = 1; r < p.training_size; ++r)
            if (training[r] < code.low) code.low = training[r];
        for (int16_t r = 0; r < p.test_size; ++r)
            if (test[r] < code.low) code.low = test[r];
    }
    return true;
}

bool make_codes(platform_window owner) {
    prog_record& p = prog;
    if (p.code_load_file) {
        read_stream in(*p.code_load_file);
        if (!in.stream) {
            report_open_error(p.code_load_file->c_str());
            return false;
        }
        for (int16_t c = 0; c < p.column_count; ++c)
            if (!kelva_read_code(in.stream, &p.codes[c])) {
                process_message(owner, format_text("too few codings in file '%s'\n", p.code_load_file->c_str()));
                return false;
            }
        return true;
    }
    for (int16_t c = 0; c < p.column_count; ++c) {
        if (!column_range(owner, c)) return false;
        kelva_code& code = p.codes[c];
        if (!(code.high > code.low)) {
            process_message(owner, format_text("largest value must be greater than smallest value, column %d\n", c + 1));
            return false;
        }
        if (kelva_random_walk(&code, code.low, code.high, code.vector_count, code.width, p.coding_distances[c]) != 0) {
            process_message(owner, format_text("random walk failed for dimension %d\n", c + 1));
            return false;
        }
    }
    return true;
}

bool count_bits(platform_window owner) {
    prog_record& p = prog;
    long input = 0, output = 0;
    for (int16_t c = 0; c < p.column_count; ++c) (c < p.domain_count ? input : output) += p.codes[c].width;
    if (input > INT16_MAX || output > INT16_MAX) {
        process_message(owner, format_text("the codes of the %s columns have more than %d bits\n",
                                           input > INT16_MAX ? "domain" : "codomain", INT16_MAX));
        return false;
    }
    p.input_bits = static_cast<int16_t>(input);
    p.output_bits = static_cast<int16_t>(output);
    return true;
}

// Whether a tree reads no negative bit index (the tree text's numbers wrap
// at 16 bits), which no input vector could serve.
bool tree_readable(const kelva_node* root) {
    std::vector<const kelva_node*> pending{root};
    while (!pending.empty()) {
        const kelva_node* node = pending.back();
        pending.pop_back();
        if (!node) return false;
        if (node->kind == LEAF) {
            if (node->bit_index < 0) return false;
        } else {
            pending.push_back(node->left);
            pending.push_back(node->right);
        }
    }
    return true;
}

// Trees vote by vote and, within a vote, output bit by output bit.
bool make_trees(platform_window owner) {
    prog_record& p = prog;
    if (p.tree_load_file) {
        const std::string& name = *p.tree_load_file;
        read_stream in(name);
        if (!in.stream) {
            report_open_error(name.c_str());
            return false;
        }
        for (int16_t j = 0; j < p.vote_count; ++j)
            for (int16_t i = 0; i < p.output_bits; ++i) {
                kelva_node* tree = kelva_read(in.stream);
                if (!tree) {
                    process_message(owner, format_text("too few trees in file '%s'\n", name.c_str()));
                    return false;
                }
                p.trees[i][j] = tree;
                if (!tree_readable(tree)) {
                    process_message(owner, format_text("a tree in file '%s' reads a negative bit index\n", name.c_str()));
                    return false;
                }
            }
        return true;
    }
    for (int16_t j = 0; j < p.vote_count; ++j)
        for (int16_t i = 0; i < p.output_bits; ++i) p.trees[i][j] = kelva_make_tree(p.input_bits, p.tree_size);
    return true;
}

// The level's vector of a value, the level kept within the code.
bitvec* level_vector(double x, const kelva_code& code) {
    int16_t level = kelva_encode(x, &code);
    if (level < 0) level = 0;
    if (level >= code.vector_count) level = static_cast<int16_t>(code.vector_count - 1);
    return &code.vectors[level];
}

// Joins the vectors into `slot`, which takes over the joined storage.
void join_into(bitvec& slot, int16_t count, bitvec* const* vectors) {
    bitvec* joined = bitvec_join(count, vectors);
    slot = *joined;
    kelva_mem_free(joined);
}

bool encode_training_set() {
    prog_record& p = prog;
    std::vector<bitvec*> scratch(static_cast<size_t>(p.column_count));
    for (int16_t r = 0; r < p.training_size; ++r) {
        for (int16_t c = 0; c < p.column_count; ++c)
            scratch[c] = level_vector(p.training_values[c][r], p.codes[c]);
        if (prog_stop_requested) return false;
        join_into(p.train_inputs[r], p.domain_count, scratch.data());
        join_into(p.train_outputs[r], p.codomain_count, scratch.data() + p.domain_count);
    }
    return true;
}

}  // namespace

int16_t process_prog(platform_window owner) {
    prog_record& p = prog;
    if (p.tree_size <= 0 && !p.tree_load_file) {
        process_message(owner, "either tree size or tree load file must be specified\n");
        return 0;
    }
    if (!p.code_load_file && !(p.coding_given && p.quantization_given)) {
        process_message(owner, "either coding+quantization or code load file must be specified.\n");
        return 0;
    }
    if (p.column_count <= 0 || !p.codes || !p.coding_distances) {
        process_message(owner, "the script defines no columns\n");
        return 0;
    }
    if (!sets_usable(owner)) return 0;

    save_file tree_save, code_save;
    if (p.tree_save_file && !tree_save.open(*p.tree_save_file)) {
        report_open_error(p.tree_save_file->c_str());
        return 0;
    }
    if (p.code_save_file && !code_save.open(*p.code_save_file)) {
        report_open_error(p.code_save_file->c_str());
        return 0;
    }

    wait_cursor cursor;
    p.train_inputs = take_array<bitvec>(p.training_size, kelva_compact_vector_record);
    p.train_outputs = take_array<bitvec>(p.training_size, kelva_compact_vector_record);
    if (!make_codes(owner)) return 0;
    if (!count_bits(owner)) return 0;

    p.trees = take_array<kelva_node**>(p.output_bits, kelva_compact_reference);
    for (int16_t i = 0; i < p.output_bits; ++i) p.trees[i] = take_array<kelva_node*>(p.vote_count, kelva_compact_reference);
    if (prog_stop_requested) return 0;
    if (!make_trees(owner)) return 0;
    if (prog_stop_requested) return 0;

    if (!encode_training_set()) return 0;
    cursor.end();

    if (p.max_epochs > 0 && !train_all_trees()) return 0;
    if (prog_stop_requested) return 0;

    if (tree_save.is_open()) {
        if (p.save_folded) {
            fold_all_trees();
            p.trees_folded = 1;
        }
        for (int16_t j = 0; j < p.vote_count; ++j)
            for (int16_t i = 0; i < p.output_bits; ++i) kelva_write(tree_save.stream(), p.trees[i][j]);
        if (!tree_save.commit()) report_open_error(tree_save.target().c_str());
    }
    if (prog_stop_requested) return 0;

    if (code_save.is_open()) {
        for (int16_t c = 0; c < p.column_count; ++c) kelva_write_code(code_save.stream(), &p.codes[c]);
        if (!code_save.commit()) report_open_error(code_save.target().c_str());
    }
    return 1;
}

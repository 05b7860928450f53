// A saved model's columns against DATA's.
#include "interp/predict/model_columns.h"

#include <algorithm>
#include <set>

#include "interp/read/data_file.h"
#include "interp/prog_record.h"
#include "interp/read/shown_bytes.h"
#include "platform/platform.h"

namespace {

// Takes the front of the recorded names, where the domain columns stand. The minimum keeps the
// range inside a record that holds fewer names than domain_count, so the result can be shorter
// than domain_count, and is empty for a model without names.
std::vector<std::string> domain_names(const model_columns& model) {
    const std::vector<std::string>& names = model.record.names;
    return {names.begin(), names.begin() + std::min<size_t>(names.size(), static_cast<size_t>(model.domain_count))};
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "'" : ", '") + shown_bytes(name) + "'";
    return text;
}

}  // namespace

bool model_columns::named() const {
    // Without the test for zero, a model with no domain columns would count as named, since an
    // empty list has no duplicates.
    if (record.names.size() < static_cast<size_t>(domain_count) || domain_count == 0) return false;
    const std::vector<std::string> names = domain_names(*this);
    // The set drops repeats, so a, b, a leaves 2 entries against 3 names and the model is not
    // named: a lookup by name could not tell the two a columns apart.
    const std::set<std::string> distinct(names.begin(), names.end());
    return distinct.size() == names.size() && !distinct.count("");
}

std::optional<std::string> model_columns::name(int c) const {
    // The sign is tested before the cast, which would turn a negative c into a huge index. An
    // empty name counts as none.
    if (c < 0 || static_cast<size_t>(c) >= record.names.size() || record.names[c].empty()) return std::nullopt;
    return record.names[c];
}

std::optional<std::string> model_columns::label(int k, int level) const {
    if (k < 0 || static_cast<size_t>(k) >= record.labels.size()) return std::nullopt;
    const std::vector<std::string>& labels = record.labels[k];
    if (level < 0 || static_cast<size_t>(level) >= labels.size()) return std::nullopt;
    return labels[level];
}

bool model_columns_of_prog(model_columns& model, std::string& error) {
    const prog_record& p = prog;
    // Clears what an earlier call left. The counts are set before the early returns, so that a
    // model without a record can still take DATA's columns in order.
    model = {};
    model.domain_count = p.domain_count;
    model.codomain_count = p.codomain_count;
    if (!p.code_load_file) return true;
    const std::string file = shown_bytes(*p.code_load_file);
    std::string why;
    switch (column_record_of_file(*p.code_load_file, model.record, why)) {
    case column_record_read::none:
        return true;
    case column_record_read::bad:
        error = format_text("the column record of the code file '%s' does not read: %s\n", file.c_str(), why.c_str());
        return false;
    case column_record_read::found:
        break;
    }
    const size_t names = model.record.names.size();
    // With 3 domain and 2 codomain columns, a record may hold 0, 3 or 5 names; 4 names are
    // refused, as they could not be assigned to columns.
    if (names != 0 && names != static_cast<size_t>(p.domain_count) && names != static_cast<size_t>(p.column_count)) {
        error = format_text("the code file '%s' names %zu columns, where the script has %d domain and %d codomain "
                            "columns\n",
                            file.c_str(), names, p.domain_count, p.codomain_count);
        return false;
    }
    // Labels are absent altogether or one list per codomain column. model_labels_fit_codes relies
    // on this when it uses the list's index to pick a code.
    if (!model.record.labels.empty() && model.record.labels.size() != static_cast<size_t>(p.codomain_count)) {
        error = format_text("the code file '%s' has labels for %zu codomain columns, where the script has %d\n",
                            file.c_str(), model.record.labels.size(), p.codomain_count);
        return false;
    }
    return true;
}

bool model_labels_fit_codes(const model_columns& model, std::string& error) {
    const prog_record& p = prog;
    for (size_t k = 0; k < model.record.labels.size(); ++k) {
        const std::vector<std::string>& labels = model.record.labels[k];
        const int c = p.domain_count + static_cast<int>(k);
        // A column without labels passes, and so does every column while the codes are not in
        // place; that test must stand before the codes are indexed.
        if (labels.empty() || !p.codes || labels.size() == static_cast<size_t>(p.codes[c].vector_count)) continue;
        error = format_text("the code file '%s' has %zu labels for column %d, whose code has %d levels\n",
                            shown_bytes(p.code_load_file.value_or("")).c_str(), labels.size(), c + 1,
                            p.codes[c].vector_count);
        return false;
    }
    return true;
}

bool model_header_rule(const model_columns& model, const std::vector<std::string>& fields) {
    if (std::any_of(fields.begin(), fields.end(), data_name)) return true;
    if (!model.named()) return false;
    std::vector<std::string> sorted = fields, names = domain_names(model);
    std::sort(sorted.begin(), sorted.end());
    std::sort(names.begin(), names.end());
    return sorted == names;
}

std::string model_header_check(const model_columns& model, const std::vector<std::string>& header) {
    if (!model.named()) return "";
    const std::vector<std::string> names = domain_names(model);
    // An index before the names: the reader's own message tells about it.
    if (header.size() == names.size() + 1 && header[0].empty() &&
        std::is_permutation(header.begin() + 1, header.end(), names.begin()))
        return "";
    std::vector<std::string> missing, unknown;
    for (const std::string& name : names)
        if (std::find(header.begin(), header.end(), name) == header.end()) missing.push_back(name);
    for (const std::string& field : header)
        if (std::find(names.begin(), names.end(), field) == names.end()) unknown.push_back(field);
    // The size matters even when nothing is missing or unknown: a,b,a against the names a, b
    // passes both searches, and only its third field shows the repeat reported below.
    if (missing.empty() && unknown.empty() && header.size() == names.size()) return "";
    std::string text = "the header does not name the model's columns:";
    if (!missing.empty()) text += " missing " + quoted_list(missing);
    if (!unknown.empty()) text += std::string(missing.empty() ? "" : ";") + " unknown " + quoted_list(unknown);
    if (missing.empty() && unknown.empty()) text += " a name given twice";
    return text + " (the model's columns: " + quoted_list(names) + ").\n";
}

// Entry c of the result is a position in DATA: for the model's a, b, c and the header c,a,b it is
// 1, 2, 0, and `reordered` is set.
std::vector<int> model_column_order(const model_columns& model, const std::vector<std::string>& header,
                                    bool& reordered) {
    std::vector<int> order;
    reordered = false;
    // An empty header, or one of another length, leaves the columns in order. named() also ensures
    // that a recorded name exists for every c below.
    const bool by_name = model.named() && header.size() == static_cast<size_t>(model.domain_count);
    for (int c = 0; c < model.domain_count; ++c) {
        int at = c;
        if (by_name) {
            const auto found = std::find(header.begin(), header.end(), model.record.names[c]);
            if (found != header.end()) at = static_cast<int>(found - header.begin());
        }
        reordered = reordered || at != c;
        order.push_back(at);
    }
    return order;
}

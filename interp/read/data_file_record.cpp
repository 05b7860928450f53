// The records of the data files a script read.
#include "interp/read/data_file_record.h"

#include "interp/read/shown_bytes.h"
#include "platform/platform.h"

// The pointer returned points into `files`, so it holds only until that vector grows or is
// destroyed.
const data_file_record* data_file_of_set(const std::vector<data_file_record>& files, std::string_view set) {
    // The newest record of the set decides alone: if it is replaced, the result is null, even when
    // an older record of the same set is not.
    for (auto file = files.rbegin(); file != files.rend(); ++file)
        if (file->set == set) return file->replaced ? nullptr : &*file;
    return nullptr;
}

std::string data_file_summary_text(const data_file_record& file) {
    std::string text = format_text("%s set \"%s\": %zu row%s of %d value%s, ", file.set.c_str(),
                                   shown_bytes(file.path).c_str(), file.rows, file.rows == 1 ? "" : "s",
                                   file.columns, file.columns == 1 ? "" : "s");
    if (file.names.empty()) return text + "no header line";
    constexpr size_t shown_names = 8;
    text += "header: ";
    for (size_t i = 0; i < file.names.size() && i < shown_names; ++i) {
        if (i > 0) text += ", ";
        // An empty header field shows as "", so that it still takes a visible place between the
        // commas.
        text += file.names[i].empty() ? std::string("\"\"") : shown_bytes(file.names[i]);
    }
    // Eight names end without the mark; nine show eight and then ", ...".
    if (file.names.size() > shown_names) text += ", ...";
    return text;
}

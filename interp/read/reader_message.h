// The box of the script reader's messages, shared by everything that reads
// on its behalf (the script, the data files of its sets and of predict).
#pragma once

#include <string>

// Shows `text` with no owner, caption "qz read_prog()", exclamation icon,
// OK button.
void show_reader_message(const std::string& text);

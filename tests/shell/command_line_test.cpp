// The editor's command line: --help and --version answered before any
// window, unknown options refused, Qt's own options passed on, and the words
// left over taken as one script name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/command_line.h"

namespace {

using args = std::vector<std::string>;

TEST(command_line, help_version_and_unknown_options_end_before_the_editor_opens) {
    struct row {
        args given;
        bool opens;
        int code;
        std::string out_starts, err;
    };
    const std::string version = std::string("zeRada ") + QZ_VERSION + "\n";
    const row rows[] = {
        {{}, true, 0, "", ""},
        {{"smooth.qz"}, true, 0, "", ""},
        {{"--help"}, false, 0, "usage: zeRada [SCRIPT]\n", ""},
        {{"-h"}, false, 0, "usage: zeRada [SCRIPT]\n", ""},
        {{"smooth.qz", "--help"}, false, 0, "usage: zeRada [SCRIPT]\n", ""},
        {{"--version"}, false, 0, version, ""},
        {{"--bogus"}, false, 2, "", "zeRada: unknown option '--bogus'\nusage: zeRada [SCRIPT]\n"},
        {{"-x", "a.qz"}, false, 2, "", "zeRada: unknown option '-x'\nusage: zeRada [SCRIPT]\n"},
        // After "--" every word is the name; a lone "-" is a name too.
        {{"--", "--help"}, true, 0, "", ""},
        {{"-"}, true, 0, "", ""},
        // Qt's options, with their values, are Qt's.
        {{"-platform", "offscreen", "-reverse", "a.qz"}, true, 0, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.given));
        command_line_answer a = read_command_line(r.given);
        EXPECT_EQ(a.open_editor, r.opens);
        EXPECT_EQ(a.exit_code, r.code);
        EXPECT_EQ(a.out.substr(0, r.out_starts.size()), r.out_starts);
        EXPECT_EQ(a.err, r.err);
    }
    // The usage names the options.
    const std::string usage = read_command_line({"--help"}).out;
    for (const char* option : {"--help", "--version", "QZ_PRINT_PDF"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(command_line, the_words_left_are_one_script_name) {
    EXPECT_EQ(script_name_of({}), "");
    EXPECT_EQ(script_name_of({"my", "script.qz"}), "my script.qz");
    EXPECT_EQ(script_name_of({"--", "-odd.qz"}), "-odd.qz");
    EXPECT_EQ(script_name_of({"a", "--", "b"}), "a -- b");
}

}  // namespace

// Highlighting of scripts: which tokens of a line get which format, as the
// lexer would cut the line, and the formats the edit control shows.
#include <QTextBlock>
#include <QTextLayout>

#include "shell/edit_control.h"
#include "shell/script_highlighter.h"
#include "tests/shell/shell_support.h"

namespace {

using kind = script_token_kind;

// The line with each highlighted token marked: k[...] keyword, n[...]
// number, s[...] string, c[...] comment.
std::string marked(const QString& line) {
    std::string out;
    int at = 0;
    for (const script_token_span& s : script_token_spans(line)) {
        out += line.mid(at, s.start - at).toStdString();
        const char* tag = s.kind == kind::keyword ? "k[" : s.kind == kind::number ? "n[" : s.kind == kind::string ? "s[" : "c[";
        out += tag + line.mid(s.start, s.length).toStdString() + "]";
        at = s.start + s.length;
    }
    return out + line.mid(at).toStdString();
}

TEST(script_highlighting, marks_keywords_numbers_strings_and_comments_as_the_lexer_reads_them) {
    struct row {
        const char* line;
        const char* expected;
    };
    const row rows[] = {
        {"function domain dimension = 1", "k[function] k[domain] k[dimension] = n[1]"},
        {"  coding = 12:2 8:2   # width:distance", "  k[coding] = n[12]:n[2] n[8]:n[2]   c[# width:distance]"},
        {"training set = 0 -0.5 2.25e+1 -x", "k[training] k[set] = n[0] n[-0.5] n[2.25e+1] -x"},
        {"save tree to \"trees # not a comment.txt\" # but this is",
         "k[save] k[tree] k[to] s[\"trees # not a comment.txt\"] c[# but this is]"},
        {"load coding from \"open to the end", "k[load] k[coding] k[from] s[\"open to the end]"},
        // Names that are not keywords, and digits inside a name, stay plain.
        {"x1 sizes max epochs", "x1 sizes k[max] k[epochs]"},
        {"#", "c[#]"},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(marked(QString::fromUtf8(r.line)), r.expected) << r.line;
}

TEST(script_highlighting, the_edit_control_shows_each_kind_in_its_own_format) {
    edit_control edit;
    script_highlighter highlighter(edit.document());
    edit.set_text("tree size = 50 \"f.txt\" # leaves\n");
    const QTextBlock block = edit.document()->firstBlock();
    auto format_at = [&](int position) {
        for (const QTextLayout::FormatRange& r : block.layout()->formats())
            if (position >= r.start && position < r.start + r.length) return r.format;
        return QTextCharFormat();
    };
    const std::pair<int, kind> probes[] = {{0, kind::keyword}, {5, kind::keyword}, {12, kind::number},
                                           {16, kind::string}, {25, kind::comment}};
    for (const auto& [position, k] : probes)
        EXPECT_EQ(format_at(position).foreground(), script_highlighter::format_of(k).foreground()) << position;
    // The four kinds can be told apart, and "=" stays plain.
    EXPECT_NE(script_highlighter::format_of(kind::keyword).foreground(), script_highlighter::format_of(kind::number).foreground());
    EXPECT_NE(script_highlighter::format_of(kind::string).foreground(), script_highlighter::format_of(kind::comment).foreground());
    EXPECT_NE(script_highlighter::format_of(kind::number).foreground(), script_highlighter::format_of(kind::string).foreground());
    EXPECT_EQ(format_at(10).foreground(), QTextCharFormat().foreground());
}

}  // namespace

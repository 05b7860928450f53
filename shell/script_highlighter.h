// Syntax highlighting of qz scripts in the edit control: keywords, numbers,
// strings and comments, found as the script lexer finds them (a "#" starts a
// comment outside a string; a number starts with a digit, or a minus sign
// before a digit). Every token ends within its line, so each line is
// highlighted on its own.
#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <vector>

enum class script_token_kind { keyword, number, string, comment };

struct script_token_span {
    int start;
    int length;
    script_token_kind kind;
};

// The highlighted tokens of one line, in order; everything else (names,
// marks, blanks) is left plain.
std::vector<script_token_span> script_token_spans(const QString& line);

class script_highlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit script_highlighter(QTextDocument* document);

    // The format each kind of token is shown in.
    static QTextCharFormat format_of(script_token_kind kind);

protected:
    void highlightBlock(const QString& text) override;
};

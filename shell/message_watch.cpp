#include "shell/message_watch.h"

#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <utility>

message_watch::message_watch(observer seen) : inner_(platform_current()), seen_(std::move(seen)) {
    platform_install(this);
}

message_watch::~message_watch() { platform_install(&inner_); }

mb_answer message_watch::message_box(platform_window owner, const char* text, const char* caption,
                                     mb_icon icon, mb_buttons buttons) {
    if (seen_) seen_(text, caption);
    return inner_.message_box(owner, text, caption, icon, buttons);
}

void message_watch::end_program(int code) {
    inner_.end_program(code);
    std::abort();  // not reached: a backend's end does not return
}

int script_line_of_message(const char* text, const char* caption) {
    if (!text || !caption || QString::fromUtf8(caption) != QLatin1String("qz read_prog()")) return 0;
    // The reader ends every message about the script with "line N." and a
    // line feed; the data files' messages go on after the line number.
    static const QRegularExpression at_end(QStringLiteral("\\bline (\\d+)\\.\\n?$"));
    QRegularExpressionMatch m = at_end.match(QString::fromUtf8(text));
    if (!m.hasMatch()) return 0;
    bool ok = false;
    int line = m.captured(1).toInt(&ok);
    return ok ? line : 0;
}

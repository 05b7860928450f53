/*
 * Converts script bytes to editor text and back, with script_text_format carrying the encoding and
 * line ends from the load to the save.
 */
#include "shell/script_text.h"

#include <QStringDecoder>
#include <cstring>

QString decode_script_bytes(const std::string& bytes, script_text_format& format) {
    size_t n = bytes.find('\0');
    if (n == std::string::npos) n = bytes.size();
    QByteArrayView view(bytes.data(), static_cast<qsizetype>(n));

    // Stateless makes a sequence cut off at the end count as an error, and ConvertInitialBom keeps
    // a leading byte order mark in the text, so a save writes it back.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(view);
    format.latin1 = utf8.hasError();
    if (format.latin1) text = QString::fromLatin1(view);

    format.crlf = text.contains(QLatin1String("\r\n"));
    if (format.crlf) text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

std::string encode_script_text(const QString& text, const script_text_format& format) {
    QString t = text;
    if (format.crlf) t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    QByteArray b = format.latin1 ? t.toLatin1() : t.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

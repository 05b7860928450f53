#include "shell/printing.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "shell/dialog_units.h"
#include "shell/tab_stops.h"
#include "shell/test_seams.h"

QFont print_font(QPrinter& printer) {
    return QFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), &printer);
}

print_layout page_layout(QPrinter& printer) {
    const QFont font = print_font(printer);
    QFontMetrics fm(font, &printer);
    print_layout layout;
    layout.line_height = fm.height() + fm.leading();
    layout.ascent = fm.ascent();
    // A quarter of an inch on either side keeps the text off the edge of
    // what the printer can reach.
    layout.margin = printer.resolution() / 4;
    layout.text_width = std::max(printer.width() - 2 * layout.margin, 0);
    // Every character of a fixed-pitch font is as wide as the widest letter.
    QFontMetricsF exact(font, &printer);
    qreal char_width = std::max(exact.horizontalAdvance(QLatin1Char('W')), exact.horizontalAdvance(QLatin1Char('M')));
    layout.chars_per_line = char_width > 0 ? static_cast<int>(layout.text_width / char_width) : 0;
    layout.lines_per_page = layout.line_height > 0 ? printer.height() / layout.line_height : 0;
    return layout;
}

int page_count(int line_count, int lines_per_page) {
    if (lines_per_page <= 0) return 0;
    return (line_count + lines_per_page - 1) / lines_per_page;
}

std::unique_ptr<QPrinter> default_printer() {
    const char* pdf = std::getenv("QZ_PRINT_PDF");
    if (pdf && *pdf) {
        auto printer = std::make_unique<QPrinter>();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromLocal8Bit(pdf));
        return printer;
    }
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull() || info.printerName().isEmpty()) return nullptr;
    return std::make_unique<QPrinter>(info);
}

print_dialog::print_dialog(QWidget* owner, const std::string& title)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint),
      owner_(owner) {
    // Not a child of the owner, so that disabling the owner leaves it usable.
    setObjectName("PrintDlgBox");
    setWindowTitle("ZeRada");
    dialog_units du(*this);
    setFixedSize(du.x(100), du.y(76));
    auto centred = [&](const QString& text, int top) {
        auto* label = new QLabel(text, this);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        du.place(label, 0, top, 100, 8);
        return label;
    };
    centred("Sending", 10);
    centred(QString::fromStdString(title), 20)->setObjectName("title");
    centred("to print spooler.", 30);
    auto* cancel = new QPushButton("Cancel", this);
    du.place(cancel, 34, 50, 32, 14);
    cancel->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &print_dialog::press_cancel);
    if (owner) move(owner->mapToGlobal(QPoint(du.x(20), du.y(20))));
}

void print_dialog::press_cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (owner_) owner_->setEnabled(true);
    hide();
}

void print_dialog::closeEvent(QCloseEvent* e) {
    // Its close is grayed: only Cancel ends it.
    e->ignore();
}

namespace {

// Lets the program handle what is waiting while the job runs, so that the
// cancel dialog works; false once the user cancelled.
bool keep_printing(const print_dialog& dialog) {
    if (!dialog.cancelled()) QCoreApplication::processEvents();
    return !dialog.cancelled();
}

void report_print_failure(QWidget* owner, const std::string& title) {
    std::string text = "Could not print: " + title;
    platform_message_box(owner, text.c_str(), "zeRada", mb_icon::exclamation, mb_buttons::ok);
}

// Leaves a job that is not to be finished: nothing of it is delivered.
void abandon(QPrinter& printer, QPainter& painter) {
    printer.abort();
    if (painter.isActive()) painter.end();
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        QFile::remove(printer.outputFileName());
}

}  // namespace

int print_script(QWidget* owner, const QPlainTextEdit& edit, const std::string& title) {
    const QTextDocument* doc = edit.document();
    int line_count = doc->blockCount();
    if (line_count == 0) return 0;
    std::unique_ptr<QPrinter> printer = default_printer();
    if (!printer) return 1;

    print_layout layout = page_layout(*printer);
    int pages = page_count(line_count, layout.lines_per_page);
    if (pages == 0) {
        // Not one line fits on the printer's page.
        report_print_failure(owner, title);
        return 1;
    }

    if (owner) owner->setEnabled(false);
    print_dialog dialog(owner, title);
    dialog.show();

    printer->setDocName(QString::fromStdString("zeRada - " + title));
    QPainter painter;
    bool error = !painter.begin(printer.get());
    if (!error) {
        painter.setFont(print_font(*printer));
        painter.setPen(Qt::black);
    }
    const QFontMetricsF fm(print_font(*printer), printer.get());
    const shell_seams& seams = shell_test_seams();
    QTextBlock block = doc->begin();
    int line = 0;
    for (int page = 1; !error && page <= pages; ++page) {
        for (int row = 0; row < layout.lines_per_page && line < line_count; ++row, ++line) {
            // Tabs stop every eight characters, as on the screen.
            QString text = expand_tabs(block.text()).left(layout.chars_per_line);
            // A character the font lacks may come wider from another font:
            // the line is cut further rather than run past the margin.
            while (!text.isEmpty() && fm.horizontalAdvance(text) > layout.text_width) text.chop(1);
            block = block.next();
            painter.drawText(layout.margin, row * layout.line_height + layout.ascent, text);
            if (seams.print_line) seams.print_line(page, row, text);
            if (!keep_printing(dialog)) break;
        }
        if (seams.print_page_done) seams.print_page_done(page);
        if (!keep_printing(dialog)) break;
        if (page < pages && !printer->newPage()) error = true;
    }

    if (error || dialog.cancelled()) {
        abandon(*printer, painter);
    } else if (!painter.end()) {
        error = true;
        abandon(*printer, painter);
    }
    if (!dialog.cancelled()) {
        if (owner) owner->setEnabled(true);
        dialog.hide();
    }
    if (error || dialog.cancelled()) {
        report_print_failure(owner, title);
        return 1;
    }
    return 0;
}

// Printing the script: the default printer of the system (or a PDF file
// named by the environment variable QZ_PRINT_PDF), the page layout from the
// printer's printable area and the system's fixed-pitch font, lines cut at
// the number of characters that fit between the margins, not wrapped, and
// the "PrintDlgBox" cancel dialog kept working while pages are produced.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QPlainTextEdit;
class QPrinter;

// In device pixels of the printer, from the printable area's top left.
struct print_layout {
    int line_height = 0;     // character height plus external leading
    int ascent = 0;
    int margin = 0;          // left and right, inside the printable area
    int text_width = 0;      // printable width less both margins
    int chars_per_line = 0;  // text width / character width
    int lines_per_page = 0;  // printable height / line height
};

// The font a script is printed in: the system's fixed-pitch font.
QFont print_font(QPrinter& printer);
// The layout of a page of the printer in that font.
print_layout page_layout(QPrinter& printer);
// Pages for a line count; 0 when not even one line fits on a page.
int page_count(int line_count, int lines_per_page);

// The printer for a job: QZ_PRINT_PDF when it is set, else the system's
// default printer; null when there is neither.
std::unique_ptr<QPrinter> default_printer();

// "PrintDlgBox": which file is being sent, and Cancel.
class print_dialog : public QDialog {
    Q_OBJECT

public:
    print_dialog(QWidget* owner, const std::string& title);
    bool cancelled() const { return cancelled_; }
    // The Cancel button, also the Escape key: the job is abandoned and the
    // owner usable again at once.
    void press_cancel();

protected:
    void reject() override { press_cancel(); }
    void closeEvent(QCloseEvent* e) override;

private:
    QWidget* owner_;
    bool cancelled_ = false;
};

// Prints the text of `edit`; `owner` is disabled while the job runs. Gives 0
// when the whole text was printed (or there is no line), 1 otherwise, also
// when there is no printer (then nothing is shown).
int print_script(QWidget* owner, const QPlainTextEdit& edit, const std::string& title);

// Printing to a PDF file: the pages a text needs, lines cut at the page's
// width, the cancel dialog, and no printer at all.
#include <QApplication>
#include <QLabel>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/recording.h"
#include "shell/edit_control.h"
#include "shell/printing.h"
#include "shell/test_seams.h"
#include "tests/shell/shell_support.h"
#include "tests/support/message_box.h"

namespace {

// Prints small scripts to a PDF in a temporary folder and compares what print_script sent to the
// page with what reached the disk. The fixture names the file through QZ_PRINT_PDF, takes the
// layout from the default printer and hooks the print_line seam, so that each line printed lands
// in a shared vector with its page and row. A test fills the edit control, prints, then checks
// that vector, the pages in the file and the message boxes recorded. Most expected figures are
// worked out from the layout, so they follow the printer's page and font.
struct printed_line {
    int page;
    int row;
    std::string text;
};

class printing_test : public temp_dir_test {
protected:
    void SetUp() override {
        temp_dir_test::SetUp();
        pdf = path("job.pdf");
        // Set before default_printer() is asked, so that a printer is found here even on a machine
        // that has none.
        setenv("QZ_PRINT_PDF", pdf.c_str(), 1);
        auto printer = default_printer();
        ASSERT_TRUE(printer);
        layout = page_layout(*printer);
        // The test of cut lines expects its second line at row 1 of a single page, which takes at
        // least two lines to a page.
        ASSERT_GT(layout.lines_per_page, 1);
        ASSERT_GT(layout.chars_per_line, 1);
        shell_test_seams().print_line = [this](int page, int row, const QString& text) {
            lines.push_back({page, row, text.toStdString()});
            // Sampled during the job, since the owner is enabled again once print_script returns
            // and a later look would show nothing.
            if (owner.isEnabled()) owner_enabled_while_printing = true;
        };
    }
    void TearDown() override {
        // The seams outlive the fixture, and their hooks hold pointers to it or to a test's
        // locals. One left set would write into dead objects at the next print.
        shell_test_seams().print_line = nullptr;
        shell_test_seams().print_page_done = nullptr;
        unsetenv("QZ_PRINT_PDF");
        temp_dir_test::TearDown();
    }
    // Numbers the lines from 0 and joins them without a final newline, so the text has exactly
    // count lines. The result is print_script's: the tests expect 0 for a finished job and 1 for
    // one cancelled or not started.
    int print_lines(int count, const std::string& line = "line") {
        QStringList text;
        for (int i = 0; i < count; ++i) text << QString::fromStdString(line + std::to_string(i));
        edit.set_text(text.join('\n'));
        return print_script(&owner, edit, "a.qz");
    }
    // Pages of the PDF written.
    int pdf_pages() const {
        std::string bytes = read_file(pdf);
        // The page tree's own node has the type /Pages. Refusing an "s" after /Page keeps it out
        // of the count, so a file of one page gives 1 and not 2.
        std::regex page(R"(/Type\s*/Page[^s])");
        return static_cast<int>(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), page),
                                              std::sregex_iterator()));
    }

    recording_scope rec;
    QWidget owner;
    edit_control edit;
    std::string pdf;
    print_layout layout;
    std::vector<printed_line> lines;
    bool owner_enabled_while_printing = false;
};

TEST_F(printing_test, a_page_holds_lines_per_page_lines_and_one_more_makes_two) {
    struct row {
        int lines, pages;
    };
    // With 50 lines to a page, say, the cases are 1, 50, 51 and 101 lines, on 1, 1, 2 and 3 pages.
    for (const row& r : {row{1, 1}, row{layout.lines_per_page, 1}, row{layout.lines_per_page + 1, 2},
                         row{2 * layout.lines_per_page + 1, 3}}) {
        SCOPED_TRACE(r.lines);
        lines.clear();
        // Without this a print that wrote nothing could pass on the previous case's file.
        std::filesystem::remove(pdf);
        EXPECT_EQ(print_lines(r.lines), 0);
        EXPECT_EQ(pdf_pages(), r.pages);
        ASSERT_EQ(static_cast<int>(lines.size()), r.lines);
        // The line number runs on across pages; rows start again on each page.
        const printed_line& last = lines.back();
        EXPECT_EQ(last.text, "line" + std::to_string(r.lines - 1));
        EXPECT_EQ(last.page, r.pages);
        // At 50 lines to a page, the last of 51 lines has index 50 and so stands at row 0 of page
        // 2.
        EXPECT_EQ(last.row, (r.lines - 1) % layout.lines_per_page);
    }
    EXPECT_FALSE(owner_enabled_while_printing);
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_TRUE(rec.backend.boxes().empty());
}

TEST_F(printing_test, long_lines_are_cut_not_wrapped) {
    // Seven characters too many: wrapped, they would make a third printed line, so the count of
    // two below shows that they were dropped.
    std::string long_line(layout.chars_per_line + 7, 'w');
    edit.set_text(QString::fromStdString(long_line + "\nshort"));
    EXPECT_EQ(print_script(&owner, edit, "a.qz"), 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(layout.chars_per_line, 'w'));
    EXPECT_EQ(lines[1].text, "short");
    EXPECT_EQ(lines[1].row, 1);
    EXPECT_EQ(pdf_pages(), 1);
}

TEST_F(printing_test, tabs_print_to_stops_every_eight_characters_as_on_the_screen) {
    edit.set_text("a\tb\n\t\tc\n1234567\t8\n12345678\t9");
    EXPECT_EQ(print_script(&owner, edit, "a.qz"), 0);
    ASSERT_EQ(lines.size(), 4u);
    // A tab fills up to the next multiple of eight: after one character it gives seven blanks,
    // after seven it gives one, and after exactly eight it gives a full eight, up to column 16.
    EXPECT_EQ(lines[0].text, "a       b");
    EXPECT_EQ(lines[1].text, std::string(16, ' ') + "c");
    EXPECT_EQ(lines[2].text, "1234567 8");
    EXPECT_EQ(lines[3].text, "12345678        9");
}

// A word of a page as pdftotext -bbox gives it, in points.
struct pdf_word {
    double x_min, y_min, x_max, y_max;
    std::string text;
};

TEST_F(printing_test, every_character_lies_inside_the_page_with_a_margin_on_both_sides) {
#ifndef QZ_PDFTOTEXT
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
#else
    QStringList text;
    // The runs hold no blanks, so each comes back as one word. The last character takes two bytes
    // in UTF-8, which is why lengths are compared further down as QString and not as bytes.
    for (const char* c : {"W", "M", "i", "#", "0", "\xc3\xa9"}) text << QString::fromUtf8(c).repeated(200);
    text << "function domain dimension = 1" << "  training set = 0 0  0.5 0.25  1 1  1.5 2.25";
    edit.set_text(text.join('\n'));
    ASSERT_EQ(print_script(&owner, edit, "a.qz"), 0);

    const std::string html = path("job.html");
    const std::string command = std::string(QZ_PDFTOTEXT) + " -bbox '" + pdf + "' '" + html + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string page = read_file(html);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex(R"re(<page width="([\d.]+)" height="([\d.]+)")re")));
    const double width = std::stod(m[1]), height = std::stod(m[2]);
    std::vector<pdf_word> words;
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), word); it != std::sregex_iterator(); ++it)
        words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    // The first six words are indexed below, one for each repeated character.
    ASSERT_GE(words.size(), 6u);

    const double margin = 18;  // a quarter of an inch, in points
    for (const pdf_word& w : words) {
        SCOPED_TRACE(w.text);
        EXPECT_GE(w.x_min, margin);
        EXPECT_LE(w.x_max, width - margin);
        EXPECT_GE(w.y_min, 0);
        EXPECT_LE(w.y_max, height);
    }
    // The long lines are cut at the same count of characters, all of which fit.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(QString::fromStdString(words[i].text).size(), layout.chars_per_line) << words[i].text;
    EXPECT_EQ(lines[0].text, std::string(layout.chars_per_line, 'W'));
    // A fixed-pitch font: the line of "W"s ends where the line of "i"s does.
    EXPECT_NEAR(words[0].x_max, words[2].x_max, 0.5);
    EXPECT_GT(layout.chars_per_line, 60);
#endif
}

TEST_F(printing_test, an_empty_text_prints_one_blank_page) {
    edit.set_text("");
    EXPECT_EQ(print_script(&owner, edit, "(untitled)"), 0);
    EXPECT_EQ(pdf_pages(), 1);
    // An empty text still counts as one line, and that line is what brings the page about.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "");
}

TEST_F(printing_test, cancel_abandons_the_job_and_gives_the_window_back) {
    bool enabled_after_cancel = false;
    std::string dialog_title;
    // Runs inside print_script, while the dialog is still up; after the call returns there would
    // be nothing left to cancel.
    shell_test_seams().print_page_done = [&](int page) {
        if (page != 1) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<print_dialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            dialog_title = dialog->findChild<QLabel*>("title")->text().toStdString();
            dialog->press_cancel();
        }
        // Read before the job has unwound, so it shows that the cancel itself enables the owner
        // and not just the end of print_script.
        enabled_after_cancel = owner.isEnabled();
    };
    EXPECT_EQ(print_lines(3 * layout.lines_per_page), 1);
    EXPECT_EQ(dialog_title, "a.qz");
    EXPECT_TRUE(enabled_after_cancel);
    // Three pages were asked for, but no line of the second or third was sent.
    EXPECT_EQ(static_cast<int>(lines.size()), layout.lines_per_page);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("Could not print: a.qz", "zeRada", mb_icon::exclamation));
    EXPECT_TRUE(boxes[0].has_owner);
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(printing_test, a_job_that_cannot_start_is_reported) {
    // The folder does not exist, so the file cannot be created.
    setenv("QZ_PRINT_PDF", path("no_dir/job.pdf").c_str(), 1);
    EXPECT_EQ(print_lines(2), 1);
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Could not print: a.qz");
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(printing_test, without_a_printer_nothing_happens) {
    unsetenv("QZ_PRINT_PDF");
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "this machine has a printer";
    EXPECT_EQ(print_lines(2), 1);
    // The result is 1 as for a failed job, but here no message box or other platform call is made.
    EXPECT_TRUE(rec.backend.calls.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(owner.isEnabled());
}

// The count is rounded up, so 11 lines at 10 to a page need 2 pages; a page that holds no lines
// gives 0.
TEST(page_counts, never_divide_by_zero) {
    EXPECT_EQ(page_count(1, 0), 0);
    EXPECT_EQ(page_count(10, 10), 1);
    EXPECT_EQ(page_count(11, 10), 2);
}

}  // namespace

// The Qt backend: message boxes as built for each call, the status window's
// painting and scrolling, the wait cursor, the pump; and one instance at a
// time.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cstring>
#include <memory>

#include "platform/recording.h"
#include "shell/qt_platform.h"
#include "shell/single_instance.h"
#include "shell/status_window.h"
#include "tests/shell/shell_support.h"
#include "tests/support/message_box.h"

namespace {

// Exercises the Qt backend with real widgets: boxes are built and inspected without being run, and
// the status window is judged by the pixels of its canvas. Most tests make a backend of their own
// and call it directly; one installs it to check the way through platform_message_box, and must
// take it out again before it goes out of scope. The instance tests use a recording backend
// instead, with lock files in a temporary folder, so a running copy of the program does not
// disturb them.
TEST(qt_message_boxes, carry_caption_icon_buttons_and_owner) {
    struct row {
        mb_icon icon;
        mb_buttons buttons;
        QMessageBox::Icon qt_icon;
        QMessageBox::StandardButtons qt_buttons;
        mb_answer when_closed;
    };
    const row rows[] = {
        {mb_icon::none, mb_buttons::ok, QMessageBox::NoIcon, QMessageBox::Ok, mb_answer::ok},
        {mb_icon::exclamation, mb_buttons::ok_cancel, QMessageBox::Warning,
         QMessageBox::Ok | QMessageBox::Cancel, mb_answer::cancel},
        {mb_icon::error, mb_buttons::yes_no, QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No,
         mb_answer::no},
        {mb_icon::question, mb_buttons::yes_no_cancel, QMessageBox::Question,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, mb_answer::cancel},
    };
    QWidget owner;
    for (const row& r : rows) {
        auto box = make_message_box(&owner, "Save current changes: a.qz", "zeRada", r.icon, r.buttons);
        EXPECT_EQ(box->text().toStdString(), "Save current changes: a.qz");
        EXPECT_EQ(box->windowTitle().toStdString(), "zeRada");
        EXPECT_EQ(box->icon(), r.qt_icon);
        EXPECT_EQ(box->standardButtons(), r.qt_buttons);
        EXPECT_EQ(box->parentWidget(), &owner);
        // A null button stands for a box closed without a choice. The answer is then Cancel where
        // the box offers it, No for a plain yes or no, and OK when that is the sole button.
        EXPECT_EQ(answer_for(nullptr, *box, r.buttons), r.when_closed);
        for (QAbstractButton* b : box->buttons()) {
            mb_answer a = answer_for(b, *box, r.buttons);
            switch (box->standardButton(b)) {
                case QMessageBox::Ok: EXPECT_EQ(a, mb_answer::ok); break;
                case QMessageBox::Cancel: EXPECT_EQ(a, mb_answer::cancel); break;
                case QMessageBox::Yes: EXPECT_EQ(a, mb_answer::yes); break;
                case QMessageBox::No: EXPECT_EQ(a, mb_answer::no); break;
                // A button outside the four known kinds fails the test instead of passing
                // unchecked.
                default: ADD_FAILURE();
            }
        }
    }
    auto ownerless = make_message_box(nullptr, "Could not allocate requested memory", "kelva",
                                      mb_icon::error, mb_buttons::ok);
    EXPECT_EQ(ownerless->parentWidget(), nullptr);
}

TEST(qt_message_boxes, go_through_the_installed_backend) {
    qt_platform_backend backend;
    platform_install(&backend);
    QWidget owner;
    std::string seen;
    // The hook answers in place of the user, so the call does not wait for a click. Its No must
    // come back unchanged from platform_message_box.
    backend.message_box_hook = [&](QMessageBox& box) {
        seen = box.windowTitle().toStdString() + ": " + box.text().toStdString();
        EXPECT_EQ(box.parentWidget(), &owner);
        return mb_answer::no;
    };
    EXPECT_EQ(platform_message_box(&owner, "Replace existing x.QZ", "zeRada", mb_icon::question,
                                   mb_buttons::yes_no),
              mb_answer::no);
    EXPECT_EQ(seen, "zeRada: Replace existing x.QZ");
    // The backend is a local, so the platform must let go of its address before the test ends.
    platform_install(nullptr);
}

// The leftmost dark pixel in a band of rows, or -1.
int ink(const QImage& image, int top, int bottom) {
    int left = -1;
    // The band is clipped to the image, so callers may name rows beyond its edges. Of all pixels
    // darker than mid-grey the smallest x wins, whichever row it is in.
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128 && (left < 0 || x < left)) left = x;
    return left;
}

// Holds three texts in the fixed 60-byte rows that the status calls take. The copy is unchecked,
// so a text may have at most 59 characters before its terminating zero.
struct status_lines {
    char lines[3][60] = {};
    status_lines(const char* a, const char* b, const char* c) {
        std::strcpy(lines[0], a);
        std::strcpy(lines[1], b);
        std::strcpy(lines[2], c);
    }
};

TEST(message_box_test, a_box_is_as_wide_as_its_caption_needs) {
    for (const char* caption : {"QZ", "qz read_prog()", "A caption far longer than the text of its box"}) {
        auto box = make_message_box(nullptr, "x", caption, mb_icon::exclamation, mb_buttons::ok);
        QFont bold = box->font();
        bold.setBold(true);
        // The text is a single letter, so a box this wide can only have got its width from the
        // caption, measured here in bold with 100 pixels to spare.
        EXPECT_GE(box->sizeHint().width(), QFontMetrics(bold).horizontalAdvance(caption) + 100) << caption;
    }
}

TEST(status_window_test, paints_three_lines_in_place_and_scrolls_up_by_three) {
    qt_platform_backend backend;
    status_window& w = backend.status();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.windowTitle().toStdString(), "kelva Status");
    EXPECT_EQ(w.canvas().size(), QSize(300, 180));
    EXPECT_GE(w.stop_button()->y(), 180);
    // Positions are counted in the window's own line height and character width, so the checks do
    // not depend on the font in use.
    const int lh = w.line_height();
    const int left = 5 * w.char_width();
    ASSERT_GT(lh, 0);
    auto band = [&](int row) { return ink(w.canvas(), row * lh, (row + 1) * lh); };

    status_lines first("tree 1 of 3", "epoch 0", "estimated 8 correct");
    backend.status_show(first.lines);
    EXPECT_TRUE(w.isVisible());
    // The three lines go to rows 6 to 8, and the six rows above them start blank.
    EXPECT_EQ(ink(w.canvas(), 0, 6 * lh), -1);
    for (int row = 6; row <= 8; ++row) {
        EXPECT_GE(band(row), left) << row;
        // The text starts five characters in; the two further widths allow for the blank that a
        // glyph may have at its left.
        EXPECT_LT(band(row), left + 2 * w.char_width()) << row;
    }
    // Taken before any scrolling, this picture of the first three lines is the reference for the
    // comparisons below.
    const QImage before = w.canvas().copy(0, 6 * lh, w.canvas().width(), 3 * lh);

    status_lines second("tree 1 of 3", "epoch 1", "actual 8 correct");
    backend.status_scroll_and_paint(second.lines);
    // One scroll moves the first lines from rows 6 to 8 up to rows 3 to 5, pixel for pixel, and
    // the new ones take their place.
    EXPECT_EQ(w.canvas().copy(0, 3 * lh, w.canvas().width(), 3 * lh), before);
    EXPECT_EQ(ink(w.canvas(), 0, 3 * lh), -1);
    for (int row = 6; row <= 8; ++row) EXPECT_GE(band(row), left) << row;

    backend.status_scroll_and_paint(second.lines);
    // After the second scroll the first lines have reached rows 0 to 2, the top of the canvas.
    EXPECT_EQ(w.canvas().copy(0, 0, w.canvas().width(), 3 * lh), before);
    // The next tree's show, the window still up, leaves nothing of this one.
    const QImage kept = w.canvas();
    backend.status_show(first.lines);
    EXPECT_EQ(ink(w.canvas(), 0, 6 * lh), -1);
    EXPECT_EQ(w.canvas().copy(0, 6 * lh, w.canvas().width(), 3 * lh), before);
    // The picture kept from before the show did have ink up there, so the blank rows found after
    // it come from clearing.
    EXPECT_NE(ink(kept, 0, 6 * lh), -1);

    QCloseEvent close;
    QCoreApplication::sendEvent(&w, &close);
    // An event starts out accepted, so this shows that the window refused to close; status_hide is
    // what takes it down.
    EXPECT_FALSE(close.isAccepted());
    backend.status_hide();
    EXPECT_FALSE(w.isVisible());

    // The next training finds the window blank above its three lines.
    backend.status_show(first.lines);
    EXPECT_EQ(ink(w.canvas(), 0, 6 * lh), -1);
    EXPECT_EQ(w.canvas().copy(0, 6 * lh, w.canvas().width(), 3 * lh), before);
    backend.status_hide();
}

TEST(status_window_test, shows_without_taking_the_focus_from_the_window_typed_in) {
    QLineEdit typed_in;
    typed_in.show();
    typed_in.activateWindow();
    typed_in.setFocus();
    QCoreApplication::processEvents();
    // The checks below mean something only if the line edit is the active window to begin with.
    ASSERT_EQ(QApplication::activeWindow(), &typed_in);

    qt_platform_backend backend;
    status_window& w = backend.status();
    EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    status_lines lines("tree 1 of 3", "epoch 0", "estimated 8 correct");
    for (int epoch = 0; epoch < 3; ++epoch) {
        // The first round shows the window and the later ones scroll it. Events are handled after
        // each, so a change of focus still waiting in the queue would come to light.
        if (epoch == 0)
            backend.status_show(lines.lines);
        else
            backend.status_scroll_and_paint(lines.lines);
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(QApplication::activeWindow(), &typed_in) << epoch;
        EXPECT_EQ(QApplication::focusWidget(), &typed_in) << epoch;
    }
    backend.status_hide();
}

TEST(qt_backend, wait_cursor_is_put_back) {
    qt_platform_backend backend;
    backend.wait_cursor_begin();
    // Stops the test here if no cursor was set, as the next line dereferences it.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    backend.wait_cursor_end();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    backend.wait_cursor_end();  // one end too many changes nothing
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(qt_backend, pump_lets_qt_handle_what_is_waiting) {
    qt_platform_backend backend;
    QObject target;
    bool handled = false;
    // Queued, the call waits for the event loop even though it is made on the same thread, so
    // handled can become true only through the pump.
    QMetaObject::invokeMethod(&target, [&] { handled = true; }, Qt::QueuedConnection);
    backend.pump_one_message();
    EXPECT_TRUE(handled);
}

class instance_test : public temp_dir_test {};

TEST_F(instance_test, a_second_instance_is_told_and_refused) {
    recording_scope rec;
    const QString lock_path = QString::fromStdString(path("zeRada.lock"));
    // Held by pointer so that the lock can be given up halfway through the test.
    auto first = std::make_unique<instance_lock>(lock_path);
    EXPECT_TRUE(take_instance_lock(*first));
    instance_lock second(lock_path);
    // The first lock is still held on the same path, so this one is refused, and the refusal
    // brings up the single box checked below.
    EXPECT_FALSE(take_instance_lock(second));
    auto boxes = rec.backend.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0], box("QZ is already running!", "QZ", mb_icon::none));
    EXPECT_EQ(boxes[0].buttons, mb_buttons::ok);
    EXPECT_FALSE(boxes[0].has_owner);

    // Destroying the holder frees the path, and a new lock on it succeeds.
    first.reset();
    instance_lock third(lock_path);
    EXPECT_TRUE(third.acquired());
}

TEST_F(instance_test, the_lock_file_can_be_named_by_the_environment) {
    setenv("QZ_LOCK_FILE", path("mine.lock").c_str(), 1);
    EXPECT_EQ(instance_lock_path().toStdString(), path("mine.lock"));
    // Removed before the last check, which needs the default path, and so that later tests do not
    // inherit the name.
    unsetenv("QZ_LOCK_FILE");
    EXPECT_NE(instance_lock_path().toStdString(), path("mine.lock"));
}

}  // namespace

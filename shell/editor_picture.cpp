// editor_picture: opens a script in the main window as zeRada does, saves a
// picture of the window (with the window manager's frame when there is one)
// and one of the window with its Open dialog, and prints the script to a
// PDF file, for the README.
//
//   editor_picture SCRIPT PICTURE.png OPEN_DIALOG.png PAGE.pdf
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

#include "shell/edit_control.h"
#include "shell/main_window.h"
#include "shell/printing.h"
#include "shell/qt_platform.h"
#include "shell/test_seams.h"

namespace {

// Lets the window system draw for a moment.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The picture of `window` as the screen shows it.
QPixmap picture_of(QWidget& window) {
    QScreen* screen = window.screen();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !screen) return window.grab();
    const QRect frame = window.frameGeometry();
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5) {
        std::fputs("usage: editor_picture SCRIPT PICTURE.png OPEN_DIALOG.png PAGE.pdf\n", stderr);
        return 2;
    }
    qt_platform_backend backend;
    platform_install(&backend);
    main_window window(QString::fromLocal8Bit(argv[1]));
    window.resize(760, 560);
    window.show();
    window.activateWindow();
    settle(800);
    if (!picture_of(window).save(QString::fromLocal8Bit(argv[2]))) return 1;

    // The Open dialog over the window, then cancelled.
    bool dialog_saved = false;
    shell_test_seams().modal_dialog = [&](QDialog&) {
        settle(500);
        dialog_saved = picture_of(window).save(QString::fromLocal8Bit(argv[3]));
    };
    window.command(cmd::open);
    shell_test_seams().modal_dialog = nullptr;
    if (!dialog_saved) return 1;

    setenv("QZ_PRINT_PDF", argv[4], 1);
    int printed = print_script(&window, window.edit(), window.current_file_name());
    platform_install(nullptr);
    return printed == 0 ? 0 : 1;
}

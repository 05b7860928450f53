// editor_picture: opens a script in the main window as zeRada does, saves a
// picture of the window (with the window manager's frame when there is one)
// and prints the script to a PDF file, for the README.
//
//   editor_picture SCRIPT PICTURE.png PAGE.pdf
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "shell/edit_control.h"
#include "shell/main_window.h"
#include "shell/printing.h"
#include "shell/qt_platform.h"

namespace {

// Lets the window system draw for a moment.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: editor_picture SCRIPT PICTURE.png PAGE.pdf\n", stderr);
        return 2;
    }
    qt_platform_backend backend;
    platform_install(&backend);
    main_window window(QString::fromLocal8Bit(argv[1]));
    window.resize(760, 560);
    window.show();
    window.activateWindow();
    settle(800);

    QPixmap picture;
    QScreen* screen = window.screen();
    if (QGuiApplication::platformName() == QLatin1String("xcb") && screen)
        picture = screen->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(),
                                     window.frameGeometry().width(), window.frameGeometry().height());
    else
        picture = window.grab();
    if (!picture.save(QString::fromLocal8Bit(argv[2]))) return 1;

    setenv("QZ_PRINT_PDF", argv[3], 1);
    int printed = print_script(&window, window.edit(), window.current_file_name());
    platform_install(nullptr);
    return printed == 0 ? 0 : 1;
}

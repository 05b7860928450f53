// status_picture: runs a script in the main window as zeRada's Run does and,
// while its trees train, saves a picture of the screen around the editor
// and its "kelva Status" window, for the README. The run's message boxes
// are answered OK without being shown.
//
//   status_picture SCRIPT OUTPUT_NAME PICTURE.png
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "shell/file_dialogs.h"
#include "shell/main_window.h"
#include "shell/qt_platform.h"
#include "shell/status_window.h"
#include "shell/test_seams.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: status_picture SCRIPT OUTPUT_NAME PICTURE.png\n", stderr);
        return 2;
    }
    qt_platform_backend backend;
    backend.message_box_hook = [](QMessageBox&) { return mb_answer::ok; };
    platform_install(&backend);
    main_window window(QString::fromLocal8Bit(argv[1]));
    window.show();
    window.activateWindow();

    const std::string output = argv[2];
    shell_test_seams().modal_dialog = [&](QDialog& d) {
        auto& out_file = dynamic_cast<file_dialog&>(d);
        if (auto* field = out_file.findChild<QLineEdit*>()) field->setText(QString::fromStdString(output));
        out_file.press_ok();
    };
    // Once the status window has shown training for a while: the picture.
    bool saved = false;
    QElapsedTimer training;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        status_window& status = backend.status();
        if (saved || !status.isVisible()) return;
        if (!training.isValid()) training.start();
        if (training.elapsed() < 1000) return;
        const QRect area = window.frameGeometry().united(status.frameGeometry()).adjusted(-8, -8, 8, 8);
        saved = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(QString::fromLocal8Bit(argv[3]));
    });
    look.start(50);
    window.command(cmd::run);
    shell_test_seams().modal_dialog = nullptr;
    platform_install(nullptr);
    return saved ? 0 : 1;
}

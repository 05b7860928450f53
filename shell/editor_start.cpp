/*
 * Runs the editor from start to exit code: it installs the platform backend, takes the instance
 * lock or leaves with 0, then shows the window and runs the event loop until that window reports
 * itself closed.
 */
#include "shell/editor_start.h"

#include <QApplication>
#include <QSessionManager>
#include <QStringList>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/main_window.h"
#include "shell/qt_platform.h"
#include "shell/single_instance.h"

int run_editor(QApplication& app) {
    qt_platform_backend backend;
    platform_install(&backend);
    // Declared after backend and before the window, so it uninstalls once the window is gone but
    // while backend still exists, on the early return too.
    struct uninstall {
        ~uninstall() { platform_install(nullptr); }
    } restore;

    instance_lock lock(instance_lock_path());
    if (!take_instance_lock(lock)) return 0;

    app.setQuitOnLastWindowClosed(false);
    // The whole command line is one file name.
    std::vector<std::string> args;
    for (const QString& a : QCoreApplication::arguments().mid(1)) args.push_back(a.toStdString());
    main_window window(QString::fromStdString(script_name_of(args)));
    QObject::connect(&window, &main_window::window_closed, &app, [] { QCoreApplication::exit(0); });
#ifndef QT_NO_SESSIONMANAGER
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager& manager) {
                         if (!manager.allowsInteraction()) return;
                         if (!window.query_end_session()) manager.cancel();
                         // Hands back the right to interact that allowsInteraction obtained.
                         manager.release();
                     });
#endif
    window.show();
    return app.exec();
}

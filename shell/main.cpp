#include <QApplication>

#include <cstdio>
#include <cstring>

#include "shell/editor_start.h"

int main(int argc, char** argv) {
    // Answered before anything of the window system starts, so that it
    // works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zeRada %s\n", QZ_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("zeRada");
    QApplication::setApplicationVersion(QZ_VERSION);
    return run_editor(app);
}

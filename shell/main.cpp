#include <QApplication>

#include "shell/editor_start.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("zeRada");
    return run_editor(app);
}

// results_picture: runs a script as zeRada's Run does and saves the Results
// window's picture (the window of WIDTH x HEIGHT pixels, 640 x 480 when not
// given), for the README.
//
//   results_picture SCRIPT OUTPUT SEED PICTURE.png [WIDTH HEIGHT]
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "interp/run.h"
#include "kelva/kelva.h"
#include "shell/results_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5 && argc != 7) {
        std::fputs("usage: results_picture SCRIPT OUTPUT SEED PICTURE.png [WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    kelva_srand(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (!run_script(nullptr, argv[1], argv[2]).result_written) return 1;
    results_window window(results);
    if (argc == 7)
        window.resize(std::atoi(argv[5]), std::atoi(argv[6]));
    else
        window.resize(640, 480);
    window.show();
    QApplication::processEvents();
    return window.grab().save(QString::fromLocal8Bit(argv[4])) ? 0 : 1;
}

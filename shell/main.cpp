#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/command_line.h"
#include "shell/editor_start.h"

int main(int argc, char** argv) {
    // Answered before anything of the window system starts, so that it
    // works without a display and before the single-instance check.
    command_line_answer answer = read_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!answer.open_editor) {
        std::fputs(answer.out.c_str(), stdout);
        std::fputs(answer.err.c_str(), stderr);
        return answer.exit_code;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("zeRada");
    QApplication::setApplicationVersion(QZ_VERSION);
    return run_editor(app);
}

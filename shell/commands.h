// The numbers of the editor's commands, as the menu and the accelerator keys
// give them, and the positions of the popups in the menu bar.
#pragma once

namespace cmd {
enum number : int {
    new_file = 1,
    open = 2,
    save = 3,
    save_as = 4,
    run = 5,
    print = 6,
    exit = 7,
    about = 8,
    undo = 9,
    cut = 10,
    copy = 11,
    paste = 12,
    clear = 13,
    select_all = 14,
    // Beyond the original menu: the comforts of a small modern editor.
    redo = 15,
    find = 16,
    find_next = 17,
};
}  // namespace cmd

// Where each popup stands in the menu bar.
namespace popup_at {
enum position : int { file = 0, edit = 1, help = 2 };
inline constexpr int count = 3;
}  // namespace popup_at

#pragma once
// The Help menu (menu 141) shared by the main and destination dialogs: "Help",
// "Software Homepage" and "About", dropped down from the dialog's Help button.
#include <functional>

class QMenu;
class QPushButton;

namespace corvalis::ui {

// Command numbers of the menu's items.
inline constexpr int kCmdHelp = 32771;
inline constexpr int kCmdHomepage = 32774;
inline constexpr int kCmdAbout = 32775;

// Loads the Help menu into a new menu owned by `button` and gives it to the
// button: a press drops it down with its top-left corner at the button's
// bottom-left corner (above the button when the screen has no room below).
// Choosing an item calls `onCommand` with the item's command number; closing
// the menu without a choice calls nothing. Returns the menu.
QMenu* LoadHelpMenu(QPushButton* button, std::function<void(int)> onCommand);

}  // namespace corvalis::ui

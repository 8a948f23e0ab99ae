#include "ui/help_menu.h"

#include <QMenu>
#include <QPushButton>

namespace corvalis::ui {

QMenu* LoadHelpMenu(QPushButton* button, std::function<void(int)> onCommand) {
    auto* menu = new QMenu(QStringLiteral("Menu_Help"), button);
    const struct {
        const char* text;
        int command;
    } items[] = {
        {"Help", kCmdHelp},
        {"Software Homepage", kCmdHomepage},
        {"About", kCmdAbout},
    };
    for (const auto& item : items) {
        QAction* action = menu->addAction(QString::fromLatin1(item.text));
        action->setData(item.command);
        // Queued: the menu has closed and its button is up again before the
        // command runs (the about box is modal and would otherwise open while
        // the menu's own loop still runs).
        QObject::connect(
            action, &QAction::triggered, button,
            [onCommand, command = item.command] { onCommand(command); }, Qt::QueuedConnection);
    }
    button->setMenu(menu);
    return menu;
}

}  // namespace corvalis::ui

#pragma once
// Enter and Escape do nothing in the program's dialogs: they neither press a
// default button nor reject the dialog.
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace corvalis::ui {

inline bool IsSwallowedKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// For a dialog's event filter over its children: true when `event` is Enter
// or Escape reaching a widget of `dialog` (also as a shortcut override, so no
// child turns it into a click).
inline bool IsSwallowedKeyEvent(const QWidget* dialog, QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && widget->window() == dialog &&
           IsSwallowedKey(static_cast<QKeyEvent*>(event)->key());
}

}  // namespace corvalis::ui

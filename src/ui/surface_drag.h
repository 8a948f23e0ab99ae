#pragma once
// Moving a frameless window by a press on its own surface, as by a title bar:
// the window manager's system move when it offers one, else the window
// follows the pointer itself.
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>
#include <QWindow>

namespace corvalis::ui {

class CSurfaceDrag {
  public:
    // A press that reached the window itself. Returns true when it was taken
    // (a left press), false when the caller should handle it.
    bool Press(QWidget* window, QMouseEvent* event) {
        if (event->button() != Qt::LeftButton) return false;
        if (window->windowHandle() && window->windowHandle()->startSystemMove()) return true;
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - window->frameGeometry().topLeft();
        return true;
    }
    // Returns true while a self-made move is going on.
    bool Move(QWidget* window, QMouseEvent* event) {
        if (!m_dragging) return false;
        window->move(event->globalPosition().toPoint() - m_dragOffset);
        return true;
    }
    void Release() { m_dragging = false; }

  private:
    bool m_dragging = false;
    QPoint m_dragOffset;
};

}  // namespace corvalis::ui

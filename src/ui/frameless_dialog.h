#pragma once
// The chrome shared by the program's frameless dialogs: a layout in dialog
// units, a thin border, the banner across the top, the minimise and close
// caption buttons over its right end, dragging by the dialog's own surface,
// and Enter and Escape keys that do nothing.
#include <QDialog>
#include <QPoint>
#include <QRect>

#include "ui/surface_drag.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace corvalis::ui {

// Dialog units of the 8-point dialog font at 96 dpi: 1 horizontal unit = 6/4 px,
// 1 vertical unit = 13/8 px, each edge rounded to the nearest pixel.
QRect DluToPixels(int x, int y, int cx, int cy);

class CFramelessDialog : public QDialog {
    Q_OBJECT
  public:
    // Width and height of the client area in dialog units.
    CFramelessDialog(int dluWidth, int dluHeight, QWidget* parent = nullptr);
    ~CFramelessDialog() override;

    // Puts `widget` at a template position given in dialog units.
    void PlaceAt(QWidget* widget, int x, int y, int cx, int cy) const;

    // Shows the hidden dialog again, not minimised, in front and active,
    // whatever the window manager did with its window while it was last shown.
    void ShowRestored();

    QLabel* Banner() const { return m_banner; }
    QToolButton* MinimizeButton() const { return m_btnMinimize; }
    QToolButton* CaptionCloseButton() const { return m_btnCaptionClose; }

  protected:
    // The banner at 0,0 (413 x 49 units) and the caption buttons at 377,0 and
    // 395,0 (18 x 14 units each). Call once while the dialog is built, before
    // the other controls so that the caption buttons lie above the banner.
    void CreateChrome();
    // A push button at a template position; Enter never presses it.
    QPushButton* MakeButton(const QString& text, int x, int y, int cx, int cy);

    // The caption close button and the window manager's close request both
    // come here; the dialog answers as its own Close button does.
    virtual void OnCaptionClose() = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* m_banner = nullptr;
    QToolButton* m_btnMinimize = nullptr;
    QToolButton* m_btnCaptionClose = nullptr;
    corvalis::ui::CSurfaceDrag m_drag;
};

}  // namespace corvalis::ui

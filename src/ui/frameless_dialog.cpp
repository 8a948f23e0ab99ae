#include "ui/frameless_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include "ui/dialog_keys.h"
#include "ui/theme.h"

namespace corvalis::ui {

namespace {

constexpr int kBorder = 1;  // the thin border around the client area

int MulDiv(int value, int numerator, int denominator) {
    return (value * numerator * 2 + denominator) / (2 * denominator);
}

QIcon CaptionIcon(const QString& normal, const QString& hot) {
    const QSize size(25, 18);
    QIcon icon;
    icon.addPixmap(LoadImage(normal, size), QIcon::Normal);
    icon.addPixmap(LoadImage(hot, size), QIcon::Active);
    return icon;
}

}  // namespace

QRect DluToPixels(int x, int y, int cx, int cy) {
    const int left = MulDiv(x, 6, 4);
    const int top = MulDiv(y, 13, 8);
    const int right = MulDiv(x + cx, 6, 4);
    const int bottom = MulDiv(y + cy, 13, 8);
    return QRect(left, top, right - left, bottom - top);
}

CFramelessDialog::CFramelessDialog(int dluWidth, int dluHeight, QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    const QRect client = DluToPixels(0, 0, dluWidth, dluHeight);
    setFixedSize(client.width() + 2 * kBorder, client.height() + 2 * kBorder);
    // Enter and Escape are dropped for every widget of this dialog.
    qApp->installEventFilter(this);
}

CFramelessDialog::~CFramelessDialog() {
    qApp->removeEventFilter(this);
}

void CFramelessDialog::PlaceAt(QWidget* widget, int x, int y, int cx, int cy) const {
    widget->setGeometry(DluToPixels(x, y, cx, cy).translated(kBorder, kBorder));
}

QPushButton* CFramelessDialog::MakeButton(const QString& text, int x, int y, int cx, int cy) {
    auto* button = new QPushButton(text, this);
    button->setAutoDefault(false);
    PlaceAt(button, x, y, cx, cy);
    return button;
}

void CFramelessDialog::CreateChrome() {
    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("banner"));
    PlaceAt(m_banner, 0, 0, 413, 49);
    m_banner->setPixmap(LoadImage(QStringLiteral(":/corvalis/banner.svg"), QSize(620, 80)));
    m_banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_btnMinimize = new QToolButton(this);
    m_btnCaptionClose = new QToolButton(this);
    const struct {
        QToolButton* button;
        int x;
        const char* normal;
        const char* hot;
        const char* tip;
    } buttons[] = {
        {m_btnMinimize, 377, ":/corvalis/minimize.svg", ":/corvalis/minimize_hot.svg",
         "Minimize the application"},
        {m_btnCaptionClose, 395, ":/corvalis/close.svg", ":/corvalis/close_hot.svg",
         "Close the application"},
    };
    for (const auto& b : buttons) {
        b.button->setObjectName(QStringLiteral("captionButton"));
        PlaceAt(b.button, b.x, 0, 18, 14);
        b.button->setIcon(CaptionIcon(QString::fromLatin1(b.normal), QString::fromLatin1(b.hot)));
        b.button->setIconSize(QSize(25, 18));
        b.button->setAutoRaise(true);
        b.button->setFocusPolicy(Qt::NoFocus);
        b.button->setToolTip(QString::fromLatin1(b.tip));
    }
    connect(m_btnMinimize, &QToolButton::clicked, this, [this] { showMinimized(); });
    connect(m_btnCaptionClose, &QToolButton::clicked, this, [this] { OnCaptionClose(); });
}

void CFramelessDialog::ShowRestored() {
    // A window minimised with the caption button asks the window manager, in
    // its hints, to start minimised; when the window manager restores it (a
    // taskbar), the hint stays, and the next time it is mapped it comes back
    // minimised. A new native window carries no such hint.
    if (!isVisible() && testAttribute(Qt::WA_WState_Created)) destroy(true, false);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool CFramelessDialog::eventFilter(QObject* watched, QEvent* event) {
    if (corvalis::ui::IsSwallowedKeyEvent(this, watched, event)) return true;
    return QDialog::eventFilter(watched, event);
}

void CFramelessDialog::keyPressEvent(QKeyEvent* event) {
    if (IsSwallowedKey(event->key())) return;
    QDialog::keyPressEvent(event);
}

void CFramelessDialog::closeEvent(QCloseEvent* event) {
    // Only the dialog's own Close command ends it (after its checks and question).
    event->ignore();
    OnCaptionClose();
}

void CFramelessDialog::mousePressEvent(QMouseEvent* event) {
    // Presses that reach the dialog itself fell on its surface, the banner or a
    // label: they move the window like a title bar.
    if (m_drag.Press(this, event)) return;
    QDialog::mousePressEvent(event);
}

void CFramelessDialog::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag.Move(this, event)) return;
    QDialog::mouseMoveEvent(event);
}

void CFramelessDialog::mouseReleaseEvent(QMouseEvent* event) {
    m_drag.Release();
    QDialog::mouseReleaseEvent(event);
}

void CFramelessDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(0x5a, 0x5a, 0x5a));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace corvalis::ui

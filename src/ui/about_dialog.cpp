#include "ui/about_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "ui/dialog_keys.h"
#include "ui/frameless_dialog.h"
#include "ui/message_boxes.h"
#include "ui/theme.h"

namespace corvalis::ui {

CUrlLinkButton::CUrlLinkButton(const QString& prefix, const QString& address, QWidget* parent)
    : QPushButton(address, parent), m_prefix(prefix), m_address(address) {
    setObjectName(QStringLiteral("linkButton"));
    setAutoDefault(false);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);  // no focus rectangle after a click
    connect(this, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl(Target())); });
}

void CUrlLinkButton::SizeToContent() {
    const QFontMetrics metrics(font());
    const QRect extent = metrics.boundingRect(text());
    resize(metrics.horizontalAdvance(text()) + 6, std::max(extent.height(), metrics.height()) + 6);
}

}  // namespace corvalis::ui

CQuenlorAboutDlg::CQuenlorAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    // Arial where it is installed; otherwise fontconfig gives a face with the
    // same metrics (Liberation Sans), and failing that the sans-serif default.
    m_fontAbout.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                             QStringLiteral("DejaVu Sans")});
    m_fontAbout.setStyleHint(QFont::SansSerif);
    // A cell height of 15: ascent plus descent, the internal leading included,
    // which for Arial's metrics is an em of 13 pixels.
    m_fontAbout.setPixelSize(13);
    m_fontAbout.setWeight(QFont::DemiBold);

    const QRect client = corvalis::ui::DluToPixels(0, 0, 263, 166);
    setFixedSize(client.size());

    // Controls at their template positions, in template order.
    m_stcLegal = new QLabel(QStringLiteral("Legal notice"), this);
    m_stcLegal->setObjectName(QStringLiteral("aboutText"));
    m_stcLegal->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    PlaceAt(m_stcLegal, 3, 121, 257, 15);
    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setDefault(true);
    PlaceAt(m_btnOk, 109, 146, 50, 14);
    m_stcProduct = new QLabel(QStringLiteral("Product name"), this);
    m_stcProduct->setObjectName(QStringLiteral("aboutText"));
    PlaceAt(m_stcProduct, 48, 65, 204, 12);
    m_stcSeparator = new QLabel(QString(76, QLatin1Char('_')), this);
    m_stcSeparator->setObjectName(QStringLiteral("aboutSeparator"));
    PlaceAt(m_stcSeparator, 10, 132, 245, 14);
    m_btnWebsite = new corvalis::ui::CUrlLinkButton(
        QString(), QString::fromLatin1(corvalis::ui::kCompanyWebsite), this);
    PlaceAt(m_btnWebsite, 89, 82, 98, 11);
    m_btnSupport = new corvalis::ui::CUrlLinkButton(
        QStringLiteral("mailto:"), QString::fromLatin1(corvalis::ui::kSupportEmail), this);
    PlaceAt(m_btnSupport, 89, 92, 90, 12);
    m_btnSales = new corvalis::ui::CUrlLinkButton(
        QStringLiteral("mailto:"), QString::fromLatin1(corvalis::ui::kSalesEmail), this);
    PlaceAt(m_btnSales, 89, 103, 81, 11);
    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("aboutBanner"));
    PlaceAt(m_banner, 0, 0, 263, 52);
    m_banner->setPixmap(
        corvalis::ui::LoadImage(QStringLiteral(":/corvalis/about_banner.svg"), QSize(395, 85)));
    m_banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_banner->lower();  // the last in template order, painted first

    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);

    // Enter and Escape are dropped for every widget of this dialog.
    qApp->installEventFilter(this);
    OnInitDialog();
}

CQuenlorAboutDlg::~CQuenlorAboutDlg() {
    qApp->removeEventFilter(this);
}

void CQuenlorAboutDlg::PlaceAt(QWidget* widget, int x, int y, int cx, int cy) const {
    widget->setGeometry(corvalis::ui::DluToPixels(x, y, cx, cy));
}

bool CQuenlorAboutDlg::OnInitDialog() {
    const struct {
        corvalis::ui::CUrlLinkButton* button;
        const char* tip;
    } links[] = {
        {m_btnWebsite, "Company website"},
        {m_btnSupport, "Support email address"},
        {m_btnSales, "Sales email address"},
    };
    for (const auto& link : links) {
        link.button->SizeToContent();
        link.button->setToolTip(QString::fromLatin1(link.tip));
    }

    m_stcLegal->setText(QString::fromUtf8(corvalis::ui::kLegalNotice));
    m_stcLegal->setFont(m_fontAbout);
    m_stcProduct->setText(corvalis::ui::kAppTitle);
    m_stcProduct->setFont(m_fontAbout);

    setWindowTitle(corvalis::ui::kAppTitle);
    return true;
}

bool CQuenlorAboutDlg::eventFilter(QObject* watched, QEvent* event) {
    if (corvalis::ui::IsSwallowedKeyEvent(this, watched, event)) return true;
    return QDialog::eventFilter(watched, event);
}

void CQuenlorAboutDlg::keyPressEvent(QKeyEvent* event) {
    if (corvalis::ui::IsSwallowedKey(event->key())) return;
    QDialog::keyPressEvent(event);
}

void CQuenlorAboutDlg::mousePressEvent(QMouseEvent* event) {
    // A press on the surface, the banner or a label moves the box like its
    // title bar; without a window manager that can move it, it moves itself.
    if (m_drag.Press(this, event)) return;
    QDialog::mousePressEvent(event);
}

void CQuenlorAboutDlg::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag.Move(this, event)) return;
    QDialog::mouseMoveEvent(event);
}

void CQuenlorAboutDlg::mouseReleaseEvent(QMouseEvent* event) {
    m_drag.Release();
    QDialog::mouseReleaseEvent(event);
}

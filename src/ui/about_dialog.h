#pragma once
// The about box: the banner, the product name, the maker's web site and mail
// addresses as links, the legal notice and OK. It has a real title bar with a
// close box, can also be dragged by its surface, and ignores Enter and Escape.
#include <QDialog>
#include <QFont>
#include <QPushButton>

#include "ui/surface_drag.h"

class QLabel;

namespace corvalis::ui {

// The maker's addresses shown and opened by the about box's links.
inline constexpr const char* kCompanyWebsite = "https://www.corvalis.example";
inline constexpr const char* kSupportEmail = "support@corvalis.example";
inline constexpr const char* kSalesEmail = "sales@corvalis.example";
inline constexpr const char* kLegalNotice = "Copyright \u00a9 2026 Corvalis. All rights reserved.";

// A push button drawn as a hyperlink; a click opens `prefix` + `address`
// through the desktop.
class CUrlLinkButton : public QPushButton {
    Q_OBJECT
  public:
    CUrlLinkButton(const QString& prefix, const QString& address, QWidget* parent);
    // Fits the button to its caption (the text's extent plus 3 pixels on every
    // side), keeping its top-left corner.
    void SizeToContent();
    QString Target() const { return m_prefix + m_address; }

  private:
    QString m_prefix;
    QString m_address;
};

}  // namespace corvalis::ui

class CQuenlorAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CQuenlorAboutDlg(QWidget* parent = nullptr);
    ~CQuenlorAboutDlg() override;

    // Controls, in template order.
    QLabel* m_stcLegal = nullptr;                          // 1026
    QPushButton* m_btnOk = nullptr;                        // 1
    QLabel* m_stcProduct = nullptr;                        // 1027
    QLabel* m_stcSeparator = nullptr;                      // the underscore line
    corvalis::ui::CUrlLinkButton* m_btnWebsite = nullptr;  // 1000
    corvalis::ui::CUrlLinkButton* m_btnSupport = nullptr;  // 1003
    corvalis::ui::CUrlLinkButton* m_btnSales = nullptr;    // 1010
    QLabel* m_banner = nullptr;                            // bitmap 133

    // The about font: Arial (or a face with its metrics), 15 px, semibold.
    QFont m_fontAbout;

  protected:
    bool OnInitDialog();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void PlaceAt(QWidget* widget, int x, int y, int cx, int cy) const;

    corvalis::ui::CSurfaceDrag m_drag;
};

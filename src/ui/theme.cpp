#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#ifndef CORVALIS_PNG_IMAGES
#include <QSvgRenderer>
#endif
#include <algorithm>

// Resources of a static library must be registered explicitly, outside any namespace.
static void InitCorvalisResources() {
    Q_INIT_RESOURCE(corvalis);
}

namespace corvalis::ui {

void ApplyTheme(QApplication& app) {
    InitCorvalisResources();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1a, 0x1a, 0x1a);
    const QColor text(0xe8, 0xe8, 0xe8);
    const QColor button(0x3c, 0x3c, 0x3c);
    const QColor accent(0xe0, 0x8a, 0x2c);  // the warm highlight of the black scheme
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x24, 0x24, 0x24));
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    app.setPalette(p);

    // The dialog font: 8 points at 96 dpi, the size the dialog-unit layout
    // assumes, in a face narrow enough for the texts to fit their template
    // boxes as they do in the original 8-point dialog font. Windows has no
    // DejaVu face but has that dialog font itself, Tahoma.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Tahoma")});
    font.setPixelSize(11);
    app.setFont(font);

    QFile qss(QStringLiteral(":/corvalis/corvalis.qss"));
    if (qss.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(qss.readAll()));

    // A platform may give some kinds of widget fonts of their own (Windows
    // gives its menu, message box and list fonts), which the application font
    // does not replace, and setting a style puts them back: the layout wants
    // its one font everywhere.
    for (const char* kind :
         {"QMenu", "QMenuBar", "QMessageBox", "QTipLabel", "QStatusBar", "QAbstractItemView",
          "QListView", "QHeaderView", "QComboMenuItem", "QComboLineEdit", "QLabel", "QPushButton",
          "QCheckBox", "QRadioButton", "QToolButton"})
        if (QApplication::font(kind) != font) QApplication::setFont(font, kind);
}

QPixmap LoadImage(const QString& resourcePath, QSize size) {
    InitCorvalisResources();
#ifdef CORVALIS_PNG_IMAGES
    // Built without Qt SVG: each image is there as a PNG of its drawn size.
    QString path = resourcePath;
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive))
        path.replace(path.size() - 4, 4, QStringLiteral(".png"));
    QPixmap pixmap(path);
#else
    if (resourcePath.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(resourcePath);
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        if (renderer.isValid()) {
            QPainter painter(&pixmap);
            renderer.render(&painter);
        }
        return pixmap;
    }
    QPixmap pixmap(resourcePath);
#endif
    return pixmap.size() == size ? pixmap : pixmap.scaled(size);
}

QPixmap LoadSharpImage(const QString& resourcePath, QSize size, qreal devicePixelRatio) {
    const qreal ratio = std::max<qreal>(devicePixelRatio, 1.0);
    QPixmap pixmap = LoadImage(resourcePath, (QSizeF(size) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace corvalis::ui

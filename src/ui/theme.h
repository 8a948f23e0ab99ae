#pragma once
// The program's one look: Fusion, a dark palette and the style sheet in the
// resources, standing in for a black Office 2007 scheme.
#include <QPixmap>
#include <QString>

class QApplication;

namespace corvalis::ui {

void ApplyTheme(QApplication& app);

// Renders an image of the resources (SVG or bitmap) at exactly `size` pixels.
QPixmap LoadImage(const QString& resourcePath, QSize size);
// Renders an SVG image of the resources `size` device-independent pixels
// large for a screen of `devicePixelRatio` (2 on a screen scaled to 200 %),
// so that it stays sharp there.
QPixmap LoadSharpImage(const QString& resourcePath, QSize size, qreal devicePixelRatio);

}  // namespace corvalis::ui

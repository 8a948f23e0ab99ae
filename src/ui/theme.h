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

}  // namespace corvalis::ui

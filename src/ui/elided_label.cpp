#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QPainter>

namespace corvalis::ui {

CElidedLabel::CElidedLabel(QWidget* parent, Cut cut) : QLabel(parent), m_cut(cut) {}

QString CElidedLabel::ElidedText(int width) const {
    const QFontMetrics fm(font());
    const QString full = text();
    if (fm.horizontalAdvance(full) <= width) return full;
    if (m_cut == Cut::InTheMiddle) return fm.elidedText(full, Qt::ElideMiddle, width);
    const QString dots = QStringLiteral("...");
    // Drop whole words from the end until the rest and the ellipsis fit.
    QString head = full;
    for (;;) {
        const qsizetype cut = head.lastIndexOf(QLatin1Char(' '));
        if (cut <= 0) break;
        head.truncate(cut);
        if (fm.horizontalAdvance(head + dots) <= width) return head + dots;
    }
    // No word break leaves enough room: cut inside the first word.
    return fm.elidedText(full, Qt::ElideRight, width);
}

void CElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = contentsRect();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ElidedText(r.width()));
}

}  // namespace corvalis::ui

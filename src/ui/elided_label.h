#pragma once
// A one-line label that keeps its full text but shows a text too long for its
// width cut at a word break, followed by an ellipsis.
#include <QLabel>

namespace corvalis::ui {

class CElidedLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

    // The text as painted in `width` pixels with the label's font.
    QString ElidedText(int width) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvalis::ui

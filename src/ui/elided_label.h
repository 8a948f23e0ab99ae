#pragma once
// A one-line label that keeps its full text but shows a text too long for its
// width shortened with an ellipsis: cut at a word break (the main dialog's
// status line), or in the middle, so that both ends of a path stay in sight.
#include <QLabel>

namespace corvalis::ui {

class CElidedLabel : public QLabel {
    Q_OBJECT
  public:
    enum class Cut { AtWordBreak, InTheMiddle };

    explicit CElidedLabel(QWidget* parent = nullptr, Cut cut = Cut::AtWordBreak);

    // The text as painted in `width` pixels with the label's font.
    QString ElidedText(int width) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Cut m_cut;
};

}  // namespace corvalis::ui

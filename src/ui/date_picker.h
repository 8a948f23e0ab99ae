#pragma once
// A date picker whose text can also be typed whole: with all its text
// selected, what the user types replaces it, and when the picker is left
// (Tab, a click elsewhere) the typed text is taken if it is a whole date in
// the picker's format, else refused: the picker shows its date as before.
// While the typed text is not a whole date it is shown in red. Typing into one
// field, the arrow keys and the calendar work as in any QDateTimeEdit.
#include <QDateTimeEdit>

namespace corvalis::ui {

class CDatePicker : public QDateTimeEdit {
    Q_OBJECT
  public:
    CDatePicker(const QDateTime& dateTime, QWidget* parent);

    // True while typed text waits to be taken or refused.
    bool IsTyping() const { return m_typing; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    QDateTime dateTimeFromText(const QString& text) const override;

  private:
    // The date `text` names in the picker's format; invalid when it names none.
    QDate TypedDate(const QString& text) const;
    void ShowTyped(const QString& text);
    // Takes the typed text or refuses it; typing is over.
    void EndTyping();

    bool m_typing = false;
};

}  // namespace corvalis::ui

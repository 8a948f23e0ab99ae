#include "ui/date_picker.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace corvalis::ui {

CDatePicker::CDatePicker(const QDateTime& dateTime, QWidget* parent)
    : QDateTimeEdit(dateTime, parent) {}

QDate CDatePicker::TypedDate(const QString& text) const {
    return locale().toDate(text.simplified(), displayFormat());
}

void CDatePicker::ShowTyped(const QString& text) {
    m_typing = true;
    {
        // Shown as typed: the picker's own field-by-field reading of its text
        // waits until the typing is over (EndTyping).
        const QSignalBlocker quiet(lineEdit());
        lineEdit()->setText(text);
        lineEdit()->setCursorPosition(static_cast<int>(text.size()));
    }
    lineEdit()->setStyleSheet(TypedDate(text).isValid() ? QString()
                                                        : QStringLiteral("color: #ff6060;"));
}

void CDatePicker::EndTyping() {
    if (!m_typing) return;
    const bool taken = TypedDate(lineEdit()->text()).isValid();
    // Takes a whole date; anything else brings the date shown before back.
    interpretText();
    m_typing = false;
    lineEdit()->setStyleSheet(QString());
    if (!taken) QApplication::beep();
}

void CDatePicker::keyPressEvent(QKeyEvent* event) {
    QLineEdit* edit = lineEdit();
    const QString text = event->text();
    const bool printable = !text.isEmpty() && text.at(0).isPrint();
    const bool allSelected = edit->hasSelectedText() && edit->selectedText() == edit->text();
    if (printable && (m_typing || allSelected)) {
        ShowTyped((m_typing && !allSelected ? edit->text() : QString()) + text);
        return;
    }
    if (m_typing && event->key() == Qt::Key_Backspace) {
        QString typed = edit->text();
        typed.chop(1);
        ShowTyped(typed);
        return;
    }
    EndTyping();
    QDateTimeEdit::keyPressEvent(event);
}

void CDatePicker::focusOutEvent(QFocusEvent* event) {
    EndTyping();
    QDateTimeEdit::focusOutEvent(event);
}

bool CDatePicker::focusNextPrevChild(bool next) {
    // After typed text Tab leaves the picker, as from a text box; otherwise it
    // moves between the fields.
    if (!m_typing) return QDateTimeEdit::focusNextPrevChild(next);
    EndTyping();
    return QWidget::focusNextPrevChild(next);
}

QValidator::State CDatePicker::validate(QString& input, int& pos) const {
    if (!m_typing) return QDateTimeEdit::validate(input, pos);
    return TypedDate(input).isValid() ? QValidator::Acceptable : QValidator::Intermediate;
}

void CDatePicker::fixup(QString& input) const {
    // Typed text is never bent into some date: it is taken whole or refused.
    if (!m_typing) QDateTimeEdit::fixup(input);
}

QDateTime CDatePicker::dateTimeFromText(const QString& text) const {
    if (m_typing) {
        const QDate typed = TypedDate(text);
        if (typed.isValid()) return QDateTime(typed, time());
    }
    return QDateTimeEdit::dateTimeFromText(text);
}

}  // namespace corvalis::ui

/*
 * Routes every message box through one replaceable IMessageBoxes pointer, which starts at a
 * QMessageBox implementation that lives for the whole program. ShowInfo, AskYesNo and AskToStop
 * each fill a MessageRequest and hand it to whatever MessageBoxes() returns, so a test that calls
 * SetMessageBoxes answers all of them. The stop question carries an object name, so
 * CloseStopQuestion can find it among its owner's children and answer it No while its modal loop
 * is still running.
 */
#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QStyle>

#include "ui/theme.h"

namespace corvalis::ui {

namespace {

class RealMessageBoxes final : public IMessageBoxes {
  public:
    MessageAnswer Show(const MessageRequest& r) override {
        QMessageBox box(
            r.icon == MsgIcon::Question ? QMessageBox::Question : QMessageBox::Information,
            r.caption, r.text,
            r.buttons == MsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
            r.owner);
        // With an owner, only that window is blocked while the box is up.
        if (r.owner) box.setWindowModality(Qt::WindowModal);
        // Drawn for the box's screen: the style's own icons are bitmaps that
        // blur on a scaled screen.
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        box.setIconPixmap(LoadSharpImage(r.icon == MsgIcon::Question
                                             ? QStringLiteral(":/corvalis/question.svg")
                                             : QStringLiteral(":/corvalis/information.svg"),
                                         QSize(side, side), box.devicePixelRatio()));
        box.setObjectName(r.name);
        QCheckBox* check = nullptr;
        if (r.offerDoNotShowAgain) {
            // Parented to the box, so it is deleted with the box and is still alive when it is
            // read after exec returns.
            check = new QCheckBox(QStringLiteral("Do not show again"), &box);
            box.setCheckBox(check);
        }
        const int button = box.exec();
        MessageAnswer answer;
        switch (button) {
            case QMessageBox::Yes:
                answer.result = MsgResult::Yes;
                break;
            case QMessageBox::No:
                answer.result = MsgResult::No;
                break;
            default:
                // A Yes/No box closed any other way counts as No.
                answer.result = r.buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
        }
        // False when no check box was offered, since check then stays null.
        answer.doNotShowAgain = check && check->isChecked();
        return answer;
    }
};

// The fallback that SetMessageBoxes(nullptr) points back to, so g_current is never null.
RealMessageBoxes g_real;
IMessageBoxes* g_current = &g_real;

}  // namespace

IMessageBoxes& MessageBoxes() {
    return *g_current;
}

void SetMessageBoxes(IMessageBoxes* boxes) {
    // The caller keeps ownership of `boxes` and must restore the real one before `boxes` is
    // destroyed.
    g_current = boxes ? boxes : &g_real;
}

void ShowInfo(QWidget* owner, const QString& text) {
    MessageRequest r;
    r.owner = owner;
    r.text = text;
    MessageBoxes().Show(r);
}

bool AskYesNo(QWidget* owner, const QString& text, MsgIcon icon) {
    MessageRequest r;
    r.owner = owner;
    r.text = text;
    r.icon = icon;
    r.buttons = MsgButtons::YesNo;
    return MessageBoxes().Show(r).result == MsgResult::Yes;
}

namespace {
const QString kStopQuestion = QStringLiteral("stopQuestion");
}

bool AskToStop(QWidget* owner) {
    MessageRequest r;
    r.owner = owner;
    r.text = QStringLiteral("Are you sure to stop the conversion of files?");
    r.buttons = MsgButtons::YesNo;
    r.name = kStopQuestion;
    return MessageBoxes().Show(r).result == MsgResult::Yes;
}

void CloseStopQuestion(QWidget* owner) {
    // Without an owner there are no children to search.
    if (!owner) return;
    for (QMessageBox* box : owner->findChildren<QMessageBox*>(kStopQuestion))
        if (box->isVisible()) box->done(QMessageBox::No);
}

}  // namespace corvalis::ui

#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QMessageBox>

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
        if (r.owner) box.setWindowModality(Qt::WindowModal);
        QCheckBox* check = nullptr;
        if (r.offerDoNotShowAgain) {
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
        answer.doNotShowAgain = check && check->isChecked();
        return answer;
    }
};

RealMessageBoxes g_real;
IMessageBoxes* g_current = &g_real;

}  // namespace

IMessageBoxes& MessageBoxes() {
    return *g_current;
}

void SetMessageBoxes(IMessageBoxes* boxes) {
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

bool AskToStop(QWidget* owner) {
    return AskYesNo(owner, QStringLiteral("Are you sure to stop the conversion of files?"),
                    MsgIcon::Information);
}

}  // namespace corvalis::ui

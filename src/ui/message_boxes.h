#pragma once
// Every message box of the program goes through IMessageBoxes, so that tests
// answer them without a modal loop. The real implementation is a QMessageBox.
#include <QString>

class QWidget;

namespace corvalis::ui {

// The application title, used as the caption of every message box.
inline const QString kAppTitle = QStringLiteral("Corvalis");

enum class MsgIcon { Information, Question };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No };

struct MessageRequest {
    QWidget* owner = nullptr;  // null: no owner window
    QString text;
    QString caption = kAppTitle;
    MsgIcon icon = MsgIcon::Information;
    MsgButtons buttons = MsgButtons::Ok;
    bool offerDoNotShowAgain = false;  // adds the "Do not show again" check box
    // The box's object name, by which it can be found while it is up.
    QString name;
};

struct MessageAnswer {
    MsgResult result = MsgResult::Ok;
    bool doNotShowAgain = false;  // the check box was ticked
};

class IMessageBoxes {
  public:
    virtual ~IMessageBoxes() = default;
    // Always called on the GUI thread.
    virtual MessageAnswer Show(const MessageRequest& request) = 0;
};

// The implementation in use; the real QMessageBox one unless replaced.
IMessageBoxes& MessageBoxes();
// Replaces the implementation (tests); null restores the real one. Not owned.
void SetMessageBoxes(IMessageBoxes* boxes);

// Information icon, OK button, caption "Corvalis".
void ShowInfo(QWidget* owner, const QString& text);
// Yes/No question with the given icon; true only for Yes.
bool AskYesNo(QWidget* owner, const QString& text, MsgIcon icon);
// The "Stop" question of both pages (the same text for adding, searching and
// converting); true only for Yes.
bool AskToStop(QWidget* owner);
// Closes the "Stop" question of `owner` if it is up, as if No was answered:
// the run it asks about is over.
void CloseStopQuestion(QWidget* owner);

}  // namespace corvalis::ui

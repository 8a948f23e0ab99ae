#pragma once
// Message boxes and file dialogs that answer at once, recording what was asked;
// a counter of a worker's calls to the GUI thread.
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "ui/file_dialogs.h"
#include "ui/message_boxes.h"

struct ShownMessage {
    corvalis::ui::MessageRequest request;
    bool onGuiThread = false;
};

class FakeMessageBoxes : public corvalis::ui::IMessageBoxes {
  public:
    corvalis::ui::MessageAnswer Show(const corvalis::ui::MessageRequest& r) override {
        shown.push_back({r, QThread::currentThread() == qApp->thread()});
        if (onShow) onShow(r);
        if (!answers.empty()) {
            auto a = answers.front();
            answers.pop_front();
            return a;
        }
        corvalis::ui::MessageAnswer a;
        a.result = r.buttons == corvalis::ui::MsgButtons::YesNo ? corvalis::ui::MsgResult::No
                                                                : corvalis::ui::MsgResult::Ok;
        return a;
    }
    QStringList Texts() const {
        QStringList t;
        for (const auto& s : shown) t << s.request.text;
        return t;
    }

    std::vector<ShownMessage> shown;
    std::deque<corvalis::ui::MessageAnswer> answers;  // then: OK, or No for questions
    std::function<void(const corvalis::ui::MessageRequest&)> onShow;
};

class FakeFileDialogs : public corvalis::ui::IFileDialogs {
  public:
    std::optional<QStringList> OpenFiles(QWidget*, const QString& filter,
                                         const QString& suffix) override {
        ++opened;
        lastFilter = filter;
        lastSuffix = suffix;
        return files;
    }
    std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return folder; }

    std::optional<QStringList> files;
    std::optional<QString> folder;
    int opened = 0;
    QString lastFilter, lastSuffix;
};

// Counts the calls queued to the GUI thread: to the application object, a
// worker's calls that it waits for (`calls`); to any other object, events
// queued to it that nobody waits for (`queued`).
class GuiCallCounter final : public QObject {
  public:
    int calls = 0, queued = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++(watched == qApp ? calls : queued);
        return false;
    }
};

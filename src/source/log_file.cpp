/*
 * Routes the log calls to the application object's log file, converting Qt strings on the way:
 * text goes as a view of its UTF-16 units, the folder as UTF-8.
 */
#include "source/log_file.h"

#include <ctime>
#include <string_view>

#include "app/app.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace {

// The view points into text's own buffer, so it is valid only during the call that uses it.
std::u16string_view Units(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

}  // namespace

bool CreateLogFile(QString* fullPath) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    corvalis::platform::localTime(now, local);
    const QString logFolder = theApp.GetLogFolder();
    // With no log folder there is nowhere to write; fullPath is left untouched.
    if (logFolder.isEmpty()) return false;
    const QByteArray folder = logFolder.toUtf8();
    if (!theApp.m_logFile.create(folder.toStdString(), local)) return false;
    if (fullPath)
        *fullPath = QString::fromStdString(corvalis::platform::shownPath(theApp.m_logFile.path()));
    return true;
}

void AppendLogLine(const QString& text) {
    theApp.m_logFile.appendLine(Units(text));
}

void AppendLogText(const QString& text) {
    theApp.m_logFile.appendText(Units(text));
}

void FlushLogFile() {
    theApp.m_logFile.flush();
}

bool IsLogFileOpen() {
    return theApp.m_logFile.isOpen();
}

void CloseLogFile() {
    theApp.m_logFile.close();
}

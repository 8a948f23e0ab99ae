#include "source/log_file.h"

#include <ctime>
#include <string_view>

#include "app/app.h"

namespace {

std::u16string_view Units(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

}  // namespace

bool CreateLogFile(QString* fullPath) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const QString logFolder = theApp.GetLogFolder();
    if (logFolder.isEmpty()) return false;
    const QByteArray folder = logFolder.toLocal8Bit();
    if (!theApp.m_logFile.create(folder.toStdString(), local)) return false;
    if (fullPath) *fullPath = QString::fromLocal8Bit(theApp.m_logFile.path().c_str());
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

#pragma once
// File and folder pickers behind an interface, so tests choose without a modal
// loop. The real implementation uses QFileDialog.
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace corvalis::ui {

class IFileDialogs {
  public:
    virtual ~IFileDialogs() = default;
    // Multi-select "Open" dialog. nullopt when cancelled. GUI thread only.
    virtual std::optional<QStringList> OpenFiles(QWidget* owner, const QString& nameFilter,
                                                 const QString& defaultSuffix) = 0;
    // Directory chooser. nullopt when cancelled. GUI thread only.
    virtual std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) = 0;
};

IFileDialogs& FileDialogs();
// Replaces the implementation (tests); null restores the real one. Not owned.
void SetFileDialogs(IFileDialogs* dialogs);

}  // namespace corvalis::ui

#include "ui/file_dialogs.h"

#include <QFileDialog>

namespace corvalis::ui {

namespace {

class RealFileDialogs final : public IFileDialogs {
  public:
    std::optional<QStringList> OpenFiles(QWidget* owner, const QString& nameFilter,
                                         const QString& defaultSuffix) override {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilter(nameFilter);
        dialog.setDefaultSuffix(defaultSuffix);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.selectedFiles();
    }

    std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) override {
        QFileDialog dialog(owner, title);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().front();
    }
};

RealFileDialogs g_real;
IFileDialogs* g_current = &g_real;

}  // namespace

IFileDialogs& FileDialogs() {
    return *g_current;
}

void SetFileDialogs(IFileDialogs* dialogs) {
    g_current = dialogs ? dialogs : &g_real;
}

}  // namespace corvalis::ui

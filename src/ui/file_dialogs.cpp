#include "ui/file_dialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace corvalis::ui {

namespace {

// "Open" with multiple selection that gives back every name the user typed as
// it stands, whether the file exists or not: the caller tells the user about
// each one that does not, and takes the others. (Qt's own dialog refuses the
// whole selection with a box of its own instead.) A relative name is taken in
// the shown folder and a name without a dot, unless it is a folder, gets the
// default suffix, as the dialog does itself.
class OpenFilesDialog final : public QFileDialog {
  public:
    explicit OpenFilesDialog(QWidget* owner) : QFileDialog(owner) {
        // The widget dialog on every desktop: a platform's own may refuse too.
        setOption(QFileDialog::DontUseNativeDialog, true);
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(QFileDialog::ExistingFiles);
        // The dialog greys "Open" out while a typed name does not exist: keep
        // it usable whenever a name is typed (the dialog's own check runs first).
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (edit && open)
            connect(edit, &QLineEdit::textChanged, open, [edit, open] {
                if (!edit->text().trimmed().isEmpty()) open->setEnabled(true);
            });
    }

    QStringList Chosen() const { return m_typed.isEmpty() ? selectedFiles() : m_typed; }

  protected:
    void accept() override {
        const QStringList typed = TypedNames();
        // Nothing typed, or one folder to open: the dialog's own way.
        if (typed.isEmpty() || (typed.size() == 1 && QFileInfo(typed.front()).isDir()))
            return QFileDialog::accept();
        m_typed = typed;
        QDialog::accept();
    }

  private:
    // The names in the file name box: one name, or several each in quotes.
    QStringList TypedNames() const {
        const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString text = edit ? edit->text() : QString();
        QStringList names;
        if (!text.contains(QLatin1Char('"'))) {
            if (!text.trimmed().isEmpty()) names << text;
        } else {
            const QStringList parts = text.split(QLatin1Char('"'));
            for (int i = 1; i < parts.size(); i += 2)
                if (!parts[i].isEmpty()) names << parts[i];
        }
        for (QString& name : names) {
            name = QDir(directory()).absoluteFilePath(name);
            const QFileInfo info(name);
            if (!defaultSuffix().isEmpty() && !info.isDir() &&
                !info.fileName().contains(QLatin1Char('.')))
                name += QLatin1Char('.') + defaultSuffix();
        }
        return names;
    }

    QStringList m_typed;
};

class RealFileDialogs final : public IFileDialogs {
  public:
    std::optional<QStringList> OpenFiles(QWidget* owner, const QString& nameFilter,
                                         const QString& defaultSuffix) override {
        OpenFilesDialog dialog(owner);
        dialog.setNameFilter(nameFilter);
        dialog.setDefaultSuffix(defaultSuffix);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.Chosen();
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

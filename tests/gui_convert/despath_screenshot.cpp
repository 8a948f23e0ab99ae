// Renders the destination dialog to a PNG file, to look at it without a
// desktop (under Xvfb, or offscreen):
//   xvfb-run -a build/bin/corvalis-despath-screenshot page.png [--screen] [--filter]
//                                                    [--predefined] [--running PST...]
// --filter ticks "Select Date Range" and lists two ranges; --predefined picks a
// period instead; --running converts the given PST files into a temporary
// folder and takes the picture while the run goes through the items, then
// stops it; with --stopped the run is stopped there instead, and the picture
// is the real completion box a stopped run ends with (use it with --screen).
// --screen grabs the whole screen instead of rendering the widget.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "app/app.h"
#include "convert/dialog/des_path_dialog.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"
#include "ui/elided_label.h"
#include "ui/message_boxes.h"
#include "ui/theme.h"

CQuenlorPST2EmlMsgProjApp theApp;

namespace {

// Message boxes answered at once: the run's completion box must not wait for
// a click.
class SilentBoxes final : public corvalis::ui::IMessageBoxes {
  public:
    corvalis::ui::MessageAnswer Show(const corvalis::ui::MessageRequest&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QStringList args = app.arguments().mid(2);
    const bool screen = args.contains(QStringLiteral("--screen"));
    const int running = static_cast<int>(args.indexOf(QStringLiteral("--running")));
    QStringList psts = running >= 0 ? args.mid(running + 1) : QStringList();
    psts.removeAll(QStringLiteral("--stopped"));
    corvalis::ui::ApplyTheme(app);
    const bool stopped = args.contains(QStringLiteral("--stopped"));
    SilentBoxes boxes;
    if (!stopped) corvalis::ui::SetMessageBoxes(&boxes);
    QTemporaryDir dir;
    theApp.SetExecutableFolder(dir.path());

    CQuenlorPST2EmlMsgProjDlg main;
    for (const QString& p : psts) main.m_lstFiles->InsertItem(main.m_lstFiles->rowCount(), p);
    auto* page = new CQuenlorDesPathDlg(&main);
    page->m_edtDestPath->setText(running >= 0 ? dir.path() + QStringLiteral("/out")
                                              : QStringLiteral("/home/anna/Converted mail"));
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    if (args.contains(QStringLiteral("--filter")) ||
        args.contains(QStringLiteral("--predefined"))) {
        page->m_chkDateRange->click();
        if (args.contains(QStringLiteral("--predefined"))) {
            page->m_radPredefined->click();
            page->m_cmbPeriod->setCurrentIndex(5);
        } else {
            page->m_dtpStart->setDateTime(QDateTime(QDate(2015, 3, 1), QTime(9, 0)));
            page->m_dtpEnd->setDateTime(QDateTime(QDate(2015, 3, 31), QTime(9, 0)));
            page->m_btnAdd->click();
            page->m_dtpStart->setDateTime(QDateTime(QDate(2016, 1, 4), QTime(9, 0)));
            page->m_dtpEnd->setDateTime(QDateTime(QDate(2016, 6, 30), QTime(9, 0)));
            page->m_btnAdd->click();
            page->m_lstRanges->selectRow(1);
        }
    }
    page->move(20, 20);
    page->show();

    auto save = [&] {
        const QPixmap shot = screen ? page->screen()->grabWindow(0) : page->grab();
        shot.save(QString::fromLocal8Bit(argv[1]));
    };
    auto finish = [&] {
        theApp.SetProcessRunning(0);
        page->WaitForWorker();
        QCoreApplication::exit(0);
    };
    if (running >= 0) {
        // The picture is taken from inside one of the run's calls, while the
        // run waits: a third of the way through a folder's items.
        bool taken = false;
        QObject::connect(page->m_progress, &QProgressBar::valueChanged, [&](int value) {
            const QProgressBar* bar = page->m_progress;
            if (taken || bar->maximum() < 6 || value < bar->maximum() / 3 ||
                !page->m_stcStatus->text().startsWith(QStringLiteral("Processing folder: ")))
                return;
            taken = true;
            if (!stopped) save();
            theApp.SetProcessRunning(0);  // as "Stop" answered with Yes does
        });
        page->m_btnConvert->click();
        if (stopped) {
            // The completion box runs its own loop: the picture is taken there.
            auto* watch = new QTimer(&app);
            QObject::connect(watch, &QTimer::timeout, [&, watch] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible()) return;
                watch->stop();
                QTimer::singleShot(300, [&, box] {
                    save();
                    box->button(QMessageBox::Ok)->click();
                    QTimer::singleShot(100, [&] { finish(); });
                });
            });
            watch->start(20);
            return app.exec();
        }
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            if (theApp.IsProcessRunning() != 0) return;
            poll->stop();
            if (!taken) save();
            finish();
        });
        poll->start(20);
    } else {
        QTimer::singleShot(800, [&] {
            save();
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}

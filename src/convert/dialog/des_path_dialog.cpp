#include "convert/dialog/des_path_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "common/ole_date.h"
#include "common/platform/paths.h"
#include "common/session_log.h"
#include "convert/convert_run.h"
#include "convert/date_filter.h"
#include "convert/dialog/run_controls.h"
#include "convert/dialog/run_event_queue.h"
#include "ui/busy_progress.h"
#include "ui/date_picker.h"
#include "ui/elided_label.h"
#include "ui/file_dialogs.h"
#include "ui/help_menu.h"
#include "ui/message_boxes.h"

using corvalis::OleDate;
using corvalis::convert::DateRangeList;
using corvalis::convert::RangeEdit;
using corvalis::ui::ShowInfo;

namespace {

const QString kWaitForRun = QStringLiteral("Please wait for the running process.");

QString FromU16(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

// The pickers show days only; a manual range is made of whole days.
OleDate ToOleDate(const QDate& d) {
    return OleDate::fromCivil(d.year(), d.month(), d.day());
}

// The system's short date, always with a four-digit year.
QString PickerFormat() {
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

}  // namespace

// The dialog as the run's events reach it (run_controls.h): each event comes
// queued to the GUI thread (RunEventQueue), where its control calls go
// straight to the widgets. The run never waits for the GUI thread.
class CQuenlorDesPathDlg::View final : public corvalis::convert::DialogRunEvents {
  public:
    explicit View(CQuenlorDesPathDlg& dlg) : m_dlg(dlg) {}

    void setStatusText(std::u16string_view text) override {
        // The label has one line: the line ends the run's texts carry for the
        // log are not shown.
        QString shown = FromU16(text);
        shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        Dlg().m_stcStatus->setText(shown.trimmed());
    }
    void setProgressRange(long low, long high) override {
        Dlg().m_progress->setRange(ToInt(low), ToInt(high));
    }
    void setProgressPos(long pos) override { Dlg().SetProgressPos(pos); }
    void showProgressBar(bool show) override { Dlg().m_progress->setVisible(show); }
    void showStopButton(bool show) override { Dlg().m_btnStop->setVisible(show); }
    void startCountTimer() override { Dlg().m_countTimer->start(); }
    void stopCountTimer() override { Dlg().m_countTimer->stop(); }
    void enableDestinationEdit(bool enable) override { Dlg().m_edtDestPath->setEnabled(enable); }
    bool isDateRangeChecked() override { return Dlg().m_chkDateRange->isChecked(); }
    void enableDateRangeCheck(bool enable) override { Dlg().m_chkDateRange->setEnabled(enable); }
    void dateRangeCheckChanged() override { Dlg().OnBnClickedSelectDateRange(); }
    void enableFilterControls(bool enable) override { Dlg().EnableFilterControls(enable); }
    void messageBox(std::u16string_view text) override {
        // The run's boxes come at its end (or its failure): what it logged can
        // be read while the box is up.
        theApp.m_logFile.flush();
        // A "Stop" question still up asks about a run that is over.
        corvalis::ui::CloseStopQuestion(&Dlg());
        ShowInfo(&Dlg(), FromU16(text));
    }

  private:
    static int ToInt(long v) {
        if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(v);
    }

    CQuenlorDesPathDlg& Dlg() const { return m_dlg; }

    CQuenlorDesPathDlg& m_dlg;
};

void CQuenlorDesPathDlg::OpenFrom(QWidget* main) {
    try {
        auto* page = new CQuenlorDesPathDlg(main);
        page->move(main->pos());
        page->show();
        // Hidden without QDialog's own hide, which would end the modal loop
        // that runs the main dialog, and with it the program.
        main->QWidget::setVisible(false);
    } catch (...) {
    }
}

CQuenlorDesPathDlg::CQuenlorDesPathDlg(QWidget* parent)
    : CFramelessDialog(414, 317, parent),
      m_view(std::make_unique<View>(*this)),
      m_worker([] { theApp.SetProcessRunning(0); }) {
    // Controls at their template positions. The group boxes come first so that
    // the controls inside them lie above their frames.
    CreateChrome();
    MakeGroupBox(QStringLiteral("Select directory path to save output files"), 9, 54, 395, 36);
    MakeGroupBox(QString(), 9, 95, 395, 160);
    MakeGroupBox(QString(), 28, 142, 334, 107);

    m_edtDestPath = new QLineEdit(this);
    PlaceAt(m_edtDestPath, 15, 68, 357, 14);
    m_btnBrowse = MakeButton(QStringLiteral("..."), 378, 67, 18, 16);

    // The check box sits on the top edge of the filter's group box, as its title.
    m_chkDateRange = new QCheckBox(QStringLiteral("Select Date Range"), this);
    m_chkDateRange->setBackgroundRole(QPalette::Window);
    m_chkDateRange->setAutoFillBackground(true);
    PlaceAt(m_chkDateRange, 6, 93, 75, 10);

    m_radPredefined = new QRadioButton(QStringLiteral("Predefined time period"), this);
    PlaceAt(m_radPredefined, 16, 107, 88, 10);
    m_cmbPeriod = new QComboBox(this);
    PlaceAt(m_cmbPeriod, 25, 121, 243, 14);
    m_radManual = new QRadioButton(QStringLiteral("Define time period manually"), this);
    PlaceAt(m_radManual, 16, 140, 104, 10);
    // The template's boxes are cut for its own font: a title never gets cut.
    for (QWidget* w : std::initializer_list<QWidget*>{m_chkDateRange, m_radPredefined, m_radManual})
        w->resize(std::max(w->width(), w->sizeHint().width()), w->height());

    MakeLabel(QStringLiteral("Start date :"), 34, 157, 38, 8);
    m_dtpStart = new corvalis::ui::CDatePicker(QDateTime::currentDateTime(), this);
    PlaceAt(m_dtpStart, 77, 154, 85, 15);
    MakeLabel(QStringLiteral("End date :"), 170, 157, 34, 8);
    m_dtpEnd = new corvalis::ui::CDatePicker(QDateTime::currentDateTime(), this);
    PlaceAt(m_dtpEnd, 209, 154, 85, 15);
    for (QDateTimeEdit* picker : {m_dtpStart, m_dtpEnd}) {
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(PickerFormat());
    }

    CreateRangeList();
    m_btnAdd = MakeButton(QStringLiteral("Add"), 305, 177, 45, 16);
    m_btnRemove = MakeButton(QStringLiteral("Remove"), 305, 196, 45, 16);

    // A text too long for the label is cut in its middle, on one line.
    m_stcStatus =
        new corvalis::ui::CElidedLabel(this, corvalis::ui::CElidedLabel::Cut::InTheMiddle);
    m_stcStatus->setObjectName(QStringLiteral("statusLine"));
    PlaceAt(m_stcStatus, 12, 262, 349, 16);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    PlaceAt(m_progress, 6, 282, 347, 10);
    m_btnStop = MakeButton(QStringLiteral("Stop"), 358, 278, 50, 16);
    m_btnHelp = MakeButton(QStringLiteral("Help"), 5, 297, 50, 16);
    m_btnBack = MakeButton(QStringLiteral("<<Back"), 228, 297, 50, 16);
    m_btnConvert = MakeButton(QStringLiteral("Convert Files>>"), 283, 297, 70, 16);
    m_btnClose = MakeButton(QStringLiteral("Close"), 358, 297, 50, 16);

    m_countTimer = new QTimer(this);
    m_countTimer->setInterval(kCountTimerPeriodMs);
    connect(m_countTimer, &QTimer::timeout, this, [this] { OnTimer(kCountTimerId); });

    ConnectHandlers();
    OnInitDialog();
}

void CQuenlorDesPathDlg::CreateRangeList() {
    m_lstRanges = new QTableWidget(this);
    PlaceAt(m_lstRanges, 35, 173, 265, 72);
    m_lstRanges->verticalHeader()->hide();
    m_lstRanges->verticalHeader()->setDefaultSectionSize(18);
    m_lstRanges->horizontalHeader()->setSectionsClickable(false);
    m_lstRanges->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_lstRanges->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lstRanges->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lstRanges->setSortingEnabled(false);
    m_lstRanges->setWordWrap(false);
    m_lstRanges->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tab goes on to the next control; the arrow keys move between rows.
    m_lstRanges->setTabKeyNavigation(false);
}

void CQuenlorDesPathDlg::ConnectHandlers() {
    connect(m_btnClose, &QPushButton::clicked, this, [this] { OnBnClickedClose(); });
    connect(m_btnConvert, &QPushButton::clicked, this, [this] { OnBnClickedConvertFiles(); });
    connect(m_btnStop, &QPushButton::clicked, this, [this] { OnBnClickedStop(); });
    connect(m_btnRemove, &QPushButton::clicked, this, [this] { OnBnClickedRemove(); });
    connect(m_btnAdd, &QPushButton::clicked, this, [this] { OnBnClickedAdd(); });
    connect(m_btnBrowse, &QPushButton::clicked, this, [this] { OnBnClickedBrowse(); });
    connect(m_radManual, &QRadioButton::clicked, this, [this] { OnBnClickedManualPeriod(); });
    connect(m_radPredefined, &QRadioButton::clicked, this,
            [this] { OnBnClickedPredefinedPeriod(); });
    connect(m_chkDateRange, &QCheckBox::clicked, this, [this] { OnBnClickedSelectDateRange(); });
    connect(m_btnBack, &QPushButton::clicked, this, [this] { OnBnClickedBack(); });
}

CQuenlorDesPathDlg::~CQuenlorDesPathDlg() {
    m_countTimer->stop();
    m_worker.Stop();
    m_worker.Join();
}

QGroupBox* CQuenlorDesPathDlg::MakeGroupBox(const QString& title, int x, int y, int cx, int cy) {
    auto* box = new QGroupBox(title, this);
    PlaceAt(box, x, y, cx, cy);
    return box;
}

QLabel* CQuenlorDesPathDlg::MakeLabel(const QString& text, int x, int y, int cx, int cy) {
    auto* label = new QLabel(text, this);
    PlaceAt(label, x, y, cx, cy);
    return label;
}

bool CQuenlorDesPathDlg::OnInitDialog() {
    InitHelpMenu();
    m_btnClose->setToolTip(QStringLiteral("Close the application"));

    ClearRanges();
    m_radManual->setChecked(true);
    OnBnClickedManualPeriod();

    m_lstRanges->setColumnCount(2);
    m_lstRanges->setHorizontalHeaderLabels(
        {QStringLiteral("Start Date Time"), QStringLiteral("End Date Time")});
    m_lstRanges->setColumnWidth(0, 200);
    m_lstRanges->setColumnWidth(1, 200);
    // Two columns of 200 pixels are a little wider than the list: they share
    // its width instead, which a day's text fits without a scroll bar.
    m_lstRanges->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_lstRanges->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lstRanges->setShowGrid(true);

    // Explicit positions: the position is the period number "Convert Files>>" reads.
    for (int i = 0; i < corvalis::convert::kPeriodCount; ++i)
        m_cmbPeriod->insertItem(i, FromU16(corvalis::convert::kPeriodLabels[i]));
    m_cmbPeriod->setCurrentIndex(0);

    m_btnStop->setToolTip(QStringLiteral("Stop adding the file(s) in the list..."));
    setWindowTitle(corvalis::ui::kAppTitle);

    m_btnStop->hide();
    m_progress->hide();
    m_progress->setValue(0);

    m_chkDateRange->setChecked(false);
    OnBnClickedSelectDateRange();
    return true;
}

void CQuenlorDesPathDlg::InitHelpMenu() {
    m_menuHelp =
        corvalis::ui::LoadHelpMenu(m_btnHelp, [this](int command) { OnBnClickedHelp(command); });
}

void CQuenlorDesPathDlg::OnBnClickedHelp(int command) {
    theApp.OnHelpCommand(command);
}

void CQuenlorDesPathDlg::EnableFilterControls(bool enable) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_radPredefined, m_cmbPeriod, m_radManual, m_dtpStart,
                                         m_dtpEnd, m_btnAdd, m_btnRemove, m_lstRanges})
        w->setEnabled(enable);
}

void CQuenlorDesPathDlg::ClearRanges() {
    theApp.m_dateRanges.clear();
    m_lstRanges->setRowCount(0);
}

void CQuenlorDesPathDlg::SetProgressPos(long pos) {
    m_progress->setValue(
        static_cast<int>(std::clamp<long>(pos, m_progress->minimum(), m_progress->maximum())));
}

void CQuenlorDesPathDlg::OnBnClickedSelectDateRange() {
    if (m_chkDateRange->isChecked()) {
        EnableFilterControls(true);
        m_radManual->setChecked(true);
        OnBnClickedManualPeriod();
    } else {
        EnableFilterControls(false);
    }
}

void CQuenlorDesPathDlg::OnBnClickedManualPeriod() {
    m_cmbPeriod->setCurrentIndex(0);
    ClearRanges();
    m_radManual->setChecked(true);  // clears "Predefined time period"
    m_cmbPeriod->setEnabled(false);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_dtpStart, m_dtpEnd, m_lstRanges, m_btnAdd, m_btnRemove})
        w->setEnabled(true);
}

void CQuenlorDesPathDlg::OnBnClickedPredefinedPeriod() {
    ClearRanges();
    m_radPredefined->setChecked(true);  // clears "Define time period manually"
    m_cmbPeriod->setEnabled(true);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_dtpStart, m_dtpEnd, m_lstRanges, m_btnAdd, m_btnRemove})
        w->setEnabled(false);
}

void CQuenlorDesPathDlg::OnBnClickedBrowse() {
    if (theApp.IsProcessRunning() == 1) {
        ShowInfo(this,
                 QStringLiteral("Please wait while email converting process is in progress."));
        return;
    }
    const std::optional<QString> chosen = corvalis::ui::FileDialogs().ChooseFolder(
        this, QStringLiteral("Select location to select file(s)."));
    if (!chosen) return;
    const QString path = chosen->trimmed();
    if (!path.isEmpty() && QFileInfo(path).isDir()) m_edtDestPath->setText(path);
}

void CQuenlorDesPathDlg::OnBnClickedAdd() {
    const corvalis::convert::DateRange days =
        corvalis::convert::WholeDays(ToOleDate(m_dtpStart->date()), ToOleDate(m_dtpEnd->date()));
    const OleDate& start = days.dtStart;
    const OleDate& end = days.dtEnd;
    const RangeEdit outcome = corvalis::convert::AddManualRange(theApp.m_dateRanges, start, end);
    if (outcome != RangeEdit::done) {
        ShowInfo(this, FromU16(corvalis::convert::RangeEditMessage(outcome)));
        return;
    }
    const int row = m_lstRanges->rowCount();
    m_lstRanges->insertRow(row);
    m_lstRanges->setItem(row, 0,
                         new QTableWidgetItem(FromU16(corvalis::convert::FormatRangeDay(start))));
    m_lstRanges->setItem(row, 1,
                         new QTableWidgetItem(FromU16(corvalis::convert::FormatRangeDay(end))));
}

void CQuenlorDesPathDlg::OnBnClickedRemove() {
    // The selected row: the current row alone is no choice of the user's (the
    // view makes its first row current when it gets the keyboard focus).
    const QModelIndexList selected = m_lstRanges->selectionModel()->selectedRows();
    const int mark = selected.isEmpty() ? -1 : selected.front().row();
    const RangeEdit outcome =
        corvalis::convert::RemoveManualRange(theApp.m_dateRanges, m_lstRanges->rowCount(), mark);
    if (outcome != RangeEdit::done) {
        ShowInfo(this, FromU16(corvalis::convert::RangeEditMessage(outcome)));
        return;
    }
    m_lstRanges->removeRow(mark);
    // No row is marked after a removal, so a second "Remove" cannot take a row
    // the user has not chosen.
    m_lstRanges->clearSelection();
    m_lstRanges->setCurrentIndex(QModelIndex());
}

void CQuenlorDesPathDlg::OnBnClickedConvertFiles() {
    if (theApp.IsProcessRunning() == 1) {
        ShowInfo(this, kWaitForRun);
        return;
    }
    // A stopped run may still be ending, or its last events waiting to be
    // shown: both are done first, so that its end cannot overwrite the state
    // of the new run.
    if (IsWorkerActive()) WaitForWorker();

    const QString text = m_edtDestPath->text();
    // Only a folder can take the output tree: a file passes no further than here.
    if (text.isEmpty() || !QFileInfo(text).isDir()) {
        ShowInfo(this, QStringLiteral("Please select valid folder path to process conversion."));
        m_strDestPath.clear();
        return;
    }
    theApp.SetProcessRunning(1);
    // The run's texts name the folder with the system's separators (on Windows
    // a "/" typed becomes "\" there) and one separator at its end.
    m_strDestPath = QString::fromStdString(
        corvalis::platform::withSeparator(corvalis::platform::shownPath(text.toStdString())));

    // With "Select Date Range" cleared the run takes every item.
    const bool filterOn = m_chkDateRange->isChecked();
    if (filterOn && m_radPredefined->isChecked()) {
        theApp.m_dateRanges.clear();
        const int period = m_cmbPeriod->currentIndex();
        if (period != 0) {
            if (auto range =
                    corvalis::convert::ComputePredefinedPeriod(period, OleDate::nowLocal()))
                theApp.m_dateRanges.push_back(*range);
        }
    }
    // The run takes copies: every command that could change them is refused
    // while it goes.
    corvalis::convert::RunRequest request;
    request.pstPaths = theApp.GetPstPaths();
    request.destination = m_strDestPath.toStdString();
    if (filterOn) request.ranges = theApp.m_dateRanges;
    request.log = &theApp.m_logFile;
    request.running = &theApp.m_bProcessRunning;
    StartConversionThread(std::move(request));
}

void CQuenlorDesPathDlg::StartConversionThread(corvalis::convert::RunRequest request) {
    auto events = std::make_shared<corvalis::convert::RunEventQueue>(this, *m_view);
    const bool started = m_worker.Start([request = std::move(request), events] {
        try {
            corvalis::convert::ConvertThreadProc(request, *events);
        } catch (...) {
            theApp.SetProcessRunning(0);
        }
        theApp.m_logFile.flush();
    });
    if (!started) {
        // No thread, so no run will ever clear the flag: clear it here and say so.
        theApp.SetProcessRunning(0);
        ShowInfo(this, QStringLiteral("Conversion of selected pst files could not be started."));
    }
}

bool CQuenlorDesPathDlg::IsWorkerActive() const {
    return m_worker.IsActive();
}

void CQuenlorDesPathDlg::WaitForWorker() {
    m_worker.Join();
    // What the run told and the dialog has not shown yet is shown now.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void CQuenlorDesPathDlg::OnBnClickedStop() {
    if (theApp.IsProcessRunning() != 1) return;
    // The run may end while the question is up (its completion box then comes
    // first): the answer is for the run it asked about, while it is going.
    m_worker.StopIfConfirmed([this] { return corvalis::ui::AskToStop(this); });
}

void CQuenlorDesPathDlg::OnBnClickedBack() {
    if (theApp.IsProcessRunning() == 1) {
        ShowInfo(this, kWaitForRun);
        return;
    }
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    if (IsWorkerActive()) WaitForWorker();
    hide();
    if (auto* main = qobject_cast<corvalis::ui::CFramelessDialog*>(parentWidget())) {
        main->move(pos());
        main->ShowRestored();
    }
    // This dialog releases itself: the main dialog keeps no pointer to it, and
    // the next "Next>>" creates a new one.
    deleteLater();
    QGuiApplication::restoreOverrideCursor();
}

void CQuenlorDesPathDlg::OnBnClickedClose() {
    theApp.OnCloseCommand(this);
}

void CQuenlorDesPathDlg::OnTimer(int nIDEvent) {
    if (nIDEvent == kCountTimerId) corvalis::ui::StepBusyProgress(m_progress);
}

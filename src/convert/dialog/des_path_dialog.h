#pragma once
// The destination and filter dialog: the second page of the program. The user
// types or browses the destination folder, optionally sets a date filter,
// starts the conversion, watches and stops it, goes back to the PST list or
// closes the program. The conversion itself and the filter rules live in
// convert/; this dialog only drives them and shows what the run reports.
#include <QString>
#include <memory>

#include "convert/run_events.h"
#include "ui/frameless_dialog.h"
#include "ui/help_menu.h"
#include "ui/worker_host.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTimer;
namespace corvalis::ui {
class CElidedLabel;
}

class CQuenlorDesPathDlg : public corvalis::ui::CFramelessDialog {
    Q_OBJECT
  public:
    // `parent` is the main dialog: shown again by "<<Back".
    explicit CQuenlorDesPathDlg(QWidget* parent);
    // "Next>>" of the main dialog: a new page each time, a child window of
    // `main`, shown in its place while `main` is hidden. The page releases
    // itself when "<<Back" shows `main` again, and otherwise goes with it.
    static void OpenFrom(QWidget* main);
    // A run still going is told to stop and waited for; what it told and was
    // not shown yet is dropped.
    ~CQuenlorDesPathDlg() override;

    // Handlers of the template's controls.
    void OnBnClickedSelectDateRange();   // 1002 "Select Date Range"
    void OnBnClickedPredefinedPeriod();  // 1125 "Predefined time period"
    void OnBnClickedManualPeriod();      // 1126 "Define time period manually"
    void OnBnClickedBrowse();            // 1049 "..."
    void OnBnClickedAdd();               // 1060 "Add"
    void OnBnClickedRemove();            // 1061 "Remove"
    void OnBnClickedConvertFiles();      // 1001 "Convert Files>>"
    void OnBnClickedStop();              // 1051 "Stop"
    void OnBnClickedBack();              // 1003 "<<Back"
    void OnBnClickedClose();             // 2 "Close" and the caption close button
    void OnBnClickedHelp(int command);   // 1021 "Help", with the chosen menu command
    void OnTimer(int nIDEvent);

    // True while a conversion thread of this dialog exists (running, or
    // ended and not yet joined).
    bool IsWorkerActive() const;
    // Waits for the conversion thread to end, then shows what it told that
    // is not shown yet. GUI thread.
    void WaitForWorker();

    // The timer that animates the progress bar while a file is counted.
    static constexpr int kCountTimerId = 1000;
    static constexpr int kCountTimerPeriodMs = 100;

    // Help menu command numbers.
    static constexpr int kCmdHelp = corvalis::ui::kCmdHelp;
    static constexpr int kCmdHomepage = corvalis::ui::kCmdHomepage;
    static constexpr int kCmdAbout = corvalis::ui::kCmdAbout;

    // Controls, in the template's binding order.
    QTableWidget* m_lstRanges = nullptr;                // 1059
    QDateTimeEdit* m_dtpStart = nullptr;                // 1122
    QDateTimeEdit* m_dtpEnd = nullptr;                  // 1123
    QRadioButton* m_radPredefined = nullptr;            // 1125
    QComboBox* m_cmbPeriod = nullptr;                   // 1073
    QRadioButton* m_radManual = nullptr;                // 1126
    QPushButton* m_btnAdd = nullptr;                    // 1060
    QPushButton* m_btnRemove = nullptr;                 // 1061
    QLineEdit* m_edtDestPath = nullptr;                 // 1048
    QPushButton* m_btnHelp = nullptr;                   // 1021
    QPushButton* m_btnStop = nullptr;                   // 1051
    QPushButton* m_btnClose = nullptr;                  // 2
    QCheckBox* m_chkDateRange = nullptr;                // 1002
    QPushButton* m_btnBack = nullptr;                   // 1003
    corvalis::ui::CElidedLabel* m_stcStatus = nullptr;  // 1065
    QPushButton* m_btnBrowse = nullptr;                 // 1049
    QProgressBar* m_progress = nullptr;                 // 1032
    QPushButton* m_btnConvert = nullptr;                // 1001
    QMenu* m_menuHelp = nullptr;

    // The destination folder as the run uses it, ending with a separator;
    // empty until "Convert Files>>" accepts one.
    QString m_strDestPath;

  protected:
    bool OnInitDialog();
    void OnCaptionClose() override { OnBnClickedClose(); }

  private:
    class View;

    // The range list (1059) at its template place, and the controls' handlers.
    void CreateRangeList();
    void ConnectHandlers();
    QGroupBox* MakeGroupBox(const QString& title, int x, int y, int cx, int cy);
    QLabel* MakeLabel(const QString& text, int x, int y, int cx, int cy);
    // The shared Help menu on the "Help" button; its commands come to
    // OnBnClickedHelp.
    void InitHelpMenu();
    // The eight filter controls: both radio buttons, the combo box, both
    // pickers, "Add", "Remove" and the range list.
    void EnableFilterControls(bool enable);
    // Empties the range list and its view.
    void ClearRanges();
    // The progress bar keeps its position inside its range, as the run expects.
    void SetProgressPos(long pos);
    void StartConversionThread(corvalis::convert::RunRequest request);

    QTimer* m_countTimer = nullptr;
    // What the run's events are shown through (before the worker: the run
    // ends before it goes).
    std::unique_ptr<View> m_view;
    // The conversion's thread.
    corvalis::ui::WorkerHost m_worker;
};

// The two pages under a real window manager (run by with_window_manager.sh in
// a private X session with openbox): what the offscreen platform cannot show,
// such as a page the window manager keeps minimised. The window manager's view
// is read with xprop, xwininfo and xdotool, and the window is restored as a
// taskbar does it (_NET_ACTIVE_WINDOW, sent by xdotool windowactivate).
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/app.h"
#include "convert/dialog/des_path_dialog.h"
#include "gui/fakes.h"
#include "source/log_file.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"
#include "ui/theme.h"

CQuenlorPST2EmlMsgProjApp theApp;

namespace {

QString Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QString Hex(WId id) {
    return QStringLiteral("0x") + QString::number(id, 16);
}

// The ICCCM state the window manager gives the window: "Normal", "Iconic", or
// empty while it is withdrawn.
QString WmState(WId id) {
    const QString out =
        Run(QStringLiteral("xprop"), {QStringLiteral("-id"), Hex(id), QStringLiteral("WM_STATE")});
    const auto m = QRegularExpression(QStringLiteral("window state: (\\w+)")).match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

// "IsViewable" when the window is on screen.
QString MapState(WId id) {
    const QString out = Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), Hex(id)});
    const auto m = QRegularExpression(QStringLiteral("Map State: (\\w+)")).match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

WId ActiveWindow() {
    return Run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).toULongLong();
}

}  // namespace

class GuiWmTests : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();

    void backAfterAMinimiseRestoredByTheWindowManagerShowsTheMainPage();

  private:
    CQuenlorDesPathDlg* VisiblePage() const;

    QTemporaryDir m_dir;
    FakeMessageBoxes m_boxes;
    std::unique_ptr<CQuenlorPST2EmlMsgProjDlg> m_main;
};

void GuiWmTests::initTestCase() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb") ||
        Run(QStringLiteral("xprop"),
            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .indexOf(QStringLiteral("window id")) < 0)
        QSKIP("needs an X session with a window manager (with_window_manager.sh)");
    corvalis::ui::ApplyTheme(*qobject_cast<QApplication*>(qApp));
    corvalis::ui::SetMessageBoxes(&m_boxes);
    QVERIFY(m_dir.isValid());
    theApp.SetExecutableFolder(m_dir.path());
    CQuenlorPST2EmlMsgProjDlg::SetDestinationPageOpener(&CQuenlorDesPathDlg::OpenFrom);
}

void GuiWmTests::cleanup() {
    m_main.reset();
    CloseLogFile();
}

CQuenlorDesPathDlg* GuiWmTests::VisiblePage() const {
    for (CQuenlorDesPathDlg* page :
         m_main->findChildren<CQuenlorDesPathDlg*>(QString(), Qt::FindDirectChildrenOnly))
        if (page->isVisible()) return page;
    return nullptr;
}

void GuiWmTests::backAfterAMinimiseRestoredByTheWindowManagerShowsTheMainPage() {
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    m_main->m_lstFiles->InsertItem(0, QStringLiteral("/nowhere/a.pst"));
    // Modal, as the program runs it.
    m_main->setWindowModality(Qt::ApplicationModal);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    QTRY_COMPARE(WmState(m_main->winId()), QStringLiteral("Normal"));

    for (int cycle = 1; cycle <= 3; ++cycle) {
        const QString where = QStringLiteral("cycle %1").arg(cycle);
        // Minimised with its caption button, then restored from outside, as a
        // taskbar does: the window manager brings it back, not the program.
        const WId main = m_main->winId();
        QTest::mouseClick(m_main->MinimizeButton(), Qt::LeftButton);
        QTRY_COMPARE(WmState(main), QStringLiteral("Iconic"));
        Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), Hex(main)});
        QTRY_COMPARE(WmState(main), QStringLiteral("Normal"));

        // Every later Back shows the page on screen, normal and active.
        for (int round = 1; round <= 2; ++round) {
            QTest::mouseClick(m_main->m_btnNext, Qt::LeftButton);
            CQuenlorDesPathDlg* page = VisiblePage();
            QVERIFY2(page, qPrintable(where));
            QVERIFY(QTest::qWaitForWindowExposed(page));
            QTRY_COMPARE(WmState(m_main->winId()), QString());  // withdrawn while hidden

            QTest::mouseClick(page->m_btnBack, Qt::LeftButton);
            const WId shown = m_main->winId();
            QTRY_COMPARE(WmState(shown), QStringLiteral("Normal"));
            QTRY_COMPARE(MapState(shown), QStringLiteral("IsViewable"));
            QTRY_COMPARE(ActiveWindow(), shown);
            QVERIFY2(!m_main->isMinimized(), qPrintable(where));
            QTRY_VERIFY(m_main->isActiveWindow());
            // Nor does it ask to come back minimised the next time.
            QVERIFY2(!Run(QStringLiteral("xprop"),
                          {QStringLiteral("-id"), Hex(shown), QStringLiteral("WM_HINTS")})
                          .contains(QStringLiteral("Iconic")),
                     qPrintable(where));
        }
    }
    // For a look at it: the screen after the last Back, where
    // CORVALIS_SCREENSHOTS names a folder.
    if (const QString dir = qEnvironmentVariable("CORVALIS_SCREENSHOTS"); !dir.isEmpty())
        QVERIFY(m_main->screen()->grabWindow(0).save(dir + QStringLiteral("/main-after-back.png")));
}

QTEST_MAIN(GuiWmTests)
#include "gui_wm_tests.moc"

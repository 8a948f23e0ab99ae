// The corvalis executable.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/app.h"
#include "app/instance_mutex.h"

namespace {

const char* kUsage =
    "usage: corvalis [--help | --version]\n"
    "\n"
    "Starts the Corvalis window, which converts Outlook personal folder files\n"
    "(PST) into Outlook message files (MSG). Only one copy runs on a machine.\n"
    "\n"
    "  -h, --help    show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "The session log is written beside the executable, or, for an installed\n"
    "program, in $XDG_STATE_HOME/corvalis/ (by default ~/.local/state/corvalis/).\n"
    "For scripted conversions see corvalis-cli(1).\n";

}  // namespace

// Declared before the application object, so destroyed after it: the guard is
// released last. It is taken at the top of main, once the arguments are known
// to start the program (--version and --help neither open a window nor take
// the guard).
static std::optional<CInstanceMutex> g_instanceMutex;
CQuenlorPST2EmlMsgProjApp theApp;

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::printf("corvalis %s\n", CORVALIS_VERSION);
        return 0;
    }
    g_instanceMutex.emplace();
    theApp.SetInstanceMutex(&*g_instanceMutex);
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVALIS_APP_ID));
    theApp.InitInstance();
    return 0;
}

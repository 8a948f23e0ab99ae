// The corvalis executable.
#include <QApplication>

#include "app/app.h"
#include "app/instance_mutex.h"

// Constructed in this order before main() and destroyed in the reverse order
// after it: the guard is taken before anything else exists and released last.
static CInstanceMutex g_instanceMutex;
CQuenlorPST2EmlMsgProjApp theApp(&g_instanceMutex);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    theApp.InitInstance();
    return 0;
}

#include "ui/busy_progress.h"

#include <QProgressBar>

namespace corvalis::ui {

void StepBusyProgress(QProgressBar* bar) {
    const int pos = bar->value();
    if (pos == 1000) {
        bar->setRange(0, 1000);
        bar->setValue(0);
    } else if (pos < 1000 && pos < bar->maximum()) {
        bar->setValue(pos + 1);
    }
}

}  // namespace corvalis::ui

#pragma once
class QProgressBar;

namespace corvalis::ui {

// One timer tick of a progress bar for work with no measure of its progress (a
// folder search, the counting of a PST file's items): the bar climbs one step
// within its range and stays at its end; only a bar at 1000 starts over, from
// 0 with the range 0..1000.
void StepBusyProgress(QProgressBar* bar);

}  // namespace corvalis::ui

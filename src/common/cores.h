#pragma once

namespace corvalis {

// The number of processors this process may run on: its CPU affinity (a
// batch scheduler's allotment, `taskset`), else all of the machine's.
unsigned availableCores();

}  // namespace corvalis

#include "common/cores.h"

#include "common/platform/platform.h"

namespace corvalis {

unsigned availableCores() {
    return platform::availableCores();
}

}  // namespace corvalis

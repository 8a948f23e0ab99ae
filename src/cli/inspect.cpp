#include <cstdio>

#include "cli/commands.h"

namespace corvalis::cli {
int runInspect(int, char**) {
    std::fputs("corvalis-cli inspect: not built yet\n", stderr);
    return 2;
}
}  // namespace corvalis::cli

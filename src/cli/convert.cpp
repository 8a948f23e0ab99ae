#include <cstdio>

#include "cli/commands.h"

namespace corvalis::cli {
int runConvert(int, char**) {
    std::fputs("corvalis-cli convert: not built yet\n", stderr);
    return 2;
}
}  // namespace corvalis::cli

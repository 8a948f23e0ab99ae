// corvalis-cli: the command-line front end over the same engine as the GUI.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* kUsage =
    "usage: corvalis-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("corvalis-cli %s\n", CORVALIS_VERSION);
        return 0;
    }
    std::fprintf(stderr, "corvalis-cli: unknown command '%s'\n%s", argv[1], kUsage);
    return 2;
}

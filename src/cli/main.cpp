// corvalis-cli: the command-line front end over the same engine as the GUI.
#include <cstdio>
#include <cstring>
#include <string>

#include <vector>

#include "cli/commands.h"
#include "common/platform/platform.h"

namespace {

const char* kUsage =
    "usage: corvalis-cli <command> [options]\n"
    "\n"
    "commands:\n"
    "  inspect [--tsv | --dump] [--codepage N] FILE.pst\n"
    "                          show a PST's store, format and folder tree\n"
    "  convert --dest DIR [options] PATH...\n"
    "                          convert PST files (or folders searched for them)\n"
    "                          to MSG files\n"
    "  summary [--json] DEST   what the conversions into DEST recorded, merged\n"
    "  -h, --help              show this text\n"
    "  --version               show the version\n"
    "\n"
    "Run 'corvalis-cli <command> --help' for a command's options.\n";

}  // namespace

int main(int argc, char** narrowArgv) {
    // The arguments as UTF-8 whatever the system hands a program.
    std::vector<std::string> args = corvalis::platform::commandLine(argc, narrowArgv);
    std::vector<char*> argvUtf8;
    for (std::string& a : args) argvUtf8.push_back(a.data());
    argvUtf8.push_back(nullptr);
    char** argv = argvUtf8.data();
    corvalis::platform::prepareConsole();
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string cmd = argv[1];
    if (cmd == "--version") {
        std::printf("corvalis-cli %s\n", CORVALIS_VERSION);
        return 0;
    }
    if (cmd == "inspect") return corvalis::cli::runInspect(argc - 1, argv + 1);
    if (cmd == "summary") return corvalis::cli::runSummary(argc - 1, argv + 1);
    if (cmd == "convert") return corvalis::cli::runConvert(argc - 1, argv + 1);
    std::fprintf(stderr, "corvalis-cli: unknown command '%s'\n%s", argv[1], kUsage);
    return 2;
}

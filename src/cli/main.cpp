// corvalis-cli: the command-line front end over the same engine as the GUI.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/platform/platform.h"

namespace {

using corvalis::cli::Command;

const Command* const kCommands[] = {
    &corvalis::cli::kInspectCommand,    &corvalis::cli::kConvertCommand,
    &corvalis::cli::kSummaryCommand,    &corvalis::cli::kVerifyCommand,
    &corvalis::cli::kDuplicatesCommand,
};

std::string usage() {
    std::string out = "usage: corvalis-cli <command> [options]\n\ncommands:\n";
    for (const Command* c : kCommands) out += c->overview;
    return out +
           "  -h, --help              show this text\n"
           "  --version               show the version\n"
           "\n"
           "Run 'corvalis-cli <command> --help' for a command's options.\n";
}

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
        std::fputs(usage().c_str(), argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("corvalis-cli %s\n", CORVALIS_VERSION);
        return 0;
    }
    for (const Command* c : kCommands)
        if (!std::strcmp(argv[1], c->name)) return c->run(argc - 1, argv + 1);
    std::fprintf(stderr, "corvalis-cli: unknown command '%s'\n%s", argv[1], usage().c_str());
    return 2;
}

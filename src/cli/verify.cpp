// corvalis-cli verify DEST: every file the destination's load files list is
// there with the size and SHA-256 they give, and no .msg file is unlisted.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/load_checks.h"
#include "cli/options.h"
#include "common/error.h"

namespace corvalis::cli {
namespace {

const Option kOptions[] = {
    {"--quiet", nullptr, "print only the closing count"},
};

std::string usage() {
    return "usage: corvalis-cli verify [--quiet] DEST\n"
           "\n"
           "Reads the load files of DEST (DEST/.corvalis/items-*.csv) and checks every\n"
           "file they list: present, same size, same SHA-256. Prints each missing,\n"
           "changed and unlisted .msg file, then the counts.\n"
           "\n" +
           optionsHelp(kOptions, 12) +
           "\n"
           "Exit status: 0 every listed file matches and none is unlisted, 1 anything\n"
           "else (or no load file), 2 bad arguments.\n";
}

int runVerify(int argc, char** argv) {
    const DestinationCommand command =
        parseDestinationCommand("verify", kOptions, usage(), argc, argv);
    if (command.answered) return *command.answered;
    const std::string& dest = command.dest;
    const bool quiet = command.line.has("--quiet");
    VerifyCounts c;
    try {
        c = verifyDestination(dest, [&](const std::string& line) {
            if (!quiet) std::printf("%s\n", line.c_str());
        });
    } catch (const Error& e) {
        std::fprintf(stderr, "corvalis-cli verify: %s\n", e.what());
        return 1;
    }
    if (!c.loadFiles) {
        std::printf("%s: no load file (nothing converted here yet)\n", dest.c_str());
        return 1;
    }
    std::printf(
        "%llu file(s) listed in %llu load file(s): %llu match, %llu missing, %llu changed; "
        "%llu unlisted\n",
        (unsigned long long)c.listed, (unsigned long long)c.loadFiles,
        (unsigned long long)c.matching, (unsigned long long)c.missing,
        (unsigned long long)c.changed, (unsigned long long)c.unlisted);
    return c.allMatch() ? 0 : 1;
}

}  // namespace

const Command kVerifyCommand = {
    "verify",
    "  verify DEST             check the files DEST's load files list (size, SHA-256)\n",
    runVerify,
};

}  // namespace corvalis::cli

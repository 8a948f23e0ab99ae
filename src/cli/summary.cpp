// corvalis-cli summary DEST: what the manifests of a destination say, merged
// over every process that converted into it (one run, a resumed run, or the
// shards of a cluster job).

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/manifest.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace corvalis::cli {
namespace {

const char* kSummaryUsage =
    "usage: corvalis-cli summary [--json] DEST\n"
    "\n"
    "Reports what every conversion into DEST recorded in its manifest\n"
    "(DEST/.corvalis/): each PST file's latest state and counts, and the totals.\n"
    "\n"
    "  --json   the report as JSON on standard output\n"
    "\n"
    "Exit status: 0 every PST file complete with nothing lost, 1 anything\n"
    "unfinished or lost (or no manifest), 2 bad arguments.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr,
                 "corvalis-cli summary: %s\n(run 'corvalis-cli summary --help' for usage)\n",
                 message.c_str());
    return 2;
}

struct Totals {
    std::uint64_t files = 0, complete = 0, failed = 0, unfinished = 0;
    std::uint64_t itemsCounted = 0, saved = 0, filteredOut = 0, skipped = 0, itemsFailed = 0;
};

}  // namespace

int runSummary(int argc, char** argv) {
    bool json = false;
    std::string dest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kSummaryUsage, stdout);
            return 0;
        }
        if (a == "--json") {
            json = true;
        } else if (!a.empty() && a[0] == '-') {
            return usageError("unknown option '" + a + "'");
        } else if (dest.empty()) {
            dest = a;
        } else {
            return usageError("only one DEST may be given");
        }
    }
    if (dest.empty()) return usageError("DEST is required");
    if (!platform::isFolder(dest)) return usageError(dest + ": not an existing folder");
    dest = platform::withSeparator(dest);

    const ManifestContents contents = readManifests(dest);
    const auto latest = latestBySource(contents.entries);
    Totals t;
    for (const auto& [source, e] : latest) {
        ++t.files;
        if (e.state == "complete")
            ++t.complete;
        else if (e.state == "failed")
            ++t.failed;
        else
            ++t.unfinished;
        t.itemsCounted += e.itemsCounted;
        t.saved += e.saved;
        t.filteredOut += e.filteredOut;
        t.skipped += e.skipped;
        t.itemsFailed += e.failed;
    }
    const bool whole = contents.files > 0 && t.files == t.complete && contents.unreadable.empty();

    if (json) {
        std::string out = "{\n  \"destination\": " + jsonString(dest) + ",\n";
        out += "  \"manifestFiles\": " + std::to_string(contents.files) + ",\n";
        out += "  \"ignoredLines\": " + std::to_string(contents.ignoredLines) + ",\n";
        out += "  \"unreadable\": [";
        for (std::size_t i = 0; i < contents.unreadable.size(); ++i)
            out += (i ? ", " : "") + jsonString(contents.unreadable[i]);
        out += "],\n  \"files\": [";
        bool first = true;
        for (const auto& [source, e] : latest) {
            std::string line = e.toJsonLine();
            line.pop_back();  // the line end
            out += (first ? "\n    " : ",\n    ") + line;
            first = false;
        }
        out += latest.empty() ? "],\n" : "\n  ],\n";
        out += "  \"totals\": {\"files\": " + std::to_string(t.files) +
               ", \"complete\": " + std::to_string(t.complete) +
               ", \"failed\": " + std::to_string(t.failed) +
               ", \"unfinished\": " + std::to_string(t.unfinished) +
               ", \"itemsCounted\": " + std::to_string(t.itemsCounted) +
               ", \"saved\": " + std::to_string(t.saved) +
               ", \"filteredOut\": " + std::to_string(t.filteredOut) +
               ", \"skipped\": " + std::to_string(t.skipped) +
               ", \"itemsFailed\": " + std::to_string(t.itemsFailed) + "},\n";
        out += std::string("  \"complete\": ") + (whole ? "true" : "false") + "\n}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        if (contents.files == 0)
            std::printf("%s: no manifest (nothing converted here yet)\n", dest.c_str());
        for (const auto& [source, e] : latest) {
            if (e.state == "complete") continue;
            std::printf("%-8s %s -> %s%s: %llu of %llu items saved, %llu failed%s%s\n",
                        e.state.c_str(), source.c_str(), dest.c_str(), e.output.c_str(),
                        static_cast<unsigned long long>(e.saved),
                        static_cast<unsigned long long>(e.itemsCounted),
                        static_cast<unsigned long long>(e.failed), e.error.empty() ? "" : ": ",
                        e.error.c_str());
        }
        std::printf(
            "%llu PST file(s): %llu complete, %llu with losses, %llu unfinished\n"
            "%llu item(s): %llu saved, %llu filtered out, %llu skipped, %llu failed\n",
            static_cast<unsigned long long>(t.files), static_cast<unsigned long long>(t.complete),
            static_cast<unsigned long long>(t.failed),
            static_cast<unsigned long long>(t.unfinished),
            static_cast<unsigned long long>(t.itemsCounted),
            static_cast<unsigned long long>(t.saved),
            static_cast<unsigned long long>(t.filteredOut),
            static_cast<unsigned long long>(t.skipped),
            static_cast<unsigned long long>(t.itemsFailed));
        if (contents.ignoredLines)
            std::printf("%zu manifest line(s) ignored (cut short by a crash, or damaged)\n",
                        contents.ignoredLines);
        for (const std::string& u : contents.unreadable)
            std::printf("%s: cannot be read\n", u.c_str());
    }
    return whole ? 0 : 1;
}

}  // namespace corvalis::cli

// corvalis-cli summary DEST: what the manifests of a destination say, merged
// over every process that converted into it (one run, a resumed run, or the
// shards of a cluster job).
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"
#include "convert/run_events.h"

namespace corvalis::cli {
namespace {

const Option kOptions[] = {
    {"--json", nullptr, "the report as JSON on standard output"},
};

std::string usage() {
    return "usage: corvalis-cli summary [--json] DEST\n"
           "\n"
           "Reports what every conversion into DEST recorded in its manifest\n"
           "(DEST/.corvalis/): each PST file's latest state and counts, and the totals.\n"
           "\n" +
           optionsHelp(kOptions, 11) +
           "\n"
           "Exit status: 0 every PST file complete with nothing lost, 1 anything\n"
           "unfinished or lost (or no manifest), 2 bad arguments.\n";
}

struct Totals {
    std::uint64_t files = 0, complete = 0, failed = 0, unfinished = 0;
    std::uint64_t itemsCounted = 0, saved = 0, filteredOut = 0, skipped = 0, itemsFailed = 0;
    std::uint64_t foldersNotRead = 0, itemsInFoldersNotRead = 0;
};

// ", 1 folder(s) with 68 item(s) could not be read", or nothing.
std::string foldersText(std::uint64_t folders, std::uint64_t items) {
    return folders ? ", " + convert::FoldersNotReadText(folders, items) : std::string();
}

Totals total(const std::map<std::string, ManifestEntry>& latest) {
    Totals t;
    for (const auto& [source, e] : latest) {
        ++t.files;
        if (e.state == FileState::complete)
            ++t.complete;
        else if (e.state == FileState::failed)
            ++t.failed;
        else
            ++t.unfinished;
        t.itemsCounted += e.itemsCounted;
        t.saved += e.saved;
        t.filteredOut += e.filteredOut;
        t.skipped += e.skipped;
        t.itemsFailed += e.failed;
        t.foldersNotRead += e.foldersNotRead;
        t.itemsInFoldersNotRead += e.itemsInFoldersNotRead;
    }
    return t;
}

void printJson(const std::string& dest, const ManifestContents& contents,
               const std::map<std::string, ManifestEntry>& latest, const Totals& t, bool whole) {
    std::vector<std::string> unreadable, files;
    for (const std::string& u : contents.unreadable) unreadable.push_back(jsonString(u));
    for (const auto& [source, e] : latest) {
        std::string line = e.toJsonLine();
        line.pop_back();  // the line end
        files.push_back(std::move(line));
    }
    const std::string totals = JsonObject()
                                   .number("files", t.files)
                                   .number("complete", t.complete)
                                   .number("failed", t.failed)
                                   .number("unfinished", t.unfinished)
                                   .number("itemsCounted", t.itemsCounted)
                                   .number("saved", t.saved)
                                   .number("filteredOut", t.filteredOut)
                                   .number("skipped", t.skipped)
                                   .number("itemsFailed", t.itemsFailed)
                                   .number("foldersNotRead", t.foldersNotRead)
                                   .number("itemsInFoldersNotRead", t.itemsInFoldersNotRead)
                                   .str();
    const std::string out = JsonDocument()
                                .member("destination", jsonString(dest))
                                .member("manifestFiles", std::to_string(contents.files))
                                .member("ignoredLines", std::to_string(contents.ignoredLines))
                                .member("unreadable", jsonList(unreadable))
                                .rows("files", files)
                                .member("totals", totals)
                                .member("complete", whole ? "true" : "false")
                                .str();
    std::fputs(out.c_str(), stdout);
}

void printText(const std::string& dest, const ManifestContents& contents,
               const std::map<std::string, ManifestEntry>& latest, const Totals& t) {
    if (contents.files == 0)
        std::printf("%s: no manifest (nothing converted here yet)\n", dest.c_str());
    for (const auto& [source, e] : latest) {
        if (e.state == FileState::complete) continue;
        std::printf("%-8s %s -> %s%s: %llu of %llu items saved, %llu failed%s%s%s\n",
                    toText(e.state), source.c_str(), dest.c_str(), e.output.c_str(),
                    static_cast<unsigned long long>(e.saved),
                    static_cast<unsigned long long>(e.itemsCounted),
                    static_cast<unsigned long long>(e.failed),
                    foldersText(e.foldersNotRead, e.itemsInFoldersNotRead).c_str(),
                    e.error.empty() ? "" : ": ", e.error.c_str());
    }
    std::printf(
        "%llu PST file(s): %llu complete, %llu with losses, %llu unfinished\n"
        "%llu item(s): %llu saved, %llu filtered out, %llu skipped, %llu failed%s\n",
        static_cast<unsigned long long>(t.files), static_cast<unsigned long long>(t.complete),
        static_cast<unsigned long long>(t.failed), static_cast<unsigned long long>(t.unfinished),
        static_cast<unsigned long long>(t.itemsCounted), static_cast<unsigned long long>(t.saved),
        static_cast<unsigned long long>(t.filteredOut), static_cast<unsigned long long>(t.skipped),
        static_cast<unsigned long long>(t.itemsFailed),
        foldersText(t.foldersNotRead, t.itemsInFoldersNotRead).c_str());
    if (contents.ignoredLines)
        std::printf("%zu manifest line(s) ignored (cut short by a crash, or damaged)\n",
                    contents.ignoredLines);
    for (const std::string& u : contents.unreadable) std::printf("%s: cannot be read\n", u.c_str());
}

int runSummary(int argc, char** argv) {
    const DestinationCommand command =
        parseDestinationCommand("summary", kOptions, usage(), argc, argv);
    if (command.answered) return *command.answered;
    const std::string& dest = command.dest;
    const bool json = command.line.has("--json");

    const ManifestContents contents = readManifests(dest);
    const auto latest = latestBySource(contents.entries);
    const Totals t = total(latest);
    const bool whole = contents.files > 0 && t.files == t.complete && contents.unreadable.empty();
    if (json)
        printJson(dest, contents, latest, t, whole);
    else
        printText(dest, contents, latest, t);
    return whole ? 0 : 1;
}

}  // namespace

const Command kSummaryCommand = {
    "summary",
    "  summary [--json] DEST   what the conversions into DEST recorded, merged\n",
    runSummary,
};

}  // namespace corvalis::cli

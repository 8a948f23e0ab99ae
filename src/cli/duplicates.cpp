// corvalis-cli duplicates DEST: the items of all load files of a destination
// that are the same message, in groups.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/load_checks.h"
#include "cli/options.h"
#include "common/error.h"

namespace corvalis::cli {
namespace {

// The single option; parseDestinationCommand is given this table and the usage text, and --json is
// then read back from the parsed line.
const Option kOptions[] = {
    {"--json", nullptr, "the groups as JSON on standard output"},
};

std::string usage() {
    return "usage: corvalis-cli duplicates [--json] DEST\n"
           "\n"
           "Groups the items listed in the load files of DEST that are the same message:\n"
           "the same Internet Message-ID or, lacking one, the same sender, sent time,\n"
           "subject, class and body.\n"
           "\n" +
           optionsHelp(kOptions, 11) +
           "\n"
           "Exit status: 0 (also when there are none), 1 no load file or one cannot be\n"
           "read, 2 bad arguments.\n";
}

// One member of a group as a JSON object: node_id is written as a number, every other field as
// text.
std::string itemJson(const convert::ItemRow& r) {
    return JsonObject()
        .text("path", r.path)
        .text("status", r.status)
        .text("source", r.source)
        .number("node_id", r.nodeId)
        .text("subject", r.subject)
        .text("sender", r.sender)
        .text("sent_utc", r.sent)
        .text("message_id", r.messageId)
        .str();
}

int runDuplicates(int argc, char** argv) {
    const DestinationCommand command =
        parseDestinationCommand("duplicates", kOptions, usage(), argc, argv);
    // Set when parsing has already settled the run; its value is returned as the exit status
    // without touching DEST.
    if (command.answered) return *command.answered;
    const std::string& dest = command.dest;
    const bool json = command.line.has("--json");
    // Checked before findDuplicates, so a destination with no load file exits 1 with its own
    // message instead of reporting zero groups.
    if (convert::loadFilesOf(dest).empty()) {
        std::fprintf(stderr, "corvalis-cli duplicates: %s: no load file\n", dest.c_str());
        return 1;
    }
    std::vector<DuplicateGroup> groups;
    // A load file that cannot be read surfaces as an Error and gives exit status 1, with nothing
    // printed on standard output.
    try {
        groups = findDuplicates(dest);
    } catch (const Error& e) {
        std::fprintf(stderr, "corvalis-cli duplicates: %s\n", e.what());
        return 1;
    }
    // Counts every member of every group: groups of 3 and 2 copies give 5.
    std::size_t items = 0;
    for (const DuplicateGroup& g : groups) items += g.items.size();
    if (json) {
        std::vector<std::string> rows;
        for (const DuplicateGroup& g : groups) {
            std::vector<std::string> members;
            for (const auto& r : g.items) members.push_back(itemJson(r));
            rows.push_back(JsonObject().text("key", g.key).raw("items", jsonList(members)).str());
        }
        // The groups and items counts go in as bare numbers from to_string, while the destination
        // is quoted through jsonString.
        std::fputs(JsonDocument()
                       .member("destination", jsonString(dest))
                       .member("groups", std::to_string(groups.size()))
                       .member("items", std::to_string(items))
                       .rows("duplicates", rows)
                       .str()
                       .c_str(),
                   stdout);
        return 0;
    }
    for (const DuplicateGroup& g : groups) {
        // The group's first member supplies the heading, with its Message-ID appended after a
        // space only when it has one.
        const auto& first = g.items.front();
        std::printf("%zu copies: %s%s%s\n", g.items.size(), first.subject.c_str(),
                    first.messageId.empty() ? "" : " ", first.messageId.c_str());
        // Lists each copy's path, followed by "from SOURCE" only when the source is known.
        for (const auto& r : g.items)
            std::printf("  %s%s%s\n", r.path.c_str(), r.source.empty() ? "" : "  from ",
                        r.source.c_str());
    }
    // The summary line is printed even when there are no groups, and the status is still 0.
    std::printf("%zu group(s) of the same message, %zu item(s) in them\n", groups.size(), items);
    return 0;
}

}  // namespace

const Command kDuplicatesCommand = {
    "duplicates",
    "  duplicates [--json] DEST  group the same message across DEST's load files\n",
    runDuplicates,
};

}  // namespace corvalis::cli

// corvalis-cli convert: the conversion run driven from the command line, with
// the same output tree, names and log texts as the destination dialog.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/interrupts.h"
#include "cli/jobs.h"
#include "cli/options.h"
#include "cli/progress_line.h"
#include "cli/run_report.h"
#include "common/cores.h"
#include "common/file_place.h"
#include "common/ole_date.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"
#include "common/session_log.h"
#include "common/text.h"
#include "convert/convert_run.h"
#include "convert/date_filter.h"
#include "convert/pst_search.h"
#include "store/store_engine.h"

namespace corvalis::cli {
namespace {

using namespace corvalis::convert;

const Option kOptions[] = {
    {"--dest", "DIR",
     "the destination folder; created when it does not exist\n"
     "(its parent folder must exist)",
     true},
    {"--period", "NAME",
     "convert only the items of a period before now: all,\n"
     "last-1-week, last-2-weeks, last-3-weeks, last-1-month,\n"
     "last-3-months, last-6-months, last-9-months, last-1-year,\n"
     "last-2-years, last-3-years",
     true},
    {"--range", "FROM..TO",
     "convert only items dated FROM to TO, both included; FROM\n"
     "and TO as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, local time;\n"
     "a day alone is the whole day (FROM 00:00:00, TO\n"
     "23:59:59); may be repeated"},
    {"--log", "FILE", "write the session log (UTF-16) to FILE"},
    {"--json", "FILE", "write a summary per PST file to FILE"},
    {"--now", "DATETIME",
     "the current time for --period and the log\n"
     "(YYYY-MM-DD[THH:MM:SS])"},
    {"--jobs", "N",
     "convert up to N PST files at once (default: the number of\n"
     "cores)"},
    {"--resume", nullptr,
     "go on where an earlier run into DIR was left: skip the PST\n"
     "files it completed (unchanged since), finish the others in\n"
     "their folders, add to the --log file instead of replacing it"},
    {"--shard", "I/N",
     "convert only the I-th (1 to N) of N parts of the PST list,\n"
     "balanced by size; N processes given the same list and DIR\n"
     "share the work"},
    {"--folder", "GLOB",
     "convert only the items of store folders GLOB matches:\n"
     "names below the store's top joined by '/', '*' and '?'\n"
     "within a name, '**' any number of folders, letter case\n"
     "ignored (\"Inbox/Projects/**\"); may be repeated"},
    {"--exclude-folder", "GLOB", "leave out folders GLOB matches; may be repeated"},
    {"--class", "PATTERN",
     "convert only items whose message class PATTERN matches\n"
     "('*' and '?', letter case ignored: \"IPM.Note*\",\n"
     "\"IPM.Contact\"); may be repeated"},
    {"--items", "FILE",
     "write the load file (a row per item) to FILE as well, CSV\n"
     "or, for a name ending in .jsonl, JSON lines; appended to\n"
     "when it exists"},
    {"--skip-duplicates", nullptr,
     "write only the first copy of a message (the same\n"
     "Internet Message-ID, or sender, sent time, subject and\n"
     "body) met in this run or listed in DIR's load files; the\n"
     "others are listed as \"duplicate of PATH\""},
    {"--recover", nullptr,
     "also write the deleted and orphaned items still in each\n"
     "PST file (in unused node index slots, in space marked\n"
     "free, under a folder no longer there) into its folder\n"
     "\"Recovered items\"; each is logged as recovered with how\n"
     "it was found, and may be incomplete"},
    {"--codepage", "N",
     "Windows code page (932, 1251, ...) of an ANSI PST's 8-bit\n"
     "strings that carry none (folder names, messages without\n"
     "a code page); default: CORVALIS_CODEPAGE, else detected\n"
     "per PST file, else the locale's, else 1252"},
};

std::string usage() {
    return "usage: corvalis-cli convert --dest DIR [--period NAME | --range FROM..TO ...]\n"
           "                            [--log FILE] [--json FILE] [--now DATETIME]\n"
           "                            [--jobs N] [--resume] [--shard I/N] [--recover]\n"
           "                            [--folder GLOB ...] [--exclude-folder GLOB ...]\n"
           "                            [--class PATTERN ...] [--items FILE]\n"
           "                            [--skip-duplicates] [--codepage N] PATH...\n"
           "\n"
           "Converts every item of each PST file into one .msg file under DIR: one folder\n"
           "per PST file (a number put in front when the name is taken), the store's\n"
           "folder tree below it, files named after the item's date and its index in the\n"
           "folder.\n"
           "\n"
           "  PATH             a PST file, or a folder searched (with all folders below\n"
           "                   it) for files whose last extension is \"pst\" in any\n"
           "                   letter case\n" +
           optionsHelp(kOptions, 19) +
           "\n"
           "Ctrl-C stops after the items in hand, like the dialog's Stop; a second one\n"
           "ends at once. Each PST file's progress is recorded in DIR/.corvalis/\n"
           "('corvalis-cli summary DIR'), and every item's fate, with the SHA-256 of its\n"
           "file, in the run's load file DIR/.corvalis/items-<run>.csv\n"
           "('corvalis-cli verify DIR', 'corvalis-cli duplicates DIR').\n"
           "Exit status: 0 every item saved or filtered out, 1 something could not be\n"
           "converted (or the run was stopped), 2 bad arguments.\n";
}

const char* const kPeriodNames[kPeriodCount] = {
    "all",          "last-1-week",   "last-2-weeks",  "last-3-weeks",
    "last-1-month", "last-3-months", "last-6-months", "last-9-months",
    "last-1-year",  "last-2-years",  "last-3-years",
};

std::atomic<int> g_running{0};

// YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS; an invalid date when it is neither.
OleDate parseDateTime(const std::string& text) {
    int y, mo, d, h = 0, mi = 0, s = 0;
    char tail;
    if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) == 3)
        return OleDate::fromCivil(y, mo, d);
    if (text.size() == 19 && (text[10] == 'T' || text[10] == ' ') &&
        std::sscanf(text.c_str(), "%4d-%2d-%2d%*c%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) ==
            6)
        return OleDate::fromCivil(y, mo, d, h, mi, s);
    return OleDate::invalid();
}

// What the run takes and where its load file goes, besides the destination's own.
struct ItemChoices {
    ItemFilter filter;
    std::string itemsFile;
    bool skipDuplicates = false;
    bool resume = false;
};

// The run as the terminal shows it: the progress line when stderr is a
// terminal, what could not be converted always on stderr, and the result
// kept for the summary. With --jobs the events come from several threads.
class CliView final : public RunEvents {
  public:
    // `paths`: the run's list, which outlives the view.
    explicit CliView(const std::vector<std::string>& paths) : paths_(paths), line_(paths.size()) {
        for (std::size_t i = 0; i < paths_.size(); ++i) rows_.emplace(paths_[i], i);
    }

    void runStarted() override {
        std::lock_guard g(mutex_);
        line_.draw(true);
    }
    // The bar cannot say how far a file is until its items are counted.
    void countingStarted() override {
        std::lock_guard g(mutex_);
        line_.counting(true);
    }
    void countingEnded() override {
        std::lock_guard g(mutex_);
        line_.counting(false);
    }
    void fileStarted(const std::string& pstPath) override {
        std::lock_guard g(mutex_);
        line_.file(rowOf(pstPath));
        show(FileProcessingText(pstPath));
    }
    void fileOpened() override {
        std::lock_guard g(mutex_);
        show(kFindingTotalText);
    }
    void fileCounted(std::uint32_t total) override {
        std::lock_guard g(mutex_);
        show(TotalItemsText(total));
    }
    void folderStarted(const std::u16string& shownPath) override {
        std::lock_guard g(mutex_);
        show(ParsingFolderText(shownPath));
    }
    void itemsStarted(long count) override {
        std::lock_guard g(mutex_);
        line_.items(count);
        line_.draw(false);
    }
    void itemDone(const ItemDone& item) override {
        std::lock_guard g(mutex_);
        line_.item(item.folder, item.index, item.count);
        line_.draw(false);
    }
    void itemsEnded(long count) override {
        std::lock_guard g(mutex_);
        line_.position(count);
        line_.draw(false);
    }
    void fileDone(const PstFileResult& result) override {
        std::lock_guard g(mutex_);
        line_.clear();
        printFileProblems(result);
    }
    // Kept for the summary, its files in list order (files converted at once
    // end in any order).
    void runEnded(const RunResult& result) override {
        std::lock_guard g(mutex_);
        line_.clear();
        run_ = result;
        std::stable_sort(run_.files.begin(), run_.files.end(),
                         [&](const PstFileResult& a, const PstFileResult& b) {
                             return rowOf(a.pstPath) < rowOf(b.pstPath);
                         });
    }

    bool tty() const { return line_.onTerminal(); }
    const RunResult& run() const { return run_; }

  private:
    std::size_t rowOf(const std::string& path) const {
        const auto it = rows_.find(path);
        return it == rows_.end() ? paths_.size() : it->second;
    }
    void show(std::u16string_view text) {
        line_.status(text);
        line_.draw(false);
    }

    const std::vector<std::string>& paths_;
    std::map<std::string, std::size_t> rows_;  // path -> its place in the list
    std::mutex mutex_;                         // what follows
    ProgressLine line_;
    RunResult run_;
};

// What the command line asks for, checked: every value parsed, the destination
// an existing folder or one that can be made in an existing parent; the PATHs
// are not looked at yet (collectPstPaths).
struct ConvertArgs {
    bool help = false;             // --help: print the usage, nothing else
    std::string destination;       // absolute, ending in '/'
    bool makeDestination = false;  // missing: made once every argument is checked
    std::vector<std::string> inputs;
    DateRangeList ranges;  // empty: every item
    OleDate now;
    std::string logFile, jsonFile;  // empty: not asked for
    unsigned jobs = 1;              // PST files converted at once
    bool resume = false;
    bool recover = false;        // --recover
    std::optional<Shard> shard;  // only this part of the list
    std::string filter;          // the date filter as typed ("" for none)
    std::uint32_t codepage = 0;  // 0: not asked for
    ItemChoices choices;
};

std::uint32_t parseCodepage(const std::string& value) {
    char* end = nullptr;
    const unsigned long cp = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end || cp == 0 || cp > 0xFFFF || !knownCodepage(std::uint32_t(cp)))
        throw UsageError{"--codepage " + value + ": not a code page this program can decode"};
    return std::uint32_t(cp);
}

unsigned parseJobs(const std::string& text) {
    if (text.empty()) return availableCores();
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end || n < 1 || n > 1024)
        throw UsageError{"--jobs " + text + ": expected a number from 1 to 1024"};
    return static_cast<unsigned>(n);
}

// The destination, absolute and ending with '/'; a missing one is made later
// (`make`), but only as the last folder: a mistyped path further up is not
// quietly turned into a tree of new folders.
std::string checkDestination(const std::string& dest, bool& make) {
    const std::string destination = platform::withSeparator(platform::absolutePath(dest));
    make = false;
    if (platform::isFolder(destination)) return destination;
    const bool exists = platform::statusOf(dest, false).kind != platform::Kind::Missing;
    const std::string parent = platform::folderOf(destination.substr(0, destination.size() - 1));
    if (exists || !platform::isFolder(parent))
        throw UsageError{dest +
                         ": the destination is neither an existing folder nor one to make "
                         "in an existing folder"};
    make = true;
    return destination;
}

// --period or the --range list as date ranges, with the filter as typed.
void parseFilter(const CommandLine& line, ConvertArgs& args) {
    const std::string period = line.value("--period");
    const std::vector<std::string> rangeTexts = line.values("--range");
    args.filter = period.empty() ? std::string() : "--period " + period;
    for (const std::string& text : rangeTexts)
        args.filter += (args.filter.empty() ? "--range " : " --range ") + text;
    if (!period.empty()) {
        int position = -1;
        for (int p = 0; p < kPeriodCount; ++p)
            if (period == kPeriodNames[p]) position = p;
        if (position < 0) throw UsageError{"--period " + period + ": unknown period"};
        if (auto r = ComputePredefinedPeriod(position, args.now)) args.ranges.push_back(*r);
    }
    for (const std::string& text : rangeTexts) {
        const auto dots = text.find("..");
        OleDate from, to;
        if (dots != std::string::npos) {
            from = parseDateTime(text.substr(0, dots));
            const std::string toText = text.substr(dots + 2);
            to = parseDateTime(toText);
            // A day without a time ends at its last second, as in the dialog.
            if (toText.size() == 10) to = EndOfDay(to);
        }
        if (dots == std::string::npos || !from.isValid() || !to.isValid())
            throw UsageError{"--range " + text +
                             ": expected FROM..TO with dates as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS"};
        RangeEdit outcome = AddManualRange(args.ranges, from, to);
        if (outcome != RangeEdit::done)
            throw UsageError{"--range " + text + ": " + toUtf8(RangeEditMessage(outcome))};
    }
}

// The command line as typed (argv[0] is "convert").
// --folder, --exclude-folder, --class, --items and --skip-duplicates; the
// filters are added to the filter text, so that a resumed run given other
// ones does not take a file done with these as complete.
void parseItemChoices(const CommandLine& line, ConvertArgs& args) {
    ItemChoices& c = args.choices;
    for (const auto& [option, list] : {std::pair{"--folder", &c.filter.folders},
                                       std::pair{"--exclude-folder", &c.filter.excludeFolders},
                                       std::pair{"--class", &c.filter.classes}})
        for (const std::string& value : line.values(option)) {
            if (value.empty()) throw UsageError{std::string(option) + ": an empty pattern"};
            list->push_back(fromUtf8(value));
            if (!args.filter.empty()) args.filter += ' ';
            args.filter.append(option).append(" ").append(value);
        }
    c.skipDuplicates = line.has("--skip-duplicates");
    c.resume = line.has("--resume");
    if (line.has("--items")) {
        c.itemsFile = platform::absolutePath(line.value("--items"));
        const std::string name = platform::baseName(c.itemsFile);
        if (!name.ends_with(".csv") && !name.ends_with(".jsonl") && !name.ends_with(".CSV") &&
            !name.ends_with(".JSONL"))
            throw UsageError{"--items " + line.value("--items") +
                             ": the name must end in .csv or .jsonl"};
        if (!platform::isFolder(platform::folderOf(c.itemsFile)) || platform::isFolder(c.itemsFile))
            throw UsageError{"--items " + line.value("--items") + ": cannot write the load file"};
    }
}

ConvertArgs parseConvertArgs(int argc, char** argv) {
    const CommandLine line = parseCommandLine(kOptions, argc, argv);
    ConvertArgs args;
    if ((args.help = line.help)) return args;
    args.inputs = line.operands;
    args.logFile = line.value("--log");
    args.jsonFile = line.value("--json");
    args.resume = line.has("--resume");
    args.recover = line.has("--recover");
    if (line.has("--codepage")) args.codepage = parseCodepage(line.value("--codepage"));
    const std::string dest = line.value("--dest");
    if (dest.empty()) throw UsageError{"--dest DIR is required"};
    if (args.inputs.empty()) throw UsageError{"no PST file or folder given"};
    if (line.has("--period") && line.has("--range"))
        throw UsageError{"--period and --range cannot be used together"};
    args.jobs = parseJobs(line.value("--jobs"));
    if (const std::string shard = line.value("--shard"); !shard.empty()) {
        if (!(args.shard = parseShard(shard)))
            throw UsageError{"--shard " + shard +
                             ": expected I/N with 1 <= I <= N (parts count from 1)"};
    }
    args.destination = checkDestination(dest, args.makeDestination);
    args.now = OleDate::nowLocal();
    if (const std::string nowText = line.value("--now"); !nowText.empty()) {
        args.now = parseDateTime(nowText);
        if (!args.now.isValid())
            throw UsageError{"--now " + nowText +
                             ": not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)"};
    }
    parseFilter(line, args);
    parseItemChoices(line, args);
    return args;
}

// The PST list: files as given, folders searched; no file twice, as in the
// dialog's list (letter case counts).
std::vector<std::string> collectPstPaths(const std::vector<std::string>& inputs) {
    std::vector<std::string> paths;
    PstFileSet seen;
    auto add = [&](const std::string& path) {
        if (seen.insert(path)) paths.push_back(path);
    };
    for (const std::string& input : inputs) {
        const std::string path = platform::absolutePath(input);
        const platform::FileStatus st = platform::statusOf(path);
        if (st.kind == platform::Kind::Missing)
            throw UsageError{input + ": no such file or folder"};
        if (st.kind == platform::Kind::Folder)
            SearchFolderForFiles(path, "pst", add);
        else
            add(path);
    }
    return paths;
}

// After the run: what did not happen on stderr, the totals on a terminal, the
// JSON report; returns the exit status.
int summarize(const ConvertArgs& args, const CliView& view, bool ran, std::size_t pstCount,
              const SessionLog& log, const ManifestWriter& manifest) {
    int status = 0;
    if (manifest.writeFailed()) {
        std::fprintf(stderr, "corvalis-cli convert: %s: the run could not be recorded completely\n",
                     manifest.path().c_str());
        status = 1;
    }
    // The same run result the dialog's completion message is made from.
    const RunResult& run = view.run();
    if (!ran) {
        std::fprintf(stderr, "corvalis-cli convert: %s\n", toUtf8(run.startFailure).c_str());
        status = 1;
    }
    if (!run.complete()) status = 1;
    if (run.stopped || run.files.size() < pstCount) {
        status = 1;
        std::fprintf(stderr, "corvalis-cli convert: stopped before the end\n");
    }
    if (log.writeFailed())
        std::fprintf(stderr, "corvalis-cli convert: %s: the log could not be written completely\n",
                     args.logFile.c_str());
    if (view.tty()) printTotals(run);
    if (!args.jsonFile.empty() &&
        !writeRunReport(args.jsonFile, args.destination, run.files, status)) {
        std::fprintf(stderr, "corvalis-cli convert: %s: cannot write the summary\n",
                     args.jsonFile.c_str());
        status = 1;
    }
    return status;
}

// Everything that can be refused before the run: the arguments, the list, the
// resume plan, the log, the report's folder, the destination and its manifest.
void prepare(int argc, char** argv, ConvertArgs& args, std::vector<std::string>& paths,
             std::vector<FilePlan>& plans, SessionLog& log, ManifestWriter& manifest) {
    args = parseConvertArgs(argc, argv);
    if (args.help) return;
    paths = collectPstPaths(args.inputs);
    if (args.shard) paths = pickShard(paths, *args.shard);
    std::string error;
    if (!planFiles(paths, args.destination, args.filter, args.resume, plans, error))
        throw UsageError{"--resume: " + error};
    for (auto& plan : plans) plan.options.recover = args.recover;
    if (!args.logFile.empty() &&
        !(args.resume ? log.openForAppend(args.logFile) : log.createAt(args.logFile)))
        throw UsageError{args.logFile + ": cannot create the log file (or it is in use)"};
    if (!args.jsonFile.empty()) {
        // Only probed here: the file itself appears complete at the end.
        const std::string folder = folderOf(args.jsonFile);
        if (!platform::canWriteIn(folder) || platform::isFolder(args.jsonFile))
            throw UsageError{args.jsonFile + ": cannot write the summary file"};
    }
    if (args.makeDestination) {
        // The system's own error (read-only, denied, ...), before the check
        // for a folder made meanwhile can replace it.
        const int fault = platform::makeFolder(args.destination);
        if (fault && !platform::isFolder(args.destination))
            throw UsageError{args.destination +
                             ": cannot make the destination folder: " + platform::errorText(fault)};
        std::fprintf(stderr, "corvalis-cli convert: made the destination folder %s\n",
                     args.destination.c_str());
    }
    if (!manifest.open(args.destination, error)) {
        if (args.resume) throw UsageError{"cannot record the run: " + error};
        std::fprintf(stderr, "corvalis-cli convert: %s (the run cannot be resumed)\n",
                     error.c_str());
    }
}

int runConvert(int argc, char** argv) {
    ConvertArgs args;
    RunRequest request;
    std::vector<FilePlan> plans;
    ManifestWriter manifest;
    SessionLog log;
    try {
        prepare(argc, argv, args, request.pstPaths, plans, log, manifest);
    } catch (const UsageError& e) {
        return reportUsageError("convert", e.message);
    }
    if (args.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    request.destination = args.destination;
    request.ranges = args.ranges;
    request.log = args.logFile.empty() ? nullptr : &log;
    request.now = args.now;
    request.running = &g_running;
    request.filter = args.choices.filter;
    request.itemsFile = args.choices.itemsFile;
    request.skipDuplicates = args.choices.skipDuplicates;
    request.resume = args.choices.resume;

    CliView view(request.pstPaths);
    if (request.pstPaths.empty()) std::fprintf(stderr, "corvalis-cli convert: no PST file found\n");
    int ran;
    {
        InterruptGuard interrupts(g_running);
        // The sessions of the files converted at once share the run's cores.
        auto cores = std::make_shared<store::CoreBudget>();
        ran = ConvertThreadProc(
            request, view,
            [&] { return store::CreateSession(store::MakePstEngine(args.codepage), cores); },
            makeListRunner(args.jobs, plans, manifest.isOpen() ? &manifest : nullptr, args.filter,
                           args.resume));
    }
    log.close();
    return summarize(args, view, ran != 0, request.pstPaths.size(), log, manifest);
}

}  // namespace

const Command kConvertCommand = {
    "convert",
    "  convert --dest DIR [options] PATH...\n"
    "                          convert PST files (or folders searched for them)\n"
    "                          to MSG files\n",
    runConvert,
};

}  // namespace corvalis::cli

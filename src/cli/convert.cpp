// corvalis-cli convert: the conversion run driven from the command line, with
// the same output tree, names and log texts as the destination dialog.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/jobs.h"
#include "cli/json.h"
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

const char* kConvertUsage =
    "usage: corvalis-cli convert --dest DIR [--period NAME | --range FROM..TO ...]\n"
    "                            [--log FILE] [--json FILE] [--now DATETIME]\n"
    "                            [--jobs N] [--resume] [--shard I/N]\n"
    "                            [--codepage N] PATH...\n"
    "\n"
    "Converts every item of each PST file into one .msg file under DIR: one folder\n"
    "per PST file (a number put in front when the name is taken), the store's\n"
    "folder tree below it, files named after the item's date and its index in the\n"
    "folder.\n"
    "\n"
    "  PATH             a PST file, or a folder searched (with all folders below\n"
    "                   it) for files whose last extension is \"pst\" in any\n"
    "                   letter case\n"
    "  --dest DIR       the destination folder; created when it does not exist\n"
    "                   (its parent folder must exist)\n"
    "  --period NAME    convert only the items of a period before now: all,\n"
    "                   last-1-week, last-2-weeks, last-3-weeks, last-1-month,\n"
    "                   last-3-months, last-6-months, last-9-months, last-1-year,\n"
    "                   last-2-years, last-3-years\n"
    "  --range FROM..TO convert only items dated FROM to TO, both included; FROM\n"
    "                   and TO as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, local time;\n"
    "                   a day alone is the whole day (FROM 00:00:00, TO\n"
    "                   23:59:59); may be repeated\n"
    "  --log FILE       write the session log (UTF-16) to FILE\n"
    "  --json FILE      write a summary per PST file to FILE\n"
    "  --now DATETIME   the current time for --period and the log\n"
    "                   (YYYY-MM-DD[THH:MM:SS])\n"
    "  --jobs N         convert up to N PST files at once (default: the number of\n"
    "                   cores)\n"
    "  --resume         go on where an earlier run into DIR was left: skip the PST\n"
    "                   files it completed (unchanged since), finish the others in\n"
    "                   their folders, add to the --log file instead of replacing it\n"
    "  --shard I/N      convert only the I-th (0 to N-1) of N parts of the PST list,\n"
    "                   balanced by size; N processes given the same list and DIR\n"
    "                   share the work\n"
    "  --codepage N     Windows code page (932, 1251, ...) of an ANSI PST's 8-bit\n"
    "                   strings that carry none (folder names, messages without\n"
    "                   a code page); default: CORVALIS_CODEPAGE, else detected\n"
    "                   per PST file, else the locale's, else 1252\n"
    "\n"
    "Ctrl-C stops after the items in hand, like the dialog's Stop; a second one\n"
    "ends at once. Each PST file's progress is recorded in DIR/.corvalis/\n"
    "('corvalis-cli summary DIR').\n"
    "Exit status: 0 every item saved or filtered out, 1 something could not be\n"
    "converted (or the run was stopped), 2 bad arguments.\n";

const char* const kPeriodNames[kPeriodCount] = {
    "all",          "last-1-week",   "last-2-weeks",  "last-3-weeks",
    "last-1-month", "last-3-months", "last-6-months", "last-9-months",
    "last-1-year",  "last-2-years",  "last-3-years",
};

std::atomic<int> g_running{0};

void onInterrupt() {
    g_running.store(0);
}

int usageError(const std::string& message) {
    std::fprintf(stderr,
                 "corvalis-cli convert: %s\n(run 'corvalis-cli convert --help' for usage)\n",
                 message.c_str());
    return 2;
}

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

// The run's surroundings on a terminal: a one-line progress display on stderr
// when it is a terminal, nothing when it is not; failures always go to stderr.
// With --jobs the events come from several threads at once.
class CliView final : public RunEvents {
  public:
    CliView(std::vector<std::string> paths, std::string destination, DateRangeList ranges,
            SessionLog* log, OleDate now)
        : paths_(std::move(paths)),
          destination_(std::move(destination)),
          ranges_(std::move(ranges)),
          log_(log),
          now_(now),
          tty_(platform::stderrIsTerminal()) {
        for (std::size_t i = 0; i < paths_.size(); ++i) rows_.emplace(paths_[i], i);
    }

    std::atomic<int>& processRunning() override { return g_running; }
    int pstCount() override { return static_cast<int>(paths_.size()); }
    std::string pstPath(int row) override { return paths_[static_cast<std::size_t>(row)]; }
    std::string destinationFolder() override { return destination_; }
    const DateRangeList& dateRanges() override { return ranges_; }
    SessionLog* sessionLog() override { return log_; }
    OleDate currentTime() override { return now_; }

    void runStarted() override {
        std::lock_guard g(mutex_);
        draw(true);
    }
    // The bar cannot say how far a file is until its items are counted.
    void countingStarted() override {
        std::lock_guard g(mutex_);
        counting_ = true;
    }
    void countingEnded() override {
        std::lock_guard g(mutex_);
        counting_ = false;
    }
    void fileStarted(const std::string& pstPath) override {
        std::lock_guard g(mutex_);
        current_ = rowOf(pstPath);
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
        high_ = count;
        pos_ = 0;
        draw(false);
    }
    void itemDone(const ItemDone& item) override {
        std::lock_guard g(mutex_);
        pos_ = item.index;
        if (!tty_) return;
        // Its text is made when the line is drawn, at most ten times a second.
        itemFolder_ = item.folder;
        itemIndex_ = item.index;
        itemCount_ = item.count;
        itemStatus_ = true;
        draw(false);
    }
    void itemsEnded(long count) override {
        std::lock_guard g(mutex_);
        pos_ = count;
        draw(false);
    }
    void fileDone(const PstFileResult& result) override {
        std::lock_guard g(mutex_);
        clearLine();
        if (!result.fileError.empty()) {
            // The reader's reasons name the file already.
            const bool named =
                result.fileError.compare(0, result.pstPath.size(), result.pstPath) == 0;
            std::fprintf(stderr, "corvalis-cli convert: %s%s%s\n",
                         named ? "" : result.pstPath.c_str(), named ? "" : ": ",
                         result.fileError.c_str());
        }
        for (const auto& f : result.failures)
            std::fprintf(stderr, "corvalis-cli convert: %s: not saved: %s\n", f.path.c_str(),
                         f.reason.c_str());
        for (const auto& f : result.warnings)
            std::fprintf(stderr, "corvalis-cli convert: %s: incomplete: %s\n", f.path.c_str(),
                         f.reason.c_str());
    }
    // Kept for the summary, its files in list order (files converted at once
    // end in any order).
    void runEnded(const RunResult& result) override {
        std::lock_guard g(mutex_);
        clearLine();
        run_ = result;
        std::stable_sort(run_.files.begin(), run_.files.end(),
                         [&](const PstFileResult& a, const PstFileResult& b) {
                             return rowOf(a.pstPath) < rowOf(b.pstPath);
                         });
    }

    bool tty() const { return tty_; }
    const RunResult& run() const { return run_; }

  private:
    std::size_t rowOf(const std::string& path) const {
        const auto it = rows_.find(path);
        return it == rows_.end() ? paths_.size() : it->second;
    }
    void show(std::u16string_view text) {
        itemStatus_ = false;
        setStatus(text);
        draw(false);
    }
    void setStatus(std::u16string_view text) {
        status_ = toUtf8(text);
        while (!status_.empty() &&
               (status_.back() == ' ' || status_.back() == '\n' || status_.back() == '\r'))
            status_.pop_back();
    }
    void clearLine() {
        if (tty_ && drawn_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            drawn_ = false;
        }
    }
    void draw(bool force) {
        if (!tty_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        if (itemStatus_) setStatus(ProcessingFolderText(itemFolder_, itemIndex_, itemCount_));
        int width = platform::consoleWidth();
        if (width <= 20) width = 80;
        constexpr int kBar = 20;
        const int filled =
            high_ > 0 ? static_cast<int>(kBar * std::min(std::max(pos_, 0L), high_) / high_) : 0;
        const std::string bar = counting_
                                    ? std::string("      counting      ")
                                    : std::string(static_cast<std::size_t>(filled), '#') +
                                          std::string(static_cast<std::size_t>(kBar - filled), '.');
        std::string line = "[" + std::to_string(current_ + 1) + "/" +
                           std::to_string(paths_.size()) + "] [" + bar + "] " + status_;
        // Cut to the terminal width, counting UTF-8 lead bytes as characters.
        std::string cut;
        int chars = 0;
        for (char c : line) {
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > width - 1) break;
            cut += c;
        }
        std::fprintf(stderr, "\r\033[K%s", cut.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    std::vector<std::string> paths_;
    std::map<std::string, std::size_t> rows_;  // path -> its place in the list
    std::string destination_;
    DateRangeList ranges_;
    SessionLog* log_;
    OleDate now_;
    bool tty_;
    std::mutex mutex_;         // what follows
    std::size_t current_ = 0;  // the file last started
    std::string status_;
    // The item last done, when the status line tells it.
    bool itemStatus_ = false;
    std::u16string itemFolder_;
    long itemIndex_ = 0, itemCount_ = 0;
    bool counting_ = false;
    long high_ = 100, pos_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
    RunResult run_;
};

std::string jsonFailures(const std::vector<Failure>& list) {
    std::string out = "[";
    for (std::size_t j = 0; j < list.size(); ++j) {
        out += j ? ", " : "";
        out += "{\"path\": " + jsonString(list[j].path) +
               ", \"reason\": " + jsonString(list[j].reason);
        if (list[j].count != 1) out += ", \"items\": " + std::to_string(list[j].count);
        out += "}";
    }
    return out + "]";
}

// Written like the MSG files: complete under a temporary name, then renamed
// over the summary of an earlier run, so a full disk never leaves half a file.
bool writeJson(const std::string& file, const std::string& destination,
               const std::vector<PstFileResult>& results, int status) {
    std::string out = "{\n  \"destination\": " + jsonString(destination) + ",\n  \"files\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"pst\": " + jsonString(r.pstPath);
        out += ", \"outputFolder\": " + jsonString(r.outputFolder);
        out += ", \"itemsCounted\": " + std::to_string(r.itemsCounted);
        out += ", \"saved\": " + std::to_string(r.saved);
        out += ", \"savedBefore\": " + std::to_string(r.keptFromBefore);
        out += ", \"filteredOut\": " + std::to_string(r.filteredOut);
        out += ", \"skipped\": " + std::to_string(r.skipped);
        out += ", \"failed\": " + std::to_string(r.failedCount());
        out += ", \"failures\": " + jsonFailures(r.failures);
        out += ", \"incomplete\": " + std::to_string(r.incomplete);
        out += ", \"warnings\": " + jsonFailures(r.warnings);
        out +=
            ", \"error\": " + (r.fileError.empty() ? std::string("null") : jsonString(r.fileError));
        out += std::string(", \"stopped\": ") + (r.stopped ? "true" : "false") + "}";
    }
    out += results.empty() ? "],\n" : "\n  ],\n";
    out += "  \"exitStatus\": " + std::to_string(status) + "\n}\n";
    try {
        placeFile(file, out, PlaceOptions{false, true});
    } catch (const Error&) {
        return false;
    }
    return true;
}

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
    std::optional<Shard> shard;  // only this part of the list
    std::string filter;          // the date filter as typed ("" for none)
    std::uint32_t codepage = 0;  // 0: not asked for
};

// A fault in the command line, reported by usageError with exit status 2.
struct UsageError {
    std::string message;
};

// The command line as typed (argv[0] is "convert"); options may come in any
// order, as "--name value" or "--name=value", and "--" ends them.
ConvertArgs parseConvertArgs(int argc, char** argv) {
    ConvertArgs args;
    std::string dest, nowText, period, jobsText, shardText;
    std::vector<std::string> rangeTexts;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
            args.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            endOfOptions = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            args.help = true;
            return args;
        }
        if (a == "--resume") {
            args.resume = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        static const std::set<std::string> withValue = {"--dest", "--period", "--range",
                                                        "--log",  "--json",   "--now",
                                                        "--jobs", "--shard",  "--codepage"};
        if (!withValue.count(name)) throw UsageError{"unknown option '" + a + "'"};
        if (!hasValue) {
            if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
            value = argv[++i];
        }
        if (name == "--dest") {
            if (!dest.empty()) throw UsageError{"--dest given twice"};
            dest = value;
        } else if (name == "--period") {
            if (!period.empty()) throw UsageError{"--period given twice"};
            period = value;
        } else if (name == "--range") {
            rangeTexts.push_back(value);
        } else if (name == "--log") {
            args.logFile = value;
        } else if (name == "--json") {
            args.jsonFile = value;
        } else if (name == "--jobs") {
            jobsText = value;
        } else if (name == "--shard") {
            shardText = value;
        } else if (name == "--codepage") {
            char* end = nullptr;
            const unsigned long cp = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end || cp == 0 || cp > 0xFFFF ||
                !knownCodepage(std::uint32_t(cp)))
                throw UsageError{"--codepage " + value +
                                 ": not a code page this program can decode"};
            args.codepage = std::uint32_t(cp);
        } else {
            nowText = value;
        }
    }

    if (dest.empty()) throw UsageError{"--dest DIR is required"};
    if (args.inputs.empty()) throw UsageError{"no PST file or folder given"};
    if (!period.empty() && !rangeTexts.empty())
        throw UsageError{"--period and --range cannot be used together"};
    args.jobs = availableCores();
    if (!jobsText.empty()) {
        char* end = nullptr;
        const long n = std::strtol(jobsText.c_str(), &end, 10);
        if (jobsText[0] < '0' || jobsText[0] > '9' || *end || n < 1 || n > 1024)
            throw UsageError{"--jobs " + jobsText + ": expected a number from 1 to 1024"};
        args.jobs = static_cast<unsigned>(n);
    }
    if (!shardText.empty() && !(args.shard = parseShard(shardText)))
        throw UsageError{"--shard " + shardText + ": expected I/N with 0 <= I < N"};
    args.filter = period.empty() ? std::string() : "--period " + period;
    for (const std::string& text : rangeTexts)
        args.filter += (args.filter.empty() ? "--range " : " --range ") + text;
    args.destination = platform::absolutePath(dest);
    args.destination = platform::withSeparator(args.destination);
    if (!platform::isFolder(args.destination)) {
        // Only the last folder is made: a mistyped path further up is not
        // quietly turned into a tree of new folders.
        const bool exists = platform::statusOf(dest, false).kind != platform::Kind::Missing;
        const std::string parent =
            platform::folderOf(args.destination.substr(0, args.destination.size() - 1));
        if (exists || !platform::isFolder(parent))
            throw UsageError{dest +
                             ": the destination is neither an existing folder nor one to make "
                             "in an existing folder"};
        args.makeDestination = true;
    }

    args.now = OleDate::nowLocal();
    if (!nowText.empty()) {
        args.now = parseDateTime(nowText);
        if (!args.now.isValid())
            throw UsageError{"--now " + nowText +
                             ": not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)"};
    }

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
        if (st.kind == platform::Kind::Missing) throw UsageError{input + ": no such file or folder"};
        if (st.kind == platform::Kind::Folder)
            SearchFolderForFiles(path, "pst", add);
        else
            add(path);
    }
    return paths;
}

// While it lives, Ctrl-C (and SIGTERM) asks the run to stop after the item in
// hand; a second one ends the process at once. The handlers in place before
// come back when it ends.
class InterruptGuard {
  public:
    InterruptGuard() {
        g_running.store(1);
        platform::installInterruptHandler(onInterrupt);
    }
    ~InterruptGuard() { platform::removeInterruptHandler(); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// After the run: what did not happen on stderr, the totals on a terminal, the
// JSON summary; returns the exit status.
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
    std::uint64_t saved = 0, filtered = 0;
    for (const auto& r : run.files) {
        saved += r.saved;
        filtered += r.filteredOut;
    }
    const std::uint64_t failed = run.itemsNotSaved();
    if (run.stopped || run.files.size() < pstCount) {
        status = 1;
        std::fprintf(stderr, "corvalis-cli convert: stopped before the end\n");
    }
    if (log.writeFailed())
        std::fprintf(stderr, "corvalis-cli convert: %s: the log could not be written completely\n",
                     args.logFile.c_str());
    if (view.tty())
        std::fprintf(stderr, "%zu PST file(s): %llu saved, %llu filtered out, %llu failed\n",
                     run.files.size(), static_cast<unsigned long long>(saved),
                     static_cast<unsigned long long>(filtered),
                     static_cast<unsigned long long>(failed));
    if (!args.jsonFile.empty() && !writeJson(args.jsonFile, args.destination, run.files, status)) {
        std::fprintf(stderr, "corvalis-cli convert: %s: cannot write the summary\n",
                     args.jsonFile.c_str());
        status = 1;
    }
    return status;
}

}  // namespace

int runConvert(int argc, char** argv) {
    ConvertArgs args;
    std::vector<std::string> paths;
    std::vector<FilePlan> plans;
    ManifestWriter manifest;
    SessionLog log;
    try {
        args = parseConvertArgs(argc, argv);
        if (args.help) {
            std::fputs(kConvertUsage, stdout);
            return 0;
        }
        paths = collectPstPaths(args.inputs);
        if (args.shard) paths = pickShard(paths, *args.shard);
        std::string error;
        if (!planFiles(paths, args.destination, args.filter, args.resume, plans, error))
            throw UsageError{"--resume: " + error};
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
            const int err = platform::makeFolder(args.destination);
            if (err != 0 && !platform::isFolder(args.destination))
                throw UsageError{args.destination +
                                 ": cannot make the destination folder: " + platform::errorText(err)};
            std::fprintf(stderr, "corvalis-cli convert: made the destination folder %s\n",
                         args.destination.c_str());
        }
        if (!manifest.open(args.destination, error)) {
            if (args.resume) throw UsageError{"cannot record the run: " + error};
            std::fprintf(stderr, "corvalis-cli convert: %s (the run cannot be resumed)\n",
                         error.c_str());
        }
    } catch (const UsageError& e) {
        return usageError(e.message);
    }

    CliView view(paths, args.destination, args.ranges, args.logFile.empty() ? nullptr : &log,
                 args.now);
    if (paths.empty()) std::fprintf(stderr, "corvalis-cli convert: no PST file found\n");
    int ran;
    {
        InterruptGuard interrupts;
        ran = ConvertThreadProc(
            view, [&] { return store::CreateSession(store::MakePstEngine(args.codepage)); },
            makeListRunner(args.jobs, plans, manifest.isOpen() ? &manifest : nullptr, args.filter));
    }
    log.close();
    return summarize(args, view, ran != 0, paths.size(), log, manifest);
}

}  // namespace corvalis::cli

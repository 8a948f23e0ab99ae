#include "cli/run_report.h"

#include <cstdio>

#include "cli/json.h"
#include "common/error.h"
#include "common/file_place.h"

namespace corvalis::cli {
namespace {

using convert::Failure;
using convert::PstFileResult;

// `withKind`: the list of what was lost, each with why.
std::string failuresJson(const std::vector<Failure>& list, bool withKind) {
    std::vector<std::string> out;
    for (const Failure& f : list) {
        JsonObject o;
        o.text("path", f.path).text("reason", f.reason);
        if (f.count != 1) o.number("items", f.count);
        if (withKind) o.text("kind", convert::FailureKindName(f.kind));
        out.push_back(o.str());
    }
    return jsonList(out);
}

std::string byKindJson(const PstFileResult& r) {
    JsonObject o;
    for (auto kind : {convert::FailureKind::sourceUnreadable, convert::FailureKind::itemDamaged,
                      convert::FailureKind::outputFailed})
        o.number(convert::FailureKindName(kind), r.itemsNotSaved(kind));
    return o.str();
}

std::string fileJson(const PstFileResult& r) {
    return JsonObject()
        .text("pst", r.pstPath)
        .text("outputFolder", r.outputFolder)
        .number("itemsCounted", r.itemsCounted)
        .number("saved", r.saved)
        .number("savedBefore", r.keptFromBefore)
        .number("filteredOut", r.filteredOut)
        .number("skipped", r.skipped)
        .number("failed", r.itemsNotSaved())
        .raw("failedByKind", byKindJson(r))
        .number("foldersNotRead", r.foldersNotRead())
        .number("itemsInFoldersNotRead", r.itemsInFoldersNotRead())
        .raw("failures", failuresJson(r.failures, true))
        .number("incomplete", r.incomplete)
        .number("recovered", r.recovered)
        .number("partial", r.partial)
        .raw("warnings", failuresJson(r.warnings, false))
        .textOrNull("error", r.fileError)
        .flag("stopped", r.stopped)
        .textOrNull("claimedBy", r.claimedBy)
        .str();
}

}  // namespace

void printFileProblems(const PstFileResult& result) {
    if (!result.claimedBy.empty())
        std::fprintf(stderr, "corvalis-cli convert: %s: skipped: being converted by %s\n",
                     result.pstPath.c_str(), result.claimedBy.c_str());
    if (!result.fileError.empty()) {
        // The reader's reasons name the file already.
        const bool named = result.fileError.compare(0, result.pstPath.size(), result.pstPath) == 0;
        std::fprintf(stderr, "corvalis-cli convert: %s%s%s\n", named ? "" : result.pstPath.c_str(),
                     named ? "" : ": ", result.fileError.c_str());
    }
    for (const auto& f : result.failures)
        std::fprintf(stderr, "corvalis-cli convert: %s: not saved: %s\n", f.path.c_str(),
                     f.reason.c_str());
    for (const auto& f : result.warnings)
        std::fprintf(stderr, "corvalis-cli convert: %s: incomplete: %s\n", f.path.c_str(),
                     f.reason.c_str());
}

void printTotals(const convert::RunResult& run) {
    std::uint64_t saved = 0, filtered = 0;
    for (const auto& r : run.files) {
        saved += r.saved;
        filtered += r.filteredOut;
    }
    std::string folders;
    if (const auto n = run.foldersNotRead())
        folders = ", " + convert::FoldersNotReadText(n, run.itemsInFoldersNotRead());
    std::fprintf(stderr, "%zu PST file(s): %llu saved, %llu filtered out, %llu failed%s\n",
                 run.files.size(), static_cast<unsigned long long>(saved),
                 static_cast<unsigned long long>(filtered),
                 static_cast<unsigned long long>(run.itemsNotSaved()), folders.c_str());
}

std::string runReportJson(const std::string& destination, const std::vector<PstFileResult>& files,
                          int status) {
    std::vector<std::string> rows;
    for (const PstFileResult& r : files) rows.push_back(fileJson(r));
    return JsonDocument()
        .member("destination", jsonString(destination))
        .rows("files", rows)
        .member("exitStatus", std::to_string(status))
        .str();
}

bool writeRunReport(const std::string& file, const std::string& destination,
                    const std::vector<PstFileResult>& files, int status) {
    try {
        placeFile(file, runReportJson(destination, files, status), PlaceOptions{false, true});
    } catch (const Error&) {
        return false;
    }
    return true;
}

}  // namespace corvalis::cli

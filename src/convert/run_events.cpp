/*
 * Turns what a run recorded into counts and texts. Each PstFileResult counter walks its `failures`
 * list and treats folderUnreadable entries apart from item failures. RunResult sums those counters
 * over its files through overFiles, and CompletionMessage builds the final message from the sums,
 * adding each problem clause only when its count is nonzero.
 */
#include "convert/run_events.h"

#include <cstdio>

#include "common/text.h"

namespace corvalis::convert {

// ---- results

std::uint64_t PstFileResult::failedCount() const {
    std::uint64_t n = 0;
    // Unlike itemsNotSaved, folder entries count too: their declared items, or 1 for the folder
    // itself.
    for (const auto& f : failures) n += f.count;
    return n;
}

const char* FailureKindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::sourceUnreadable:
            return "sourceUnreadable";
        case FailureKind::folderUnreadable:
            return "folderUnreadable";
        case FailureKind::itemDamaged:
            return "itemDamaged";
        case FailureKind::outputFailed:
            return "outputFailed";
    }
    // Reached only for a value outside the enumerators; it gives the empty text.
    return "";
}

std::uint64_t PstFileResult::itemsNotSaved() const {
    std::uint64_t n = 0;
    // Folder entries are left out here because itemsInFoldersNotRead reports their items
    // separately.
    for (const auto& f : failures) n += f.kind != FailureKind::folderUnreadable ? f.count : 0;
    return n;
}

std::uint64_t PstFileResult::itemsNotSaved(FailureKind kind) const {
    std::uint64_t n = 0;
    for (const auto& f : failures) n += f.kind == kind ? f.count : 0;
    return n;
}

std::uint64_t PstFileResult::foldersNotRead() const {
    std::uint64_t n = 0;
    // Counts entries, not their `count`: each unreadable folder adds exactly 1 through the bool.
    for (const auto& f : failures) n += f.kind == FailureKind::folderUnreadable;
    return n;
}

std::uint64_t PstFileResult::itemsInFoldersNotRead() const {
    std::uint64_t n = 0;
    for (const auto& f : failures)
        n += f.kind == FailureKind::folderUnreadable && f.itemsKnown ? f.count : 0;
    return n;
}

namespace {

// The sum over a run's files of what `of` counts in each.
template <class Count>
std::uint64_t overFiles(const std::vector<PstFileResult>& files, Count of) {
    std::uint64_t n = 0;
    for (const auto& f : files) n += of(f);
    return n;
}

}  // namespace

std::size_t RunResult::filesNotOpened() const {
    std::size_t n = 0;
    // A file that was not opened but has no error is not counted, such as one left to the live run
    // holding its claim.
    for (const auto& f : files) n += !f.opened && !f.fileError.empty();
    return n;
}

std::uint64_t RunResult::itemsNotSaved() const {
    return overFiles(files, [](const PstFileResult& f) { return f.itemsNotSaved(); });
}

std::uint64_t RunResult::foldersNotRead() const {
    return overFiles(files, [](const PstFileResult& f) { return f.foldersNotRead(); });
}

std::uint64_t RunResult::itemsInFoldersNotRead() const {
    return overFiles(files, [](const PstFileResult& f) { return f.itemsInFoldersNotRead(); });
}

std::string FoldersNotReadText(std::uint64_t folders, std::uint64_t items) {
    std::string text = std::to_string(folders) + " folder(s)";
    if (items) text += " with " + std::to_string(items) + " item(s)";
    return text + " could not be read";
}

std::uint64_t RunResult::itemsIncomplete() const {
    return overFiles(files, [](const PstFileResult& f) { return f.incomplete; });
}

std::uint64_t RunResult::itemsRecovered() const {
    return overFiles(files, [](const PstFileResult& f) { return f.recovered; });
}

std::uint64_t RunResult::itemsPartial() const {
    return overFiles(files, [](const PstFileResult& f) { return f.partial; });
}

bool RunResult::complete() const {
    if (!startFailure.empty()) return false;
    for (const auto& f : files)
        if (!f.complete()) return false;
    return true;
}

std::size_t RunResult::filesConverted() const {
    std::size_t n = 0;
    // Being opened is not enough: a file that was stopped or abandoned is not counted as
    // converted.
    for (const auto& f : files) n += f.opened && !f.stopped && !f.abandoned;
    return n;
}

namespace {

// "stopped after N of M pst file(s) were converted"
std::string StoppedAfter(const RunResult& result) {
    // The total is `listed`, not the number of results. For example, 2 converted of 5 listed gives
    // "stopped after 2 of 5 pst file(s) were converted".
    return "stopped after " + std::to_string(result.filesConverted()) + " of " +
           std::to_string(result.listed) + " pst file(s) were converted";
}

}  // namespace

std::u16string CompletionMessage(const RunResult& result) {
    // The start failure is the whole message, with no prefix.
    if (!result.startFailure.empty()) return result.startFailure;
    std::string text = "Conversion of selected pst files has been ";
    text += result.stopped ? StoppedAfter(result) : "completed";
    // A run with nothing lost ends here, even when stopped.
    if (result.complete()) return fromUtf8(text + ".");
    std::size_t unreadFiles = 0;  // opened, but not read to the end
    for (const auto& f : result.files)
        unreadFiles += f.opened && (!f.fileError.empty() || !f.warnings.empty());
    // The comma is added only after the stopped clause. The counts of unopened files and unsaved
    // items always appear, even when they are 0.
    text += std::string(result.stopped ? "," : "") +
            " with problems: " + std::to_string(result.filesNotOpened()) +
            " pst file(s) could not be opened, " + std::to_string(result.itemsNotSaved()) +
            " item(s) could not be saved";
    if (const auto folders = result.foldersNotRead())
        text += ", " + FoldersNotReadText(folders, result.itemsInFoldersNotRead());
    if (const auto incomplete = result.itemsIncomplete())
        text +=
            ", " + std::to_string(incomplete) + " item(s) were saved without some of their parts";
    if (const auto recovered = result.itemsRecovered())
        text += ", " + std::to_string(recovered) +
                " item(s) were recovered that no folder lists (marked in the session log)";
    if (const auto partial = result.itemsPartial())
        text += ", " + std::to_string(partial) +
                " item(s) were written from their folder's item list only, without body, "
                "recipients or attachments (marked in the session log)";
    if (unreadFiles)
        text += ", " + std::to_string(unreadFiles) + " pst file(s) could not be read completely";
    text += ". The session log lists them.";
    return fromUtf8(text);
}

std::u16string RunEndLogLine(const RunResult& result) {
    // Only a stop changes this line; problems never do.
    if (!result.stopped) return u"Conversion of pst files completed.\r\n";
    return fromUtf8("Conversion of pst files " + StoppedAfter(result) + ".\r\n");
}

// ---- texts

std::u16string FileProcessingText(const std::string& pstPath) {
    return fromUtf8(pstPath) + u" File is processing.\r\n ";
}

std::u16string TotalItemsText(std::uint32_t total) {
    char count[32];
    // The count is widened to unsigned long to match %lu, and any 32-bit value fits the buffer.
    std::snprintf(count, sizeof count, "[%lu]", static_cast<unsigned long>(total));
    return u"Total number of emails in pst file: " + fromUtf8(count);
}

std::u16string ParsingFolderText(std::u16string_view shownPath) {
    return u"Parsing folder " + std::u16string(shownPath);
}

std::u16string ProcessingFolderText(std::u16string_view shownPath, long index, long count) {
    char progress[64];
    // Gives text such as " [3/12]"; 64 bytes hold two longs with their brackets.
    std::snprintf(progress, sizeof progress, " [%ld/%ld]", index, count);
    return u"Processing folder: " + std::u16string(shownPath) + fromUtf8(progress);
}

std::u16string FileCompletedText(const std::string& pstPath) {
    return fromUtf8(pstPath) + u" File Processing completed.\r\n ";
}

}  // namespace corvalis::convert

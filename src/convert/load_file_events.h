#pragma once
// The run's events with its load files written on the way: every row the run
// tells goes into DEST/.corvalis/items-<run>.csv and the file the front end
// asked for, on the converting thread, before the event goes on to the front
// end. Everything else passes through unchanged.
#include <mutex>
#include <string>
#include <unordered_map>

#include "convert/items_log.h"
#include "convert/run_events.h"

namespace corvalis::convert {

class LoadFileEvents final : public RunEvents {
  public:
    // The load files of a run into `destination` (ends with a separator): the
    // destination's own is made with the first row; one that cannot be
    // written is said in the session log, and the run goes on. With
    // skipDuplicates, the first copies that earlier runs listed go into
    // `copies`.
    LoadFileEvents(RunEvents& inner, const RunRequest& request, FirstCopies& copies);

    void runStarted() override { inner_.runStarted(); }
    void countingStarted() override { inner_.countingStarted(); }
    void countingEnded() override { inner_.countingEnded(); }
    void fileStarted(const std::string& pstPath) override { inner_.fileStarted(pstPath); }
    void fileOpened() override { inner_.fileOpened(); }
    void fileCounted(std::uint32_t total) override { inner_.fileCounted(total); }
    void folderStarted(const std::u16string& shownPath) override {
        inner_.folderStarted(shownPath);
    }
    void itemsStarted(long count) override { inner_.itemsStarted(count); }
    void itemDone(const ItemDone& item) override { inner_.itemDone(item); }
    void itemsEnded(long count) override { inner_.itemsEnded(count); }
    void fileDone(const PstFileResult& result) override { inner_.fileDone(result); }
    void runEnded(const RunResult& result) override { inner_.runEnded(result); }

    void itemLogged(const ItemRow& row) override;

  private:
    void append(ItemsLog& log, const ItemRow& row);
    void logLine(const std::string& text);

    RunEvents& inner_;
    std::string destination_;
    SessionLog* log_;
    ItemsLog own_;
    ItemsLog asked_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> listed_;  // path -> SHA-256 earlier runs listed
    bool writeFailed_ = false;
    bool ownFailed_ = false;  // the destination's load file cannot be made
};

}  // namespace corvalis::convert

#include "convert/load_file_events.h"

#include <utility>

#include "common/error.h"
#include "common/session_log.h"
#include "common/sha256.h"
#include "common/text.h"

namespace corvalis::convert {

LoadFileEvents::LoadFileEvents(RunEvents& inner, const RunRequest& request, FirstCopies& copies)
    : inner_(inner), destination_(request.destination), log_(request.log) {
    if (request.resume || request.skipDuplicates) {
        // What earlier runs into the destination listed, before this run's file is there.
        const bool keys = request.skipDuplicates;
        for (const std::string& file : loadFilesOf(destination_)) {
            try {
                readLoadFile(file, [&](ItemRow&& r) {
                    if (!r.listsFile()) return;
                    listed_[r.path] = r.sha256;
                    if (!keys || !IsWrittenStatus(r.status)) return;
                    if (std::string key = duplicateKey(r); !key.empty()) copies.claim(key, r.path);
                });
            } catch (const Error& e) {
                logLine(e.what());
            }
        }
    }
    if (!request.itemsFile.empty()) {
        try {
            asked_.open(request.itemsFile);
        } catch (const Error& e) {
            logLine(std::string(e.what()) + " (the load file cannot be written)");
        }
    }
}

void LoadFileEvents::logLine(const std::string& text) {
    if (log_) log_->appendText(fromUtf8(text) + u"\r\n");
}

void LoadFileEvents::append(ItemsLog& log, const ItemRow& row) {
    if (&log == &own_) {
        // Made with the first row, so a run that meets nothing leaves nothing.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!own_.isOpen() && !ownFailed_) {
            try {
                own_.create(destination_, runName());
            } catch (const Error& e) {
                ownFailed_ = true;
                logLine(std::string(e.what()) + " (the load file cannot be written)");
            }
        }
    }
    if (!log.isOpen() || log.append(row)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!std::exchange(writeFailed_, true)) logLine(log.error());
}

void LoadFileEvents::itemLogged(const ItemRow& row) {
    if (row.keptFromBefore) {
        // Found complete from an earlier run: listed then, unless that run
        // was killed between putting the file in place and writing its row.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (listed_.count(row.path)) return;
        }
        ItemRow kept = row;
        kept.sha256 = Sha256::hexOfFile(destination_ + row.path, kept.size);
        append(own_, kept);
        append(asked_, kept);
        return inner_.itemLogged(kept);
    }
    if (row.listsFile() && !listed_.empty()) {
        // Written again by a resumed run (its earlier file was found damaged):
        // listed once as long as it came out the same.
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto it = listed_.find(row.path); it != listed_.end() && it->second == row.sha256)
            return;
    }
    append(own_, row);
    append(asked_, row);
    inner_.itemLogged(row);
}

}  // namespace corvalis::convert

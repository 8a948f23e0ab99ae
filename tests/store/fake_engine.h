#pragma once
// An in-memory store engine for tests: a folder tree with items, failures
// injected per operation, a hook called before each operation (to press Stop
// at a chosen moment), and saves that write a small file or fail with a reason.
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/file_place.h"
#include "store/store_engine.h"

namespace corvalis::testing {

struct FakeItem {
    using Time = std::optional<std::uint64_t>;
    explicit FakeItem(std::u16string subject_ = {}, std::u16string class_ = u"IPM.Note",
                      Time delivery_ = {}, Time submit_ = {}, Time creation_ = {},
                      Time modified_ = {})
        : subject(std::move(subject_)),
          messageClass(std::move(class_)),
          delivery(delivery_),
          submit(submit_),
          creation(creation_),
          modified(modified_) {}
    std::u16string subject;
    std::u16string messageClass;
    Time delivery, submit, creation, modified;
    std::string saveFails;  // non-empty: every save throws with this reason
    // What the reader "met" while saving the item: it is saved without it.
    std::vector<std::string> warnings;
    // Salvage: how it was found (empty: listed), and whether it was written
    // from its folder's item list only.
    std::string found;
    bool fromItemList = false;
};

struct FakeFolder {
    std::u16string name;
    std::vector<store::NodeId> children;
    std::vector<store::NodeId> items;
    std::vector<std::string> warnings;  // "met" each time its items are listed
};

struct FakeData {
    std::u16string displayName = u"Personal Folders";
    store::NodeId top = 1;
    std::map<store::NodeId, FakeFolder> folders{
        {1, FakeFolder{u"Top of Personal Folders", {}, {}, {}}}};
    std::map<store::NodeId, FakeItem> items;
    // Operation name -> how many of its next calls fail.
    std::map<std::string, int> failures;
    // Called with the operation name (and item/folder id) before each call.
    std::function<void(const std::string&, store::NodeId)> hook;
    std::vector<std::string> savedPaths;
    // Let the store read items ahead on a thread of its own (the hook is then
    // called from that thread too).
    bool readAhead = false;
    store::NodeId nextId = 100;

    store::NodeId addFolder(store::NodeId parent, std::u16string name) {
        store::NodeId id = nextId++;
        folders[id] = FakeFolder{std::move(name), {}, {}, {}};
        folders[parent].children.push_back(id);
        return id;
    }
    store::NodeId addItem(store::NodeId folder, FakeItem item) {
        store::NodeId id = nextId++;
        items[id] = std::move(item);
        folders[folder].items.push_back(id);
        return id;
    }
    void enter(const std::string& op, store::NodeId id) {
        if (hook) hook(op, id);
        auto it = failures.find(op);
        if (it != failures.end() && it->second > 0) {
            --it->second;
            throw std::runtime_error(op + " failed");
        }
    }
};

class FakeStore final : public store::OpenedStore {
  public:
    explicit FakeStore(std::shared_ptr<FakeData> d) : d_(std::move(d)) {}
    std::u16string displayName() override {
        d_->enter("displayName", 0);
        return d_->displayName;
    }
    store::NodeId topFolder() override {
        d_->enter("topFolder", 0);
        return d_->top;
    }
    std::u16string folderName(store::NodeId f) override {
        d_->enter("folderName", f);
        return d_->folders.at(f).name;
    }
    std::vector<store::NodeId> subfolders(store::NodeId f) override {
        d_->enter("subfolders", f);
        return d_->folders.at(f).children;
    }
    std::vector<store::NodeId> items(store::NodeId f) override {
        d_->enter("items", f);
        const FakeFolder& folder = d_->folders.at(f);
        warnings_.insert(warnings_.end(), folder.warnings.begin(), folder.warnings.end());
        return folder.items;
    }
    std::unique_ptr<store::OpenedItem> openItem(store::NodeId i) override {
        d_->enter("openItem", i);
        d_->items.at(i);
        return std::make_unique<Item>(*this, i);
    }

    std::string foundHow(store::NodeId i) override { return d_->items.at(i).found; }
    bool fromItemList(store::NodeId i) override { return d_->items.at(i).fromItemList; }
    bool readsAhead() const override { return d_->readAhead; }
    std::vector<std::string> takeWarnings() override { return std::exchange(warnings_, {}); }

  private:
    // Its summary is "summary", reading it whole "saveMsg"; writing puts a
    // small file in place the way the real writer does: never over another.
    class Item final : public store::OpenedItem {
      public:
        Item(FakeStore& s, store::NodeId id) : s_(s), id_(id) {}
        pst::ItemSummary summary() override {
            s_.d_->enter("summary", id_);
            const FakeItem& it = s_.d_->items.at(id_);
            pst::ItemSummary s;
            s.nid = id_;
            s.subject = it.subject;
            s.messageClass = it.messageClass;
            s.deliveryTime = it.delivery;
            s.submitTime = it.submit;
            s.creationTime = it.creation;
            s.lastModificationTime = it.modified;
            return s;
        }
        void read() override {
            s_.d_->enter("saveMsg", id_);
            const FakeItem& it = s_.d_->items.at(id_);
            if (!it.saveFails.empty()) throw std::runtime_error(it.saveFails);
            for (const auto& w : it.warnings) s_.warnings_.push_back(w);
            read_ = true;
        }
        void write(const std::string& path) override {
            if (!read_) throw std::runtime_error("written before it was read");
            const std::string content = "msg " + std::to_string(id_);
            try {
                placeFile(path, content);
            } catch (const std::exception& e) {
                throw store::OutputError(e.what());
            }
            s_.d_->savedPaths.push_back(path);
        }

      private:
        FakeStore& s_;
        store::NodeId id_;
        bool read_ = false;
    };

    std::shared_ptr<FakeData> d_;
    std::vector<std::string> warnings_;
};

class FakeEngine final : public store::StoreEngine {
  public:
    std::map<std::string, std::shared_ptr<FakeData>> stores;
    std::u16string text = u"fake engine";

    std::u16string description() override { return text; }
    std::unique_ptr<store::OpenedStore> open(const std::string& path) override {
        auto it = stores.find(path);
        if (it == stores.end()) throw std::runtime_error(path + ": not a PST file");
        return std::make_unique<FakeStore>(it->second);
    }
};

// 100 ns ticks since 1601 for a UTC calendar time (tests run with TZ=UTC).
inline std::uint64_t fileTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    // days from 1601-01-01 by the civil algorithm
    auto days = [](long long yy, unsigned m, unsigned dd) {
        yy -= m <= 2;
        const long long era = (yy >= 0 ? yy : yy - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(yy - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<long long>(doe) - 719468;
    };
    long long secs = (days(y, mo, d) - days(1601, 1, 1)) * 86400LL + h * 3600LL + mi * 60LL + s;
    return static_cast<std::uint64_t>(secs) * 10000000ULL;
}

}  // namespace corvalis::testing

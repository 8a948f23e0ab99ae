// The store engine over our own PST reader and MSG writer.
#include <cstdlib>
#include <optional>

#include "common/file_place.h"
#include "msg/msg_writer.h"
#include "pst/pst_file.h"
#include "store/store_engine.h"

namespace corvalis::store {
namespace {

class PstItem final : public OpenedItem {
  public:
    explicit PstItem(std::unique_ptr<pst::MessageNode> node) : node_(std::move(node)) {}

    pst::ItemSummary summary() override { return node_->summary(); }
    void read() override { message_ = node_->read(); }
    void build() override {
        if (!message_) return;  // read() failed or was not called: write() says so
        try {
            bytes_ = msg::buildMsg(*message_);
        } catch (const corvalis::Error& e) {
            // Read, but no file can be made of it: told when it is written.
            unbuildable_ = e.what();
        }
        message_.reset();
        built_ = true;
    }
    void write(const std::string& path) override {
        if (!built_ && !message_) throw Error(path + ": the item was not read");
        try {
            if (!built_) return msg::writeMsgFile(*message_, path);
            if (!unbuildable_.empty()) throw msg::Error(path + ": " + unbuildable_);
            placeFile(path, bytes_);
        } catch (const corvalis::Error& e) {
            throw OutputError(e.what());
        }
    }
    std::size_t bytes() const override { return bytes_.size(); }

  private:
    std::unique_ptr<pst::MessageNode> node_;
    std::optional<mapi::Message> message_;
    bool built_ = false;
    std::string bytes_;
    std::string unbuildable_;
};

class PstStore final : public OpenedStore {
  public:
    explicit PstStore(std::unique_ptr<pst::PstFile> file) : file_(std::move(file)) {}

    std::u16string displayName() override { return file_->displayName(); }
    NodeId topFolder() override { return file_->ipmSubtree(); }
    std::u16string folderName(NodeId folder) override { return file_->folderName(folder); }
    std::vector<NodeId> subfolders(NodeId folder) override { return file_->subfolders(folder); }
    std::vector<NodeId> items(NodeId folder) override { return file_->items(folder); }
    std::unique_ptr<OpenedItem> openItem(NodeId item) override {
        return std::make_unique<PstItem>(file_->openMessage(item));
    }
    std::string foundHow(NodeId item) override {
        const pst::Found how = file_->foundHow(item);
        if (how == pst::Found::Listed) return {};
        return file_->path() + ": message " + pst::hex(item) + " " + pst::foundText(how) +
               "; it may be incomplete";
    }
    std::vector<NodeId> recoverable() override { return file_->recoverable(); }
    bool readsAhead() const override { return true; }
    std::vector<std::string> takeWarnings() override { return file_->takeWarnings(); }

  private:
    std::unique_ptr<pst::PstFile> file_;
};

class PstEngine final : public StoreEngine {
  public:
    explicit PstEngine(std::uint32_t codepage) {
        options_.codepage = codepage;
        // The store makes every call into an opened file under its own lock.
        options_.oneCaller = true;
    }
    std::u16string description() override { return u"Corvalis PST reader and MSG writer"; }
    std::unique_ptr<OpenedStore> open(const std::string& path) override {
        return std::make_unique<PstStore>(pst::PstFile::open(path, options_));
    }

  private:
    pst::Options options_;
};

}  // namespace

std::unique_ptr<StoreEngine> MakePstEngine(std::uint32_t codepage) {
    if (!codepage)
        if (const char* env = std::getenv("CORVALIS_CODEPAGE"))
            codepage = std::uint32_t(std::strtoul(env, nullptr, 10));
    return std::make_unique<PstEngine>(codepage);
}

}  // namespace corvalis::store

// The store engine over our own PST reader and MSG writer.
#include <cstdlib>

#include "msg/msg_writer.h"
#include "pst/pst_file.h"
#include "store/store_engine.h"

namespace corvalis::store {
namespace {

class PstStore final : public OpenedStore {
  public:
    explicit PstStore(std::unique_ptr<pst::PstFile> file) : file_(std::move(file)) {}

    std::u16string displayName() override { return file_->displayName(); }
    NodeId topFolder() override { return file_->ipmSubtree(); }
    std::u16string folderName(NodeId folder) override { return file_->folder(folder).name; }
    std::vector<NodeId> subfolders(NodeId folder) override { return file_->subfolders(folder); }
    std::vector<NodeId> items(NodeId folder) override { return file_->items(folder); }
    pst::ItemSummary summary(NodeId item) override { return file_->summary(item); }
    void saveMsg(NodeId item, const std::string& path) override {
        const mapi::Message message = file_->readMessage(item);
        try {
            msg::writeMsgFile(message, path);
        } catch (const msg::Error& e) {
            throw OutputError(e.what());
        }
    }
    std::vector<std::string> takeWarnings() override { return file_->takeWarnings(); }

  private:
    std::unique_ptr<pst::PstFile> file_;
};

class PstEngine final : public StoreEngine {
  public:
    explicit PstEngine(std::uint32_t codepage) { options_.codepage = codepage; }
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

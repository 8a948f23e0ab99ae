// The store engine over our own PST reader and MSG writer.
#include <cstdlib>
#include <optional>

#include "common/file_place.h"
#include "common/sha256.h"
#include "common/text.h"
#include "msg/msg_writer.h"
#include "pst/pst_file.h"
#include "store/store_engine.h"

namespace corvalis::store {
namespace {

// A property as text: PT_UNICODE as it is, PT_STRING8 in the message's code
// page; empty for any other type or when absent.
std::u16string textOf(const mapi::Message& m, std::uint16_t id) {
    const mapi::Property* p = m.findId(id);
    if (!p) return {};
    if (p->type() == mapi::PT_UNICODE)
        return fromUtf16le(mapi::withoutTrailingNuls(p->type(), p->value));
    if (p->type() == mapi::PT_STRING8)
        return decodeCodepage(mapi::withoutTrailingNuls(p->type(), p->value), m.codepage);
    return {};
}

// What the load file tells of a message read whole ([MS-OXPROPS] names).
void messageFacts(const mapi::Message& m, ItemFacts& f) {
    using namespace mapi::pid;
    for (std::uint16_t id : {SenderSmtpAddress, SenderEmailAddress, SentRepresentingSmtpAddress,
                             SentRepresentingEmailAddress, SenderName})
        if (f.sender.empty()) f.sender = textOf(m, id);
    f.messageId = toUtf8(textOf(m, InternetMessageId));
    f.recipients = std::uint32_t(m.recipients.size());
    f.attachments = std::uint32_t(m.attachments.size());
    if (const std::u16string body = textOf(m, Body); !body.empty()) {
        f.bodySha256 = Sha256::hexOf(toUtf8(body));
    } else {
        for (std::uint16_t id : {Html, RtfCompressed}) {
            const mapi::Property* p = m.findId(id);
            if (!p || p->type() != mapi::PT_BINARY || p->value.empty()) continue;
            Sha256 h;
            h.update(p->value);
            f.bodySha256 = Sha256::hex(h.finish());
            break;
        }
    }
}

class PstItem final : public OpenedItem {
  public:
    explicit PstItem(std::unique_ptr<pst::MessageNode> node) : node_(std::move(node)) {}

    pst::ItemSummary summary() override { return node_->summary(); }
    void read() override { message_ = node_->read(); }
    void build() override {
        if (!message_) return;  // read() failed or was not called: write() says so
        try {
            bytes_ = msg::buildMsg(*message_);
            messageFacts(*message_, facts_);
            facts_.sha256 = Sha256::hexOf(bytes_);
            facts_.size = bytes_.size();
        } catch (const corvalis::Error& e) {
            // Read, but no file can be made of it: told when it is written.
            unbuildable_ = e.what();
        }
        message_.reset();
        built_ = true;
    }
    void write(const std::string& path) override {
        if (!built_ && !message_) throw Error(path + ": the item was not read");
        // Made in memory first, so that its hash is known before it is in place.
        build();
        try {
            if (!unbuildable_.empty()) throw msg::Error(path + ": " + unbuildable_);
            placeFile(path, bytes_);
        } catch (const corvalis::Error& e) {
            throw OutputError(e.what());
        }
    }
    std::size_t bytes() const override { return bytes_.size(); }
    ItemFacts facts() const override { return facts_; }

  private:
    std::unique_ptr<pst::MessageNode> node_;
    std::optional<mapi::Message> message_;
    bool built_ = false;
    std::string bytes_;
    ItemFacts facts_;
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
        const std::string note = file_->foundNote(item);
        return file_->path() + ": message " + pst::hex(item) + " " + pst::foundText(how) +
               (note.empty() ? "; it may be incomplete" : ": " + note);
    }
    bool fromItemList(NodeId item) override {
        return file_->foundHow(item) == pst::Found::ItemList;
    }
    std::vector<NodeId> recoverable() override { return file_->recoverable(); }
    bool readsAhead() const override { return true; }
    std::vector<std::string> takeWarnings() override { return file_->takeWarnings(); }
    std::vector<std::uint8_t> entryIdPrefix() override { return file_->entryIdPrefix(); }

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

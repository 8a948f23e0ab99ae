#pragma once
// The message-store operations the conversion calls: a session, PST stores,
// folders, their collections and items, and saving an item as an MSG file.
//
// Every object is held by a small value wrapper that releases it when the
// last copy goes out of scope; an empty wrapper is "no object". Every
// operation on an empty wrapper does nothing and yields the empty value (no
// object, 0, empty text, false). A call that fails is made once more; when
// that fails too it yields the empty value, and an empty wrapper made that way
// carries the reason in `why` (an empty wrapper with an empty `why` simply had
// nothing to give), so the caller can report what it could not read. Three
// differ:
//   - GetItemAltDate is read once and its failure (a store::Error or the
//     engine's own error) reaches the caller;
//   - GetAt on a folder collection is tried up to three times and the third
//     failure reaches the caller;
//   - OpenPstStore and SaveItemAs also say why they failed, so a caller can
//     tell the user which file was not read or written and for what reason.
//
// What the operations give:
//   GetRootFolder    the top of the store's IPM subtree
//   GetFolderName    "\\" + the store's display name, then "\" + the name of
//                    each folder below the top, down to this one; this text is
//                    the folder's key
//   GetFolderLevels  the same path as a list of names (display name first),
//                    so a name that holds a backslash stays one level
//   GetFolderByKey   the folder whose key that is, among the stores opened in
//                    the session; when several folders share one key (siblings
//                    of the same name), successive calls give them in turn, in
//                    the order their names were first read
//   GetItemTitle     the subject; else the message class; else "IPM". An item
//                    that exists always has a title, so none is dropped
//                    without a trace: if it cannot be read, saving it fails
//                    and says why
//   GetItemAltDate   delivery time, else submit time, else creation time, else
//                    last-modification time, as local wall-clock time; an
//                    invalid date when the item has none of them
//   SaveItemAs       with type 9 writes the whole item as a Unicode MSG file;
//                    what the reader had to leave out of it comes back with
//                    the status
//   TakeWarnings     the problems the reader met and worked around (damaged
//                    pages, table rows skipped) since the last call, each
//                    naming the file and where
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/ole_date.h"
#include "store/core_budget.h"

namespace corvalis::store {

class Error : public corvalis::Error {
  public:
    using corvalis::Error::Error;
};

class StoreEngine;
struct SessionState;
struct StoreState;
struct FolderState;
struct FoldersState;
struct ItemsState;
struct ItemState;

// A held object, or none; `why` says why a call that should have given one
// did not (empty when there was simply nothing to give).
template <class State>
class Handle {
  public:
    explicit operator bool() const { return p_ != nullptr; }
    std::shared_ptr<State> p_;
    std::string why;
};
class Session : public Handle<SessionState> {};
class Store : public Handle<StoreState> {};
class Folder : public Handle<FolderState> {};
class Folders : public Handle<FoldersState> {};
class Items : public Handle<ItemsState> {};
class Item : public Handle<ItemState> {};

// The file type SaveItemAs understands: a Unicode MSG file.
inline constexpr int kMsgUnicode = 9;

// What the load file tells of an item besides its file: from the item's
// summary (GetItemFacts, also for an item that is not saved) and, once it is
// saved, from the whole item and its file (SaveStatus::facts).
struct ItemFacts {
    std::uint32_t nodeId = 0;
    std::string entryId;  // hex; empty when the store gives no entry id prefix
    std::u16string subject;
    std::u16string messageClass;
    std::optional<std::uint64_t> sent, received;  // FILETIMEs (UTC)
    // Known once the item is saved.
    std::u16string sender;
    std::string messageId;
    std::uint32_t recipients = 0;
    std::uint32_t attachments = 0;
    std::string bodySha256;  // of the plain-text body, else the HTML, else the RTF
    std::string sha256;      // of the written file
    std::uint64_t size = 0;  // of the written file
};

// Result of SaveItemAs: saved, or the reason it was not.
struct SaveStatus {
    bool saved = false;
    std::string reason;
    // Saved, but without the parts the reader could not read (a recipient, an
    // attachment, a damaged block): one text per problem.
    std::vector<std::string> warnings;
    // Saved: what the whole item and its file tell (the summary's part empty).
    ItemFacts facts;
    // Saved although its folder's table does not list it: how it was found
    // (salvage); empty for a listed item.
    std::string found;
    // Saved from its folder's item list only (its own data unreadable): a
    // partial item, `found` saying why.
    bool fromItemList = false;
    // Not saved because its file could not be written (else: it could not
    // be read).
    bool outputFailed = false;
    explicit operator bool() const { return saved; }
};

// A session over our own PST reader and MSG writer, with a core budget of
// its own.
Session CreateSession();
// A session over another engine (tests inject failures through this). A run
// of several sessions at once gives each the run's `cores`; without, the
// session has a budget of its own.
Session CreateSession(std::unique_ptr<StoreEngine> engine,
                      std::shared_ptr<CoreBudget> cores = nullptr);

// A description of the engine; empty means no usable store engine.
std::u16string GetSessionString(const Session& session);
// Opens a PST file. On failure gives no store and, when `why` is given, puts
// the reason there (naming the file).
Store OpenPstStore(const Session& session, const std::string& path, std::string* why = nullptr);
Folder GetRootFolder(const Store& store);
Items GetFolderItems(const Folder& folder);
// The deleted and orphaned items of the store that no folder gives (each
// saved with `found` saying how it was found).
Items GetRecoverableItems(const Store& store);
Folders GetSubfolders(const Folder& folder);
std::u16string GetFolderName(const Folder& folder);
std::vector<std::u16string> GetFolderLevels(const Folder& folder);
// The same levels as node ids of the store, so that two folders of one name
// can be told apart.
std::vector<std::uint32_t> GetFolderIds(const Folder& folder);
long GetCount(const Items& items);
long GetCount(const Folders& folders);
// 1-based.
Folder GetAt(const Folders& folders, long index);
Item GetAt(const Items& items, unsigned long index);
Folder GetFolderByKey(const Session& session, const std::u16string& key);
std::u16string GetItemTitle(const Item& item);
OleDate GetItemAltDate(const Item& item);
// The item's summary facts (empty when its summary cannot be read).
ItemFacts GetItemFacts(const Item& item);
// Reads the whole item now (SaveItemAs then writes what was read) and gives
// what it and its file would tell; empty when it cannot be read (SaveItemAs
// then says why).
ItemFacts ReadItemFacts(const Item& item);
SaveStatus SaveItemAs(const Item& item, const std::string& path, int type);
std::vector<std::string> TakeWarnings(const Store& store);
// Why the store's file as a whole can no longer be read (it became shorter
// while open, or reading it fails), once a call met that; empty until then.
// Every item not yet read would fail the same way.
std::string GetSourceFailure(const Store& store);
bool GetSessionActive(const Session& session);
void EndSession(const Session& session);

// Held by a worker that converts one file after another, for as long as it
// has files to take: a store reads ahead on a second thread only while the
// run's cores (CoreBudget) are not all in use, and a worker between two of
// its files still uses its core. (Without the hold every open store counts as one core in use, and
// a worker's next file would stop the reading ahead its last one let start.)
// The stores opened through the session meanwhile count for nothing more.
class CoreHold {
  public:
    explicit CoreHold(const Session& session);
    ~CoreHold();
    CoreHold(const CoreHold&) = delete;
    CoreHold& operator=(const CoreHold&) = delete;

  private:
    std::shared_ptr<SessionState> session_;
};

}  // namespace corvalis::store

/*
 * Turns a PstFile into sorted inventory lines. buildInventory picks the start folder, and
 * InventoryWalk recurses from it, adding one line per folder and one per item to the shared
 * Inventory. Every read goes through noted, so a failure becomes a problem entry and a fallback
 * value instead of ending the walk. A visited set, seeded by buildInventory, stops cycles, and a
 * depth cap bounds the recursion.
 */
#include "pst/inventory.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "common/text.h"

namespace corvalis::pst {

std::string cleanInventoryText(const std::string& in) {
    std::string s;
    s.reserve(in.size());
    for (char c : in) {
        // The byte is compared as unsigned, so UTF-8 bytes of 0x80 and above are kept and only C0
        // controls turn into spaces. Example: tab, "A", two newlines, "B", space becomes "A B " in
        // the loop (the leading space is dropped and the newlines merge), then "A B" after
        // trimming.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        if (c == ' ' && (s.empty() || s.back() == ' ')) continue;
        s.push_back(c);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string escapeFolderName(const std::string& in) {
    std::string s;
    s.reserve(in.size());
    for (char c : in) {
        // Escaping '%' as well keeps the mapping reversible. A name holding a literal "%2F"
        // becomes "%252F", so it cannot be mistaken for an escaped slash, and '/' in a path only
        // ever separates folders.
        if (c == '/')
            s += "%2F";
        else if (c == '%')
            s += "%25";
        else
            s.push_back(c);
    }
    return s;
}

namespace {

constexpr int kMaxFolderDepth = 256;

// The walk down the folder tree, each folder once, its problems noted.
class InventoryWalk {
  public:
    InventoryWalk(const PstFile& pst, Inventory& inv) : pst_(pst), inv_(inv) {}

    // `read()`'s value, or `fallback` with the failure noted among the problems.
    template <class F, class T = std::invoke_result_t<F>>
    T noted(F&& read, T fallback = T{}) {
        // On failure this returns T{} (an empty list or string) unless a fallback is given. The
        // item counts pass -1, so a failed count reads differently from zero.
        try {
            return read();
        } catch (const std::exception& ex) {
            inv_.problems.push_back(ex.what());
            return fallback;
        }
    }

    void folder(NodeId nid, const std::string& path, int depth) {
        const std::string shown = path.empty() ? "/" : path;
        const std::vector<NodeId> items = noted([&] { return pst_.items(nid); });
        inv_.lines.push_back(shown + "\t" + std::to_string(items.size()));
        for (NodeId item : items) itemLine(item, shown);
        // The folder's own line and its item lines are written before this check. At the cap (the
        // start folder is depth 1), only the deeper subfolders are lost.
        if (depth >= kMaxFolderDepth) {
            inv_.problems.push_back(pst_.path() + ": folder " + std::to_string(nid) +
                                    ": nested too deep, subfolders skipped");
            return;
        }
        for (NodeId sub : noted([&] { return pst_.subfolders(nid); })) {
            if (!seen(sub)) {
                inv_.problems.push_back(pst_.path() + ": folder " + std::to_string(sub) +
                                        " appears twice in the hierarchy (cycle), skipped");
                continue;
            }
            const std::string name =
                noted([&] { return cleanInventoryText(toUtf8(pst_.folder(sub).name)); });
            folder(sub, path + "/" + escapeFolderName(name), depth + 1);
        }
    }

    // False when the folder was met before.
    bool seen(NodeId nid) { return visited_.insert(nid).second; }

  private:
    void itemLine(NodeId item, const std::string& shown) {
        const std::string subject =
            noted([&] { return cleanInventoryText(toUtf8(pst_.summary(item).subject)); });
        const long long atts =
            noted([&]() -> long long { return pst_.attachmentCount(item); }, -1LL);
        const long long rcps =
            noted([&]() -> long long { return pst_.recipientCount(item); }, -1LL);
        inv_.lines.push_back("MSG\t" + shown + "\t" + subject + "\t" + std::to_string(atts) + "\t" +
                             std::to_string(rcps));
    }

    const PstFile& pst_;
    Inventory& inv_;
    std::unordered_set<NodeId> visited_;
};

}  // namespace

Inventory buildInventory(const PstFile& pst) {
    Inventory inv;
    InventoryWalk walk(pst, inv);
    const NodeId root = pst.rootFolder();
    const NodeId ipm = pst.ipmSubtree();
    // The root is marked visited first, so a subfolder that points back to it is reported as a
    // revisit instead of walking the tree again.
    walk.seen(root);
    if (ipm == root) {
        walk.folder(root, "", 1);
    } else {
        const std::vector<NodeId> top = walk.noted([&] { return pst.subfolders(root); });
        // The IPM subtree is accepted only as a direct child of the root. It is walked with an
        // empty path, so its lines begin at "/", and the root's own items are not listed.
        if (std::find(top.begin(), top.end(), ipm) != top.end()) {
            walk.seen(ipm);
            walk.folder(ipm, "", 1);
        } else {
            inv.problems.push_back(pst.path() +
                                   ": the IPM subtree is not a subfolder of the root folder");
        }
    }
    for (auto& w : pst.takeWarnings()) inv.problems.push_back(w);
    std::sort(inv.lines.begin(), inv.lines.end());
    return inv;
}

}  // namespace corvalis::pst

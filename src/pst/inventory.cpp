#include "pst/inventory.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "common/text.h"

namespace corvalis::pst {

std::string cleanInventoryText(const std::string& in) {
    std::string s;
    s.reserve(in.size());
    for (char c : in) {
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
}

Inventory buildInventory(const PstFile& pst) {
    Inventory inv;
    std::unordered_set<NodeId> visited;
    std::function<void(NodeId, const std::string&, int)> walk =
        [&](NodeId folder, const std::string& path, int depth) {
            const std::string shown = path.empty() ? "/" : path;
            std::vector<NodeId> items;
            try {
                items = pst.items(folder);
            } catch (const std::exception& ex) {
                inv.problems.push_back(ex.what());
            }
            inv.lines.push_back(shown + "\t" + std::to_string(items.size()));
            for (NodeId item : items) {
                std::string subject;
                long long atts = -1, rcps = -1;
                try {
                    subject = cleanInventoryText(toUtf8(pst.summary(item).subject));
                } catch (const std::exception& ex) {
                    inv.problems.push_back(ex.what());
                }
                try {
                    atts = pst.attachmentCount(item);
                } catch (const std::exception& ex) {
                    inv.problems.push_back(ex.what());
                }
                try {
                    rcps = pst.recipientCount(item);
                } catch (const std::exception& ex) {
                    inv.problems.push_back(ex.what());
                }
                inv.lines.push_back("MSG\t" + shown + "\t" + subject + "\t" + std::to_string(atts) +
                                    "\t" + std::to_string(rcps));
            }
            if (depth >= kMaxFolderDepth) {
                inv.problems.push_back(pst.path() + ": folder " + std::to_string(folder) +
                                       ": nested too deep, subfolders skipped");
                return;
            }
            std::vector<NodeId> subs;
            try {
                subs = pst.subfolders(folder);
            } catch (const std::exception& ex) {
                inv.problems.push_back(ex.what());
            }
            for (NodeId sub : subs) {
                if (!visited.insert(sub).second) {
                    inv.problems.push_back(pst.path() + ": folder " + std::to_string(sub) +
                                           " appears twice in the hierarchy (cycle), skipped");
                    continue;
                }
                std::string name;
                try {
                    name = cleanInventoryText(toUtf8(pst.folder(sub).name));
                } catch (const std::exception& ex) {
                    inv.problems.push_back(ex.what());
                }
                walk(sub, path + "/" + escapeFolderName(name), depth + 1);
            }
        };

    const NodeId root = pst.rootFolder();
    const NodeId ipm = pst.ipmSubtree();
    visited.insert(root);
    if (ipm == root) {
        walk(root, "", 1);
    } else {
        std::vector<NodeId> top;
        try {
            top = pst.subfolders(root);
        } catch (const std::exception& ex) {
            inv.problems.push_back(ex.what());
        }
        if (std::find(top.begin(), top.end(), ipm) != top.end()) {
            visited.insert(ipm);
            walk(ipm, "", 1);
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

// pst-dump-msgs PST OUTDIR: writes every message of every folder of the IPM
// subtree as OUTDIR/<store name>/<folder path>/1.msg, 2.msg, ... so the
// oracle scripts can check the writer on real data. Folder names are escaped
// the way the inventory scripts expect ('%' as %25, '/' as %2F).
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "common/text.h"
#include "msg/msg_writer.h"
#include "pst/pst_file.h"

using namespace corvalis;
namespace fs = std::filesystem;

namespace {

// Folder and store names become one path component: UTF-8 with '%' and '/' escaped, so no name can
// add a directory level. Multi-byte UTF-8 bytes pass through unchanged.
std::string escapeName(const std::u16string& name) {
    std::string out;
    for (char c : toUtf8(name)) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    // Names the file system treats specially get a '%' prefix and a '_' suffix, so "" becomes "%_"
    // and ".." becomes "%.._". A real name cannot produce these, because its own '%' would have
    // been escaped.
    if (out.empty() || out == "." || out == "..") out = "%" + out + "_";
    return out;
}

int failures = 0, written = 0;

void dumpFolder(const pst::PstFile& pst, pst::NodeId folder, const fs::path& dir,
                std::set<pst::NodeId>& seen) {
    // A folder reached twice, as a cyclic or shared hierarchy would allow, is dumped only once.
    if (!seen.insert(folder).second) return;
    fs::create_directories(dir);
    int n = 0;
    for (pst::NodeId item : pst.items(folder)) {
        // Files are numbered by position in the contents table, so a failed item leaves a gap in
        // the numbering.
        fs::path file = dir / (std::to_string(++n) + ".msg");
        try {
            mapi::Message m = pst.readMessage(item);
            msg::writeMsgFile(m, file.string());
            ++written;
        } catch (const std::exception& e) {
            ++failures;
            std::fprintf(stderr, "item %u in %s: %s\n", item, dir.string().c_str(), e.what());
        }
    }
    for (pst::NodeId sub : pst.subfolders(folder)) {
        // A broken subfolder counts as one failure and does not stop its siblings.
        try {
            dumpFolder(pst, sub, dir / escapeName(pst.folder(sub).name), seen);
        } catch (const std::exception& e) {
            ++failures;
            std::fprintf(stderr, "folder %u: %s\n", sub, e.what());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pst-dump-msgs FILE.pst OUTDIR\n");
        return 2;
    }
    try {
        auto pst = pst::PstFile::open(argv[1]);
        std::u16string top = pst->displayName();
        if (top.empty()) top = u"store";
        std::set<pst::NodeId> seen;
        dumpFolder(*pst, pst->ipmSubtree(), fs::path(argv[2]) / escapeName(top), seen);
        for (const auto& w : pst->takeWarnings()) std::fprintf(stderr, "warning: %s\n", w.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    std::fprintf(stderr, "%d messages written, %d failed\n", written, failures);
    // Any failed message or folder makes the exit status 1, even though everything else was
    // written.
    return failures ? 1 : 0;
}

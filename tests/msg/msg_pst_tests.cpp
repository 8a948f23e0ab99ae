// End to end on the shared corpus: every message of every PST is written and
// reads back; for the three messages Outlook also saved as files, our
// property tags equal Outlook's and so do the values, but for the expected
// differences.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "../lib/posix_shims.h"
#include "msg/cfb_reader.h"
#include "msg/msg_writer.h"
#include "msg_test_util.h"
#include "pst/pst_file.h"

using namespace corvalis;
namespace fs = std::filesystem;

namespace {

fs::path shared() {
    return CORVALIS_SHARED_DIR;
}

void forEachItem(const pst::PstFile& f, const std::function<void(pst::NodeId)>& fn) {
    std::set<pst::NodeId> seen;
    std::function<void(pst::NodeId)> walk = [&](pst::NodeId folder) {
        if (!seen.insert(folder).second) return;
        for (auto item : f.items(folder)) fn(item);
        for (auto sub : f.subfolders(folder)) walk(sub);
    };
    walk(f.ipmSubtree());
}

int runStatus(const std::string& cmd, std::string& out) {
    out.clear();
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(MsgFromPst, EveryCorpusMessageIsWrittenAndReadsBack) {
    const fs::path dir = shared() / "corpus/pst";
    if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pst") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    int messages = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::unique_ptr<pst::PstFile> f;
        try {
            f = pst::PstFile::open(file.string());
        } catch (const pst::Error&) {
            continue;  // the reader's own tests cover files it refuses
        }
        forEachItem(*f, [&](pst::NodeId item) {
            mapi::Message m;
            try {
                m = f->readMessage(item);
            } catch (const pst::Error&) {
                return;
            }
            std::string bytes = msg::buildMsg(m);
            msg::cfb::Reader r(msgtest::bytes(bytes));
            EXPECT_EQ(r.checkTrees(), "") << item;
            EXPECT_NE(r.findPath("__properties_version1.0"), msg::cfb::NOSTREAM);
            EXPECT_NE(r.findPath("__nameid_version1.0/__substg1.0_00030102"), msg::cfb::NOSTREAM);
            ++messages;
        });
    }
    EXPECT_GT(messages, 0);
}

TEST(MsgFromPst, PropertyTagsMatchOutlooksCopyOfTheSameMessage) {
    const fs::path script = fs::path(CORVALIS_SOURCE_DIR) / "tests/msg/msg_prop_diff.py";
    if (!fs::exists(shared() / "corpus/pst") || !fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no corpus";
    std::string out;
    if (runStatus("/usr/bin/python3 -c 'import olefile'", out) != 0) GTEST_SKIP() << "no olefile";
    // Values that differ from Outlook's for a reason (see PROPERTY_DIFFERENCES.md):
    // the recipient rows' instance keys are the keys of Outlook's own table in
    // memory, and the PST copy of attachAndInline has been read (MSGFLAG_READ).
    const std::map<std::string, std::set<std::string>> expectedValueDifferences = {
        {"200_recipients", {"0FF60102"}},
        {"attachAndInline", {"0FF60102", "0E070003"}},
        {"msgInMsg", {"0FF60102"}},
    };
    char tmpl[] = "/tmp/msgpst-XXXXXX";
    fs::path tmp = ::mkdtemp(tmpl);
    for (const char* name : {"200_recipients", "attachAndInline", "msgInMsg"}) {
        SCOPED_TRACE(name);
        auto f = pst::PstFile::open(
            (shared() / "corpus/pst" / (std::string("aquasync__ruby-msg__") + name + ".pst"))
                .string());
        std::vector<pst::NodeId> items;
        forEachItem(*f, [&](pst::NodeId id) { items.push_back(id); });
        ASSERT_EQ(items.size(), 1u);
        fs::path ours = tmp / (std::string(name) + ".msg");
        msg::writeMsgFile(f->readMessage(items[0]), ours.string());
        fs::path theirs = shared() / "corpus/msg" /
                          (std::string("HiraokaHyperTools__msgreader__") + name + ".msg");
        int rc = runStatus("/usr/bin/python3 '" + script.string() + "' -v '" + ours.string() +
                               "' '" + theirs.string() + "'",
                           out);
        // Every tag of Outlook's file in ours and none more (exit 0), every
        // value equal but the expected ones.
        EXPECT_EQ(rc, 0) << out;
        std::set<std::string> differing;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("values differ: ");
            if (at == std::string::npos) continue;
            std::istringstream tags(line.substr(at + 15));
            for (std::string t; tags >> t;) differing.insert(t);
        }
        EXPECT_EQ(differing, expectedValueDifferences.at(name)) << out;
    }
    fs::remove_all(tmp);
}

// corvalis-cli inspect: the store, format, encoding and folder tree of a PST,
// or (--tsv) its inventory in the normalised form of the project's oracles.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>

#include "cli/commands.h"
#include "common/text.h"
#include "pst/inventory.h"
#include "pst/pst_file.h"

namespace corvalis::cli {
namespace {

const char* kInspectUsage =
    "usage: corvalis-cli inspect [--tsv] [--codepage N] FILE.pst\n"
    "  --tsv          print the folder and item inventory (tab-separated, sorted)\n"
    "  --codepage N   decode 8-bit strings of an ANSI PST in Windows code page N\n"
    "exit status: 0 read cleanly, 3 some items or folders could not be read,\n"
    "             1 the file is not a readable PST, 2 usage\n";

const char* formatName(pst::Format f) {
    switch (f) {
        case pst::Format::Ansi: return "ANSI";
        case pst::Format::Unicode: return "Unicode";
        case pst::Format::Unicode4K: return "Unicode 4K";
    }
    return "?";
}

const char* encodingName(pst::Encoding e) {
    switch (e) {
        case pst::Encoding::None: return "none";
        case pst::Encoding::Permute: return "permute (compressible)";
        case pst::Encoding::Cyclic: return "cyclic (high)";
    }
    return "?";
}

int printTree(const pst::PstFile& file) {
    int problems = 0;
    std::printf("file:      %s\n", file.path().c_str());
    std::printf("store:     %s\n", toUtf8(file.displayName()).c_str());
    std::printf("format:    %s\n", formatName(file.format()));
    std::printf("encoding:  %s\n", encodingName(file.encoding()));
    std::printf("folders:\n");
    std::unordered_set<pst::NodeId> seen;
    std::function<void(pst::NodeId, int)> walk = [&](pst::NodeId nid, int depth) {
        std::string name;
        std::size_t items = 0;
        try {
            auto info = file.folder(nid);
            name = toUtf8(info.name);
            items = info.contentCount;
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "corvalis-cli inspect: %s\n", ex.what());
            ++problems;
            name.assign(1, '?');
        }
        if (nid == file.ipmSubtree()) name += "  [IPM subtree]";
        std::printf("%*s%s (%zu items)\n", 2 + 2 * depth, "", name.c_str(), items);
        if (depth > 200) return;
        std::vector<pst::NodeId> subs;
        try {
            subs = file.subfolders(nid);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "corvalis-cli inspect: %s\n", ex.what());
            ++problems;
        }
        for (auto s : subs)
            if (seen.insert(s).second) walk(s, depth + 1);
    };
    seen.insert(file.rootFolder());
    walk(file.rootFolder(), 0);
    for (auto& w : file.takeWarnings()) std::fprintf(stderr, "corvalis-cli inspect: warning: %s\n", w.c_str());
    return problems ? 3 : 0;
}

}  // namespace

int runInspect(int argc, char** argv) {
    bool tsv = false;
    std::uint32_t codepage = 0;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kInspectUsage, stdout);
            return 0;
        } else if (a == "--tsv") {
            tsv = true;
        } else if (a == "--codepage" && i + 1 < argc) {
            codepage = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (a.rfind("--codepage=", 0) == 0) {
            codepage = std::uint32_t(std::strtoul(a.c_str() + 11, nullptr, 10));
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "corvalis-cli inspect: unknown option '%s'\n%s", a.c_str(), kInspectUsage);
            return 2;
        } else if (path.empty()) {
            path = a;
        } else {
            std::fprintf(stderr, "corvalis-cli inspect: only one file at a time\n%s", kInspectUsage);
            return 2;
        }
    }
    if (path.empty()) {
        std::fputs(kInspectUsage, stderr);
        return 2;
    }
    if (!codepage) {
        if (const char* env = std::getenv("PST_CODEPAGE")) codepage = std::uint32_t(std::strtoul(env, nullptr, 10));
    }
    std::unique_ptr<pst::PstFile> file;
    try {
        pst::Options options;
        options.codepage = codepage;
        file = pst::PstFile::open(path, options);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "corvalis-cli inspect: %s\n", ex.what());
        return 1;
    }
    if (!tsv) return printTree(*file);
    auto inv = pst::buildInventory(*file);
    for (const auto& l : inv.lines) {
        std::fwrite(l.data(), 1, l.size(), stdout);
        std::fputc('\n', stdout);
    }
    for (const auto& p : inv.problems) std::fprintf(stderr, "corvalis-cli inspect: %s\n", p.c_str());
    std::fflush(stdout);
    return inv.problems.empty() ? 0 : 3;
}

}  // namespace corvalis::cli

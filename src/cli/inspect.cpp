// corvalis-cli inspect: the store, format, encoding and folder tree of a PST,
// or (--tsv) its inventory in the normalised form of the project's oracles.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>

#include "cli/command.h"
#include "cli/options.h"
#include "common/text.h"
#include "pst/inventory.h"
#include "pst/pst_file.h"

namespace corvalis::cli {
namespace {

// If both --tsv and --dump are given, runInspect checks --dump first, so the dump is what gets
// printed.
const Option kOptions[] = {
    {"--tsv", nullptr, "print the folder and item inventory (tab-separated, sorted)"},
    {"--dump", nullptr,
     "print every message of the IPM subtree with all its properties,\n"
     "recipients, attachments and embedded messages"},
    {"--codepage", "N",
     "the Windows code page of the 8-bit strings that carry none\n"
     "(default: PST_CODEPAGE or CORVALIS_CODEPAGE, else detected)"},
};

std::string usage() {
    return "usage: corvalis-cli inspect [--tsv | --dump] [--codepage N] FILE.pst\n" +
           optionsHelp(kOptions, 17) +
           "exit status: 0 read cleanly, 3 some items or folders could not be read,\n"
           "             1 the file is not a readable PST, 2 usage\n";
}

// Returns "?" for a value outside the three named cases.
const char* formatName(pst::Format f) {
    switch (f) {
        case pst::Format::Ansi:
            return "ANSI";
        case pst::Format::Unicode:
            return "Unicode";
        case pst::Format::Unicode4K:
            return "Unicode 4K";
    }
    return "?";
}

const char* encodingName(pst::Encoding e) {
    switch (e) {
        case pst::Encoding::None:
            return "none";
        case pst::Encoding::Permute:
            return "permute (compressible)";
        case pst::Encoding::Cyclic:
            return "cyclic (high)";
    }
    return "?";
}

// Builds one line for a property: the tag as 8 hex digits (0x0037001F gives "0037001F"), then a
// named property's string name or lid in brackets, then a preview of its value or values.
std::string describe(const mapi::Property& p, std::uint32_t codepage) {
    char head[64];
    std::snprintf(head, sizeof head, "%08X", p.tag);
    std::string out = head;
    if (p.name) {
        out += p.name->isString ? " [" + toUtf8(p.name->name) + "]"
                                : " [lid " + std::to_string(p.name->lid) + "]";
    }
    // Picks the decoding from the base type. PT_UNICODE is decoded from UTF-16LE, PT_STRING8
    // through the given code page, and any other type is shown as a byte count and hex.
    auto preview = [&](const std::vector<std::uint8_t>& v) {
        const std::uint16_t t = mapi::baseType(p.type());
        std::string s;
        if (t == mapi::PT_UNICODE)
            s = toUtf8(fromUtf16le(v));
        else if (t == mapi::PT_STRING8)
            s = toUtf8(decodeCodepage(v, codepage));
        else {
            char b[4];
            // Only the first 16 bytes are shown. A 20-byte value gives " (20 bytes) ", then 32 hex
            // digits, then "...".
            for (std::size_t i = 0; i < v.size() && i < 16; ++i) {
                std::snprintf(b, sizeof b, "%02X", v[i]);
                s += b;
            }
            if (v.size() > 16) s += "...";
            return " (" + std::to_string(v.size()) + " bytes) " + s;
        }
        // Control characters become spaces so a value never breaks the one-line layout.
        for (auto& c : s)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        // The length limit is counted in bytes of the UTF-8 text, not in characters.
        if (s.size() > 80) s = s.substr(0, 80) + "...";
        return " \"" + s + "\"";
    };
    // For a multi-valued property, the value count comes first, then each value's preview in turn.
    if (mapi::isMultiValued(p.type())) {
        out += " [" + std::to_string(p.values.size()) + " values]";
        for (auto& v : p.values) out += preview(v);
    } else {
        out += preview(p.value);
    }
    return out;
}

// Prints a message's properties, then each recipient's and each attachment's. An embedded message
// recurses four columns deeper and its properties are decoded with its own code page, since m is
// then the embedded message.
void dumpMessage(const mapi::Message& m, int indent) {
    const std::string pad(indent, ' ');
    std::printf("%scodepage %u, %zu properties\n", pad.c_str(), m.codepage, m.props.size());
    for (auto& p : m.props) std::printf("%s  %s\n", pad.c_str(), describe(p, m.codepage).c_str());
    for (std::size_t i = 0; i < m.recipients.size(); ++i) {
        std::printf("%srecipient %zu\n", pad.c_str(), i);
        for (auto& p : m.recipients[i].props)
            std::printf("%s  %s\n", pad.c_str(), describe(p, m.codepage).c_str());
    }
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
        std::printf("%sattachment %zu\n", pad.c_str(), i);
        for (auto& p : m.attachments[i].props)
            std::printf("%s  %s\n", pad.c_str(), describe(p, m.codepage).c_str());
        if (m.attachments[i].embedded) {
            std::printf("%s  embedded message\n", pad.c_str());
            dumpMessage(*m.attachments[i].embedded, indent + 4);
        }
    }
}

// The empty string covers a value outside the named origins.
const char* codepageOriginName(pst::CodepageOrigin o) {
    switch (o) {
        case pst::CodepageOrigin::Override:
            return "given";
        case pst::CodepageOrigin::Detected:
            return "detected";
        case pst::CodepageOrigin::Locale:
            return "from the locale";
        case pst::CodepageOrigin::Default:
            return "default";
    }
    return "";
}

// Walks the IPM subtree depth-first, dumping each folder's messages before descending into its
// subfolders. Every read failure is reported and counted while the walk goes on, and any failure
// gives exit status 3.
int dumpAll(const pst::PstFile& file) {
    int problems = 0;
    // Folders already visited. A subfolder listed twice, or one that leads back to an ancestor, is
    // walked only once.
    std::unordered_set<pst::NodeId> seen;
    std::function<void(pst::NodeId, const std::string&, int)> walk =
        [&](pst::NodeId nid, const std::string& path, int depth) {
            std::vector<pst::NodeId> items;
            // If listing the items fails, the subfolders are still walked.
            try {
                items = file.items(nid);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "corvalis-cli inspect: %s\n", ex.what());
                ++problems;
            }
            for (auto item : items) {
                std::printf("message 0x%X in %s\n", item, path.empty() ? "/" : path.c_str());
                try {
                    dumpMessage(file.readMessage(item), 2);
                } catch (const std::exception& ex) {
                    std::fprintf(stderr, "corvalis-cli inspect: %s\n", ex.what());
                    ++problems;
                }
            }
            // Beyond depth 200 a folder's messages are still dumped but its subfolders are not
            // read, which bounds the recursion.
            if (depth > 200) return;
            std::vector<pst::NodeId> subs;
            try {
                subs = file.subfolders(nid);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "corvalis-cli inspect: %s\n", ex.what());
                ++problems;
            }
            for (auto s : subs) {
                if (!seen.insert(s).second) continue;
                std::string name = "?";
                // A folder whose name cannot be read appears as "?" in the path and is not counted
                // as a problem.
                try {
                    name = toUtf8(file.folder(s).name);
                } catch (const std::exception&) {
                }
                walk(s, path + "/" + name, depth + 1);
            }
        };
    // The subtree itself is marked as seen first, so a subfolder pointing back to it is not walked
    // again.
    seen.insert(file.ipmSubtree());
    walk(file.ipmSubtree(), "", 0);
    // Warnings gathered by the file while reading are printed after the walk and do not change the
    // exit status.
    for (auto& w : file.takeWarnings())
        std::fprintf(stderr, "corvalis-cli inspect: warning: %s\n", w.c_str());
    return problems ? 3 : 0;
}

// Prints the store header, then the whole folder tree from the root folder with each folder's
// content count. It uses the same seen set, depth limit and problem counting as dumpAll.
int printTree(const pst::PstFile& file) {
    int problems = 0;
    std::printf("file:      %s\n", file.path().c_str());
    std::printf("store:     %s\n", toUtf8(file.displayName()).c_str());
    std::printf("format:    %s\n", formatName(file.format()));
    std::printf("encoding:  %s\n", encodingName(file.encoding()));
    std::printf("codepage:  %u (%s)\n", file.defaultCodepage(),
                codepageOriginName(file.defaultCodepageOrigin()));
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
            // An unreadable folder is shown as "?" with 0 items, and the walk still tries its
            // subfolders.
            name.assign(1, '?');
        }
        // A root folder with no name is shown as "(root)".
        if (nid == file.rootFolder() && name.empty()) name = "(root)";
        if (nid == file.ipmSubtree()) name += "  [IPM subtree]";
        // Indents by 2 + 2·depth spaces: the root gets 2 and a folder three levels down gets 8.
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
    for (auto& w : file.takeWarnings())
        std::fprintf(stderr, "corvalis-cli inspect: warning: %s\n", w.c_str());
    return problems ? 3 : 0;
}

int runInspect(int argc, char** argv) {
    bool tsv = false, dump = false;
    std::uint32_t codepage = 0;
    std::string path;
    try {
        const CommandLine line = parseCommandLine(kOptions, argc, argv);
        if (line.help) {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        tsv = line.has("--tsv");
        dump = line.has("--dump");
        if (line.has("--codepage"))
            codepage = std::uint32_t(std::strtoul(line.value("--codepage").c_str(), nullptr, 10));
        if (line.operands.empty()) throw UsageError{"FILE.pst is required"};
        if (line.operands.size() > 1) throw UsageError{"only one file at a time"};
        path = line.operands[0];
    } catch (const UsageError& e) {
        return reportUsageError("inspect", e.message);
    }
    // The environment is read only when no code page was given. PST_CODEPAGE is tried first, and
    // CORVALIS_CODEPAGE only when the first is unset or parses as 0.
    if (!codepage) {
        for (const char* var : {"PST_CODEPAGE", "CORVALIS_CODEPAGE"})
            if (const char* env = std::getenv(var); env && !codepage)
                codepage = std::uint32_t(std::strtoul(env, nullptr, 10));
    }
    // Any failure to open gives exit status 1, whichever mode was asked for.
    std::unique_ptr<pst::PstFile> file;
    try {
        pst::Options options;
        options.codepage = codepage;
        file = pst::PstFile::open(path, options);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "corvalis-cli inspect: %s\n", ex.what());
        return 1;
    }
    if (dump) return dumpAll(*file);
    if (!tsv) return printTree(*file);
    // The inventory lines are printed in the order buildInventory returns them, each ended by a
    // newline. Problems go to standard error and make the status 3.
    auto inv = pst::buildInventory(*file);
    for (const auto& l : inv.lines) {
        std::fwrite(l.data(), 1, l.size(), stdout);
        std::fputc('\n', stdout);
    }
    for (const auto& p : inv.problems)
        std::fprintf(stderr, "corvalis-cli inspect: %s\n", p.c_str());
    std::fflush(stdout);
    return inv.problems.empty() ? 0 : 3;
}

}  // namespace

// The summary line shown in the tool's command list, with its handler.
const Command kInspectCommand = {
    "inspect",
    "  inspect [--tsv | --dump] [--codepage N] FILE.pst\n"
    "                          show a PST's store, format and folder tree\n",
    runInspect,
};

}  // namespace corvalis::cli

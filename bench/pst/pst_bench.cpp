// Walks whole PST files reading every property of every message, recipient
// and attachment (embedded messages to any depth), as a conversion does, and
// prints items/s and MB/s; with --pffexport also times `pffexport -q -m items
// -f text` on the same file in the same run.
//
//   pst_bench [-n RUNS] [--pffexport] [--synthetic N] FILE.pst...
//
// --synthetic N writes a generated PST of N messages (each with a 5 KB body,
// two recipients and a 2 KB attachment) to the temp folder and adds it to the list.
// libpff reads the generated files up to 1000 messages (larger ones lack the
// contents-table row index, which the generator cannot spread over heap blocks).
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>

#include "pst/pst_builder.h"
#include "pst/pst_file.h"

using namespace corvalis;

namespace {

// Anonymous (heap) resident memory in KiB, Linux only; file-backed pages of
// the mapped PST are not included.
long rssAnonKiB() {
    // Scans /proc/self/status for the RssAnon line. It returns 0 when the file cannot be opened or
    // no such line is found.
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long v = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "RssAnon: %ld", &v) == 1) break;
    std::fclose(f);
    return v;
}
// Highest anonymous RSS seen while walking, over all files and runs. walkFile samples it every 128
// items, and main reports it against the starting value.
long peakAnonKiB = 0;

// Totals for one walk. items counts only messages listed in folders, not embedded ones.
// recipients, attachments and valueBytes also include what embedded messages contribute.
struct Tally {
    std::uint64_t items = 0, props = 0, recipients = 0, attachments = 0, valueBytes = 0, errors = 0;
};

// Recurses into embedded messages to any depth and adds their props, recipients and attachments to
// the same tally, but never to items. Multi-value parts (values) are summed only for message
// properties; recipient and attachment properties add only their single value.
void countMessage(const mapi::Message& m, Tally& t) {
    for (auto& p : m.props) {
        ++t.props;
        t.valueBytes += p.value.size();
        for (auto& v : p.values) t.valueBytes += v.size();
    }
    for (auto& r : m.recipients) {
        ++t.recipients;
        for (auto& p : r.props) t.valueBytes += p.value.size();
    }
    for (auto& a : m.attachments) {
        ++t.attachments;
        for (auto& p : a.props) t.valueBytes += p.value.size();
        if (a.embedded) countMessage(*a.embedded, t);
    }
}

Tally walkFile(const std::string& path) {
    Tally t;
    // An open failure throws out of walkFile; main catches it and stops timing that file.
    auto file = pst::PstFile::open(path);
    // Folders already visited are skipped, so a subfolder listed twice or a loop back to an
    // ancestor is walked only once. The root is pre-seeded for the same reason.
    std::unordered_set<pst::NodeId> seen{file->rootFolder()};
    std::function<void(pst::NodeId, int)> walk = [&](pst::NodeId folder, int depth) {
        std::vector<pst::NodeId> items;
        try {
            items = file->items(folder);
        } catch (const pst::Error&) {
            // A folder whose item list cannot be read adds one error; its subfolders are still
            // walked.
            ++t.errors;
        }
        for (auto item : items) {
            try {
                countMessage(file->readMessage(item), t);
                // Sampling only every 128th item keeps the /proc reads out of most of the timed
                // work.
                if (++t.items % 128 == 0) peakAnonKiB = std::max(peakAnonKiB, rssAnonKiB());
            } catch (const pst::Error&) {
                ++t.errors;
            }
        }
        // Below depth 200 a folder's own items are still read, but its subfolders are not listed,
        // which bounds the recursion.
        if (depth > 200) return;
        std::vector<pst::NodeId> subs;
        try {
            subs = file->subfolders(folder);
        } catch (const pst::Error&) {
            ++t.errors;
        }
        for (auto s : subs)
            if (seen.insert(s).second) walk(s, depth + 1);
    };
    walk(file->rootFolder(), 0);
    // The result is ignored; only thrown errors end up in the tally.
    file->takeWarnings();
    return t;
}

// Monotonic seconds as a double; only differences between two calls are used.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    bool pff = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-n" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--pffexport")
            pff = true;
        else if (a == "--synthetic" && i + 1 < argc) {
            // A non-numeric N parses as 0. The file name includes N, so reruns with the same N
            // overwrite the same file, and it stays in the temp folder afterwards.
            const std::size_t n = std::strtoull(argv[++i], nullptr, 10);
            const auto path = std::filesystem::temp_directory_path() /
                              ("pst_bench_synthetic_" + std::to_string(n) + ".pst");
            auto bytes = pst::testing::makeLargeStore(n).build();
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
                std::fprintf(stderr, "pst_bench: cannot write %s\n", path.c_str());
                return 1;
            }
            std::fclose(out);
            files.push_back(path.string());
        } else
            files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: pst_bench [-n RUNS] [--pffexport] FILE.pst...\n");
        return 2;
    }
    std::printf(
        "tool\tfile\tMB\titems\tbest_s\titems/s\tMB/"
        "s\tprops\trecipients\tattachments\tvalue_MB\terrors\n");
    double totalBytes = 0, totalOurs = 0, totalPff = 0, pffBytes = 0;
    std::uint64_t totalItems = 0, pffItems = 0;
    // Baseline taken before any file is walked; the final line reports peak heap growth above it.
    const long anonBefore = rssAnonKiB();
    for (const auto& f : files) {
        struct stat st {};
        if (stat(f.c_str(), &st) != 0) {
            std::fprintf(stderr, "pst_bench: cannot stat %s\n", f.c_str());
            return 1;
        }
        const double mb = double(st.st_size) / 1e6;
        // The time is the best of the runs. The 1e30 sentinel marks a file with no completed run.
        double best = 1e30;
        Tally t;
        for (int r = 0; r < runs; ++r) {
            const double t0 = now();
            try {
                // When a run throws, t keeps the tally of the previous successful run.
                t = walkFile(f);
            } catch (const pst::Error& e) {
                std::fprintf(stderr, "pst_bench: %s\n", e.what());
                // A failure stops further runs of this file. If it happens on the first run, best
                // stays at the sentinel and the file is skipped below.
                break;
            }
            best = std::min(best, now() - t0);
        }
        // A file with no completed run is left out of the output and the totals.
        if (best > 1e29) continue;
        const std::string name = std::filesystem::path(f).filename().string();
        std::printf("corvalis\t%s\t%.2f\t%llu\t%.4f\t%.0f\t%.1f\t%llu\t%llu\t%llu\t%.2f\t%llu\n",
                    name.c_str(), mb, (unsigned long long)t.items, best, t.items / best, mb / best,
                    (unsigned long long)t.props, (unsigned long long)t.recipients,
                    (unsigned long long)t.attachments, t.valueBytes / 1e6,
                    (unsigned long long)t.errors);
        totalBytes += mb;
        totalOurs += best;
        totalItems += t.items;
        if (pff) {
            const auto dir =
                std::filesystem::temp_directory_path() / ("pst_bench." + std::to_string(getpid()));
            double pbest = 1e30;
            for (int r = 0; r < runs; ++r) {
                // Emptied before every run so that each pffexport run starts with an empty target.
                std::filesystem::remove_all(dir);
                std::filesystem::create_directories(dir);
                const std::string cmd = "pffexport -q -m items -f text -t '" +
                                        (dir / "x").string() + "' '" + f + "' >/dev/null 2>&1";
                const double t0 = now();
                const int rc = std::system(cmd.c_str());
                const double dt = now() - t0;
                // -1 means the command could not be started at all, which ends the pffexport runs
                // for this file. A nonzero exit status is still timed.
                if (rc == -1) break;
                pbest = std::min(pbest, dt);
            }
            // Counts the regular files left by the last run, as a check that pffexport really
            // exported something.
            std::size_t exported = 0;
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file()) ++exported;
            // If our walk found items but pffexport wrote no files, its time is discarded and
            // marked as failed.
            if (exported == 0 && t.items > 0) {
                std::printf("pffexport\t%s\t%.2f\t-\tfailed (exported nothing)\n", name.c_str(),
                            mb);
                pbest = 1e30;
            }
            std::filesystem::remove_all(dir);
            if (pbest < 1e29) {
                // The pffexport row reuses our item count for the file to compute items/s.
                std::printf("pffexport\t%s\t%.2f\t%llu\t%.4f\t%.0f\t%.1f\t-\t-\t-\t-\t-\n",
                            name.c_str(), mb, (unsigned long long)t.items, pbest, t.items / pbest,
                            mb / pbest);
                totalPff += pbest;
                pffBytes += mb;
                pffItems += t.items;
            }
        }
    }
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss includes pages of the mapped PST. The heap figure is clamped at 0 in case sampling
    // never rose above the baseline.
    std::printf(
        "total\tcorvalis\t%.2f MB\t%llu items\t%.3f s\t%.0f items/s\t%.1f MB/s\tpeak RSS %ld KiB "
        "(mapped file pages included), heap while walking %ld KiB over a start of %ld KiB\n",
        totalBytes, (unsigned long long)totalItems, totalOurs, totalItems / totalOurs,
        totalBytes / totalOurs, ru.ru_maxrss, std::max(0L, peakAnonKiB - anonBefore), anonBefore);
    // Printed only when at least one file exported, which also avoids dividing by a zero total.
    if (pff && totalPff > 0)
        std::printf(
            "total\tpffexport\t%.2f MB\t%llu items\t%.3f s\t%.0f items/s\t%.1f MB/s\t(files it "
            "could read)\n",
            pffBytes, (unsigned long long)pffItems, totalPff, pffItems / totalPff,
            pffBytes / totalPff);
    return 0;
}

#include "cli/manifest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "cli/json.h"
#include "common/file_place.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace corvalis::cli {
namespace {

std::int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hostName() {
    std::string h = platform::hostName();
    if (h.empty()) return "host";
    // Only characters that are safe in a file name.
    for (char& c : h)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'))
            c = '_';
    return h;
}

template <typename T>
bool parseNumber(const std::map<std::string, std::string>& o, const char* key, T& out) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(it->second.c_str(), &end, 10);
    if (errno || !end || *end || v < 0) return false;
    out = static_cast<T>(v);
    return true;
}

bool parseText(const std::map<std::string, std::string>& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end()) return false;
    out = it->second;
    return true;
}

// The bytes of a file, read in one piece (a manifest is small).
bool readWholeFile(const std::string& path, std::string& out) {
    int error = 0;
    const platform::File file = platform::openRead(path, error);
    if (!file.isOpen()) return false;
    out.resize(file.status().size);
    std::size_t done = 0;
    while (done < out.size()) {
        const long long n = file.readAt(
            done, {reinterpret_cast<std::uint8_t*>(out.data()) + done, out.size() - done});
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
}

}  // namespace

const char* toText(FileState state) {
    switch (state) {
        case FileState::claiming:
            return "claiming";
        case FileState::complete:
            return "complete";
        case FileState::failed:
            return "failed";
        case FileState::stopped:
            return "stopped";
    }
    return "";
}

bool fromText(std::string_view text, FileState& state) {
    for (FileState s :
         {FileState::claiming, FileState::complete, FileState::failed, FileState::stopped})
        if (text == toText(s)) {
            state = s;
            return true;
        }
    return false;
}

std::string ManifestEntry::toJsonLine() const {
    return JsonObject()
               .text("source", source)
               .number("size", size)
               .number("mtimeNs", mtimeNs)
               .text("output", output)
               .text("state", toText(state))
               .text("filter", filter)
               .number("itemsCounted", itemsCounted)
               .number("saved", saved)
               .number("filteredOut", filteredOut)
               .number("skipped", skipped)
               .number("failed", failed)
               .number("foldersNotRead", foldersNotRead)
               .number("itemsInFoldersNotRead", itemsInFoldersNotRead)
               .text("error", error)
               .text("host", host)
               .number("pid", pid)
               .number("timeNs", timeNs)
               .str() +
           "\n";
}

bool ManifestEntry::fromJsonLine(const std::string& line, ManifestEntry& out) {
    auto o = parseFlatObject(line);
    if (!o) return false;
    ManifestEntry e;
    std::string state;
    const bool ok =
        parseText(*o, "source", e.source) && parseNumber(*o, "size", e.size) &&
        parseNumber(*o, "mtimeNs", e.mtimeNs) && parseText(*o, "output", e.output) &&
        parseText(*o, "state", state) && fromText(state, e.state) &&
        parseText(*o, "filter", e.filter) && parseNumber(*o, "itemsCounted", e.itemsCounted) &&
        parseNumber(*o, "saved", e.saved) && parseNumber(*o, "filteredOut", e.filteredOut) &&
        parseNumber(*o, "skipped", e.skipped) && parseNumber(*o, "failed", e.failed) &&
        parseText(*o, "error", e.error) && parseText(*o, "host", e.host) &&
        parseNumber(*o, "pid", e.pid) && parseNumber(*o, "timeNs", e.timeNs);
    if (!ok || e.source.empty()) return false;
    // Optional: absent from the records of earlier versions.
    parseNumber(*o, "foldersNotRead", e.foldersNotRead);
    parseNumber(*o, "itemsInFoldersNotRead", e.itemsInFoldersNotRead);
    out = std::move(e);
    return true;
}

bool statSource(const std::string& path, std::uint64_t& size, std::int64_t& mtimeNs) {
    const platform::FileStatus st = platform::statusOf(path);
    if (st.kind == platform::Kind::Missing) return false;
    size = st.size;
    mtimeNs = st.mtimeNs;
    return true;
}

namespace {

constexpr const char* kClaimsFolder = "claims";

std::string claimsFolder(const std::string& destination) {
    return platform::withSeparator(destination + kManifestFolder) + kClaimsFolder;
}

std::string claimPath(const std::string& destination, const std::string& source) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
    for (unsigned char c : source) hash = (hash ^ c) * 0x100000001b3ULL;
    char name[24];
    std::snprintf(name, sizeof name, "%016llx.claim", static_cast<unsigned long long>(hash));
    return platform::withSeparator(claimsFolder(destination)) + name;
}

// What a claim's file says: its generation (how many times it was taken,
// 0 for none) and, while held or when left by a dead process, its holder.
struct ClaimText {
    std::int64_t generation = 0;
    std::optional<ClaimHolder> holder;
};

// False when the file cannot be read (Windows keeps a held claim from being read).
bool readClaim(const platform::File& file, ClaimText& out) {
    out = {};
    char buf[1024];
    const long long n = file.readAt(0, {reinterpret_cast<std::uint8_t*>(buf), sizeof buf - 1});
    if (n < 0) return false;
    std::string text(buf, static_cast<std::size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    auto o = parseFlatObject(text);
    if (!o) return n == 0;
    parseNumber(*o, "generation", out.generation);
    ClaimHolder h;
    if (parseText(*o, "host", h.host) && parseNumber(*o, "pid", h.pid)) out.holder = std::move(h);
    return true;
}

}  // namespace

std::string ClaimHolder::text() const {
    // Windows keeps a locked claim from being read: its holder is not known.
    if (pid == 0) return "another run";
    return "process " + std::to_string(pid) + " on host " + (host.empty() ? "?" : host);
}

FileClaim::Outcome FileClaim::take(const std::string& destination, const std::string& source) {
    release();
    leftBy.reset();
    holder = {};
    for (const std::string& folder : {destination + kManifestFolder, claimsFolder(destination)})
        if (const std::string why = makeOwnFolder(folder); !why.empty()) {
            error = folder + ": " + why;
            return Outcome::unavailable;
        }
    const std::string path = claimPath(destination, source);
    int err = 0;
    platform::File file = platform::createNew(path, err);
    // Opened to read too. Only a file of its own is opened again: nothing in
    // the destination is followed elsewhere.
    if (file.isOpen() || (platform::isAlreadyExists(err) &&
                          platform::statusOf(path, false).kind == platform::Kind::File))
        file = platform::openReadWrite(path, err);
    if (!file.isOpen()) {
        error = path + ": " + platform::errorText(err);
        return Outcome::unavailable;
    }
    if (!file.tryLockExclusive()) {
        ClaimText held;
        if (readClaim(file, held) && held.holder) holder = *held.holder;
        return Outcome::heldElsewhere;
    }
    // Free: a holder it still names ended without letting go of it.
    ClaimText was;
    readClaim(file, was);
    leftBy = was.holder;
    before_ = was.generation;
    source_ = source;
    generation_ = was.generation + 1;
    const std::string line = claimLine(true);
    if ((err = file.truncate(0)) != 0 || (err = file.writeAt(0, line.data(), line.size())) != 0) {
        error = path + ": " + platform::errorText(err);
        return Outcome::unavailable;
    }
    file_ = std::move(file);
    return Outcome::taken;
}

std::string FileClaim::claimLine(bool held) const {
    JsonObject o;
    o.text("source", source_).number("generation", generation_);
    if (held) o.text("host", hostName()).number("pid", platform::processId());
    return o.str() + "\n";
}

void FileClaim::release() {
    if (!file_.isOpen()) return;
    // Said free (no holder) before the lock goes, so no one takes it for a
    // dead run's; the generation counts this too (a run that looked while it
    // was held sees that it was let go since).
    ++generation_;
    const std::string line = claimLine(false);
    if (file_.truncate(0) == 0) file_.writeAt(0, line.data(), line.size());
    file_.close();
}

std::int64_t claimStamp(const std::string& destination, const std::string& source) {
    const std::string path = claimPath(destination, source);
    if (platform::statusOf(path, false).kind == platform::Kind::Missing) return 0;
    int err = 0;
    const platform::File file = platform::openRead(path, err);
    ClaimText text;
    return file.isOpen() && readClaim(file, text) ? text.generation : -1;
}

bool ManifestWriter::open(const std::string& destination, std::string& error) {
    const std::string folder = destination + kManifestFolder;
    if (const std::string why = makeOwnFolder(folder); !why.empty()) {
        error = folder + ": " + why;
        return false;
    }
    host_ = hostName();
    const std::string base = platform::withSeparator(folder) + "manifest-" + host_ + "-" +
                             std::to_string(platform::processId()) + "-" +
                             std::to_string(wallClockNs());
    // Made new: a name already taken (a clock step back, a reused pid) gets a suffix.
    int err = 0;
    for (int k = 0; k < 100 && !file_.isOpen(); ++k) {
        path_ = base;
        if (k) path_.append("-").append(std::to_string(k));
        path_ += ".jsonl";
        file_ = platform::createNew(path_, err, true);
        if (!file_.isOpen() && !platform::isAlreadyExists(err)) break;
    }
    if (!file_.isOpen()) {
        error = path_ + ": " + platform::errorText(err);
        return false;
    }
    // Neither the name nor the records are flushed to the disk: after a
    // machine crash a resume trusts only what it finds, and checks every file
    // the records name, so a flush here would promise nothing more (and cost
    // every short run its milliseconds).
    return true;
}

bool ManifestWriter::append(ManifestEntry entry) {
    std::lock_guard lock(mutex_);
    if (!file_.isOpen()) return false;
    entry.host = host_;
    entry.pid = platform::processId();
    entry.timeNs = wallClockNs();
    const std::string line = entry.toJsonLine();
    // One write: a kill -9 leaves the whole line or a part without its line
    // end, which readers ignore.
    const bool ok = file_.write(line.data(), line.size()) == 0;
    if (!ok) writeFailed_ = true;
    return ok;
}

ManifestContents readManifests(const std::string& destination) {
    ManifestContents out;
    const std::string folder = destination + kManifestFolder;
    std::vector<std::string> names;
    platform::listFolder(folder, [&](const platform::FolderEntry& e) {
        const std::string& name = e.name;
        if (name.rfind("manifest", 0) == 0 && name.size() > 6 &&
            name.compare(name.size() - 6, 6, ".jsonl") == 0)
            names.push_back(name);
    });
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = platform::withSeparator(folder) + name;
        std::string text;
        if (!readWholeFile(path, text)) {
            out.unreadable.push_back(path);
            continue;
        }
        ++out.files;
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t nl = text.find('\n', from);
            if (nl == std::string::npos) {  // cut short: no line end
                ++out.ignoredLines;
                break;
            }
            ManifestEntry e;
            if (ManifestEntry::fromJsonLine(text.substr(from, nl - from), e))
                out.entries.push_back(std::move(e));
            else
                ++out.ignoredLines;
            from = nl + 1;
        }
    }
    return out;
}

std::map<std::string, ManifestEntry> latestBySource(const std::vector<ManifestEntry>& entries) {
    std::map<std::string, ManifestEntry> out;
    for (const ManifestEntry& e : entries) {
        auto it = out.find(e.source);
        if (it == out.end())
            out.emplace(e.source, e);
        else if (e.timeNs >= it->second.timeNs)
            it->second = e;
    }
    return out;
}

}  // namespace corvalis::cli

#include "cli/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/json.h"

namespace corvalis::cli {
namespace {

std::int64_t wallClockNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "host";
    std::string h = buf;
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

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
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
    out = std::move(e);
    return true;
}

bool statSource(const std::string& path, std::uint64_t& size, std::int64_t& mtimeNs) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

ManifestWriter::~ManifestWriter() {
    if (folderSync_.joinable()) folderSync_.join();
    if (fd_ >= 0) ::close(fd_);
}

bool ManifestWriter::open(const std::string& destination, std::string& error) {
    const std::string folder = destination + kManifestFolder;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    host_ = hostName();
    const std::string base = folder + "/manifest-" + host_ + "-" + std::to_string(::getpid()) +
                             "-" + std::to_string(wallClockNs());
    // O_EXCL: a name already taken (a clock step back, a reused pid) gets a suffix.
    for (int k = 0; k < 100 && fd_ < 0; ++k) {
        path_ = base;
        if (k) path_.append("-").append(std::to_string(k));
        path_ += ".jsonl";
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    // The folder's entry for the new file is made durable on a thread of its
    // own: the flush takes milliseconds, which the run need not wait for.
    try {
        folderSync_ = std::thread(syncFolder, folder);
    } catch (const std::system_error&) {
        syncFolder(folder);  // no thread to be had (a process limit)
    }
    return true;
}

bool ManifestWriter::append(ManifestEntry entry) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    entry.host = host_;
    entry.pid = ::getpid();
    entry.timeNs = wallClockNs();
    const std::string line = entry.toJsonLine();
    // One write: a kill -9 leaves the whole line or a part without its line
    // end, which readers ignore.
    const ssize_t n = ::write(fd_, line.data(), line.size());
    const bool ok = n == static_cast<ssize_t>(line.size());
    if (!ok) writeFailed_ = true;
    return ok;
}

ManifestContents readManifests(const std::string& destination) {
    ManifestContents out;
    const std::string folder = destination + kManifestFolder;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("manifest", 0) == 0 && name.size() > 6 &&
                name.compare(name.size() - 6, 6, ".jsonl") == 0)
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        if (!in) {
            out.unreadable.push_back(folder + "/" + name);
            continue;
        }
        ++out.files;
        std::stringstream buf;
        buf << in.rdbuf();
        const std::string text = buf.str();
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

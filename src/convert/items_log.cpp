#include "convert/items_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "common/error.h"
#include "common/json.h"
#include "common/sha256.h"

namespace corvalis::convert {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr const char* kFolder = ".corvalis";

// The columns as text, in loadColumns() order; `numeric` says which are
// numbers (written bare in JSON).
struct Field {
    std::string_view name;
    bool numeric;
};
constexpr Field kFields[] = {
    {"path", false},        {"size", true},          {"sha256", false},
    {"source", false},      {"source_size", true},   {"source_sha256", false},
    {"node_id", true},      {"entry_id", false},     {"folder", false},
    {"class", false},       {"subject", false},      {"sender", false},
    {"sent_utc", false},    {"received_utc", false}, {"message_id", false},
    {"recipients", true},   {"attachments", true},   {"body_sha256", false},
    {"status", false},      {"detail", false},
};
constexpr std::size_t kColumns = std::size(kFields);

std::vector<std::string> valuesOf(const ItemRow& r) {
    return {r.path,
            r.listsFile() ? std::to_string(r.size) : std::string(),
            r.sha256,
            r.source,
            std::to_string(r.sourceSize),
            r.sourceSha256,
            std::to_string(r.nodeId),
            r.entryId,
            r.folder,
            r.messageClass,
            r.subject,
            r.sender,
            r.sent,
            r.received,
            r.messageId,
            std::to_string(r.recipients),
            std::to_string(r.attachments),
            r.bodySha256,
            r.status,
            r.detail};
}

template <class N>
bool number(const std::string& text, N& out) {
    if (text.empty() || text == "null") {
        out = 0;
        return true;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool rowOf(std::vector<std::string>&& v, ItemRow& r) {
    if (v.size() != kColumns) return false;
    r.path = std::move(v[0]);
    r.sha256 = std::move(v[2]);
    r.source = std::move(v[3]);
    r.sourceSha256 = std::move(v[5]);
    r.entryId = std::move(v[7]);
    r.folder = std::move(v[8]);
    r.messageClass = std::move(v[9]);
    r.subject = std::move(v[10]);
    r.sender = std::move(v[11]);
    r.sent = std::move(v[12]);
    r.received = std::move(v[13]);
    r.messageId = std::move(v[14]);
    r.bodySha256 = std::move(v[17]);
    r.status = std::move(v[18]);
    r.detail = std::move(v[19]);
    return number(v[1], r.size) && number(v[4], r.sourceSize) && number(v[6], r.nodeId) &&
           number(v[15], r.recipients) && number(v[16], r.attachments) && !r.status.empty();
}

// RFC 4180, 2.6 and 2.7.
void appendCsvField(std::string& out, const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        out += value;
        return;
    }
    out += '"';
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// One CSV record (without its CRLF) into fields; false when it is not one.
bool splitCsv(std::string_view line, std::vector<std::string>& fields) {
    fields.assign(1, {});
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        std::string& f = fields.back();
        if (quoted) {
            if (c != '"') {
                f += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                f += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '"' && f.empty()) {
            quoted = true;
        } else {
            f += c;
        }
    }
    return !quoted;
}

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

bool endsWithNoCase(std::string_view s, std::string_view end) {
    if (s.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), s.end() - std::ptrdiff_t(end.size()),
                      [](char a, char b) { return a == std::tolower((unsigned char)b); });
}

}  // namespace

LoadFormat loadFormatOf(std::string_view path) {
    return endsWithNoCase(path, ".jsonl") ? LoadFormat::jsonl : LoadFormat::csv;
}

const std::vector<std::string_view>& loadColumns() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const Field& f : kFields) v.push_back(f.name);
        return v;
    }();
    return names;
}

std::string formatRow(const ItemRow& row, LoadFormat format) {
    const std::vector<std::string> values = valuesOf(row);
    std::string out;
    if (format == LoadFormat::csv) {
        for (std::size_t i = 0; i < kColumns; ++i) {
            if (i) out += ',';
            appendCsvField(out, values[i]);
        }
        return out + "\r\n";
    }
    out = "{";
    for (std::size_t i = 0; i < kColumns; ++i) {
        if (i) out += ", ";
        out += '"';
        out += kFields[i].name;
        out += "\": ";
        if (kFields[i].numeric)
            out += values[i].empty() ? std::string("null") : values[i];
        else
            out += jsonString(values[i]);
    }
    return out + "}\n";
}

std::string duplicateKey(const ItemRow& row) {
    std::string id = trimmed(row.messageId);
    if (!id.empty()) return "id:" + id;
    if (row.sender.empty() && row.sent.empty() && row.bodySha256.empty()) return {};
    std::string all = row.sender;
    for (const std::string* s : {&row.sent, &row.subject, &row.messageClass, &row.bodySha256}) {
        all += '\0';
        all += *s;
    }
    return "item:" + Sha256::hexOf(all);
}

ItemsLog::~ItemsLog() {
    if (fd_ >= 0) ::close(fd_);
}

void ItemsLog::openFd(const std::string& path, int flags) {
    path_ = path;
    format_ = loadFormatOf(path);
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | flags, 0666);
    if (fd_ < 0) throw Error(path + ": " + std::strerror(errno));
    struct stat st;
    if (::fstat(fd_, &st) == 0 && st.st_size == 0) {
        std::string head;
        if (format_ == LoadFormat::csv) {
            head = std::string(kBom);
            for (std::size_t i = 0; i < kColumns; ++i) {
                if (i) head += ',';
                head += kFields[i].name;
            }
            head += "\r\n";
        }
        if (!head.empty() && ::write(fd_, head.data(), head.size()) != ssize_t(head.size())) {
            const std::string why = std::strerror(errno);
            ::close(std::exchange(fd_, -1));
            throw Error(path + ": " + why);
        }
    }
}

void ItemsLog::open(const std::string& path) {
    openFd(path, O_CREAT);
}

void ItemsLog::create(const std::string& destination, const std::string& name) {
    const std::string folder = destination + kFolder;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        throw Error(folder + ": " + std::strerror(errno));
    const std::string base = folder + "/items-" + name;
    // A name already taken (a clock step back, a reused pid) gets a suffix.
    for (int k = 0;; ++k) {
        const std::string path = base + (k ? "-" + std::to_string(k) : std::string()) + ".csv";
        try {
            openFd(path, O_CREAT | O_EXCL);
            return;
        } catch (const Error&) {
            if (errno != EEXIST || k >= 100) throw;
        }
    }
}

bool ItemsLog::append(const ItemRow& row) {
    const std::string line = formatRow(row, format_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return false;
    // One write, so a killed run leaves a row whole or without its line end.
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n == ssize_t(line.size())) return true;
    error_ = path_ + ": " + (n < 0 ? std::strerror(errno) : "the disk is full");
    return false;
}

std::string ItemsLog::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

LoadFileStats readLoadFile(const std::string& path, const std::function<void(ItemRow&&)>& give) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot be read");
    const LoadFormat format = loadFormatOf(path);
    LoadFileStats stats;
    std::string line, record;
    std::vector<std::string> fields;
    bool first = true;
    while (std::getline(in, line)) {
        // A line without its end was cut short by a kill.
        const bool whole = !in.eof();
        if (first && line.starts_with(kBom)) line.erase(0, kBom.size());
        if (format == LoadFormat::jsonl) {
            first = false;
            auto o = parseFlatObject(trimmed(line));
            std::vector<std::string> v;
            if (o && whole)
                for (const Field& f : kFields) {
                    auto it = o->find(std::string(f.name));
                    if (it == o->end()) break;
                    v.push_back(std::move(it->second));
                }
            ItemRow r;
            if (rowOf(std::move(v), r)) {
                ++stats.rows;
                give(std::move(r));
            } else if (!trimmed(line).empty()) {
                ++stats.ignoredLines;
            }
            continue;
        }
        // A quoted field may hold line ends: the record goes on until its quotes close.
        record += line;
        record += '\n';
        if (std::count(record.begin(), record.end(), '"') % 2) {
            if (whole) continue;
        }
        std::string_view text(record);
        if (text.ends_with("\r\n")) text.remove_suffix(2);
        else text.remove_suffix(1);
        ItemRow r;
        const bool header = first;
        first = false;
        if (header && text.starts_with("path,")) {
            // the header line
        } else if (whole && splitCsv(text, fields) && rowOf(std::move(fields), r)) {
            ++stats.rows;
            give(std::move(r));
        } else if (!text.empty()) {
            ++stats.ignoredLines;
        }
        record.clear();
    }
    if (!record.empty()) ++stats.ignoredLines;
    if (in.bad()) throw Error(path + ": cannot be read");
    return stats;
}

std::vector<std::string> loadFilesOf(const std::string& destination) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(destination + kFolder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("items-") && name.ends_with(".csv")) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string isoUtc(std::uint64_t filetime) {
    // Days and seconds since 1601-01-01; civil date from days (proleptic
    // Gregorian, 400-year cycles of 146097 days).
    const std::uint64_t secs = filetime / 10000000;
    std::int64_t days = std::int64_t(secs / 86400);
    const std::uint64_t rest = secs % 86400;
    // 1601-01-01 is day 0 of a 400-year cycle beginning on March 1st of 1600
    // + 306 days.
    days += 306;
    const std::int64_t era = days / 146097;
    const std::int64_t doe = days % 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = 1600 + era * 400 + yoe + (month <= 2);
    char out[40];
    std::snprintf(out, sizeof out, "%04lld-%02d-%02dT%02d:%02d:%02dZ", (long long)year, month, day,
                  int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return out;
}

SourceHash::SourceHash(std::string path) : path_(std::move(path)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): hashed when asked.
    }
}

SourceHash::~SourceHash() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void SourceHash::run() {
    std::uint64_t size = 0;
    digest_ = Sha256::hexOfFile(path_, size, &stop_);
    if (!digest_.empty()) size_ = size;
}

std::string SourceHash::finish(std::uint64_t& size) {
    if (thread_.joinable())
        thread_.join();
    else if (digest_.empty() && !stop_)
        run();
    size = size_;
    return digest_;
}

std::string runName() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &utc);
    char host[256] = "host";
    if (::gethostname(host, sizeof host) != 0) std::strcpy(host, "host");
    host[sizeof host - 1] = 0;
    return std::string(when) + "-" + host + "-" + std::to_string(::getpid());
}

}  // namespace corvalis::convert

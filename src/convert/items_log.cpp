#include "convert/items_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/error.h"
#include "common/file_place.h"
#include "common/json.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"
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
    {"path", false},       {"size", true},           {"sha256", false},     {"source", false},
    {"source_size", true}, {"source_sha256", false}, {"node_id", true},     {"entry_id", false},
    {"folder", false},     {"class", false},         {"subject", false},    {"sender", false},
    {"sent_utc", false},   {"received_utc", false},  {"message_id", false}, {"recipients", true},
    {"attachments", true}, {"body_sha256", false},   {"status", false},     {"detail", false},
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

std::string FirstCopies::claim(const std::string& key, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [it, first] = files_.emplace(key, path);
    return first ? std::string() : it->second;
}

void FirstCopies::release(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_.erase(key);
}

ItemsLog::~ItemsLog() = default;

void ItemsLog::openFile(const std::string& path, bool createOnly) {
    path_ = path;
    format_ = loadFormatOf(path);
    int error = 0;
    file_ = platform::createNew(path, error, true);
    appendAt_.reset();
    if (!file_.isOpen()) {
        if (createOnly || !platform::isAlreadyExists(error))
            throw Error(path + ": " + platform::errorText(error));
        // Added to: each row written at the end as it was when opened, and on.
        file_ = platform::openReadWrite(path, error);
        if (!file_.isOpen()) throw Error(path + ": " + platform::errorText(error));
        appendAt_ = file_.status().size;
    }
    if (format_ == LoadFormat::csv && !appendAt_.value_or(0)) {
        std::string head(kBom);
        for (std::size_t i = 0; i < kColumns; ++i) {
            if (i) head += ',';
            head += kFields[i].name;
        }
        head += "\r\n";
        if (int e = writeLine(head)) {
            file_ = platform::File();
            throw Error(path + ": " + platform::errorText(e));
        }
    }
}

int ItemsLog::writeLine(const std::string& line) {
    if (!appendAt_) return file_.write(line.data(), line.size());
    const int e = file_.writeAt(*appendAt_, line.data(), line.size());
    if (!e) *appendAt_ += line.size();
    return e;
}

void ItemsLog::open(const std::string& path) {
    openFile(path, false);
}

void ItemsLog::create(const std::string& destination, const std::string& name) {
    const std::string folder = destination + kFolder;
    if (const std::string why = makeOwnFolder(folder); !why.empty())
        throw Error(folder + ": " + why);
    const std::string base = folder + platform::kSeparator + "items-" + name;
    // A name already taken (a clock step back, a reused pid) gets a suffix.
    for (int k = 0;; ++k) {
        const std::string path = base + (k ? "-" + std::to_string(k) : std::string()) + ".csv";
        if (k < 100 && platform::statusOf(path).kind != platform::Kind::Missing) continue;
        return openFile(path, true);
    }
}

bool ItemsLog::append(const ItemRow& row) {
    const std::string line = formatRow(row, format_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.isOpen()) return false;
    // One write, so a killed run leaves a row whole or without its line end.
    const int e = writeLine(line);
    if (!e) return true;
    error_ = path_ + ": " + platform::errorText(e);
    return false;
}

std::string ItemsLog::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

namespace {

// The lines of a file, read in pieces; each with whether it had its line end.
class LineReader {
  public:
    explicit LineReader(const std::string& path) : path_(path) {
        int error = 0;
        file_ = platform::openRead(path, error);
        if (!file_.isOpen()) throw Error(path + ": cannot be read: " + platform::errorText(error));
    }
    bool next(std::string& line, bool& whole) {
        for (;;) {
            const std::size_t nl = buffer_.find('\n', from_);
            if (nl != std::string::npos) {
                line.assign(buffer_, from_, nl - from_);
                from_ = nl + 1;
                whole = true;
                return true;
            }
            buffer_.erase(0, from_);
            from_ = 0;
            if (ended_) {
                if (buffer_.empty()) return false;
                line = std::move(buffer_);
                buffer_.clear();
                whole = false;
                return true;
            }
            std::uint8_t chunk[64 * 1024];
            const long long n = file_.readAt(offset_, chunk);
            if (n < 0)
                throw Error(path_ +
                            ": cannot be read: " + platform::errorText(platform::lastError()));
            ended_ = n == 0;
            offset_ += std::uint64_t(n);
            buffer_.append(reinterpret_cast<const char*>(chunk), std::size_t(n));
        }
    }

  private:
    std::string path_;
    platform::File file_;
    std::string buffer_;
    std::size_t from_ = 0;
    std::uint64_t offset_ = 0;
    bool ended_ = false;
};

}  // namespace

LoadFileStats readLoadFile(const std::string& path, const std::function<void(ItemRow&&)>& give) {
    LineReader in(path);
    const LoadFormat format = loadFormatOf(path);
    LoadFileStats stats;
    std::string line, record;
    std::vector<std::string> fields;
    bool first = true, whole = true;
    while (in.next(line, whole)) {
        // A line without its end was cut short by a kill.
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
        if (text.ends_with("\r\n"))
            text.remove_suffix(2);
        else
            text.remove_suffix(1);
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
    return stats;
}

std::vector<std::string> loadFilesOf(const std::string& destination) {
    std::vector<std::string> out;
    const std::string folder = destination + kFolder;
    platform::listFolder(folder, [&](const platform::FolderEntry& e) {
        if (e.kind == platform::Kind::File && e.name.starts_with("items-") &&
            e.name.ends_with(".csv"))
            out.push_back(folder + platform::kSeparator + e.name);
    });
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

SourceHash::SourceHash(std::string path, std::uint64_t size)
    // Up to this size a file is hashed in a millisecond at most (a fraction
    // of one with the SHA extensions): less than a thread costs to start and
    // to wait for on a busy machine.
    : path_(std::move(path)), atTheEnd_(size <= (1u << 20)) {
    if (atTheEnd_) return;
    try {
        thread_ = std::thread([this] { run(true); });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): hashed when asked.
    }
}

SourceHash::~SourceHash() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void SourceHash::run(bool stoppable) {
    std::uint64_t size = 0;
    digest_ = Sha256::hexOfFile(path_, size, stoppable ? &stop_ : nullptr);
    if (!digest_.empty()) size_ = size;
}

std::string SourceHash::finish(std::uint64_t& size) {
    if (thread_.joinable())
        thread_.join();
    else if (atTheEnd_)
        run(false);  // after Stop too, as a thread would have been done with it long before
    else if (digest_.empty() && !stop_)
        run(true);
    size = size_;
    return digest_;
}

std::string runName() {
    const std::time_t now = std::time(nullptr);
    char when[32] = "time";
    if (const std::tm* utc = std::gmtime(&now))
        std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", utc);
    return std::string(when) + "-" + platform::hostName() + "-" +
           std::to_string(platform::processId());
}

}  // namespace corvalis::convert

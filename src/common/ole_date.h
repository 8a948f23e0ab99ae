#pragma once
// OLE automation date: days since 1899-12-30 00:00 as a double, the fraction
// being the time of day, local wall-clock time with no time zone, plus a
// status. Negative values count days backwards but the fraction still runs
// forward (-1.25 is 1899-12-29 06:00), as the automation date type defines.
#include <cstdint>
#include <optional>
#include <string>

namespace corvalis {

struct CivilTime {
    int year = 1899, month = 12, day = 30;  // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0;
    int dayOfWeek = 0;  // 0 = Sunday; filled by OleDate::civil()
};

class OleDate {
  public:
    enum class Status { valid, invalid, null };

    OleDate() = default;  // valid, 0.0 = 1899-12-30 00:00:00
    explicit OleDate(double value)
        : value_(value), status_(inRange(value) ? Status::valid : Status::invalid) {}

    static OleDate invalid() {
        OleDate d;
        d.status_ = Status::invalid;
        return d;
    }
    static OleDate null() {
        OleDate d;
        d.status_ = Status::null;
        return d;
    }
    // Valid when the fields form a real date between years 100 and 9999.
    static OleDate fromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0);
    // A Windows FILETIME (100 ns ticks since 1601-01-01 UTC) as local wall-clock time.
    static OleDate fromFileTimeLocal(std::uint64_t filetime);
    // A POSIX time as local wall-clock time.
    static OleDate fromUnixLocal(std::int64_t seconds);
    static OleDate nowLocal();

    Status status() const { return status_; }
    bool isValid() const { return status_ == Status::valid; }
    double value() const { return value_; }

    // Calendar fields rounded to the second; nullopt when not valid.
    std::optional<CivilTime> civil() const;
    // strftime-style formatting of the calendar fields (English names, C locale);
    // empty when not valid.
    std::string format(const char* fmt) const;

    // Ordering holds only when both are valid; equality is exact equality of the values.
    friend bool operator==(const OleDate& a, const OleDate& b) {
        return a.status_ == b.status_ && a.value_ == b.value_;
    }
    friend bool operator<(const OleDate& a, const OleDate& b) {
        return a.isValid() && b.isValid() && a.value_ < b.value_;
    }
    friend bool operator>(const OleDate& a, const OleDate& b) { return b < a; }

    // Adds whole days and seconds (a time span); keeps the status.
    OleDate plusSeconds(double seconds) const;

    static bool inRange(double v);

  private:
    double value_ = 0.0;
    Status status_ = Status::valid;
};

}  // namespace corvalis

/*
 * Converts between OLE automation dates and calendar fields, POSIX time and FILETIME. Every
 * conversion goes through a linear day count, in which the fraction runs continuously across the
 * epoch. toLinearDays and fromLinearDays translate to and from the automation encoding.
 * daysFromCivil and civilFromDays work in days since 1970-01-01, and kEpochOffsetDays shifts those
 * to the 1899-12-30 epoch.
 */
#include "common/ole_date.h"

#include <cmath>
#include <ctime>

#include "common/platform/platform.h"

namespace corvalis {
namespace {

// Days from 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of the year. For 1970-01-01, y
    // becomes 1969, era 4, yoe 369 and doy 306, and the result is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

constexpr std::int64_t kEpochOffsetDays = 25569;  // 1899-12-30 .. 1970-01-01
constexpr double kMinDate = -657434.0;            // 0100-01-01
constexpr double kMaxDate = 2958465.99999;        // 9999-12-31 23:59:59

// Automation dates before the epoch keep a positive time fraction.
double toLinearDays(double v) {
    if (v >= 0) return v;
    double whole = std::ceil(v);
    double frac = whole - v;
    return whole + frac;  // e.g. -1.25 -> -1 + 0.25 = -0.75 linear
}
// This is the inverse of toLinearDays. For -0.75, floor gives -1 and a fraction of 0.25, so the
// result is -1.25; a whole negative day stays as it is.
double fromLinearDays(double lin) {
    if (lin >= 0) return lin;
    double whole = std::floor(lin);
    double frac = lin - whole;
    return frac == 0 ? whole : whole - frac;
}

}  // namespace

bool OleDate::inRange(double v) {
    return std::isfinite(v) && v >= kMinDate && v <= kMaxDate;
}

OleDate OleDate::fromCivil(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return invalid();
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int maxDay = mdays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > maxDay) return invalid();
    // For example, 2000-01-01 12:00 is 10957 Unix days, 36526 after the epoch shift, and 36526.5
    // once the time fraction is added.
    double days = static_cast<double>(daysFromCivil(year, month, day) + kEpochOffsetDays);
    double lin = days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    return OleDate(fromLinearDays(lin));
}

OleDate OleDate::fromUnixLocal(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!platform::localTime(t, tm)) return invalid();
    // A leap second (tm_sec 60) is clamped to 59, because fromCivil refuses 60.
    return fromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

OleDate OleDate::fromFileTimeLocal(std::uint64_t ft) {
    // 11644473600 s between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t kFileTimeToUnix = 11644473600LL;
    // Integer division drops the sub-second ticks before the shift to the Unix epoch.
    std::int64_t secs = static_cast<std::int64_t>(ft / 10000000ULL) - kFileTimeToUnix;
    return fromUnixLocal(secs);
}

OleDate OleDate::nowLocal() {
    return fromUnixLocal(static_cast<std::int64_t>(std::time(nullptr)));
}

std::optional<CivilTime> OleDate::civil() const {
    if (!isValid()) return std::nullopt;
    double lin = toLinearDays(value_);
    // Round to the nearest second, as the automation date type does.
    double totalSeconds = std::floor(lin * 86400.0 + 0.5);
    std::int64_t secs = static_cast<std::int64_t>(totalSeconds);
    // Floor division keeps the remainder non-negative for times before the epoch. For secs -1 this
    // gives day -1 and rem 86399, which is 23:59:59 of the day before.
    std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    std::int64_t rem = secs - days * 86400;
    CivilTime c;
    civilFromDays(days - kEpochOffsetDays, c.year, c.month, c.day);
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem / 60 % 60);
    c.second = static_cast<int>(rem % 60);
    std::int64_t unixDays = days - kEpochOffsetDays;  // 1970-01-01 was a Thursday
    // The +7 lifts a negative remainder: unixDays -1 gives (-1+7+4)%7 = 3, which is Wednesday.
    c.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7);
    return c;
}

std::string OleDate::format(const char* fmt) const {
    auto c = civil();
    if (!c) return {};
    std::tm tm{};
    tm.tm_year = c->year - 1900;
    tm.tm_mon = c->month - 1;
    tm.tm_mday = c->day;
    tm.tm_hour = c->hour;
    tm.tm_min = c->minute;
    tm.tm_sec = c->second;
    tm.tm_wday = c->dayOfWeek;
    static const int cum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    bool leap = (c->year % 4 == 0 && c->year % 100 != 0) || c->year % 400 == 0;
    // tm_wday and tm_yday are set by hand, so that weekday and day-of-year conversions in fmt have
    // values to use. March 1 of a leap year gives 59+0+1 = 60.
    tm.tm_yday = cum[c->month - 1] + c->day - 1 + (leap && c->month > 2 ? 1 : 0);
    char buf[256];
    // Always the C locale's English weekday and month names, whatever locale
    // the front end switched the process to (Qt adopts the user's).
    const std::size_t n = platform::formatTime(buf, sizeof buf, fmt, tm);
    return std::string(buf, n);
}

OleDate OleDate::plusSeconds(double seconds) const {
    if (!isValid()) return *this;
    // Adding in linear days lets a span cross the epoch correctly. The result goes through the
    // constructor, so a date that leaves the range becomes invalid.
    double lin = toLinearDays(value_) + seconds / 86400.0;
    return OleDate(fromLinearDays(lin));
}

}  // namespace corvalis

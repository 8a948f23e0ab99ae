#include "convert/date_filter.h"

#include "common/text.h"

namespace corvalis::convert {

const char16_t* const kPeriodLabels[kPeriodCount] = {
    u"All Time",           u"Last 1 week Items",  u"Last 2 week Items",  u"Last 3 week Items",
    u"Last 1 month Items", u"Last 3 month Items", u"Last 6 month Items", u"Last 9 month Items",
    u"Last 1 Year Items",  u"Last 2 Year Items",  u"Last 3 Year Items",
};

namespace {

constexpr double kDay = 86400.0;

OleDate minusDays(const OleDate& d, int days) {
    return d.plusSeconds(-days * kDay);
}

}  // namespace

std::optional<DateRange> ComputePredefinedPeriod(int position, const OleDate& nowIn) {
    if (position < 1 || position > 10) return std::nullopt;
    auto c = nowIn.civil();
    if (!c) return std::nullopt;
    // The current moment to the whole second.
    const OleDate now =
        OleDate::fromCivil(c->year, c->month, c->day, c->hour, c->minute, c->second);
    const int w = c->dayOfWeek + 1;  // 1 Sunday .. 7 Saturday
    const int u = c->month;
    const int y = c->year;

    if (position <= 3) {
        static const int back[] = {0, 5, 12, 19};
        return DateRange{minusDays(now, w + back[position]), minusDays(now, w - 1)};
    }
    const OleDate lastOfPreviousMonth = minusDays(OleDate::fromCivil(y, u, 1), 1);
    if (position <= 7) {
        static const int months[] = {0, 0, 0, 0, 1, 3, 6, 9};
        int m = u - months[position];
        int year = y;
        if (m <= 0) {
            m += 12;
            year -= 1;
        }
        return DateRange{OleDate::fromCivil(year, m, 1), lastOfPreviousMonth};
    }
    const int years = position - 7;  // 8 -> 1, 9 -> 2, 10 -> 3
    return DateRange{OleDate::fromCivil(y - years, 1, 1), OleDate::fromCivil(y - 1, 12, 31)};
}

bool IsDateInRanges(const DateRangeList& ranges, const OleDate& date) {
    if (ranges.empty()) return true;
    for (const DateRange& r : ranges) {
        if ((date > r.dtStart && date < r.dtEnd) || date == r.dtStart || date == r.dtEnd)
            return true;
    }
    return false;
}

std::u16string FormatRangeDay(const OleDate& date) {
    return fromUtf8(date.format("%A, %B %d, %Y"));
}

std::u16string RangeEditMessage(RangeEdit outcome) {
    switch (outcome) {
        case RangeEdit::done:
            return {};
        case RangeEdit::badOrder:
            return u"Please enter proper date time range. Start date time cannot be greater or "
                   u"equal to End date time.";
        case RangeEdit::duplicate:
            return u"Selected time range is already present in the list, please select another "
                   u"time range.";
        case RangeEdit::emptyList:
            return u"No item is present in the list to remove.";
        case RangeEdit::noSelection:
            return u"Please select item in the list to remove.";
    }
    return {};
}

RangeEdit AddManualRange(DateRangeList& ranges, const OleDate& start, const OleDate& end) {
    if (!(start < end)) return RangeEdit::badOrder;
    const std::u16string startText = toLowerAscii(FormatRangeDay(start));
    const std::u16string endText = toLowerAscii(FormatRangeDay(end));
    for (const DateRange& r : ranges) {
        if (toLowerAscii(FormatRangeDay(r.dtStart)) == startText &&
            toLowerAscii(FormatRangeDay(r.dtEnd)) == endText)
            return RangeEdit::duplicate;
    }
    ranges.push_back(DateRange{start, end});
    return RangeEdit::done;
}

OleDate EndOfDay(const OleDate& day) {
    const auto c = day.civil();
    if (!c) return OleDate::invalid();
    return OleDate::fromCivil(c->year, c->month, c->day, 23, 59, 59);
}

DateRange WholeDays(const OleDate& startDay, const OleDate& endDay) {
    const auto c = startDay.civil();
    const OleDate start = c ? OleDate::fromCivil(c->year, c->month, c->day) : OleDate::invalid();
    return DateRange{start, EndOfDay(endDay)};
}

RangeEdit RemoveManualRange(DateRangeList& ranges, int rowCount, int selectedRow) {
    if (rowCount <= 0) return RangeEdit::emptyList;
    if (selectedRow < 0 || selectedRow >= static_cast<int>(ranges.size()))
        return RangeEdit::noSelection;
    ranges.erase(ranges.begin() + selectedRow);
    return RangeEdit::done;
}

}  // namespace corvalis::convert

#pragma once
// The date filter: the list of closed date ranges an item's date is tested
// against, the predefined periods, and the rules for adding and removing
// ranges by hand. Plain functions, so the destination dialog and the command
// line share them.
#include <optional>
#include <string>
#include <vector>

#include "common/ole_date.h"

namespace corvalis::convert {

// One closed range of points in time: both bounds are included.
struct DateRange {
    OleDate dtStart;
    OleDate dtEnd;
};

// The one ordered range list; nothing sorts it, ranges may overlap.
using DateRangeList = std::vector<DateRange>;

// Number of predefined periods (combo box positions 0..10).
inline constexpr int kPeriodCount = 11;

// The period labels in combo box order ("All Time" first).
extern const char16_t* const kPeriodLabels[kPeriodCount];

// The range of the predefined period at `position` for the local time `now`
// (taken to the whole second); nothing for 0 ("All Time") and for any
// position outside 1..10.
std::optional<DateRange> ComputePredefinedPeriod(int position, const OleDate& now);

// True when the list is empty or the date lies in at least one range, both
// bounds included. Ordering needs valid dates; equality is exact.
bool IsDateInRanges(const DateRangeList& ranges, const OleDate& date);

// A day as the range list view shows it: "%A, %B %d, %Y" (English names).
std::u16string FormatRangeDay(const OleDate& date);

// Outcome of "Add" and "Remove".
enum class RangeEdit {
    done,         // the list was changed
    badOrder,     // "Add": start not earlier than end
    duplicate,    // "Add": same start day and end day as a range already listed
    emptyList,    // "Remove": nothing to remove
    noSelection,  // "Remove": no row selected
};

// The message box text for an outcome; empty for `done`.
std::u16string RangeEditMessage(RangeEdit outcome);

// "Add": checks the start and end (read from the pickers as full date and
// time) and, when they pass, appends the range. The duplicate test compares
// the FormatRangeDay texts of both bounds without regard to case, so the
// view's rows must show FormatRangeDay of each listed range (in the manual
// mode rows and ranges correspond one to one).
RangeEdit AddManualRange(DateRangeList& ranges, const OleDate& start, const OleDate& end);

// A range entered by hand covers whole days: from 00:00:00 of `startDay` to
// 23:59:59 of `endDay` (only the calendar days of both count). One day is a
// range of its own; a start day after the end day gives a range whose start
// is later than its end, which AddManualRange refuses.
DateRange WholeDays(const OleDate& startDay, const OleDate& endDay);
// 23:59:59 of the day of `day`.
OleDate EndOfDay(const OleDate& day);

// "Remove": `rowCount` is the number of rows of the view, `selectedRow` the
// selected row or -1. On `done` the range at that position is gone and the
// caller deletes the row.
RangeEdit RemoveManualRange(DateRangeList& ranges, int rowCount, int selectedRow);

}  // namespace corvalis::convert

#pragma once
// Calendar times that no forked child waits for.
//
// The C library's conversions (localtime_r, mktime, gmtime_r, timegm) all take one lock of its
// own, which it does not release in a forked child: a child forked while any thread (ours, the
// REST library's timer, the host's) was converting a time would wait for good on its first
// conversion. So only the process that loaded this code converts through the C library (where
// daylight saving is decided for the date converted). It holds the offset from UTC of now and
// the next change of daylight saving with the offset after it, looked up when the code is loaded
// and again whenever a conversion finds the change has come or the time zone changed. A forked
// child converts with what its parent held, as every log line does in any process: those take no
// lock and wait for nothing, and their local time follows the next change when it comes.
#include <ctime>
#include <string>

namespace foundation {

struct CalendarTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// UTC, by arithmetic on the Gregorian calendar. utcSeconds() accepts fields out of their range
// as timegm() does (a 13th month is January of the next year, a 61st second the next minute).
CalendarTime utcCalendar(time_t seconds);
time_t utcSeconds(const CalendarTime& utc);

// The local calendar time of `seconds`, and the time of a local calendar time.
CalendarTime localCalendar(time_t seconds);
time_t localSeconds(const CalendarTime& local);

// The local calendar time of `seconds` by the offsets from UTC this process already holds: no
// lock, no file read. For log lines.
CalendarTime localCalendarByHeldOffset(time_t seconds);

// "YYYY-MM-DD HH:MM:SS".
std::string isoDateTime(const CalendarTime& time);

// English month names ("January", "Jan"), whatever the locale. `month` is 1-12.
const char* monthName(int month);
const char* monthAbbreviation(int month);

}  // namespace foundation

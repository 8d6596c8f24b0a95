#include "platform/foundation/local_time.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace foundation {
namespace {

constexpr long kSecondsPerDay = 86400;

// Days since 1970-01-01 of a Gregorian date (month 1-12), and back.
long daysFromCivil(long year, int month, int day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long yearOfEra = year - era * 400;
  const long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(long days, CalendarTime& out) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long dayOfEra = days - era * 146097;
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long monthIndex = (5 * dayOfYear + 2) / 153;  // 0 = March
  out.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  out.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  out.year = static_cast<int>(yearOfEra + era * 400 + (out.month <= 2));
}

long floorDivide(long value, long by) { return value / by - (value % by != 0 && value < 0); }

// The process that loaded this code, and the offset from UTC (seconds east) it last saw; read
// when loaded, before any thread or fork of ours, and kept across a fork.
pid_t loadingProcess = 0;
std::atomic<long> heldOffset{0};

bool inLoadingProcess() { return ::getpid() == loadingProcess; }

// Converts through the C library and keeps the offset of now; only in the loading process.
void holdOffsetOfNow() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr)
    heldOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
}

[[gnu::constructor]] void readOffsetAtLoad() {
  loadingProcess = ::getpid();
  holdOffsetOfNow();
}

CalendarTime fromTm(const struct tm& broken) {
  return {broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
          broken.tm_hour,        broken.tm_min,     broken.tm_sec};
}

}  // namespace

CalendarTime utcCalendar(time_t seconds) {
  const long days = floorDivide(static_cast<long>(seconds), kSecondsPerDay);
  long inDay = static_cast<long>(seconds) - days * kSecondsPerDay;
  CalendarTime utc;
  civilFromDays(days, utc);
  utc.hour = static_cast<int>(inDay / 3600);
  inDay %= 3600;
  utc.minute = static_cast<int>(inDay / 60);
  utc.second = static_cast<int>(inDay % 60);
  return utc;
}

time_t utcSeconds(const CalendarTime& utc) {
  const long monthsFromJanuary = static_cast<long>(utc.month) - 1;
  const long year = utc.year + floorDivide(monthsFromJanuary, 12);
  const int month = static_cast<int>(monthsFromJanuary - floorDivide(monthsFromJanuary, 12) * 12) + 1;
  const long days = daysFromCivil(year, month, 1) + utc.day - 1;
  return static_cast<time_t>(days * kSecondsPerDay + static_cast<long>(utc.hour) * 3600 +
                             static_cast<long>(utc.minute) * 60 + utc.second);
}

CalendarTime localCalendar(time_t seconds) {
  if (inLoadingProcess()) {
    struct tm local {};
    if (localtime_r(&seconds, &local) != nullptr) {
      // A conversion of the present tells the offset of now as well; one of another date (a
      // certificate's) does not, and need not convert now as well: the present is converted
      // often enough (the login stamp, its age before each signature).
      if (std::labs(static_cast<long>(seconds - time(nullptr))) <= 60)
        heldOffset.store(local.tm_gmtoff, std::memory_order_relaxed);
      return fromTm(local);
    }
  }
  return localCalendarByHeldOffset(seconds);
}

time_t localSeconds(const CalendarTime& local) {
  if (inLoadingProcess()) {
    struct tm broken {};
    broken.tm_year = local.year - 1900;
    broken.tm_mon = local.month - 1;
    broken.tm_mday = local.day;
    broken.tm_hour = local.hour;
    broken.tm_min = local.minute;
    broken.tm_sec = local.second;
    broken.tm_isdst = -1;  // daylight saving as the zone has it on that date
    const time_t seconds = mktime(&broken);
    holdOffsetOfNow();
    return seconds;
  }
  return utcSeconds(local) - heldOffset.load(std::memory_order_relaxed);
}

CalendarTime localCalendarByHeldOffset(time_t seconds) {
  return utcCalendar(seconds + heldOffset.load(std::memory_order_relaxed));
}

std::string isoDateTime(const CalendarTime& time) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year,
                              time.month, time.day, time.hour, time.minute, time.second);
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

const char* monthName(int month) {
  static const char* const names[] = {"January", "February", "March",     "April",
                                      "May",     "June",     "July",      "August",
                                      "September", "October", "November", "December"};
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

const char* monthAbbreviation(int month) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

}  // namespace foundation

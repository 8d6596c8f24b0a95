#include "platform/foundation/local_time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/foundation/this_process.h"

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

// The offset from UTC (seconds east) that the process holds: `before` until the next change of
// daylight saving, `after` from `changeAt` on. Every process reads it without a lock; only the
// loading process writes it, from the C library's conversions.
struct HeldOffset {
  long before = 0;
  time_t changeAt = std::numeric_limits<time_t>::max();
  long after = 0;
};

// Written into the next of a few slots, then published, so that a reader (or a child forked
// meanwhile) always finds a whole one.
class HeldOffsets {
 public:
  HeldOffset read() const {
    const Slot& slot = slots_[current_.load(std::memory_order_acquire) % kSlots];
    return {slot.before.load(std::memory_order_relaxed),
            slot.changeAt.load(std::memory_order_relaxed),
            slot.after.load(std::memory_order_relaxed)};
  }

  void hold(const HeldOffset& offset) {
    const unsigned next = written_.fetch_add(1, std::memory_order_relaxed) + 1;
    Slot& slot = slots_[next % kSlots];
    slot.before.store(offset.before, std::memory_order_relaxed);
    slot.changeAt.store(offset.changeAt, std::memory_order_relaxed);
    slot.after.store(offset.after, std::memory_order_relaxed);
    current_.store(next, std::memory_order_release);
  }

 private:
  static constexpr unsigned kSlots = 8;
  struct Slot {
    std::atomic<long> before{0};
    std::atomic<time_t> changeAt{std::numeric_limits<time_t>::max()};
    std::atomic<long> after{0};
  };
  Slot slots_[kSlots];
  std::atomic<unsigned> written_{0};
  std::atomic<unsigned> current_{0};
};

HeldOffsets heldOffsets;

long offsetAt(const HeldOffset& held, time_t seconds) {
  return seconds >= held.changeAt ? held.after : held.before;
}

// The offset from UTC the C library gives for `seconds`; only in the loading process.
long cLibraryOffsetAt(time_t seconds) {
  struct tm local {};
  return localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
}

// The offset from `now` on, and the next change of it within a year: found by looking a week
// ahead at a time, then to the second between the last two looks. Where none comes within the
// year, the offset is looked at again after it.
HeldOffset offsetFrom(time_t now) {
  constexpr time_t kStep = 7 * kSecondsPerDay;
  constexpr time_t kAhead = 53 * kStep;
  HeldOffset held;
  held.before = cLibraryOffsetAt(now);
  for (time_t ahead = now + kStep; ahead <= now + kAhead; ahead += kStep) {
    const long there = cLibraryOffsetAt(ahead);
    if (there == held.before) continue;
    time_t unchanged = ahead - kStep;
    time_t changed = ahead;
    while (changed - unchanged > 1) {
      const time_t middle = unchanged + (changed - unchanged) / 2;
      (cLibraryOffsetAt(middle) == held.before ? unchanged : changed) = middle;
    }
    held.changeAt = changed;
    held.after = cLibraryOffsetAt(changed);
    return held;
  }
  held.changeAt = now + kAhead;
  held.after = held.before;
  return held;
}

// After the C library converted `converted` with the offset `offset`: the held offset is looked
// up again when its change has come, or when a time close to now had another offset (the time
// zone changed).
void keepHeldOffsetCurrent(time_t converted, long offset) {
  const time_t now = time(nullptr);
  const HeldOffset held = heldOffsets.read();
  const bool zoneChanged = std::labs(static_cast<long>(converted - now)) <= 60 &&
                           offsetAt(held, converted) != offset;
  if (now >= held.changeAt || zoneChanged) heldOffsets.hold(offsetFrom(now));
}

// Read when the code is loaded, in the loading process, before any thread or fork of ours.
[[gnu::constructor(102)]] void holdOffsetAtLoad() { heldOffsets.hold(offsetFrom(time(nullptr))); }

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
      keepHeldOffsetCurrent(seconds, local.tm_gmtoff);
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
    // mktime() reads the time zone again: the present's offset tells whether it changed.
    const time_t now = time(nullptr);
    keepHeldOffsetCurrent(now, cLibraryOffsetAt(now));
    return seconds;
  }
  // The offset held for the date's UTC reading, then again for the time found (they differ only
  // near a change of daylight saving).
  const time_t asUtc = utcSeconds(local);
  const HeldOffset held = heldOffsets.read();
  return asUtc - offsetAt(held, asUtc - offsetAt(held, asUtc));
}

CalendarTime localCalendarByHeldOffset(time_t seconds) {
  return utcCalendar(seconds + offsetAt(heldOffsets.read(), seconds));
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

/*
 * Formats local time as fourteen digits, year to second, and parses that form back to seconds.
 */
#include "Utils/time_stamp.h"

#include <cstdio>

#include "platform/foundation/local_time.h"

std::string currentTime() {
  const foundation::CalendarTime local = foundation::localCalendar(time(nullptr));
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", local.year,
                              local.month, local.day, local.hour, local.minute, local.second);
  // A failed snprintf returns a negative n, which gives empty text instead of a huge length.
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

time_t string2Time(const std::string& stamp) {
  foundation::CalendarTime local;
  // Fewer than six parsed fields fall back to the current time rather than failing.
  if (std::sscanf(stamp.c_str(), "%04d%02d%02d%02d%02d%02d", &local.year, &local.month, &local.day,
                  &local.hour, &local.minute, &local.second) != 6)
    return time(nullptr);
  return foundation::localSeconds(local);
}

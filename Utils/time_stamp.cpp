#include "Utils/time_stamp.h"

#include <cstdio>

std::string currentTime() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char buffer[32];
  const size_t n = strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
  return std::string(buffer, n);
}

time_t string2Time(const std::string& stamp) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(stamp.c_str(), "%04d%02d%02d%02d%02d%02d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return time(nullptr);
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // let the system decide daylight saving
  return mktime(&local);
}

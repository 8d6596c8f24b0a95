#pragma once
// The local time stamp "%Y%m%d%H%M%S" in which login times are stored.
#include <ctime>
#include <string>

std::string currentTime();
// Local time of a fourteen-digit stamp; the current time when fewer than six fields parse.
time_t string2Time(const std::string& stamp);

#pragma once
// The two log line formats of the service core; both go to the system log.
#include <string>

// "[QeltToken]💛<title>: <text>💛"
void showErr(const std::string& title, const std::string& text);
// "[QeltToken]💙<title>: <text>💙"
void showLog(const std::string& title, const std::string& text);

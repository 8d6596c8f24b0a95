/*
 * Both functions build one line from a shared tag, the title and the text, differing only in the
 * heart marker, and pass it to the system log.
 */
#include "Utils/logging.h"

#include "platform/foundation/log.h"

namespace {
const char* const kLogTag = "[QeltToken]";
}

void showErr(const std::string& title, const std::string& text) {
  foundation::writeSystemLog(std::string(kLogTag) + "💛" + title + ": " + text + "💛");
}

void showLog(const std::string& title, const std::string& text) {
  foundation::writeSystemLog(std::string(kLogTag) + "💙" + title + ": " + text + "💙");
}

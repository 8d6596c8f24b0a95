/*
 * Thin forwarders to the foundation log and string tables; localizedWithInteger looks up the
 * format first, then fills it with the decimal text of value.
 */
#include "token/token_texts.h"

#include "platform/foundation/log.h"
#include "platform/foundation/strings.h"

namespace token_texts {

void log(const std::string& line) { foundation::writeSystemLog(line); }

std::string localized(const std::string& key) { return foundation::localizedString(key); }

std::string localizedWithInteger(const std::string& key, long value) {
  return foundation::formatLocalized(localized(key), {std::to_string(value)});
}

}  // namespace token_texts

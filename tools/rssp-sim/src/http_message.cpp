/*
 * Implements the two HttpRequest lookups: every value of a header, matched by name without regard
 * to case, and one raw, undecoded query parameter.
 */
#include "http_message.h"

#include <strings.h>

namespace rsspsim {

std::vector<std::string> HttpRequest::headerValues(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) out.push_back(h.second);
  return out;
}

std::string HttpRequest::queryValue(const std::string& name) const {
  size_t pos = 0;
  // Splits on '&'. The first pair whose name matches wins, a bare name with no '=' gives "", and
  // no match also gives "".
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(pos, end - pos);
    size_t eq = part.find('=');
    if (part.substr(0, eq) == name) return eq == std::string::npos ? "" : part.substr(eq + 1);
    pos = end + 1;
  }
  return "";
}

}  // namespace rsspsim

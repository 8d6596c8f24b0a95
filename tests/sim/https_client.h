// A small blocking HTTPS client for tests: sends exactly the headers it is given, in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qelt::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  HeaderList headers;
  std::string body;
  // First value of a header (name compared without regard to case); empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

// One request on a fresh connection to an https:// URL on 127.0.0.1 or localhost. The server
// certificate must verify against `caFile`. A "Host" header goes first, "Content-Length" and
// "Connection: close" last;
// the given headers go between them unchanged. Throws std::runtime_error on transport failures.
HttpReply httpsRequest(const std::string& url, const std::string& method, const HeaderList& headers,
                       const std::string& body, const std::string& caFile);

}  // namespace qelt::testing

// One HTTP exchange as the service logic sees it, independent of the transport.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rsspsim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;  // received order, repeats kept

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as received
  std::string path;    // without the query
  std::string query;
  HeaderList headers;
  std::string body;
  bool fromLoopback = false;
  int connection = 0;  // number of the TLS connection it came on (1 for the first accepted)

  // Values of every header with this name (compared without regard to case), in received order.
  std::vector<std::string> headerValues(const std::string& name) const;
  std::string queryValue(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // besides Content-Type
  std::string contentType = "application/json";
  std::string body;
  bool closeWithoutAnswer = false;
  bool chunked = false;  // body sent with chunked transfer encoding, no Content-Length
  int delayMs = 0;
  // Told, once the writing ended, how many bytes of the answer (status line, headers and framed
  // body) went out and whether all of it did: a client that drops the connection early cuts it.
  std::function<void(size_t bytesWritten, bool whole)> onWritten;
};

}  // namespace rsspsim

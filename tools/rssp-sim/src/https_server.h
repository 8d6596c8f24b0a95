// HTTPS listener on a loopback address: one thread per connection, requests in received form.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http_message.h"

namespace rsspsim {

// True for an IPv4 or IPv6 loopback address literal.
bool isLoopbackAddress(const std::string& host);

class HttpsServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  HttpsServer(std::string certFile, std::string keyFile, Handler handler);
  ~HttpsServer();

  // Binds `host:port` (port 0 picks a free one); refuses addresses that are not loopback.
  bool listen(const std::string& host, unsigned short port, std::string& error);
  unsigned short port() const;
  // Accepts connections on a background thread until the process ends.
  void start();
  // Closes every connection that waits for its client's next request (as a service does with
  // idle kept-alive connections); returns how many. Connections busy with a request stay.
  int closeIdleConnections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rsspsim

/*
 * Implements a blocking, one-shot HTTPS exchange for tests. httpsRequest splits an https URL into
 * host, port and path, and opens a TLS connection that is checked against a CA file and the host
 * name. It writes the request line and headers itself, so their order and any repeats stay exactly
 * as given. It then parses the answer with Beast into an HttpReply, whose two lookups scan the
 * header list in order and compare names without regard to case.
 */
#include "https_client.h"

#include <strings.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <stdexcept>

namespace qelt::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Returns the first match in list order. An empty string also comes back for a header that is
// present with an empty value; hasHeader tells the two cases apart.
std::string HttpReply::header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return "";
}

bool HttpReply::hasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  return false;
}

HttpReply httpsRequest(const std::string& url, const std::string& method, const HeaderList& headers,
                       const std::string& body, const std::string& caFile) {
  const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) throw std::runtime_error("not an https URL: " + url);
  const size_t hostStart = scheme.size();
  const size_t pathStart = url.find('/', hostStart);
  const std::string hostPort = url.substr(hostStart, pathStart - hostStart);
  const std::string target = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  // rfind takes the last colon, so the port must come last in hostPort; a URL without a colon
  // there throws before any connection is made.
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("URL without port: " + url);
  const std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);

  net::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(caFile);
  tls.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<tcp::socket> stream(io, tls);
  // On top of the chain check against caFile, the certificate must also name the host taken from
  // the URL.
  stream.set_verify_callback(ssl::host_name_verification(host));
  tcp::resolver resolver(io);
  net::connect(beast::get_lowest_layer(stream), resolver.resolve(host, port));
  stream.handshake(ssl::stream_base::client);

  // Written by hand: Beast's field container would group repeated header names together.
  std::string wire = method + " " + target + " HTTP/1.1\r\nHost: " + hostPort + "\r\n";
  for (const auto& h : headers) wire += h.first + ": " + h.second + "\r\n";
  // Content-Length is always sent, as 0 for an empty body. Connection: close asks the server to
  // end the connection after this one answer.
  wire += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  net::write(stream, net::buffer(wire));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Caps the answer body at 64 MiB; http::read throws if the body is larger.
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser);
  HttpReply reply;
  reply.status = static_cast<int>(parser.get().result_int());
  for (const auto& f : parser.get().base())
    reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  reply.body = parser.get().body();
  beast::error_code ec;
  // Errors from the TLS shutdown land in ec instead of being thrown, so a reply that was already
  // read is still returned.
  stream.shutdown(ec);
  return reply;
}

}  // namespace qelt::testing

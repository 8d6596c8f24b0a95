/*
 * Runs the loopback HTTPS listener. listen loads the certificate and key and binds the acceptor,
 * and start must come after it because the accept loop uses that bound acceptor. Each accepted
 * socket goes to its own detached thread running serve. serve reads requests in a loop with a
 * parser that keeps headers and body as received, passes each one to the handler, then writes the
 * HttpResponse it gets back. Connections are numbered by a shared atomic counter. While a
 * connection waits for its next request its socket sits in the mutex-guarded idle set, which
 * closeIdleConnections drains by shutting those sockets down.
 */
#include "https_server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace rsspsim {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Keeps the request exactly as received: header fields in wire order with repeats, raw body.
// (Beast's own field container groups repeated names together.)
class RawRequestParser : public http::basic_parser<true> {
 public:
  HttpRequest request;
  // Starts as HTTP/1.1 and is replaced by the request line's version, which the answer then
  // echoes.
  int version = 11;
  std::function<void()> onStart;  // called when the request line has been read

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int v,
                       beast::error_code&) override {
    // Called before anything is stored, so the connection leaves the idle set as soon as a request
    // line has arrived.
    if (onStart) onStart();
    request.method = std::string(method);
    request.target = std::string(target);
    version = v;
  }
  // Never reached, because the base is instantiated as a request parser.
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    // Appending keeps wire order and repeated names, unlike Beast's field container.
    request.headers.emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  // Returning the full size tells the parser the whole piece was consumed.
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  // Chunk payloads are appended without their framing, so a chunked body ends up in request.body
  // the same way a Content-Length body does.
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 beast::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

}  // namespace

struct HttpsServer::Impl {
  Impl(std::string cert, std::string key, Handler h)
      : certFile(std::move(cert)), keyFile(std::move(key)), handler(std::move(h)) {}

  void serve(tcp::socket socket, int connection);
  void setIdle(int fd, bool idle);

  std::string certFile, keyFile;
  Handler handler;
  net::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread acceptThread;
  // Pre-incremented in the accept loop, so the first accepted connection gets 1.
  std::atomic<int> connections{0};
  std::mutex idleMutex;  // guards idle
  std::set<int> idle;    // sockets of connections waiting for their next request
};

// Set insert and erase make repeated calls with the same value harmless.
void HttpsServer::Impl::setIdle(int fd, bool isIdle) {
  std::lock_guard<std::mutex> lock(idleMutex);
  if (isIdle)
    idle.insert(fd);
  else
    idle.erase(fd);
}

// Shutting only the read side wakes the blocked read with end-of-stream. Clearing the set makes an
// immediate second call return 0 until some serve loop marks its socket idle again.
int HttpsServer::closeIdleConnections() {
  std::lock_guard<std::mutex> lock(impl_->idleMutex);
  // The serving thread, blocked in its read, sees the end of the stream and closes the
  // connection as a service does: TLS close_notify, then the socket.
  for (int fd : impl_->idle) ::shutdown(fd, SHUT_RD);
  const int count = static_cast<int>(impl_->idle.size());
  impl_->idle.clear();
  return count;
}

// make_address parses only literals, so a host name such as "localhost" gives false.
bool isLoopbackAddress(const std::string& host) {
  beast::error_code ec;
  auto address = net::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

HttpsServer::HttpsServer(std::string certFile, std::string keyFile, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(certFile), std::move(keyFile), std::move(handler))) {}

// A std::thread that is still joinable when destroyed calls std::terminate, so the thread is
// detached instead.
HttpsServer::~HttpsServer() {
  // The accept thread runs until the process ends (the service stops by exiting).
  if (impl_->acceptThread.joinable()) impl_->acceptThread.detach();
}

// Checks run in order: the host is parsed, then the loopback rule is applied, then TLS and socket
// setup run. Any exception that setup throws becomes the error text.
bool HttpsServer::listen(const std::string& host, unsigned short port, std::string& error) {
  beast::error_code ec;
  auto address = net::ip::make_address(host, ec);
  if (ec) {
    error = "not an IP address: " + host;
    return false;
  }
  if (!address.is_loopback()) {
    error = "refusing to listen on " + host + ": only loopback addresses are allowed";
    return false;
  }
  try {
    // Excludes SSLv2, SSLv3, TLS 1.0 and TLS 1.1 from negotiation.
    impl_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1);
    impl_->tls.use_certificate_chain_file(impl_->certFile);
    impl_->tls.use_private_key_file(impl_->keyFile, ssl::context::pem);
    tcp::endpoint endpoint(address, port);
    impl_->acceptor.open(endpoint.protocol());
    // Lets a restarted service bind a port that still has connections in TIME_WAIT.
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(net::socket_base::max_listen_connections);
  } catch (const std::exception& e) {
    error = std::string("cannot listen on ") + host + ": " + e.what();
    return false;
  }
  return true;
}

// After listen with port 0, this reads back the port the system picked.
unsigned short HttpsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpsServer::start() {
  impl_->acceptThread = std::thread([this] {
    for (;;) {
      tcp::socket socket(impl_->io);
      beast::error_code ec;
      impl_->acceptor.accept(socket, ec);
      // A failed accept is skipped and the loop keeps accepting.
      if (ec) continue;
      const int connection = ++impl_->connections;
      // The socket is moved into the lambda. The lambda is mutable so the socket can be moved out
      // again into serve.
      std::thread([this, s = std::move(socket), connection]() mutable {
        impl_->serve(std::move(s), connection);
      }).detach();
    }
  });
}

void HttpsServer::Impl::serve(tcp::socket socket, int connection) {
  beast::error_code ec;
  // If the peer address cannot be read, the request is treated as not coming from loopback.
  auto remote = socket.remote_endpoint(ec);
  const bool loopback = !ec && remote.address().is_loopback();
  // An answer is written right after the handshake's last records: without this, Nagle holds it
  // until the client's delayed ACK for those (40 ms on loopback, every request).
  socket.set_option(tcp::no_delay(true), ec);
  beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
  stream.handshake(ssl::stream_base::server, ec);
  // If the handshake fails, serve returns and the stream's destructor closes the socket.
  if (ec) return;
  // The descriptor is the key in the idle set and stays the same for the whole connection.
  const int fd = beast::get_lowest_layer(stream).native_handle();
  beast::flat_buffer buffer;
  // Each request gets a fresh parser, since a parser handles one message. The buffer persists so
  // that bytes of a following request read early are not lost.
  for (;;) {
    RawRequestParser parser;
    // A body over 16 MiB or a header over 64 KiB makes the read fail, which ends the connection.
    parser.body_limit(16 * 1024 * 1024);
    parser.header_limit(64 * 1024);
    // Idle until the next request's header has come (closeIdleConnections may end it before).
    setIdle(fd, true);
    parser.onStart = [this, fd] { setIdle(fd, false); };
    http::read(stream, buffer, parser, ec);
    // Clears the mark even when the read ended before any request line, for example on
    // end-of-stream or error.
    setIdle(fd, false);
    if (ec) break;
    HttpRequest req = std::move(parser.request);
    // "/sign?x=1" gives path "/sign" and query "x=1". Without a '?', substr(0, npos) keeps the
    // whole target and the query stays empty.
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    req.fromLoopback = loopback;
    req.connection = connection;
    // Read before the handler runs, from the request's version and Connection header.
    const bool keepAlive = parser.keep_alive();
    HttpResponse answer;
    // A handler exception becomes a 500 answer, so the connection thread keeps serving.
    try {
      answer = handler(req);
    } catch (const std::exception& e) {
      answer.status = 500;
      answer.contentType = "text/plain";
      answer.body = std::string("internal error: ") + e.what() + "\n";
    }
    // The sleep blocks only this connection's thread.
    if (answer.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    if (answer.closeWithoutAnswer) {
      // Closes TCP without a TLS close_notify and without writing anything, so the client sees the
      // connection end abruptly.
      beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(stream).close(ec);
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(answer.status), parser.version};
    res.set(http::field::server, "qeltkit-rssp-sim");
    res.set(http::field::content_type, answer.contentType);
    // insert, unlike set, keeps repeated header names.
    for (const auto& h : answer.headers) res.insert(h.first, h.second);
    res.keep_alive(keepAlive);
    res.body() = std::move(answer.body);
    // Either chunked framing is used or prepare_payload sets Content-Length, never both.
    if (answer.chunked)
      res.chunked(true);
    else
      res.prepare_payload();
    // written counts the status line, headers and framed body. The answer is reported whole only
    // when the write ended without error.
    const size_t written = http::write(stream, res, ec);
    if (answer.onWritten) answer.onWritten(written, !ec);
    if (ec || !res.keep_alive()) break;
  }
  // Sends the TLS close_notify and ignores any error. The socket closes when the stream is
  // destroyed.
  stream.shutdown(ec);
}

}  // namespace rsspsim

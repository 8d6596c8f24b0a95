#include "Utils/answer_transfer_cut.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <functional>

namespace {

// The error the cut leaves for the library's read; it comes back as the value of the library's
// transport exception.
constexpr int kCutReason = 1;

// Per TLS connection: the bytes received since it last sent, kept as the slot's value itself.
int receivedSlot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// Called by OpenSSL for each record header it reads or writes.
void countRecord(int writing, int /*version*/, int contentType, const void* bytes, size_t length,
                 SSL* ssl, void* /*arg*/) {
  if (contentType != SSL3_RT_HEADER || length < SSL3_RT_HEADER_LENGTH) return;
  const int slot = receivedSlot();
  if (writing) {
    SSL_set_ex_data(ssl, slot, nullptr);
    return;
  }
  const auto* header = static_cast<const unsigned char*>(bytes);
  auto received = reinterpret_cast<uintptr_t>(SSL_get_ex_data(ssl, slot));
  received += SSL3_RT_HEADER_LENGTH + ((uintptr_t{header[3]} << 8) | header[4]);
  SSL_set_ex_data(ssl, slot, reinterpret_cast<void*>(received));
  if (received <= kAnswerWireBytesLimit) return;
  // As if the service had ended the stream: OpenSSL throws this record and every later one away,
  // and the read that wanted them fails with the error below.
  ERR_raise(ERR_LIB_USER, kCutReason);
  SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
}

}  // namespace

web::http::client::http_client_config withAnswerTransferCut(
    web::http::client::http_client_config config) {
  std::function<void(boost::asio::ssl::context&)> setUp = config.get_ssl_context_callback();
  config.set_ssl_context_callback([setUp](boost::asio::ssl::context& context) {
    if (setUp) setUp(context);
    receivedSlot();
    SSL_CTX_set_msg_callback(context.native_handle(), countRecord);
  });
  return config;
}

bool wasCutAtAnswerBound(const web::http::http_exception& failure) {
  return failure.error_code().value() ==
         static_cast<int>(ERR_PACK(ERR_LIB_USER, 0, kCutReason));
}

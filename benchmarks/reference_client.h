#pragma once
// The yardstick of the service benchmarks: a small HTTPS client on plain OpenSSL sockets, outside
// the project's REST code, that sends requests on one kept-alive connection and reads each answer
// whole (Content-Length framing, as the simulated service answers). What the project's calls cost
// beyond it is what its own code adds to the wire.
#include <openssl/ssl.h>

#include <string>
#include <utility>
#include <vector>

namespace qelt_bench {

struct ReferenceReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // First value of the header (name compared without regard to case); empty when absent.
  std::string header(const std::string& name) const;
};

class ReferenceHttpsClient {
 public:
  // Connects to an https://127.0.0.1:PORT/... base URL and verifies the server against `caFile`.
  // Throws std::runtime_error on failure.
  ReferenceHttpsClient(const std::string& baseUrl, const std::string& caFile);
  ~ReferenceHttpsClient();
  ReferenceHttpsClient(const ReferenceHttpsClient&) = delete;
  ReferenceHttpsClient& operator=(const ReferenceHttpsClient&) = delete;

  // POST of a JSON body to `endpoint` (below the base URL's path) with these headers after
  // Content-Type. Throws std::runtime_error on a transport failure.
  ReferenceReply post(const std::string& endpoint,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      const std::string& body);

 private:
  void writeAll(const std::string& data);
  bool fill();  // reads more bytes into buffer_; false at the end of the stream

  std::string host_, basePath_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int socket_ = -1;
  std::string buffer_;
};

// The relying party's "SSL2" credential signed with a key read once from the deployment file's
// PKCS#12 (a long-running client keeps its key): base64 of "user:password:signature:T000:S".
class ReferenceRelyingParty {
 public:
  explicit ReferenceRelyingParty(const std::string& deploymentFile);
  ~ReferenceRelyingParty();
  ReferenceRelyingParty(const ReferenceRelyingParty&) = delete;
  ReferenceRelyingParty& operator=(const ReferenceRelyingParty&) = delete;

  std::string credential() const;

 private:
  std::string user_, password_, signature_;
  EVP_PKEY* key_ = nullptr;
};

// Standard base64 (with padding).
std::string referenceBase64(const unsigned char* data, size_t size);

}  // namespace qelt_bench

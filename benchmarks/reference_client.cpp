/*
 * Implements the reference client and relying party declared in reference_client.h. The client's
 * constructor parses the base URL, opens a TCP connection and completes a TLS handshake that
 * verifies the peer; `post` then writes one HTTP/1.1 request and reads its answer from `buffer_`,
 * which keeps any bytes past that answer for the next call on the same connection. The relying
 * party loads its private key from the deployment file's PKCS#12 once, and `credential` signs a
 * fresh timestamped string with it each time. Every error is thrown as std::runtime_error carrying
 * OpenSSL's queued error text when there is one.
 */
#include "reference_client.h"

#include <arpa/inet.h>
#include <cpprest/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qelt_bench {

namespace {

// Appends the earliest queued OpenSSL error only when its text is non-empty; ERR_get_error also
// removes that entry from the queue.
std::runtime_error failure(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  return std::runtime_error("reference client: " + what +
                            (detail[0] ? std::string(": ") + detail : ""));
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock writes; 5
// bytes give 4*((5+2)/3)+1 = 9, `written` is 8, and the resize drops the NUL.
std::string referenceBase64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(written));
  return out;
}

// Linear scan in arrival order, so a repeated header yields its first value.
std::string ReferenceReply::header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return "";
}

ReferenceHttpsClient::ReferenceHttpsClient(const std::string& baseUrl, const std::string& caFile) {
  const std::string scheme = "https://";
  if (baseUrl.compare(0, scheme.size(), scheme) != 0) throw failure("not an https URL");
  const size_t pathStart = baseUrl.find('/', scheme.size());
  const std::string hostPort = baseUrl.substr(scheme.size(), pathStart - scheme.size());
  basePath_ = pathStart == std::string::npos ? "/" : baseUrl.substr(pathStart);
  // The trailing slash lets `post` append an endpoint directly.
  if (basePath_.back() != '/') basePath_ += '/';
  const size_t colon = hostPort.rfind(':');
  host_ = hostPort.substr(0, colon);
  const int port = std::stoi(hostPort.substr(colon + 1));

  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Only an IPv4 literal is accepted; a host name fails here.
  if (inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) throw failure("not an IPv4 host");
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw failure("connect");
  const int on = 1;
  // Disables Nagle's delay so a small request leaves at once.
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr || SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1)
    throw failure("CA file");
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, socket_);
  // Makes the handshake also check that the certificate names host_, beyond chain verification
  // against the CA file.
  SSL_set1_host(ssl_, host_.c_str());
  if (SSL_connect(ssl_) != 1) throw failure("TLS handshake");
}

ReferenceHttpsClient::~ReferenceHttpsClient() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  SSL_CTX_free(context_);
  if (socket_ >= 0) ::close(socket_);
}

void ReferenceHttpsClient::writeAll(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // SSL_write may accept fewer bytes than offered, so the loop resumes from `done`.
    const int sent = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
    if (sent <= 0) throw failure("write");
    done += static_cast<size_t>(sent);
  }
}

bool ReferenceHttpsClient::fill() {
  char chunk[16384];
  const int got = SSL_read(ssl_, chunk, sizeof chunk);
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(got));
  return true;
}

ReferenceReply ReferenceHttpsClient::post(
    const std::string& endpoint, const std::vector<std::pair<std::string, std::string>>& headers,
    const std::string& body) {
  // Content-Length goes last, after the caller's headers, followed by the blank line and the body.
  std::string request = "POST " + basePath_ + endpoint + " HTTP/1.1\r\nHost: " + host_ +
                        "\r\nContent-Type: application/json\r\n";
  for (const auto& h : headers) request += h.first + ": " + h.second + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  writeAll(request);

  size_t headEnd;
  // Bytes read past the blank line stay in buffer_ and count toward the body.
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) throw failure("answer ended in its header");
  ReferenceReply reply;
  std::istringstream head(buffer_.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  if (line.size() < 12) throw failure("status line");
  // In "HTTP/1.1 200 OK" characters 9 to 11 are the status code, which is why at least 12
  // characters are required.
  reply.status = std::stoi(line.substr(9, 3));
  size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    reply.headers.emplace_back(line.substr(0, colon), value);
    // Without a Content-Length header, `length` stays 0 and the body is empty.
    if (lowered(line.substr(0, colon)) == "content-length") length = std::stoul(value);
  }
  // Removes the head plus its four-byte "\r\n\r\n"; whatever follows the body is kept for the next
  // answer.
  buffer_.erase(0, headEnd + 4);
  while (buffer_.size() < length)
    if (!fill()) throw failure("answer ended in its body");
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return reply;
}

ReferenceRelyingParty::ReferenceRelyingParty(const std::string& deploymentFile) {
  std::ifstream in(deploymentFile);
  std::stringstream text;
  text << in.rdbuf();
  const web::json::value settings = web::json::value::parse(text.str());
  user_ = settings.at("channel_username").as_string();
  password_ = settings.at("channel_userpw").as_string();
  signature_ = settings.at("channel_sig").as_string();
  const std::string p12Text = settings.at("channel_p12_data").as_string();
  std::string der(p12Text.size(), '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                      reinterpret_cast<const unsigned char*>(p12Text.data()),
                                      static_cast<int>(p12Text.size()));
  if (decoded < 0) throw failure("PKCS#12 base64");
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, decoded);
  X509* cert = nullptr;
  // The key lands in key_ for later signing; the certificate is freed at once, and the CA chain is
  // not requested.
  if (p12 == nullptr || PKCS12_parse(p12, settings.at("channel_p12_pw").as_string().c_str(), &key_,
                                     &cert, nullptr) != 1) {
    PKCS12_free(p12);
    throw failure("PKCS#12");
  }
  X509_free(cert);
  PKCS12_free(p12);
}

ReferenceRelyingParty::~ReferenceRelyingParty() { EVP_PKEY_free(key_); }

std::string ReferenceRelyingParty::credential() const {
  // Seconds followed by "000" form a millisecond value with a zero millisecond part, e.g. 12
  // seconds become "12000".
  const std::string stamp = std::to_string(static_cast<long>(std::time(nullptr))) + "000";
  const std::string data = user_ + password_ + signature_ + stamp;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  std::string signature;
  // The first EVP_DigestSign call only reports the maximum signature size; the second signs, and
  // the resize after it trims to the actual length.
  if (EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key_) == 1 &&
      EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == 1) {
    signature.resize(length);
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
      signature.clear();
    signature.resize(length);
  }
  EVP_MD_CTX_free(context);
  if (signature.empty()) throw failure("relying-party signature");
  const std::string signatureText =
      referenceBase64(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
  // The credential is base64 twice over: the signature inside it, then the whole colon-joined
  // string.
  const std::string credential =
      user_ + ":" + password_ + ":" + signature_ + ":" + stamp + ":" + signatureText;
  return referenceBase64(reinterpret_cast<const unsigned char*>(credential.data()),
                         credential.size());
}

}  // namespace qelt_bench

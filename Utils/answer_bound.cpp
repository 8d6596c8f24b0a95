/*
 * Reads a cpprest response body into memory under the size bound kAnswerBytesLimit, then hands the
 * response back with that body in place. readBoundedBody checks any Content-Length first, then
 * readRest pulls the stream in chunks of up to 64 KiB, each step chained as a continuation on the
 * previous read. All of these continuations share one BodyRead through a shared_ptr, which keeps
 * the stream and the growing body alive after readBoundedBody returns. Any breach goes through
 * stopDownload, which closes the stream buffer with an AnswerTooLarge and throws that same value.
 */
#include "Utils/answer_bound.h"

#include <memory>
#include <string>
#include <vector>

namespace {

namespace http = web::http;
using Buffer = concurrency::streams::streambuf<uint8_t>;

constexpr size_t kChunkBytes = 64 * 1024;

// Each continuation captures this shared state, so it lives until the last read step ends.
struct BodyRead {
  http::http_response response;
  Buffer source;
  std::string body;
  // Allocated once and reused by every getn, so the body is the only buffer that grows.
  std::vector<uint8_t> chunk = std::vector<uint8_t>(kChunkBytes);
};

[[noreturn]] void stopDownload(Buffer& source, const std::string& why) {
  const AnswerTooLarge failure = answerAboveBound(why);
  // The client's next write into the body fails, which ends the request and drops the connection.
  source.close(std::ios_base::in | std::ios_base::out, std::make_exception_ptr(failure));
  // Thrown inside a continuation, this fails the returned task. Thrown from readBoundedBody's
  // header check, it leaves readBoundedBody before any task exists.
  throw failure;
}

pplx::task<void> readRest(std::shared_ptr<BodyRead> read) {
  return read->source.getn(read->chunk.data(), read->chunk.size())
      .then([read](size_t count) -> pplx::task<void> {
        // getn gives 0 at the end of the stream, which ends the chain with the body complete.
        if (count == 0) return pplx::task_from_result();
        // The check comes before the append, so the body never passes the bound. For example, with
        // the body 10 bytes under the limit and a full 65536-byte chunk read, the download stops.
        if (read->body.size() + count > kAnswerBytesLimit) stopDownload(read->source, "read");
        read->body.append(reinterpret_cast<const char*>(read->chunk.data()), count);
        // Each step returns a new task rather than looping, so the call stack does not grow with
        // the body.
        return readRest(read);
      });
}

}  // namespace

// With how = "read", the message is "answer above 16777216 bytes (read)".
AnswerTooLarge answerAboveBound(const std::string& how) {
  return AnswerTooLarge("answer above " + std::to_string(kAnswerBytesLimit) + " bytes (" + how +
                        ")");
}

pplx::task<http::http_response> readBoundedBody(http::http_response response) {
  auto read = std::make_shared<BodyRead>();
  read->response = response;
  read->source = response.body().streambuf();
  const http::http_headers& headers = response.headers();
  if (headers.has(http::header_names::content_length) &&
      headers.content_length() > kAnswerBytesLimit)
    stopDownload(read->source, "Content-Length " + std::to_string(headers.content_length()));

  return readRest(read).then([read]() {
    http::http_response& answer = read->response;
    // set_body takes a content type, so the one the service sent is looked up first.
    const auto type = answer.headers().find(http::header_names::content_type);
    if (type != answer.headers().end()) {
      // Copied out before set_body changes the headers that `type` points into.
      const std::string contentType = type->second;
      answer.set_body(std::move(read->body), contentType);
    } else {
      // The one-argument set_body adds a default content type, which is removed so the answer
      // stays without one, as it came.
      answer.set_body(std::move(read->body));
      answer.headers().remove(http::header_names::content_type);
    }
    return answer;
  });
}

// The control interface for tests (/control/…) and what it steers: injected failures and the
// log of received service requests.
#pragma once

#include <cpprest/json.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "http_message.h"
#include "rssp_service.h"

namespace rsspsim {

// A failure for the next call of one endpoint. A pure delay is followed by the normal answer.
struct InjectedFailure {
  int delayMs = 0;
  int httpStatus = 0;                // non-200 status with a short text body
  std::optional<int> error;          // 200 with this result code (and `fields`) without processing
  web::json::value fields;           // extra answer members for `error`
  std::optional<int> overrideError;  // process normally, then answer with this result code
  bool malformedBody = false;        // 200, Content-Type application/json, body not JSON
  bool closeConnection = false;      // close the connection without an answer
  // With httpStatus or error: a JSON answer that repeats the request (its headers and body) under
  // ordinary keys, as some services do in their error answers.
  bool echoRequest = false;
  size_t oversizeBody = 0;  // 200 with a JSON body of at least this many bytes
  bool chunked = false;     // the answer's body sent in chunks, without a Content-Length
};

class ControlInterface {
 public:
  explicit ControlInterface(RsspService& service) : service_(service) {}

  // What /control/connections/close-idle calls: closes the idle kept-alive connections and
  // returns how many.
  void setIdleConnectionCloser(std::function<int()> closer) { closeIdle_ = std::move(closer); }

  HttpResponse handle(const HttpRequest& request);

  // Called by the server for every request below /rssp/v2/; returns the number of its log entry.
  size_t record(const HttpRequest& request);
  // What went out of the answer to the logged request `entry` (the number record gave).
  void recordAnswer(size_t entry, size_t bytesWritten, bool whole);
  std::optional<InjectedFailure> takeFailure(const std::string& endpoint);

 private:
  HttpResponse inject(const web::json::value& body);
  HttpResponse accountAnswers(const web::json::value& body);

  RsspService& service_;
  std::function<int()> closeIdle_;
  struct AnswerWritten {
    size_t bytes = 0;
    bool whole = false;
  };
  struct LogEntry {
    size_t number = 0;
    HttpRequest request;
    std::optional<AnswerWritten> answer;  // set once the answer's writing ended
  };

  std::mutex mutex_;  // guards failures_, log_ and logged_
  std::map<std::string, std::deque<InjectedFailure>> failures_;
  std::vector<LogEntry> log_;
  size_t logged_ = 0;  // requests logged so far, clearing included
};

// Applies `failure` to the answer the service would give (or has given, for overrideError).
HttpResponse applyFailure(const InjectedFailure& failure, const HttpResponse& normal,
                          const HttpRequest& request);

}  // namespace rsspsim

/*
 * Treats an answer with error 0 as a failure when it lacks the key its flow stores, by giving
 * `response` the error fields of a default RsspResponse.
 */
#include "Utils/answer_needs.h"

#include "Utils/logging.h"

namespace {

// A non-string value or an empty string both count as missing.
bool hasText(const web::json::value& answer, const char* key) {
  return answer.has_string_field(key) && !answer.at(key).as_string().empty();
}

// The key the answer lacks, or nullptr when it has what is needed.
const char* missingKey(const web::json::value& answer, AnswerNeeds needs) {
  switch (needs) {
    case AnswerNeeds::nothing:
      return nullptr;
    case AnswerNeeds::session:
      return hasText(answer, "accessToken") ? nullptr : "accessToken";
    case AnswerNeeds::credentialList:
      return answer.has_array_field("certs") ? nullptr : "certs";
    case AnswerNeeds::otpRequest:
      return hasText(answer, "responseID") ? nullptr : "responseID";
  }
  // Reached only for a value outside the listed enumerators.
  return nullptr;
}

}  // namespace

void rejectIncompleteAnswer(RsspResponse& response, const web::json::value& answer,
                            AnswerNeeds needs) {
  // Answers that already failed are left untouched.
  if (response.error != 0) return;
  const char* missing = missingKey(answer, needs);
  if (missing == nullptr) return;
  showErr("incomplete answer", std::string("error 0 without \"") + missing + "\"");
  // Only error and errorDescription take the defaults; every other field of `response` stays as
  // parsed.
  const RsspResponse unread;
  response.error = unread.error;
  response.errorDescription = unread.errorDescription;
}

#pragma once
// What a service answer tells the token beyond its result code.
#include "Utils/rest_response.h"

namespace service_answer {

// True when the service answered at all (a response left at its defaults means no answer came).
inline bool answered(const RsspResponse& response) {
  return !(response.error == RsspResponse().error &&
           response.errorDescription == RsspResponse().errorDescription);
}

// The service's code for a credential that refuses every code for now.
constexpr int32_t kCredentialBlocked = 1005;

}  // namespace service_answer

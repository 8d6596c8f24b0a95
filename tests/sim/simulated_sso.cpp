// The fixture's control calls for the two-factor-method answers and single sign-on.
#include <cpprest/json.h>

#include <stdexcept>

#include "simulated_service.h"

namespace qelt::testing {
namespace {

using web::json::value;

// A nullopt becomes JSON null, which sends that answer back to the account's login method. An
// empty string stays an empty string and is answered as is. The two-factor-method test checks both
// cases.
value methodOrNull(const std::optional<std::string>& method) {
  return method ? value::string(*method) : value::null();
}

// Both account setters share this POST to /control/account. Any status other than 200 throws with
// the reply body, so an unknown user such as "nobody" fails the call.
void postAccount(SimulatedService& sim, const value& body) {
  HttpReply r = sim.control("POST", "account", body.serialize());
  if (r.status != 200) throw std::runtime_error("control/account: " + r.body);
}

}  // namespace

void SimulatedService::setAnsweredMethods(const std::string& user,
                                          const std::optional<std::string>& preLogin,
                                          const std::optional<std::string>& getTwoFactorMethod) {
  // Both method keys are sent on every call, so one call replaces both answers; a null key drops
  // any text set before.
  value v = value::object();
  v["user"] = value::string(user);
  v["preLoginMethod"] = methodOrNull(preLogin);
  v["getTwoFactorMethodAnswer"] = methodOrNull(getTwoFactorMethod);
  postAccount(*this, v);
}

void SimulatedService::setSsoClient(const std::string& user, const std::string& clientId,
                                    const std::string& clientSecret) {
  value v = value::object();
  v["user"] = value::string(user);
  v["ssoClientId"] = value::string(clientId);
  v["ssoClientSecret"] = value::string(clientSecret);
  postAccount(*this, v);
}

std::vector<IdpEvent> SimulatedService::idpActivity() {
  HttpReply r = control("GET", "idp");
  if (r.status != 200) throw std::runtime_error("control/idp: " + r.body);
  std::vector<IdpEvent> out;
  // parse and at() throw on a body that is not JSON or lacks "activity", "event", "user" or
  // "detail", so a malformed control reply fails the caller instead of giving a short list.
  const value parsed = value::parse(r.body);
  for (const auto& e : parsed.at("activity").as_array())
    out.push_back(
        {e.at("event").as_string(), e.at("user").as_string(), e.at("detail").as_string()});
  return out;
}

void SimulatedService::armSsoSignIn(const std::string& password) {
  value v = value::object();
  v["password"] = value::string(password);
  // The armed password is handed to the next /idp/autofill request only; after that, autofill
  // answers 204 again.
  HttpReply r = control("POST", "idp/sign-in", v.serialize());
  if (r.status != 200) throw std::runtime_error("control/idp/sign-in: " + r.body);
}

}  // namespace qelt::testing

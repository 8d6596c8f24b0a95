#pragma once
// The three requests of a forgotten login password, shared by the login windows' forgot-password
// flow and the delegate's password reset: the relying party logs in on its own ("SSL2" value
// only), then owner/resetPassword asks the service to send the user a one-time code (step 1) and
// sends that code with the new password (step 2), both with "Bearer " and the relying party's
// token. Neither the user's session nor the configuration file is touched.
#include <cpprest/json.h>

#include <functional>
#include <optional>
#include <string>

#include "Utils/config_records.h"
#include "Utils/rest_call.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"

// How one request ended.
struct PasswordResetAnswer {
  // The parsed answer; none when no answer came (the call has logged why) or an exception
  // stopped the request.
  std::optional<RsspResponse> response;
  // An exception stopped it: logged, and its text handed to the reset's exception handler.
  bool exception = false;
};

// What the user is told of a refused step 1: the temporary-block text with the lockout's length
// (1005, 3002, 3011), else the service's description, which is also logged under
// "Error Message".
std::string resetRefusalText(const RsspResponse& response);
// The same for a refused step 2, where 3000 (the wrong code counted as a wrong old password) and
// 1004 (a wrong code) have their texts with the attempts left.
std::string confirmRefusalText(const RsspResponse& response);

class PasswordResetRequests {
 public:
  // `info`: the configuration the requests are built from (service address, relying party,
  // language); `userTypeIndex` is the index of a user-type popup. `showException` gets the text
  // of an exception that stopped a request.
  PasswordResetRequests(ServiceInfo info, long userTypeIndex, std::string user,
                        std::function<void(const std::string&)> showException);

  // The relying party's login; with result 0 its access token is kept for both steps.
  PasswordResetAnswer loginRelyingParty();
  // Step 1: the service sends the user a one-time code; with result 0 the answer's request
  // identifier is kept for step 2.
  PasswordResetAnswer requestCode();
  // Step 2: the code as typed and the new password, for the kept request identifier. May be sent
  // again (another attempt) with the same token and identifier.
  PasswordResetAnswer confirm(const std::string& code, const std::string& newPassword);

 private:
  // user, userType, lang and relyingParty: what every request of the reset carries.
  RsspRequest baseRequest() const;
  // Fills the headers and path of one request and returns its body.
  using RequestBuilder = std::function<web::json::value(RestHeaders& headers, std::string& path)>;
  PasswordResetAnswer send(const RequestBuilder& build, const std::string& logTag);

  ServiceInfo info_;
  std::string user_;
  std::string userType_;
  std::function<void(const std::string&)> showException_;
  std::string relyingPartyToken_;
  std::string requestID_;
};

// At launch, a stored session whose access token is older than its lifetime gets a new access
// token from the refresh token instead of a new login.
#include "session/AppDelegate.h"
// Qt (through the delegate) before cpprest, whose U() macro breaks Qt's templates.
#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "Utils/request_bodies.h"
#include "Utils/system_info.h"
#include "Utils/time_stamp.h"
#include "session/flow_support.h"

void AppDelegate::process_refreshAccessToken() {
  loadConfig(cfgInfo);

  // The refresh value keeps the request's own token type ("Bearer").
  RsspRequest request;
  setLangFromId(request, cfgInfo._lang.language);
  request.relyingParty = cfgInfo._rest.channel_code;
  request.clientInfo.macAddr = getMACAddress();
  request.refreshToken = cfgInfo._rest.refreshToken;
  const RestHeaders headers = {{"Authorization", genRefreshAuthorizationHeader(request)},
                               {"User-Agent", gen_userAgent_json()}};
  const auto answer = postAndParse(
      cfgInfo, headers, request.refreshTokenPath, genLoginBody(request), "refreshAccessToken",
      [this](const std::string& text) { showMsg(text, std::nullopt); }, AnswerNeeds::session);
  // No answer: the status menu still offers the login.
  if (!answer) return;
  const RsspResponse& response = *answer;

  if (response.error == 0) {
    const std::string loginedTime = currentTime();
    updateConfig(cfgInfo, [&](ServiceInfo& latest) {
      latest._rest.loginedTime = loginedTime;
      latest._rest.lifeTime = response.expiresIn;
      latest._rest.accessToken = response.accessToken;
    });
    process_list();
    return;
  }

  showMsg(loggedErrorDescription(response.errorDescription), std::nullopt);
  updateConfig(cfgInfo, [](ServiceInfo& latest) { latest._cache.requireLogin = true; });
  loginQelt(nullptr);
}

// At launch, a stored session whose access token is older than its lifetime gets a new access
// token from the refresh token instead of a new login.
#include "session/AppDelegate.h"
// Qt (through the delegate) before cpprest, whose U() macro breaks Qt's templates.
#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "Utils/request_bodies.h"
#include "Utils/rssp_operations.h"
#include "session/flow_support.h"

void AppDelegate::process_refreshAccessToken() {
  loadConfig(cfgInfo);

  RsspRequest request = refreshRequest(cfgInfo);
  const RestHeaders headers = refreshHeaders(request);
  const auto answer = postAndParse(
      cfgInfo, headers, request.refreshTokenPath, genLoginBody(request), "refreshAccessToken",
      [this](const std::string& text) { showMsg(text, std::nullopt); }, AnswerNeeds::session);
  // No answer: the status menu still offers the login.
  if (!answer) return;
  const RsspResponse& response = *answer;

  if (response.error == 0) {
    storeRefreshedAccessToken(cfgInfo, response);
    process_list();
    return;
  }

  showMsg(loggedErrorDescription(response.errorDescription), std::nullopt);
  updateConfig(cfgInfo, [](ServiceInfo& latest) { latest._cache.requireLogin = true; });
  loginQelt(nullptr);
}

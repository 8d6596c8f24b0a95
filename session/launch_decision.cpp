/*
 * The checks run in a fixed order, so requireLogin and the cache's time limit win over the token's
 * lifetime.
 */
#include "session/launch_decision.h"

#include "Utils/time_stamp.h"

LaunchAction decideLaunch(const ServiceInfo& info, time_t now) {
  if (info._cache.requireLogin) return LaunchAction::login;
  const double elapsed = std::difftime(now, string2Time(info._rest.loginedTime));
  const int32_t cacheMinutes = info._cache.owner_timeCache;
  // For example, owner_timeCache 30 with 1900 s elapsed gives login, since 1900 ≥ 1800.
  if (cacheMinutes != -1 && elapsed >= cacheMinutes * 60.0) return LaunchAction::login;
  if (elapsed >= info._rest.lifeTime) return LaunchAction::refreshAccessToken;
  return LaunchAction::listCredentials;
}

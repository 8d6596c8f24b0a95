#pragma once
// What the manager does with the stored session at launch: ask for a login, refresh the access
// token, or fetch the credential list at once.
#include <ctime>

#include "Utils/config_records.h"

enum class LaunchAction { login, refreshAccessToken, listCredentials };

// requireLogin set → login. Else elapsed = now − loginedTime (an unparsable stamp counts as now);
// owner_timeCache not -1 and elapsed ≥ owner_timeCache minutes → login; elapsed ≥ lifeTime
// seconds → refresh; otherwise the list.
LaunchAction decideLaunch(const ServiceInfo& info, time_t now);

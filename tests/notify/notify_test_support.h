#pragma once
#include <string>

#include "appkit/screenshot.h"  // saveScreenshot of the windows the tests open
#include "notify/private_session.h"

namespace testing_support {
// A session bus that any local user may join, so a test can send from a foreign uid.
inline const char kAnyUserBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}  // namespace testing_support

testing_support::PrivateSession& testSession();

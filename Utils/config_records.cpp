/*
 * Reads the deployment settings once per construction and copies the service URL and the six
 * channel fields; the user, token and single sign-on members keep their in-class defaults.
 */
#include "Utils/config_records.h"

#include "platform/foundation/deployment.h"

RestInfo::RestInfo() {
  const foundation::DeploymentSettings settings = foundation::deploymentSettings();
  service_url = settings.service_url;
  channel_code = settings.channel_code;
  channel_sig = settings.channel_sig;
  channel_username = settings.channel_username;
  channel_userpw = settings.channel_userpw;
  channel_p12_data = settings.channel_p12_data;
  channel_p12_pw = settings.channel_p12_pw;
}

#pragma once
// Values fixed at deployment: the service, the relying-party channel credentials, the
// configuration-file password, the PIN prompt program and a file the log lines also go to.
#include <string>

namespace foundation {

struct DeploymentSettings {
  std::string service_url = "https://rssp.qeltkit.example/rssp/v2/";
  std::string service_ca_file;
  std::string service_web_root;
  std::string config_password = "rob.ydxopceq.EVBHDcnzko.TGNKZpirca";
  std::string channel_code = "qPort";
  std::string channel_username = "qport";
  std::string channel_userpw = "Wq5#rLz2";
  std::string channel_sig;
  std::string channel_p12_data;
  std::string channel_p12_pw = "Hn3!vR8&kM2^pX6?";
  std::string pinentry = "/usr/bin/pinentry";
  // Where a desktop without a system log keeps the lines of our programs and of the token module
  // (the demo run names one); empty: the system log only.
  std::string log_file;
};

// Reads $QELTKIT_DEPLOYMENT, else bundleResourcesDirectory()/deployment.json. Missing file or
// keys (or keys that are not strings) give the defaults above. Kept by path, mtime and size; the
// settings returned stay as they are for the life of the process (a change of the file gives
// new ones), and asking takes no lock.
const DeploymentSettings& deploymentSettings();

// The file deploymentSettings() reads.
std::string deploymentSettingsPath();

}  // namespace foundation

#pragma once
// Driver and token configurations: what the manager registers and the PKCS#11 front reads.
// Stored as files, one per token configuration:
//   $XDG_RUNTIME_DIR/qeltkit/TokenConfigurations/<driver class id>/<token instance id>.json
// ($XDG_STATE_HOME/qeltkit/… when XDG_RUNTIME_DIR is unset), directories 0700, files 0600,
// written atomically. Every read lists the directory and looks at each file, so another
// process's change is seen at once; a file's parse is kept while the file stays the same.
#include <map>
#include <memory>
#include <string>

#include "platform/ctk/TKTokenKeychainItem.h"

class TKTokenConfiguration {
 public:
  TKTokenConfiguration(std::string classID, std::string instanceID, TKTokenKeychainItems items)
      : classID_(std::move(classID)),
        instanceID_(std::move(instanceID)),
        keychainItems_(std::move(items)) {}

  const std::string& classID() const { return classID_; }
  const std::string& instanceID() const { return instanceID_; }
  // The items as they were when this configuration was read or last set.
  const TKTokenKeychainItems& keychainItems() const { return keychainItems_; }
  // Replaces the items and writes the file. false when the file could not be written (the
  // items held here are replaced all the same).
  bool setKeychainItems(TKTokenKeychainItems items);

 private:
  std::string classID_;
  std::string instanceID_;
  TKTokenKeychainItems keychainItems_;
};

class TKTokenDriverConfiguration {
 public:
  // The configurations of the drivers installed for this program (see registerInstalledDriver).
  static std::map<std::string, std::shared_ptr<TKTokenDriverConfiguration>> driverConfigurations();

  // Declares that the driver `classID` lives in the plug-in `pluginFileName` beside the running
  // program (or in `pluginDirectory` when given); driverConfigurations() lists it only while that
  // file exists. The manager calls this once at start.
  static void registerInstalledDriver(const std::string& classID, const std::string& pluginFileName,
                                      const std::string& pluginDirectory = {});

  // The configuration of one driver class, whether or not its plug-in is installed (the PKCS#11
  // front reads its own class this way).
  explicit TKTokenDriverConfiguration(std::string classID) : classID_(std::move(classID)) {}

  const std::string& classID() const { return classID_; }
  // Read from the files on every call (an unchanged file's parse is reused); instance id →
  // configuration. Unreadable files are skipped.
  std::map<std::string, std::shared_ptr<TKTokenConfiguration>> tokenConfigurations() const;
  // The existing configuration of that instance, else a new one without items (file written).
  // nullptr when the instance id is not usable as a file name or the file cannot be written.
  std::shared_ptr<TKTokenConfiguration> addTokenConfigurationForTokenInstanceID(
      const std::string& instanceID);
  // The configuration of that instance with these items, its file written once: a reader never
  // sees it without them, and an existing one is replaced without being read first. nullptr when
  // the instance id is not usable as a file name or the file cannot be written.
  std::shared_ptr<TKTokenConfiguration> addTokenConfigurationForTokenInstanceID(
      const std::string& instanceID, TKTokenKeychainItems items);
  // Deletes the configuration's file. false when there was none or it could not be deleted.
  bool removeTokenConfigurationForTokenInstanceID(const std::string& instanceID);

  // …/qeltkit/TokenConfigurations (empty when no base directory can be found).
  static std::string registryDirectory();

 private:
  std::string classID_;
};

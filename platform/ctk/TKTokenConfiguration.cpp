/*
 * Keeps each token configuration as a JSON file under a per-user registry directory, one
 * subdirectory per driver class. Writes go through writeConfiguration, which checks both ids and
 * replaces the file through a temporary file and a rename. Reads list the class directory and pass
 * each file to readConfiguration, which reuses a cached parse while the file's stat identity is
 * unchanged. Installed drivers and cached parses live in two process-wide stores that are never
 * deleted, each behind its own ForkSafeMutex.
 */
#include "platform/ctk/TKTokenConfiguration.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/ctk/TKTokenConfigurationFile.h"
#include "platform/foundation/fork_safe_mutex.h"

namespace {

// Class and instance ids become path components: refuse anything that is not one plain name.
bool usableAsName(const std::string& name) {
  // A leading dot is refused as well as "." and "..", so no id names a hidden file. With no slash
  // or NUL, an id stays one component inside the class directory.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name[0] != '.';
}

// An unset, empty or relative value gives an empty string, which every caller here reads as "not
// set".
std::string absoluteEnv(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string homeDirectory() {
  std::string home = absoluteEnv("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return {};
}

// Creates every missing directory of `path` with mode 0700.
bool makeDirectories(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  // Builds the path one component at a time and skips the empty parts left by doubled or trailing
  // slashes. Existing components are accepted, and the final stat decides whether the whole path
  // is a directory.
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += "/" + part;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string classDirectory(const std::string& classID) {
  const std::string base = TKTokenDriverConfiguration::registryDirectory();
  // An empty registry directory stays empty rather than becoming "/<classID>" at the root.
  return base.empty() ? base : base + "/" + classID;
}

std::string filePath(const std::string& classID, const std::string& instanceID) {
  const std::string dir = classDirectory(classID);
  return dir.empty() ? dir : dir + "/" + instanceID + ".json";
}

bool writeAtomically(const std::string& dir, const std::string& path, const std::string& text) {
  if (!makeDirectories(dir)) return false;
  // The temporary file sits beside the target, so the rename below replaces the target in one
  // step, and a reader sees either the old file or the whole new one.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());  // created 0600
  if (fd < 0) return false;
  size_t written = 0;
  bool ok = true;
  // write may take fewer bytes than asked: the loop resumes at `written`, retries on EINTR, and
  // stops on zero or an error.
  while (ok && written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<size_t>(n);
  }
  ok = ok && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  // close comes first in this expression, so the descriptor is closed even after a failure, and a
  // failed close still counts as a failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(name.data(), path.c_str()) == 0;
  // On failure the temporary file is removed, and any previous file at `path` is left as it was.
  if (!ok) unlink(name.data());
  return ok;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool writeConfiguration(const std::string& classID, const std::string& instanceID,
                        const TKTokenKeychainItems& items) {
  if (!usableAsName(classID) || !usableAsName(instanceID)) return false;
  const std::string dir = classDirectory(classID);
  if (dir.empty()) return false;
  return writeAtomically(dir, filePath(classID, instanceID),
                         ctk_detail::configurationToJson(classID, instanceID, items));
}

struct InstalledDriver {
  std::string classID;
  std::string pluginFileName;
  std::string pluginDirectory;
};

struct InstalledDrivers {
  foundation::ForkSafeMutex mutex;  // guards list
  std::vector<InstalledDriver> list;
};

InstalledDrivers& installedDrivers() {
  // Allocated once and never deleted, so the list stays usable while the process exits.
  static InstalledDrivers* drivers = new InstalledDrivers;
  return *drivers;
}

// The parsed form of each configuration file, kept while the file is the same one (device,
// inode, modification time, size): the PKCS#11 front reads the registry on every slot and
// session query, and parsing the certificates is what costs. The listing and the stat of each
// file are done on every read, so a new, changed or removed file is seen at once.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  off_t size = 0;

  // Nanoseconds are compared too: two writes within one second still differ, and a file renamed
  // into place differs by inode.
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           size == other.size;
  }
};

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_mtim, st.st_size};
}

struct ParsedFile {
  FileIdentity identity;
  std::shared_ptr<const ctk_detail::ParsedConfiguration> parsed;  // null: not a configuration
};

struct ParsedFiles {
  foundation::ForkSafeMutex mutex;  // guards byPath
  std::map<std::string, ParsedFile> byPath;
};

ParsedFiles& parsedFiles() {
  static ParsedFiles* files = new ParsedFiles;  // the module stays loaded; never torn down
  return *files;
}

// The configuration in the file at `path` now; null when it is gone or not a configuration.
std::shared_ptr<const ctk_detail::ParsedConfiguration> readConfiguration(const std::string& path) {
  ParsedFiles& files = parsedFiles();
  const auto before = identityOf(path);
  if (!before) {
    std::lock_guard<foundation::ForkSafeMutex> lock(files.mutex);
    // The entry of a vanished file is dropped, so removed paths do not pile up in the map.
    files.byPath.erase(path);
    return nullptr;
  }
  {
    std::lock_guard<foundation::ForkSafeMutex> lock(files.mutex);
    auto found = files.byPath.find(path);
    if (found != files.byPath.end() && found->second.identity == *before)
      return found->second.parsed;
  }
  // The lock is not held while reading and parsing, so other lookups are not blocked. Two threads
  // may then parse the same file, and the later store wins.
  const auto text = readFile(path);
  if (!text) return nullptr;  // removed meanwhile
  auto parsed = ctk_detail::configurationFromJson(*text);
  std::shared_ptr<const ctk_detail::ParsedConfiguration> result;
  // A failed parse is cached as null too, so an invalid file is not parsed again until it changes.
  if (parsed) result = std::make_shared<const ctk_detail::ParsedConfiguration>(std::move(*parsed));
  // Kept only when the file did not change while it was read.
  if (identityOf(path) == before) {
    std::lock_guard<foundation::ForkSafeMutex> lock(files.mutex);
    files.byPath[path] = ParsedFile{*before, result};
  }
  return result;
}

std::string programDirectory() {
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL, so the returned length builds the string. Example:
  // /opt/tool/bin/tool gives /opt/tool/bin.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool TKTokenConfiguration::setKeychainItems(TKTokenKeychainItems items) {
  // The member is written, not the argument, because the argument has just been moved from.
  keychainItems_ = std::move(items);
  return writeConfiguration(classID_, instanceID_, keychainItems_);
}

std::string TKTokenDriverConfiguration::registryDirectory() {
  // The order is XDG_RUNTIME_DIR, then XDG_STATE_HOME, then <home>/.local/state. Example: with
  // neither variable set and HOME=/home/u, the result is
  // /home/u/.local/state/qeltkit/TokenConfigurations.
  std::string base = absoluteEnv("XDG_RUNTIME_DIR");
  if (base.empty()) {
    base = absoluteEnv("XDG_STATE_HOME");
    if (base.empty()) {
      const std::string home = homeDirectory();
      if (home.empty()) return {};
      base = home + "/.local/state";
    }
  }
  return base + "/qeltkit/TokenConfigurations";
}

void TKTokenDriverConfiguration::registerInstalledDriver(const std::string& classID,
                                                         const std::string& pluginFileName,
                                                         const std::string& pluginDirectory) {
  InstalledDrivers& drivers = installedDrivers();
  std::lock_guard<foundation::ForkSafeMutex> lock(drivers.mutex);
  // A class id registered again replaces its entry in place, so each class appears once, at the
  // position of its first registration.
  for (auto& driver : drivers.list) {
    if (driver.classID == classID) {
      driver = {classID, pluginFileName, pluginDirectory};
      return;
    }
  }
  drivers.list.push_back({classID, pluginFileName, pluginDirectory});
}

std::map<std::string, std::shared_ptr<TKTokenDriverConfiguration>>
TKTokenDriverConfiguration::driverConfigurations() {
  std::vector<InstalledDriver> list;
  {
    InstalledDrivers& drivers = installedDrivers();
    std::lock_guard<foundation::ForkSafeMutex> lock(drivers.mutex);
    // Copied under the lock so that the file checks below run without holding it.
    list = drivers.list;
  }
  std::map<std::string, std::shared_ptr<TKTokenDriverConfiguration>> result;
  for (const auto& driver : list) {
    const std::string dir =
        driver.pluginDirectory.empty() ? programDirectory() : driver.pluginDirectory;
    if (access((dir + "/" + driver.pluginFileName).c_str(), F_OK) == 0)
      result[driver.classID] = std::make_shared<TKTokenDriverConfiguration>(driver.classID);
  }
  return result;
}

std::map<std::string, std::shared_ptr<TKTokenConfiguration>>
TKTokenDriverConfiguration::tokenConfigurations() const {
  std::map<std::string, std::shared_ptr<TKTokenConfiguration>> result;
  if (!usableAsName(classID_)) return result;
  const std::string dir = classDirectory(classID_);
  if (dir.empty()) return result;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return result;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // Only visible names ending in ".json" with at least one character before it pass, so the
    // temporary files "<id>.json.XXXXXX" are skipped. "card1.json" gives instance "card1".
    if (name.size() > 5 && name[0] != '.' && name.compare(name.size() - 5, 5, ".json") == 0)
      names.push_back(name);
  }
  closedir(listing);
  for (const auto& name : names) {
    const std::string instanceID = name.substr(0, name.size() - 5);
    const auto parsed = readConfiguration(dir + "/" + name);
    // A file whose stored class or instance id differs from its place, such as one copied under
    // another name, is skipped.
    if (!parsed || parsed->classID != classID_ || parsed->instanceID != instanceID) continue;
    // The items are shared with the kept parse: nothing changes an item once it is read.
    result[instanceID] =
        std::make_shared<TKTokenConfiguration>(classID_, instanceID, parsed->items);
  }
  return result;
}

std::shared_ptr<TKTokenConfiguration> TKTokenDriverConfiguration::addTokenConfigurationForTokenInstanceID(
    const std::string& instanceID) {
  if (!usableAsName(classID_) || !usableAsName(instanceID)) return nullptr;
  // Reads the whole class directory to find an existing instance before writing anything.
  auto existing = tokenConfigurations();
  if (auto found = existing.find(instanceID); found != existing.end()) return found->second;
  if (!writeConfiguration(classID_, instanceID, {})) return nullptr;
  return std::make_shared<TKTokenConfiguration>(classID_, instanceID, TKTokenKeychainItems{});
}

std::shared_ptr<TKTokenConfiguration>
TKTokenDriverConfiguration::addTokenConfigurationForTokenInstanceID(const std::string& instanceID,
                                                                    TKTokenKeychainItems items) {
  // Both ids are checked inside writeConfiguration. The items are written before they are moved
  // into the result, because the move empties them.
  if (!writeConfiguration(classID_, instanceID, items)) return nullptr;
  return std::make_shared<TKTokenConfiguration>(classID_, instanceID, std::move(items));
}

bool TKTokenDriverConfiguration::removeTokenConfigurationForTokenInstanceID(
    const std::string& instanceID) {
  if (!usableAsName(classID_) || !usableAsName(instanceID)) return false;
  const std::string path = filePath(classID_, instanceID);
  return !path.empty() && unlink(path.c_str()) == 0;
}

/*
 * Writes and removes XDG autostart desktop entries for the fixed table of bundle programs in
 * kLoginItems. SMLoginItemSetEnabled looks up the identifier and finds its entry at loginItemPath
 * in the autostart directory. On enabling, it builds the entry text with the program's bundle path
 * quoted for Exec.
 */
#include "platform/servicemanagement/login_items.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/foundation/bundle.h"
#include "platform/foundation/container.h"
#include "platform/foundation/xdg_paths.h"

namespace {

struct LoginItem {
  const char* identifier;
  const char* program;  // file name inside the bundle
};

constexpr LoginItem kLoginItems[] = {
    {"com.velmora.QeltManagerHelper", "QeltManagerHelper"},
    {"com.velmora.QeltManagerNotify", "QeltManagerNotify"},
};

const LoginItem* findLoginItem(const std::string& identifier) {
  for (const LoginItem& item : kLoginItems)
    if (identifier == item.identifier) return &item;
  return nullptr;
}

std::string autostartDirectory() {
  const std::string config = foundation::xdgDirectory("XDG_CONFIG_HOME", ".config");
  // An empty config directory gives an empty result, which makes loginItemPath empty and
  // SMLoginItemSetEnabled return false.
  return config.empty() ? std::string() : config + "/autostart";
}

// One Exec argument, quoted so that any path survives the desktop's parsing: inside double
// quotes `"`, `` ` ``, `$` and `\` are escaped with a backslash and `%` (field codes) is doubled;
// the value as a whole then gets the key-file string escapes, which readers undo first.
std::string quoteDesktopExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // For example, /a b/$x becomes "/a b/\$x" in this first stage, and the second stage doubles
    // the backslash, giving "/a b/\\$x".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace

std::string loginItemPath(const std::string& identifier) {
  const std::string dir = autostartDirectory();
  if (dir.empty()) return {};
  return dir + "/" + identifier + ".desktop";
}

bool SMLoginItemSetEnabled(const std::string& identifier, bool enabled) {
  const LoginItem* item = findLoginItem(identifier);
  const std::string path = loginItemPath(identifier);
  if (item == nullptr || path.empty()) return false;

  // Disabling succeeds when the file is removed or was already absent.
  if (!enabled) return std::remove(path.c_str()) == 0 || errno == ENOENT;

  const std::string program = foundation::bundleDirectory() + "/" + item->program;
  // Enabling requires the program to exist and be executable before any directory or file is
  // written.
  if (access(program.c_str(), X_OK) != 0) return false;
  if (!foundation::createDirectories(autostartDirectory(), 0700)) return false;
  const std::string entry = std::string("[Desktop Entry]\n") +
                            "Type=Application\n"
                            "Name=" +
                            item->program + "\n" + "Exec=" + quoteDesktopExecArgument(program) +
                            "\n" + "Terminal=false\n";
  // The entry is written with mode 0600 inside the directory created with 0700.
  return foundation::writeFileAtomically(path, entry, 0600);
}

#pragma once
// Login items: programs of the bundle that the desktop starts when the user logs in, as XDG
// autostart entries ($XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop, fallback
// ~/.config/autostart) whose Exec is the program's path in the bundle.
#include <string>

// Known identifiers: "com.velmora.QeltManagerHelper" (QeltManagerHelper) and
// "com.velmora.QeltManagerNotify" (QeltManagerNotify). Enabling writes the entry (atomically,
// 0600), disabling removes it. False for an unknown identifier, a program missing from the
// bundle, or an entry that cannot be written or removed.
bool SMLoginItemSetEnabled(const std::string& identifier, bool enabled);

// The entry's path for an identifier.
std::string loginItemPath(const std::string& identifier);

#pragma once
// The message protocol of "QeltTokenNotify": the number of line-feed separated parts of the
// text decides what the notification application shows.
#include <optional>
#include <string>
#include <vector>

namespace notify {

// Splits at every line feed; empty parts count ("a\n" gives "a" and "").
std::vector<std::string> splitMessageParts(const std::string& text);

struct UserNotificationContent {
  std::string title;
  std::string subtitle;
  std::string informativeText;
};

struct WaitingContent {
  std::string notiInfo;
  std::string appName;
  std::string appNameDetail;
  std::string verificationCode;
  std::string vcDetail;
  std::string oherInfo;
};

struct MessageLayout {
  enum class Kind { ClearAll, UserNotification, WebWindow, WaitingWindow };
  Kind kind = Kind::ClearAll;
  UserNotificationContent notification;  // UserNotification
  std::string url;                       // WebWindow
  WaitingContent waiting;                // WaitingWindow
};

// nil → clear everything; 2 parts → web window; 6 parts → waiting window; any other count → a
// user notification (1 part: "Qeltkit" and the text; 3 parts: title, subtitle and text from the
// third, second and first parts; otherwise "Qeltkit", subtitle = first part, text = second).
MessageLayout classifyMessage(const std::optional<std::string>& message);

}  // namespace notify

/*
 * Splits a message at line feeds and picks the layout from the number of parts. classifyMessage
 * only copies parts into the chosen content and never looks at their text.
 */
#include "notify/message_layout.h"

namespace notify {

namespace {
const char kProductTitle[] = "Qeltkit";
}

std::vector<std::string> splitMessageParts(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto lf = text.find('\n', start);
    // The last part, even an empty one, is always added, so the result has at least one part: ""
    // gives [""] and "a\nb" gives ["a", "b"].
    if (lf == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

MessageLayout classifyMessage(const std::optional<std::string>& message) {
  MessageLayout layout;
  if (!message) return layout;  // ClearAll

  const std::vector<std::string> parts = splitMessageParts(*message);
  switch (parts.size()) {
    case 6:
      layout.kind = MessageLayout::Kind::WaitingWindow;
      layout.waiting = {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
      return layout;
    case 2:
      layout.kind = MessageLayout::Kind::WebWindow;
      layout.url = parts[0];
      return layout;
    case 1:
      layout.kind = MessageLayout::Kind::UserNotification;
      layout.notification = {kProductTitle, "", *message};
      return layout;
    case 3:
      layout.kind = MessageLayout::Kind::UserNotification;
      layout.notification = {parts[2], parts[1], parts[0]};
      return layout;
    default:
      // Counts 4, 5 and 7 or more end here, and only the first two parts are used.
      layout.kind = MessageLayout::Kind::UserNotification;
      layout.notification = {kProductTitle, parts[0], parts[1]};
      return layout;
  }
}

}  // namespace notify

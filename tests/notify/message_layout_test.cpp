// The message layouts of "QeltTokenNotify", the web-address check and the texts built from a
// message, without a display or a bus.
#include <gtest/gtest.h>

#include "notify/app_delegate.h"
#include "notify/display_view.h"
#include "notify/message_layout.h"
#include "notify/user_notifications.h"

namespace notify {
namespace {

using Kind = MessageLayout::Kind;

// A missing message (nullopt) is the clear-everything layout, distinct from an empty string, which
// is one empty part.
TEST(MessageLayout, NilClearsEverything) {
  EXPECT_EQ(classifyMessage(std::nullopt).kind, Kind::ClearAll);
}

struct NotificationCase {
  const char* message;
  const char* title;
  const char* subtitle;
  const char* text;
};

// Encodes the part-count rules. One part is the text under the default title. Three parts run in
// reverse: text, subtitle, title. Four, five or seven parts use the default title, with part one
// as subtitle and part two as text, and the rest ignored.
TEST(MessageLayout, UserNotificationsByPartCount) {
  const NotificationCase cases[] = {
      {"Signed", "Qeltkit", "", "Signed"},
      {"", "Qeltkit", "", ""},
      {"text\nsubtitle\ntitle", "title", "subtitle", "text"},
      {"text\n\ntitle", "title", "", "text"},  // an empty line is a part
      {"sub\ntext\nthree\nfour", "Qeltkit", "sub", "text"},
      {"sub\ntext\n3\n4\n5", "Qeltkit", "sub", "text"},
      {"sub\ntext\n3\n4\n5\n6\n7", "Qeltkit", "sub", "text"},  // seven lines: not the waiting window
      {"\n\n", "", "", ""},                                    // three empty parts: title, subtitle, text
  };
  // SCOPED_TRACE tags each failure with the message that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const MessageLayout layout = classifyMessage(std::string(c.message));
    ASSERT_EQ(layout.kind, Kind::UserNotification);
    EXPECT_EQ(layout.notification.title, c.title);
    EXPECT_EQ(layout.notification.subtitle, c.subtitle);
    EXPECT_EQ(layout.notification.informativeText, c.text);
  }
}

// Two parts always mean the web window, whatever the second part says, even when it is empty.
TEST(MessageLayout, TwoPartsOpenTheWebWindowWithTheFirst) {
  for (const char* message : {"https://sso.example.test/auth?x=1\nOATH2", "https://sso.example.test/a\nanything",
                              "https://sso.example.test/a\n"}) {
    SCOPED_TRACE(message);
    const MessageLayout layout = classifyMessage(std::string(message));
    ASSERT_EQ(layout.kind, Kind::WebWindow);
    // The expected url is the message's first line: the first case drops "\nOATH2", and the others
    // drop everything from the line feed.
    EXPECT_EQ(layout.url, message == std::string("https://sso.example.test/auth?x=1\nOATH2")
                              ? "https://sso.example.test/auth?x=1"
                              : "https://sso.example.test/a");
  }
}

// Exactly six parts map one by one, in order, onto the waiting window's fields.
TEST(MessageLayout, SixPartsFillTheWaitingWindowInOrder) {
  MessageLayout layout = classifyMessage(std::string("info\napp\ndetail\nAB12-CD34\nvc detail\nother"));
  ASSERT_EQ(layout.kind, Kind::WaitingWindow);
  EXPECT_EQ(layout.waiting.notiInfo, "info");
  EXPECT_EQ(layout.waiting.appName, "app");
  EXPECT_EQ(layout.waiting.appNameDetail, "detail");
  EXPECT_EQ(layout.waiting.verificationCode, "AB12-CD34");
  EXPECT_EQ(layout.waiting.vcDetail, "vc detail");
  EXPECT_EQ(layout.waiting.oherInfo, "other");

  // An empty fourth line is an empty verification code, still the waiting window.
  layout = classifyMessage(std::string("info\napp\ndetail\n\nvc detail\nother"));
  // The kind depends on the part count alone, not on whether the code part has text.
  ASSERT_EQ(layout.kind, Kind::WaitingWindow);
  EXPECT_EQ(layout.waiting.verificationCode, "");
  // Five lines and a final line feed are six parts.
  layout = classifyMessage(std::string("1\n2\n3\n4\n5\n"));
  ASSERT_EQ(layout.kind, Kind::WaitingWindow);
  EXPECT_EQ(layout.waiting.oherInfo, "");
}

// Splitting never drops empty parts, so the part counts above include blank lines and a trailing
// line feed.
TEST(MessageLayout, SplitKeepsEmptyParts) {
  // An empty string is one empty part, not zero parts, which is why "" became a one-part
  // notification above.
  EXPECT_EQ(splitMessageParts(""), std::vector<std::string>{""});
  EXPECT_EQ(splitMessageParts("a\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(splitMessageParts("\na\n\nb"), (std::vector<std::string>{"", "a", "", "b"}));
  // A carriage return stays in its part.
  EXPECT_EQ(splitMessageParts("a\r\nb"), (std::vector<std::string>{"a\r", "b"}));  // only line feeds split
}

TEST(WebAddress, OnlyHttpAndHttpsWithAHostLoad) {
  const std::pair<const char*, bool> cases[] = {
      {"https://sso.example.test/realms/x/auth?client_id=a&state=b", true},
      {"http://127.0.0.1:8080/login", true},
      {"HTTPS://SSO.EXAMPLE.TEST/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<h1>x</h1>", false},
      {"ftp://example.test/", false},
      {"qrc:/notify/images/phone.svg", false},
      {"http://", false},
      {"not a url", false},
      {"", false},
  };
  // The streamed text names the failing input.
  for (const auto& [text, web] : cases) EXPECT_EQ(isWebAddress(text), web) << text;
}

TEST(NotificationTexts, BodyJoinsSubtitleAndText) {
  // The body is subtitle and text joined by a line feed; when either one is empty, it is left out
  // along with the separator.
  EXPECT_EQ(UserNotificationCenter::bodyText({"t", "sub", "text"}).toStdString(), "sub\ntext");
  EXPECT_EQ(UserNotificationCenter::bodyText({"t", "", "text"}).toStdString(), "text");
  EXPECT_EQ(UserNotificationCenter::bodyText({"t", "sub", ""}).toStdString(), "sub");
}

// The log prefix is fixed, and a missing message prints "(null)", not an empty string.
TEST(NotificationTexts, LogLineShowsNilAsNull) {
  EXPECT_EQ(notificationEventLogLine(std::string("hello")), "[QeltToken]: {NotificationEvent} hello");
  EXPECT_EQ(notificationEventLogLine(std::nullopt), "[QeltToken]: {NotificationEvent} (null)");
}

}  // namespace
}  // namespace notify

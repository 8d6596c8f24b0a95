#pragma once
// The language popup's action, shared by every window that offers the popup (item 0 English,
// item 1 Vietnamese). A new choice is confirmed in an alert shown as a sheet on the owner's
// window; OK stores the language in the user defaults ("AppleLanguages") and in the
// configuration file, then restarts the application so that every window comes back in it.
#include <cstdint>

class QComboBox;
class QWidget;

namespace login {

// Languages by popup index, as the configuration stores them.
inline constexpr int32_t kLangIdEnglish = 1033;
inline constexpr int32_t kLangIdVietnamese = 1066;

// `idxLang` is the index of the language in force. Choosing it again does nothing; Cancel puts
// the popup back on it.
void selectLang(QComboBox& cbLanguage, int64_t idxLang, QWidget* ownerWindow);

}  // namespace login

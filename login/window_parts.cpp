#include "login/window_parts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"

namespace login {

QString qtext(const char* key) { return QString::fromStdString(foundation::localizedString(key)); }

QLabel* fieldLabel(QWidget* parent, const char* objectName) {
  auto* label = named(new QLabel(parent), objectName);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QPushButton* dialogButton(QWidget* parent, const char* objectName, bool isDefault) {
  auto* button = named(new QPushButton(parent), objectName);
  button->setAutoDefault(isDefault);
  button->setDefault(isDefault);
  return button;
}

HeadingRow headingRow(QWidget* window) {
  HeadingRow row{new QHBoxLayout, named(new QLabel(window), "txtLoginTitle"),
                 fieldLabel(window, "txtLanguage"), named(new QComboBox(window), "cbLanguage")};
  row.languagePopup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  row.layout->addWidget(row.title, 1);
  row.layout->addWidget(row.languageLabel);
  row.layout->addWidget(row.languagePopup);
  return row;
}

int64_t fillLanguagePopup(QComboBox& popup) {
  popup.clear();
  popup.addItem(qtext("EN"));
  popup.addItem(qtext("VI"));
  const auto languages = foundation::UserDefaults::standard().stringArray("AppleLanguages");
  const bool vietnamese =
      !languages.empty() && (languages.front() == "vi-VN" || languages.front() == "vi");
  popup.setCurrentIndex(vietnamese ? 1 : 0);
  return popup.currentIndex();
}

int64_t fillUserTypePopup(QComboBox& popup) {
  popup.clear();
  for (const char* key : {"_USERTYPE_01_", "_USERTYPE_02_", "_USERTYPE_03_", "_USERTYPE_04_",
                          "_USERTYPE_05_", "_USERTYPE_06_"})
    popup.addItem(qtext(key));
  return popup.currentIndex();
}

}  // namespace login

/*
 * Builders for the login windows' widgets. loginWindowFrame makes the dialog and its root column,
 * with the heading row on top and the tab view below it; userNameTab adds the user-name tab to
 * that tab view; the fill functions then set the popups' items. Widgets are parented to the window
 * or tab they sit in, and layouts made without a parent become owned once their caller adds them.
 */
#include "login/window_parts.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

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
  // Both flags follow isDefault: a button that is not the default is not auto-default either, so
  // giving it focus does not let it take Return.
  button->setAutoDefault(isDefault);
  button->setDefault(isDefault);
  return button;
}

HeadingRow headingRow(QWidget* window) {
  // The row's layout has no parent; it is owned once a caller adds it, as loginWindowFrame does to
  // its root column.
  HeadingRow row{new QHBoxLayout, named(new QLabel(window), "txtLoginTitle"),
                 fieldLabel(window, "txtLanguage"), named(new QComboBox(window), "cbLanguage")};
  row.languagePopup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Stretch 1 on the title takes the spare width and pushes the label and popup to the right edge.
  row.layout->addWidget(row.title, 1);
  row.layout->addWidget(row.languageLabel);
  row.layout->addWidget(row.languagePopup);
  return row;
}

LoginWindowFrame loginWindowFrame(const char* objectName, const QString& extraStyle) {
  auto window = std::make_unique<QDialog>();
  window->setObjectName(QString::fromLatin1(objectName));
  // extraStyle comes after the common rules, so a rule of equal specificity in it wins.
  window->setStyleSheet(
      QStringLiteral("QLabel#txtLoginTitle { font-size: 20px; font-weight: 600; color: #1d2733; }"
                     "QPushButton { padding: 5px 16px; }") +
      extraStyle);
  auto* root = new QVBoxLayout(window.get());
  root->setContentsMargins(24, 18, 24, 18);
  root->setSpacing(12);
  HeadingRow heading = headingRow(window.get());
  root->addLayout(heading.layout);
  auto* tabs = named(new QTabWidget(window.get()), "gbLogin");
  root->addWidget(tabs, 1);
  return {std::move(window), root, heading, tabs};
}

UserNameTab userNameTab(QTabWidget& tabs) {
  auto* tab = named(new QWidget(&tabs), "loginWithUserName");
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(20, 12, 20, 12);
  auto* form = new QFormLayout;
  // Spare height splits 2:3 around the form, so the form sits a little above centre: 100 spare
  // pixels put 40 above it and 60 below.
  column->addStretch(2);
  column->addLayout(form);
  column->addStretch(3);
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(16);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  UserNameTab built{tab,
                    form,
                    fieldLabel(tab, "txtUserType"),
                    named(new QComboBox(tab), "cbUserType"),
                    fieldLabel(tab, "txtUserName"),
                    named(new QLineEdit(tab), "userName")};
  form->addRow(built.userTypeLabel, built.userTypePopup);
  form->addRow(built.userNameLabel, built.userNameField);
  tabs.addTab(tab, QString());
  // The window opens with the keyboard in the user-name field: a name typed at once and Return
  // log in (the popups are reached by the pointer or Tab).
  built.userNameField->setFocus(Qt::OtherFocusReason);
  return built;
}

int64_t fillLanguagePopup(QComboBox& popup) {
  // Cleared first, so a second fill does not add the items twice.
  popup.clear();
  popup.addItem(qtext("EN"));
  popup.addItem(qtext("VI"));
  const auto languages = foundation::UserDefaults::standard().stringArray("AppleLanguages");
  // Only the first preferred language counts: ["en", "vi"] gives 0, ["vi-VN"] gives 1, and an
  // empty list or "vi_VN" gives 0.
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
  // clear() left the popup empty, so the first item added became current and this returns 0.
  return popup.currentIndex();
}

}  // namespace login

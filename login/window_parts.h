#pragma once
// Pieces that the manager's login windows and prompts build alike: controls named by their
// outlets, right-aligned field labels, dialog buttons, the heading row with the language popup,
// and the two popups' items.
#include <QDialog>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace login {

// The widget with its outlet name as objectName (tests and style sheets find it by that name).
template <typename Widget>
Widget* named(Widget* widget, const char* objectName) {
  widget->setObjectName(QString::fromLatin1(objectName));
  return widget;
}

// The localised text of a string-table key.
QString qtext(const char* key);

// A label that stands left of its field.
QLabel* fieldLabel(QWidget* parent, const char* objectName);

// A button of the window's button row; only the default one answers Return.
QPushButton* dialogButton(QWidget* parent, const char* objectName, bool isDefault);

// The heading row: the title on the left, the language label and popup on the right.
struct HeadingRow {
  QHBoxLayout* layout;
  QLabel* title;
  QLabel* languageLabel;
  QComboBox* languagePopup;
};
HeadingRow headingRow(QWidget* window);

// What the login windows share around their tabs: the dialog named `objectName` with the common
// style (plus `extraStyle`), its root column with the heading row, and the tab view "gbLogin".
struct LoginWindowFrame {
  std::unique_ptr<QDialog> window;
  QVBoxLayout* root;
  HeadingRow heading;
  QTabWidget* tabs;
};
LoginWindowFrame loginWindowFrame(const char* objectName, const QString& extraStyle);

// The user-name tab "loginWithUserName" of `tabs`: a centred form with the user-type popup and the
// user-name field, which has the keyboard focus when the window opens; the caller may add rows
// (the password) to `form`.
struct UserNameTab {
  QWidget* tab;
  QFormLayout* form;
  QLabel* userTypeLabel;
  QComboBox* userTypePopup;
  QLabel* userNameLabel;
  QLineEdit* userNameField;
};
UserNameTab userNameTab(QTabWidget& tabs);

// Fills the language popup (English, Vietnamese) and selects Vietnamese when the first
// preferred localisation is exactly "vi-VN" or "vi"; returns the selected index.
int64_t fillLanguagePopup(QComboBox& popup);

// Fills the user-type popup with its six types, in the order of the service's user types, and
// returns the selected index.
int64_t fillUserTypePopup(QComboBox& popup);

}  // namespace login

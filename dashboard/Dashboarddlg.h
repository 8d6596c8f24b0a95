#pragma once
// The manager's main window after a login: the user's certificates in a list, the details of the
// selected one in a Key/Value table, a context menu with the credential operations, the settings
// tab, and the Reload, Hide details and Logout buttons. The window works on its own copy of the
// configuration (cfgInfo), loaded once when the window is built.
#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utils/config_records.h"
#include "dashboard/CertInfoView.h"
#include "dashboard/MenuNodeObject.h"
#include "dashboard/childrenView.h"
#include "platform/appkit/window_controller.h"

class QEvent;
class QFrame;
class QLabel;
class QMenu;
class QModelIndex;
class QPushButton;
class QTabWidget;
class QTableView;
class QTreeView;
class QWidget;
class CusImageAndTextCell;
class DashboardTableModel;
struct CertContactKind;
class SidebarModel;

class Dashboarddlg : public appkit::WindowController {
  Q_OBJECT
 public:
  // One row of the detail table: "Key" → localised label, "Value" → value text.
  using DetailRow = std::map<std::string, std::string>;

  explicit Dashboarddlg(QObject* parent = nullptr);
  ~Dashboarddlg() override;

  // --- Table data source (both tables) ---
  int numberOfRowsInTableView(const QTableView* tableView) const;
  // The text of `row` for the column `identifier`; nullopt past the end of the list.
  std::optional<std::string> objectValueForTableColumn(const QTableView* tableView,
                                                       const std::string& identifier,
                                                       int row) const;
  // Rebuilds the detail rows from the list's selection (a cleared selection keeps them).
  void tableViewSelectionDidChange();

  // --- Actions ---
  void viewCert(QObject* sender = nullptr);         // double click on a list row
  void reloadCert(QObject* sender = nullptr);       // Reload button
  void logoutClick(QObject* sender = nullptr);      // Logout button
  void hideDetailClick(QObject* sender = nullptr);  // Hide/Show details button
  void changeSCAL(QObject* sender = nullptr);       // security level of the selected certificate
  // Context-menu operations on the selected certificate.
  void changePP(QObject* sender = nullptr);
  void forgotPP(QObject* sender = nullptr);
  void changeCertEmail(QObject* sender = nullptr);
  void changeCertPhone(QObject* sender = nullptr);

  // --- Sidebar: data source and delegate of leftMenuView (nodes; nullptr is the root) ---
  const MenuNodeObject::Children& setSidebarElements();  // built once per window
  const MenuNodeObject::Children& childrenForItem(const MenuNodeObject* item);
  int numberOfChildrenOfItem(const MenuNodeObject* item);
  std::shared_ptr<MenuNodeObject> childOfItem(int index, const MenuNodeObject* item);
  bool isItemExpandable(const MenuNodeObject* item) const;
  bool isGroupItem(const MenuNodeObject* item) const;
  bool shouldExpandItem(const MenuNodeObject* item) const;
  bool shouldSelectItem(const MenuNodeObject* item) const;
  std::optional<std::string> objectValueForTableColumn(const std::string& columnIdentifier,
                                                       const MenuNodeObject* item) const;
  void willDisplayCell(CusImageAndTextCell& cell, const MenuNodeObject* item) const;
  void outlineViewSelectionDidChange();
  // Shows a fresh page of the node's class in userViewArea.
  void showUsertoolView(const MenuNodeObject* node);
  // The page now shown.
  std::unique_ptr<childrenView> rightView;

  // Modal question: optional first button, then OK; 1000 for the first button shown.
  int showMsg(const std::string& text, const std::optional<std::string>& firstButton);

  // --- State ---
  const std::vector<std::shared_ptr<CertInfoView>>& certs() const { return certs_; }
  const std::vector<DetailRow>& details() const { return details_; }
  const ServiceInfo& configuration() const { return cfgInfo; }
  QMenu* certificateMenu() const { return certMenu_; }

  // Outlets (valid once the window is loaded).
  QTabWidget* tabView = nullptr;
  QTableView* listCertView = nullptr;
  QTableView* detailView = nullptr;
  QPushButton* btnReload = nullptr;
  QPushButton* btnLogout = nullptr;
  QLabel* txtCopyright = nullptr;
  QPushButton* btnHideDetail = nullptr;
  QWidget* clipView01 = nullptr;  // holds the list
  QWidget* clipView02 = nullptr;  // holds the detail table
  QFrame* userViewArea = nullptr;
  QTreeView* leftMenuView = nullptr;

 protected:
  std::unique_ptr<QWidget> loadWindow() override;
  void windowDidLoad() override;
  // Places the list, detail table and buttons whenever the certificates page is laid out.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Makes the window the table's data source (columns by identifier) and selection listener.
  DashboardTableModel* attachTable(QTableView* table, const std::vector<std::string>& columns);
  void buildCertificateMenu();
  void applyListFrames();
  int selectedRow() const;
  // The selected row when it has a stored credential and a list row, else -1.
  int selectedCredentialRow() const;
  // The confirmation of a passphrase operation on `row` ("_CERT_CONF_…" with the subject's
  // name); true for OK.
  bool confirmPassphraseOperation(const std::string& formatKey, int row);
  // The authorisation e-mail or phone change of the selected credential.
  void changeCertContact(const CertContactKind& kind);
  void setUpSidebar();

  std::vector<std::shared_ptr<CertInfoView>> certs_;
  std::vector<DetailRow> details_;
  ServiceInfo cfgInfo;
  QMenu* certMenu_ = nullptr;
  QWidget* buttonRowView_ = nullptr;
  DashboardTableModel* listModel_ = nullptr;
  DashboardTableModel* detailModel_ = nullptr;
  std::optional<MenuNodeObject::Children> menuElements;  // the sidebar's top-level nodes
  SidebarModel* sidebarModel_ = nullptr;
};

// The dashboard's sidebar: its two entries (account settings and about), the outline's data
// source and delegate, and the page area that shows the selected entry's page.
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "dashboard/AboutView.h"
#include "dashboard/Dashboarddlg.h"
#include "dashboard/ManagerView.h"
#include "dashboard/SidebarModel.h"
#include "platform/appkit/CusImageAndTextCell.h"
#include "platform/appkit/image.h"
#include "platform/foundation/strings.h"

namespace {

// Sidebar icons are shown at this size in points; rows are this high.
const QSize kIconPoints(22, 22);
constexpr int kRowHeight = 28;
// Room left of the icon, which sits a little left of its cell.
constexpr int kIndentation = 10;

template <typename Page>
ViewControllerClass pageClass(const char* name) {
  return {name, [] { return std::unique_ptr<childrenView>(std::make_unique<Page>()); }};
}

std::shared_ptr<MenuNodeObject> sidebarEntry(const char* titleKey, const char* image,
                                             ViewControllerClass page) {
  auto node = MenuNodeObject::initGroupWithName(
      foundation::localizedString(titleKey),
      appkit::imageWithSize(appkit::imageNamed(image), kIconPoints), std::move(page));
  node->container = false;  // an ordinary row, never expanded
  return node;
}

}  // namespace

void Dashboarddlg::setUpSidebar() {
  leftMenuView->header()->hide();
  sidebarModel_ = new SidebarModel(*this, kRowHeight, this);
  leftMenuView->setModel(sidebarModel_);
  auto* cell = new CusImageAndTextCell(leftMenuView);
  cell->willDisplayCell = [this](CusImageAndTextCell& displayed, const QModelIndex& index) {
    willDisplayCell(displayed, sidebarModel_->item(index));
  };
  leftMenuView->setItemDelegateForColumn(0, cell);
  leftMenuView->setIndentation(kIndentation);
  leftMenuView->setSelectionMode(QAbstractItemView::SingleSelection);
  leftMenuView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  leftMenuView->setExpandsOnDoubleClick(false);
  connect(leftMenuView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { outlineViewSelectionDidChange(); });
  sidebarModel_->reload();
  leftMenuView->collapseAll();
  // The about page first.
  leftMenuView->selectionModel()->setCurrentIndex(sidebarModel_->index(1, 0),
                                                  QItemSelectionModel::ClearAndSelect);
  // Drag types are listed, but the model starts no drag and takes no drop.
  leftMenuView->setDragDropMode(QAbstractItemView::DragDrop);
  leftMenuView->setDefaultDropAction(Qt::CopyAction);
  leftMenuView->header()->setSectionResizeMode(QHeaderView::Fixed);
}

const MenuNodeObject::Children& Dashboarddlg::setSidebarElements() {
  if (!menuElements) {
    menuElements = MenuNodeObject::Children{
        sidebarEntry("_MENU_MANAGER_", "setting.png", pageClass<ManagerView>("ManagerView")),
        sidebarEntry("_MENU_ABOUT_", "aboutus.png", pageClass<AboutView>("AboutView"))};
  }
  return *menuElements;
}

const MenuNodeObject::Children& Dashboarddlg::childrenForItem(const MenuNodeObject* item) {
  static const MenuNodeObject::Children none;  // a node without a list of children
  if (item == nullptr) return setSidebarElements();
  return item->children ? *item->children : none;
}

int Dashboarddlg::numberOfChildrenOfItem(const MenuNodeObject* item) {
  return static_cast<int>(childrenForItem(item).size());
}

std::shared_ptr<MenuNodeObject> Dashboarddlg::childOfItem(int index, const MenuNodeObject* item) {
  return childrenForItem(item).at(index);
}

bool Dashboarddlg::isItemExpandable(const MenuNodeObject* item) const {
  return item != nullptr && item->container;
}

bool Dashboarddlg::isGroupItem(const MenuNodeObject* item) const {
  return item != nullptr && item->container;
}

bool Dashboarddlg::shouldExpandItem(const MenuNodeObject* item) const {
  return item != nullptr && item->expandable;
}

bool Dashboarddlg::shouldSelectItem(const MenuNodeObject*) const { return true; }

std::optional<std::string> Dashboarddlg::objectValueForTableColumn(
    const std::string& columnIdentifier, const MenuNodeObject* item) const {
  if (item == nullptr || columnIdentifier != SidebarModel::kNameColumn) return std::nullopt;
  return item->name;
}

void Dashboarddlg::willDisplayCell(CusImageAndTextCell& cell, const MenuNodeObject* item) const {
  cell.setMyImage(item != nullptr ? item->imageView : QPixmap());
}

void Dashboarddlg::outlineViewSelectionDidChange() {
  const QModelIndexList selected = leftMenuView->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  showUsertoolView(sidebarModel_->item(selected.first()));
}

void Dashboarddlg::showUsertoolView(const MenuNodeObject* node) {
  if (node == nullptr || !node->viewControllerClass.create) return;
  std::unique_ptr<childrenView> page = node->viewControllerClass.create();
  if (page == nullptr || page == rightView) return;
  QWidget* view = page->view();  // builds the page's layout now
  // The previous page goes, and its view with it.
  std::unique_ptr<childrenView> previous = std::exchange(rightView, std::move(page));
  previous.reset();
  if (userViewArea->layout() == nullptr) {
    auto* area = new QVBoxLayout(userViewArea);
    area->setContentsMargins(1, 1, 1, 1);
  }
  userViewArea->layout()->addWidget(view);
  view->show();
  // Tab moves from the sidebar into the new page.
  QWidget::setTabOrder(leftMenuView, view);
}

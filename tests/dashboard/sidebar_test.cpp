// The settings tab's sidebar and pages, the about window from the status menu, the custom views
// and cells, and the sidebar node's clipboard form.
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

#include "dashboard/AboutView.h"
#include "dashboard/Aboutdlg.h"
#include "dashboard/MenuNodeObject.h"
#include "dashboard/dashboard_fixture.h"
#include "platform/appkit/CusImageAndTextCell.h"
#include "platform/appkit/CusTextField.h"
#include "platform/appkit/CustomLayerView.h"
#include "platform/appkit/image.h"

using dashboard_test::DashboardTest;
using manager_test::L;

namespace {

QAbstractItemModel* sidebar(Dashboarddlg& dashboard) { return dashboard.leftMenuView->model(); }

// Sets current index and selection together, and ClearAndSelect leaves exactly one row selected.
// The pending events are run so that the dashboard's reaction to the change has happened before
// the caller inspects the page.
void selectSidebarRow(Dashboarddlg& dashboard, int row) {
  dashboard.leftMenuView->selectionModel()->setCurrentIndex(sidebar(dashboard)->index(row, 0),
                                                            QItemSelectionModel::ClearAndSelect);
  manager_test::processPendingEvents();
}

// The page shown: its class, and its view sitting in the page area.
void expectPage(Dashboarddlg& dashboard, const char* className) {
  // This ASSERT only leaves this helper, not the calling test, so the checks below are skipped
  // when there is no page.
  ASSERT_NE(dashboard.rightView, nullptr);
  EXPECT_STREQ(dashboard.rightView->metaObject()->className(), className);
  QWidget* view = dashboard.rightView->view();
  // The page's view must have been placed inside the page area, not merely created.
  EXPECT_EQ(view->parentWidget(), dashboard.userViewArea);
  EXPECT_TRUE(view->isVisible());
  // Only the current page lies in the area.
  int pages = 0;
  // children() also returns non-widget objects such as a layout, so only widgets are counted. A
  // previous page view left behind after a switch would push the count above one.
  for (QObject* child : dashboard.userViewArea->children())
    if (child->isWidgetType()) ++pages;
  EXPECT_EQ(pages, 1);
}

// ARGB32 gives exact per-pixel colours, so the drawing tests can compare pixels directly.
QImage solidImage(const QSize& size, const QColor& colour) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// Only the red, green and blue channels are compared; alpha is ignored. With the default
// tolerance, (250, 3, 5) counts as red, while (240, 0, 0) does not.
bool isNear(QRgb pixel, const QColor& colour, int tolerance = 8) {
  return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
         std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
         std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

}  // namespace

// Runs once per language, 1033 with suffix "en" and 1066 with "vi". The suffix tags failures
// through SCOPED_TRACE and names the screenshot.
TEST_F(DashboardTest, SidebarListsSettingsThenAboutAndShowsTheAboutPage) {
  struct Case {
    int language;
    const char* suffix;
  };
  for (const Case& c : {Case{1033, "en"}, Case{1066, "vi"}}) {
    SCOPED_TRACE(c.suffix);
    // The configuration is written before the dashboard opens, so the dashboard starts in that
    // language.
    writeConfiguration({}, c.language);
    auto dashboard = openDashboard();
    // Switches to the second tab, where the sidebar and its pages live.
    dashboard->tabView->setCurrentIndex(1);
    manager_test::processPendingEvents();

    QAbstractItemModel* model = sidebar(*dashboard);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString().toStdString(), L("_MENU_MANAGER_"));
    EXPECT_EQ(model->index(1, 0).data().toString().toStdString(), L("_MENU_ABOUT_"));
    // Guards against both sides being empty, which would make the row-text comparisons pass
    // trivially.
    EXPECT_FALSE(L("_MENU_MANAGER_").empty());
    EXPECT_TRUE(dashboard->leftMenuView->isHeaderHidden());
    const auto& nodes = dashboard->setSidebarElements();
    ASSERT_EQ(nodes.size(), 2u);
    // A second call returns the same list object, so the nodes are built once and cached, not
    // rebuilt on each call.
    EXPECT_EQ(&dashboard->setSidebarElements(), &nodes);  // built once
    for (const auto& node : nodes) {
      EXPECT_FALSE(node->imageView.isNull()) << node->name;
      EXPECT_FALSE(node->container);
      EXPECT_TRUE(node->expandable && node->selectable);
      // These nodes carry an empty children list rather than none, yet the model below still
      // reports no children for them.
      ASSERT_TRUE(node->children.has_value());
      EXPECT_TRUE(node->children->empty());
    }
    EXPECT_EQ(nodes[0]->viewControllerClass.name, "ManagerView");
    EXPECT_EQ(nodes[1]->viewControllerClass.name, "AboutView");
    // A null item stands for the root, so the answer is the number of top-level nodes.
    EXPECT_EQ(dashboard->numberOfChildrenOfItem(nullptr), 2);
    const auto leaf = MenuNodeObject::initObjectWithName("leaf", QPixmap(), {});
    // A node built here and not part of the sidebar also reports zero children.
    EXPECT_EQ(dashboard->numberOfChildrenOfItem(leaf.get()), 0);
    EXPECT_EQ(dashboard->numberOfChildrenOfItem(nodes[0].get()), 0);
    // Ordinary rows: nothing to expand.
    EXPECT_FALSE(model->hasChildren(model->index(0, 0)));
    EXPECT_FALSE(model->hasChildren(model->index(1, 0)));

    // The about page is shown first, with its picture.
    const QModelIndexList selected = dashboard->leftMenuView->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 1);
    expectPage(*dashboard, "AboutView");
    auto* about = dynamic_cast<AboutView*>(dashboard->rightView.get());
    ASSERT_NE(about, nullptr);
    // The picture is shown at the asset's own pixel size.
    EXPECT_EQ(about->imageView->pixmap().size(), appkit::imageNamed("about_bg.png").size());
    EXPECT_FALSE(about->imageView->pixmap().isNull());
    manager_test::saveScreenshot(dashboard->window(),
                                 QStringLiteral("dashboard_settings_about_") + c.suffix);
  }
}

// No SCOPED_TRACE is used here, so a failure does not name its language.
TEST_F(DashboardTest, SelectingAnEntryShowsAFreshPageOfItsClass) {
  for (int language : {1033, 1066}) {
    writeConfiguration({}, language);
    auto dashboard = openDashboard();
    // The skip ends the whole test, including the language not yet run.
    if (!dashboard->setSidebarElements()[0]->viewControllerClass.create)
      GTEST_SKIP() << "the account page is not part of this build";
    dashboard->tabView->setCurrentIndex(1);
    // A QPointer becomes null once its object is deleted. This lets the test tell a destroyed page
    // from one that was only hidden.
    QPointer<childrenView> aboutPage = dashboard->rightView.get();
    QPointer<QWidget> aboutView = aboutPage->view();

    selectSidebarRow(*dashboard, 0);
    expectPage(*dashboard, "ManagerView");
    EXPECT_TRUE(aboutPage.isNull());  // the previous page and its view are gone
    EXPECT_TRUE(aboutView.isNull());
    QPointer<childrenView> firstSettings = dashboard->rightView.get();
    manager_test::saveScreenshot(
        dashboard->window(),
        QStringLiteral("dashboard_settings_account_") + (language == 1033 ? "en" : "vi"));

    // Selecting the shown row again is no change: the same page stays.
    selectSidebarRow(*dashboard, 0);
    // Re-selecting the current row leaves the same page object in place; no new page is created.
    EXPECT_EQ(dashboard->rightView.get(), firstSettings.data());

    selectSidebarRow(*dashboard, 1);
    expectPage(*dashboard, "AboutView");
    // The page from the first visit has been destroyed, so the next visit to row 0 must build a
    // new ManagerView.
    EXPECT_TRUE(firstSettings.isNull());

    selectSidebarRow(*dashboard, 0);
    expectPage(*dashboard, "ManagerView");
  }
}

TEST_F(DashboardTest, StatusMenuAboutOpensTheAboutWindow) {
  writeConfiguration({}, 1066);
  // The action is invoked with a null sender, as a menu call without one would be.
  delegate().aboutQelt(nullptr);
  // The window appears on a later turn of the event loop, so the test waits for it rather than
  // checking at once.
  ASSERT_TRUE(
      manager_test::processEventsUntil([] { return dlgAbout && dlgAbout->isWindowVisible(); }));
  // The description is a fixed product and version string, even though the configured language
  // here is 1066.
  EXPECT_EQ(dlgAbout->description->text().toStdString(), "Dravo Qeltkit v2.0.21.1221");
  EXPECT_EQ(dlgAbout->btnOK->text().toStdString(), L("_BTN_OK_"));
  manager_test::saveScreenshot(dlgAbout->window(), "about_window_vi");
  // Pressing OK hides the window.
  dlgAbout->btnOK->click();
  EXPECT_FALSE(dlgAbout->isWindowVisible());
}

// --- Custom views ---

TEST(CustomViews, TiledBackgroundRepeatsTheImage) {
  const QImage tile = appkit::imageNamed("bg_rightside.png").toImage();
  ASSERT_FALSE(tile.isNull());
  // The tile is not one colour, so a repeat is seen.
  ASSERT_NE(tile.pixel(0, 0), tile.pixel(6, 6));
  CustomLayerView view;
  // Three tiles plus 5 pixels wide and two tiles plus 7 pixels high, so clipped partial tiles at
  // the right and bottom edges are checked too.
  view.resize(tile.width() * 3 + 5, tile.height() * 2 + 7);
  const QImage drawn = view.grab().toImage();
  int mismatches = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if (drawn.pixel(x, y) != tile.pixel(x % tile.width(), y % tile.height())) ++mismatches;
  EXPECT_EQ(mismatches, 0);
}

TEST(CustomViews, PatternStepsByTheImageSize) {
  // The single red corner pixel marks where each repeat of the 20 × 10 image begins.
  QImage image = solidImage(QSize(20, 10), Qt::white);
  image.setPixelColor(0, 0, Qt::red);
  const QBrush brush = CreateCGColorWithPatternFromNSImage(QPixmap::fromImage(image));
  QImage canvas = solidImage(QSize(60, 30), Qt::black);
  // A 60 × 30 canvas holds 3 × 3 repeats. Red appears at multiples of (20, 10), and (21, 11) lies
  // one pixel inside the repeat starting at (20, 10), so it is white.
  QPainter(&canvas).fillRect(canvas.rect(), brush);
  for (QPoint red : {QPoint(0, 0), QPoint(20, 0), QPoint(40, 20), QPoint(0, 10)})
    EXPECT_EQ(canvas.pixelColor(red), QColor(Qt::red)) << red.x() << "," << red.y();
  for (QPoint white : {QPoint(1, 0), QPoint(19, 0), QPoint(0, 9), QPoint(21, 11)})
    EXPECT_EQ(canvas.pixelColor(white), QColor(Qt::white)) << white.x() << "," << white.y();
  // An empty pixmap gives no brush rather than an empty pattern.
  EXPECT_EQ(CreateCGColorWithPatternFromNSImage(QPixmap()).style(), Qt::NoBrush);
}

TEST(CustomViews, IconCellDrawsTheIconLeftOfTheTitle) {
  QStandardItemModel model(1, 1);
  model.setData(model.index(0, 0), QStringLiteral("MMMM"));
  CusImageAndTextCell cell;
  cell.setMyImage(QPixmap::fromImage(solidImage(QSize(16, 16), Qt::red)));

  QImage canvas = solidImage(QSize(200, 24), Qt::white);
  QWidget plainWidget;
  QStyleOptionViewItem option;
  option.initFrom(&plainWidget);  // palette and font of a plain widget
  // With x = 10, the icon covers x 6..21 and y 2..17. The checks at x 5, x 22 and y 1 sit just
  // outside that square.
  option.rect = QRect(10, 0, 190, 24);
  option.palette.setColor(QPalette::Text, Qt::black);
  {
    QPainter painter(&canvas);
    cell.paint(&painter, option, model.index(0, 0));
  }
  // The icon at (x − 4, y + 2), 16 × 16.
  EXPECT_TRUE(isNear(canvas.pixel(6, 2), Qt::red));
  EXPECT_TRUE(isNear(canvas.pixel(21, 17), Qt::red));
  EXPECT_FALSE(isNear(canvas.pixel(5, 2), Qt::red));
  EXPECT_FALSE(isNear(canvas.pixel(22, 10), Qt::red));
  EXPECT_FALSE(isNear(canvas.pixel(6, 1), Qt::red));
  // The title's ink lies right of x + 21 (icon width + 5), none of it over the icon.
  int leftmostInk = canvas.width();
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x)
      if (qGray(canvas.pixel(x, y)) < 100 && !isNear(canvas.pixel(x, y), Qt::red, 60))
        leftmostInk = std::min(leftmostInk, x);
  // 31 is the option's x of 10 plus 21.
  EXPECT_GE(leftmostInk, 31);
  // If nothing were drawn, leftmostInk would stay at the canvas width, 200. The bound of 60
  // therefore proves the title was painted.
  EXPECT_LT(leftmostInk, 60);  // the title is drawn
}

TEST(CustomViews, IconCellGeometry) {
  QStandardItemModel model(1, 1);
  model.setData(model.index(0, 0), QStringLiteral("Title"));
  QStyleOptionViewItem option;
  option.rect = QRect(30, 40, 150, 24);
  CusImageAndTextCell plain;
  // Calls the base delegate's sizeHint, bypassing the cell's override, to get the size without the
  // icon's growth.
  const QSize base = plain.QStyledItemDelegate::sizeHint(option, model.index(0, 0));

  struct Case {
    QSize icon;
    int widthGrowth;
    QRect titleRect;
  };
  // Against the rect (30, 40, 150, 24): with a 16-wide icon the title starts at x 51 (30 + 21) and
  // the width grows by 19. Without an icon it starts at x 35 (30 + 5) and the width grows by 3.
  // Both use y 42 and height 20, and end at x 182.
  for (const Case& c : {Case{QSize(16, 16), 19, QRect(51, 42, 131, 20)},
                        Case{QSize(), 3, QRect(35, 42, 147, 20)}}) {
    CusImageAndTextCell cell;
    if (c.icon.isValid()) cell.setMyImage(QPixmap::fromImage(solidImage(c.icon, Qt::red)));
    EXPECT_EQ(cell.sizeHint(option, model.index(0, 0)), base + QSize(c.widthGrowth, 0));
    EXPECT_EQ(cell.titleRectForBounds(option.rect), c.titleRect);
    QLineEdit editor;
    // The editor is put exactly over the title rect, leaving the icon uncovered.
    cell.updateEditorGeometry(&editor, option, model.index(0, 0));
    EXPECT_EQ(editor.geometry(), c.titleRect);
  }
  // The owner sets the row's icon before the row is measured.
  CusImageAndTextCell asked;
  // Nothing sets the image directly here. The 19-pixel growth below shows that sizeHint runs this
  // callback before measuring the row.
  asked.willDisplayCell = [](CusImageAndTextCell& cell, const QModelIndex&) {
    cell.setMyImage(QPixmap::fromImage(solidImage(QSize(16, 16), Qt::red)));
  };
  EXPECT_EQ(asked.sizeHint(option, model.index(0, 0)), base + QSize(19, 0));
}

TEST(CustomViews, TextFieldIsVeiledInsideABlueFrame) {
  QLineEdit plain(QStringLiteral("WWWWWW"));
  CusTextField veiled(QStringLiteral("WWWWWW"));
  // Both fields get the same size, text and palette, so only the veil separates their images.
  for (QLineEdit* field : {&plain, static_cast<QLineEdit*>(&veiled)}) {
    field->resize(160, 28);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    field->setPalette(palette);
  }
  // The 4-pixel margin keeps the frame out of the darkest-pixel search.
  auto darkest = [](const QImage& image) {
    int value = 255;
    for (int y = 4; y < image.height() - 4; ++y)
      for (int x = 4; x < image.width() - 4; ++x) value = std::min(value, qGray(image.pixel(x, y)));
    return value;
  };
  const QImage plainImage = plain.grab().toImage();
  const QImage veiledImage = veiled.grab().toImage();
  // Baseline: without the veil, the same text does reach near-black.
  EXPECT_LT(darkest(plainImage), 60);  // black text
  // The same text under 39.4 % white: no pixel darker than about 0.394 × 255.
  EXPECT_GE(darkest(veiledImage), 95);
  EXPECT_LT(darkest(veiledImage), 140);
  // (0, 14) is the middle of the left edge of the 28-high field, and (80, 0) is the middle of the
  // top edge of the 160-wide field.
  EXPECT_TRUE(isNear(veiledImage.pixel(0, 14), CusTextField::frameColor(), 20));
  EXPECT_TRUE(isNear(veiledImage.pixel(80, 0), CusTextField::frameColor(), 20));
}

// --- The sidebar node ---

TEST(MenuNodeObject, InitialisersAndDescription) {
  const QPixmap icon = QPixmap::fromImage(solidImage(QSize(16, 16), Qt::red));
  // A group node starts with an empty children list and all three flags set.
  auto group = MenuNodeObject::initGroupWithName("Settings", icon, {"AboutView", {}});
  ASSERT_TRUE(group->children.has_value());
  EXPECT_TRUE(group->children->empty());
  EXPECT_TRUE(group->container && group->expandable && group->selectable);
  const std::string description = group->description();
  // Only the prefix and this tail are checked, leaving whatever lies between them unconstrained.
  const std::string tail = " - 'Settings' expandable: 1, selectable: 1, container: 1";
  ASSERT_GT(description.size(), tail.size());
  EXPECT_EQ(description.substr(description.size() - tail.size()), tail);
  // rfind at position 0 returning 0 is a starts-with test.
  EXPECT_EQ(description.rfind("<MenuNodeObject: ", 0), 0u);

  // Unlike a group, this node has no children list at all, yet all three flags are still set.
  auto object = MenuNodeObject::nodeObjectWithName("About", icon, {"AboutView", {}});
  EXPECT_FALSE(object->children.has_value());
  EXPECT_TRUE(object->container && object->expandable && object->selectable);
  EXPECT_EQ(object->viewControllerClass.name, "AboutView");
}

TEST(MenuNodeObject, MimeRoundTrip) {
  const QPixmap icon = QPixmap::fromImage(solidImage(QSize(16, 16), Qt::red));
  // The non-ASCII name checks that the text survives the round trip intact.
  auto node = MenuNodeObject::initObjectWithName("Cài đặt", icon, {});
  EXPECT_EQ(node->writableTypesForPasteboard(),
            QStringList({QStringLiteral("text/plain"), QStringLiteral("image/png")}));
  // A node with an empty icon offers text only; PNG is added only when there is an image to write.
  EXPECT_EQ(MenuNodeObject::initObjectWithName("x", QPixmap(), {})->writableTypesForPasteboard(),
            QStringList({QStringLiteral("text/plain")}));
  EXPECT_EQ(node->writingOptionsForType(QStringLiteral("image/png")), 0);

  const std::unique_ptr<QMimeData> data = node->mimeData();
  EXPECT_EQ(data->text().toStdString(), "Cài đặt");
  QImage image;
  ASSERT_TRUE(image.loadFromData(data->data(QStringLiteral("image/png")), "PNG"));
  EXPECT_EQ(image.size(), QSize(16, 16));
  // Pixel (3, 3) confirms that the PNG holds the icon's content, not just an image of the right
  // size.
  EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::red));

  // A node rebuilt from text is selectable but neither a container nor expandable, unlike the
  // groups above.
  const auto back = MenuNodeObject::fromMimeData(*data);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->name, "Cài đặt");
  EXPECT_TRUE(back->selectable);
  EXPECT_FALSE(back->container || back->expandable);
  // Mime data with neither URLs nor text yields no node.
  EXPECT_EQ(MenuNodeObject::fromMimeData(QMimeData()), nullptr);
}

TEST(MenuNodeObject, ReadsUrlsBeforeText) {
  EXPECT_EQ(MenuNodeObject::readableTypesForPasteboard(),
            QStringList({QStringLiteral("text/uri-list"), QStringLiteral("text/plain")}));
  EXPECT_EQ(MenuNodeObject::readingOptionsForType(QStringLiteral("text/uri-list")), 1);
  EXPECT_EQ(MenuNodeObject::readingOptionsForType(QStringLiteral("text/plain")), 1);
  EXPECT_EQ(MenuNodeObject::readingOptionsForType(QStringLiteral("image/png")), 0);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath(QStringLiteral("Certificates"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = dir.filePath(QStringLiteral("note.txt"));
  // Creates an empty file, so that one URL names a real file and another a real directory.
  QFile(file).open(QIODevice::WriteOnly);

  struct Case {
    QUrl url;
    std::string name;
    bool directory;
  };
  // A local directory gives a container, expandable node named after its last path part. A file
  // gives a plain node. A non-file URL is named "Untitled". The root directory keeps "/" as its
  // name.
  for (const Case& c : {Case{QUrl::fromLocalFile(folder), "Certificates", true},
                        Case{QUrl::fromLocalFile(file), "note.txt", false},
                        Case{QUrl(QStringLiteral("https://example.org")), "Untitled", false},
                        Case{QUrl::fromLocalFile(QStringLiteral("/")), "/", true}}) {
    SCOPED_TRACE(c.url.toString().toStdString());
    QMimeData data;
    data.setUrls({c.url});
    // The text is set as well; the names expected from the URLs show that URLs are read before
    // text.
    data.setText(QStringLiteral("ignored"));
    const auto node = MenuNodeObject::fromMimeData(data);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, c.name);
    EXPECT_TRUE(node->selectable);
    EXPECT_EQ(node->container, c.directory);
    EXPECT_EQ(node->expandable, c.directory);
  }
  // A type a node does not read leaves it empty.
  const auto other = MenuNodeObject::initWithPasteboardPropertyList(QStringLiteral("x"),
                                                                    QStringLiteral("image/png"));
  EXPECT_TRUE(other->name.empty());
  EXPECT_FALSE(other->selectable || other->container || other->expandable);
}

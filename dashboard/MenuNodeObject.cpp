/*
 * Builds sidebar nodes and moves them through clipboard and drag mime data. Every factory function
 * goes through make, which sets all three flags and gives only a group an empty children list. To
 * write, writableTypesForPasteboard lists the text type and, when there is an icon, the PNG type;
 * mimeData asks pasteboardPropertyListForType for each listed type. To read, fromMimeData tries
 * the URL list before plain text, turns the first type present into a string QVariant, and passes
 * it to initWithPasteboardPropertyList.
 */
#include "dashboard/MenuNodeObject.h"

#include <QBuffer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <cstdio>

#include "dashboard/childrenView.h"

namespace {
// An icon travels as PNG.
const QString kImageType = QStringLiteral("image/png");
// Reading a value as plain text (the only reading option a node asks for).
constexpr int kReadAsString = 1;

// Encodes the pixmap as PNG into a byte array, through a QBuffer that wraps the array and must be
// open for writing before save is called.
QByteArray pngBytes(const QPixmap& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Only a QVariant that really holds a QUrl is returned as is; any other value is read as text.
QUrl urlFrom(const QVariant& value) {
  if (value.canConvert<QUrl>() && value.metaType().id() == QMetaType::QUrl) return value.toUrl();
  // A uri-list: the first line that is not a comment.
  for (const QString& line : value.toString().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty() && !trimmed.startsWith(u'#')) return QUrl(trimmed);
  }
  // With no usable line the URL is empty, and the reading side then names the node "Untitled".
  return {};
}
}  // namespace

const QString MenuNodeObject::kStringType = QStringLiteral("text/plain");
const QString MenuNodeObject::kURLType = QStringLiteral("text/uri-list");

std::shared_ptr<MenuNodeObject> MenuNodeObject::make(const std::string& name,
                                                     const QPixmap& imageView,
                                                     ViewControllerClass viewControllerClass,
                                                     bool withChildren) {
  auto node = std::make_shared<MenuNodeObject>();
  node->name = name;
  node->imageView = imageView;
  node->viewControllerClass = std::move(viewControllerClass);
  // A group gets an engaged but empty optional, while a leaf keeps nullopt; SidebarModel::locate
  // only descends into nodes whose optional is engaged.
  if (withChildren) node->children.emplace();
  // Every node built here is expandable, selectable and a container, whether or not it has
  // children.
  node->expandable = node->selectable = node->container = true;
  return node;
}

std::shared_ptr<MenuNodeObject> MenuNodeObject::initGroupWithName(
    const std::string& name, const QPixmap& imageView, ViewControllerClass viewControllerClass) {
  return make(name, imageView, std::move(viewControllerClass), true);
}

std::shared_ptr<MenuNodeObject> MenuNodeObject::initObjectWithName(
    const std::string& name, const QPixmap& imageView, ViewControllerClass viewControllerClass) {
  return make(name, imageView, std::move(viewControllerClass), false);
}

std::shared_ptr<MenuNodeObject> MenuNodeObject::nodeObjectWithName(
    const std::string& name, const QPixmap& imageView, ViewControllerClass viewControllerClass) {
  return initObjectWithName(name, imageView, std::move(viewControllerClass));
}

std::string MenuNodeObject::description() const {
  char base[64];
  std::snprintf(base, sizeof base, "<MenuNodeObject: %p>", static_cast<const void*>(this));
  // std::to_string of a bool gives "1" or "0".
  return std::string(base) + " - '" + name + "' expandable: " + std::to_string(expandable) +
         ", selectable: " + std::to_string(selectable) +
         ", container: " + std::to_string(container);
}

QStringList MenuNodeObject::writableTypesForPasteboard() const {
  QStringList types{kStringType};
  // A null pixmap leaves the text type as the only writable type.
  if (!imageView.isNull()) types << kImageType;
  return types;
}

// No type is written with any option.
int MenuNodeObject::writingOptionsForType(const QString&) const { return 0; }

QVariant MenuNodeObject::pasteboardPropertyListForType(const QString& type) const {
  if (type == kStringType) return QString::fromStdString(name);
  // Any other type, or the image type on a node without an icon, gives an empty QVariant.
  if (type == kImageType && !imageView.isNull()) return pngBytes(imageView);
  return {};
}

std::unique_ptr<QMimeData> MenuNodeObject::mimeData() const {
  auto data = std::make_unique<QMimeData>();
  for (const QString& type : writableTypesForPasteboard()) {
    const QVariant value = pasteboardPropertyListForType(type);
    // Plain text goes through setText; every other type, here the PNG, is stored as raw bytes.
    if (type == kStringType)
      data->setText(value.toString());
    else
      data->setData(type, value.toByteArray());
  }
  return data;
}

// The URL list comes first, so a drag carrying both a URL and text is read as a URL node.
QStringList MenuNodeObject::readableTypesForPasteboard() { return {kURLType, kStringType}; }

int MenuNodeObject::readingOptionsForType(const QString& type) {
  // Both readable types are read as plain text; any other type gets 0.
  return type == kStringType || type == kURLType ? kReadAsString : 0;
}

std::shared_ptr<MenuNodeObject> MenuNodeObject::initWithPasteboardPropertyList(
    const QVariant& value, const QString& type) {
  auto node = std::make_shared<MenuNodeObject>();
  if (type == kURLType) {
    const QUrl url = urlFrom(value);
    const QString last = url.fileName();
    const QString path = url.path();
    node->name = (!last.isEmpty()   ? last
                  : !path.isEmpty() ? path
                                    : QStringLiteral("Untitled"))
                     .toStdString();
    node->selectable = true;
    const QFileInfo file(url.toLocalFile());
    // A node is only a container and expandable when the URL is local and names an existing
    // directory, so remote URLs never are.
    const bool directory = url.isLocalFile() && file.isDir();
    node->container = node->expandable = directory;
    // A 16×16 icon from the system file icon provider is set only when the local file exists.
    if (url.isLocalFile() && file.exists())
      node->imageView = QFileIconProvider().icon(file).pixmap(16, 16);
  } else if (type == kStringType) {
    // A text node takes the whole text as its name and is only selectable. Its children stay
    // nullopt.
    node->name = value.toString().toStdString();
    node->selectable = true;
  }
  // For any other type the node keeps its defaults.
  return node;
}

std::shared_ptr<MenuNodeObject> MenuNodeObject::fromMimeData(const QMimeData& data) {
  for (const QString& type : readableTypesForPasteboard()) {
    if (!data.hasFormat(type)) continue;
    // Text comes from data.text(), while the URL list is decoded from its raw bytes as UTF-8.
    const QVariant value =
        type == kStringType ? QVariant(data.text()) : QVariant(QString::fromUtf8(data.data(type)));
    return initWithPasteboardPropertyList(value, type);
  }
  // Returns null when none of the readable types is present.
  return nullptr;
}

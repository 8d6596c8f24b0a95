#include "platform/appkit/image.h"

#include <QString>

#include "platform/foundation/bundle.h"

namespace appkit {

QPixmap imageNamed(const std::string& name) {
  return QPixmap(QString::fromStdString(foundation::bundleResourcesDirectory() + "/" + name));
}

QPixmap imageWithSize(QPixmap image, const QSize& points) {
  if (image.isNull() || points.isEmpty()) return image;
  image.setDevicePixelRatio(static_cast<qreal>(image.width()) / points.width());
  return image;
}

}  // namespace appkit

QBrush CreateCGColorWithPatternFromNSImage(const QPixmap& image) {
  if (image.isNull()) return QBrush();
  // The texture steps by the image's size in points, so a high-resolution tile keeps its size.
  return QBrush(image);
}

#pragma once
// Images of the bundle by name, their size in points, and a brush that tiles an image.
#include <QBrush>
#include <QPixmap>
#include <QSize>
#include <string>

namespace appkit {

// The image `name` from the bundle's Resources/ (null when there is none).
QPixmap imageNamed(const std::string& name);

// The same pixels shown at `points` (the pixel ratio changes, the pixels stay).
QPixmap imageWithSize(QPixmap image, const QSize& points);

}  // namespace appkit

// A pattern that repeats `image` every image width across and every image height down (its
// size in points), starting at the painted area's origin. A null image gives no brush.
QBrush CreateCGColorWithPatternFromNSImage(const QPixmap& image);

/*
 * Draws an item with an icon left of its title by painting the icon itself and handing the rest of
 * the rectangle to QStyledItemDelegate. Before painting, measuring or placing an editor it calls
 * prepare, so willDisplayCell can set the icon for that index. The mutable image lets the const
 * overrides change it.
 */
#include "platform/appkit/CusImageAndTextCell.h"

#include <QApplication>
#include <QPainter>

CusImageAndTextCell::CusImageAndTextCell(QObject* parent) : QStyledItemDelegate(parent) {}

void CusImageAndTextCell::prepare(const QModelIndex& index) const {
  // const_cast lets the callback set the icon from the delegate's const methods.
  if (willDisplayCell) willDisplayCell(const_cast<CusImageAndTextCell&>(*this), index);
}

QSize CusImageAndTextCell::imagePoints() const {
  // Uses the device-independent size: a 32×32 pixmap with device pixel ratio 2 counts as 16×16.
  return myImage_.isNull() ? QSize(0, 0) : myImage_.deviceIndependentSize().toSize();
}

QRect CusImageAndTextCell::titleRectForBounds(const QRect& bounds) const {
  // With a 16-wide icon and bounds (0,0,200,20): the slice is 19, the title is (19,0,181,20), then
  // it moves to (21,2) with height 16.
  const int slice = imagePoints().width() + kIconGap;
  QRect title(bounds.x() + slice, bounds.y(), bounds.width() - slice, bounds.height());
  title.translate(kEditInset, kEditInset);
  title.setHeight(title.height() - 2 * kEditInset);
  return title;
}

void CusImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  prepare(index);
  if (myImage_.isNull()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QSize image = imagePoints();
  const QRect frame = option.rect;
  QRect imageFrame(frame.x(), frame.y(), image.width(), frame.height());
  QStyleOptionViewItem rest(option);
  // With a 16-wide icon the title starts 21 to the right of the cell's left edge.
  rest.rect = QRect(frame.x() + image.width() + kTitleShift, frame.y(),
                    frame.width() - image.width(), frame.height());

  // The icon's slice (up to where the title starts) gets the row's background, as the title's
  // part does.
  const QRect slice(frame.x(), frame.y(), rest.rect.x() - frame.x(), frame.height());
  if (option.state & QStyle::State_Selected)
    painter->fillRect(slice, option.palette.brush(QPalette::Highlight));
  else if (option.backgroundBrush.style() != Qt::NoBrush)
    painter->fillRect(slice, option.backgroundBrush);

  // The icon keeps its own size and is drawn 4 left of and 2 below the frame's top-left corner.
  imageFrame = QRect(imageFrame.topLeft() + QPoint(kImageShiftX, kImageShiftY), image);
  painter->drawPixmap(imageFrame, myImage_);
  QStyledItemDelegate::paint(painter, rest, index);
}

QSize CusImageAndTextCell::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  prepare(index);
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The gap of 3 is added even when there is no icon.
  size.rwidth() += imagePoints().width() + kIconGap;
  return size;
}

void CusImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
  prepare(index);
  editor->setGeometry(titleRectForBounds(option.rect));
}

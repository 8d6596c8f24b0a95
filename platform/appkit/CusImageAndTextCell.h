#pragma once
// The name cell of an outline or list: an icon (myImage) left of the title. The view's owner
// sets the icon for each row before it is drawn (willDisplayCell); without an icon the cell draws
// like a plain text cell.
#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>

class CusImageAndTextCell : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // Space kept between the icon and the title, and where icon and title sit in the cell.
  static constexpr int kIconGap = 3;
  static constexpr int kImageShiftX = -4;
  static constexpr int kImageShiftY = 2;
  static constexpr int kTitleShift = 5;
  static constexpr int kEditInset = 2;

  explicit CusImageAndTextCell(QObject* parent = nullptr);

  // The icon drawn by the next paint (its size in points is the image's device-independent size).
  const QPixmap& myImage() const { return myImage_; }
  void setMyImage(const QPixmap& image) { myImage_ = image; }

  // Asked before each row is drawn or measured, to set the row's icon.
  std::function<void(CusImageAndTextCell& cell, const QModelIndex& index)> willDisplayCell;

  // Where the title is edited: right of the icon and its gap, inset by 2 at the top and bottom.
  QRect titleRectForBounds(const QRect& bounds) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // The plain cell's size, wider by the icon and its gap.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

 private:
  void prepare(const QModelIndex& index) const;
  QSize imagePoints() const;

  mutable QPixmap myImage_;
};

// The row cells of the device tree and of the manager's action list, and the images of the
// tree's status icons (the application's own artwork, looked up by file name).
#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

// The image of that name; a blank image for an unknown name.
QIcon SRDeviceImageNamed(const QString& name);

// A tree row: the image at the left, twice as wide as the row is high, then the title on one
// line, vertically centred and elided. Line breaks of a name are shown as symbols.
class KXDeviceItemCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The image and title rectangles inside the cell's interior.
    static QRect imageFrame(const QRect& interior);
    static QRect titleFrame(const QRect& interior, int titleHeight);
    // The title as one line (line breaks as visible symbols).
    static QString singleLine(QString text);
};

// An action row: the title from the left edge up to a 20-point image at the right edge
// ("overflowImage" when the row has none).
class SRActionItemCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

// The tile of the favorites and slide-show lists: picture, caption, a badge in
// the top corner and a detail area over the lower 49 % of the tile, on the
// tile colour of the options. Items give their parts through roles.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

namespace vantelo {

class TTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role { PictureRole = Qt::DecorationRole, CaptionRole = Qt::DisplayRole, BadgeRole = Qt::UserRole + 1,
                DetailRole };

    explicit TTileDelegate(QSize tileSize, QObject* parent = nullptr);

    void SetTileColor(QColor color) { m_color = color; }
    QColor TileColor() const { return m_color; }
    QSize TileSize() const { return m_size; }
    // The detail area of a tile drawn in `tile`: from 51 % of its height down.
    static QRect DetailRect(const QRect& tile);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QSize m_size;
    QColor m_color = QColor(0x80, 0x80, 0x80);
};

}  // namespace vantelo

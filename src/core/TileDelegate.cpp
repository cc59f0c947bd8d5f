/*
 * Paints one list tile from an item's roles, from back to front: tile colour, picture, dark band,
 * caption and detail text, badge, selection frame. The order matters, since later layers lie over
 * earlier ones. paint gets the band's place from DetailRect, and sizeHint hands out the fixed size
 * given at construction.
 */
#include "TileDelegate.h"

#include <QPainter>

namespace vantelo {

TTileDelegate::TTileDelegate(QSize tileSize, QObject* parent) : QStyledItemDelegate(parent), m_size(tileSize) {}

QRect TTileDelegate::DetailRect(const QRect& tile)
{
    // For a tile at 0 and 100 high, top is 51 and bottom() is 99, so the band is 99 - 51 + 1 = 49
    // high.
    const int top = tile.top() + tile.height() * 51 / 100;
    return QRect(tile.left(), top, tile.width(), tile.bottom() - top + 1);
}

QSize TTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return m_size; }

void TTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect tile = option.rect.adjusted(2, 2, -2, -2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(tile, m_color);

    const QImage picture = index.data(PictureRole).value<QImage>();
    if (!picture.isNull()) {
        // A 320 x 180 picture in a 160 x 120 tile becomes 160 x 90 and starts 15 below the top.
        const QSize fitted = picture.size().scaled(tile.size(), Qt::KeepAspectRatio);
        const QRect at(tile.left() + (tile.width() - fitted.width()) / 2,
                       tile.top() + (tile.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter->drawImage(at, picture);
    }

    const QRect detail = DetailRect(tile);
    painter->fillRect(detail, QColor(0, 0, 0, 110));
    painter->setPen(Qt::white);
    const QString caption = index.data(CaptionRole).toString();
    const QString more = index.data(DetailRole).toString();
    const QRect text = detail.adjusted(4, 2, -4, -2);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      more.isEmpty() ? caption : caption + QLatin1Char('\n') + more);

    const QString badge = index.data(BadgeRole).toString();
    if (!badge.isEmpty()) {
        const QFontMetrics fm(option.font);
        const int w = fm.horizontalAdvance(badge) + 10;
        const QRect b(tile.right() - w - 2, tile.top() + 2, w, fm.height() + 4);
        painter->setBrush(QColor(0xD0, 0x30, 0x30));
        painter->setPen(Qt::NoPen);
        painter->drawRoundedRect(b, 4, 4);
        painter->setPen(Qt::white);
        painter->drawText(b, Qt::AlignCenter, badge);
    }
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(option.palette.highlight(), 3));
        // The badge leaves its red brush set; without this line a selected tile with a badge would
        // be filled red.
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(tile);
    }
    painter->restore();
}

}  // namespace vantelo

// The tile of the favorites and slide-show lists, painted for real.
#include "core/TileDelegate.h"

#include <QListWidget>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <gtest/gtest.h>

using namespace vantelo;

TEST(TileDelegate, PaintsTileColourPictureDetailAreaAndBadge)
{
    EXPECT_EQ(TTileDelegate::DetailRect(QRect(0, 0, 120, 100)), QRect(0, 51, 120, 49));

    QListWidget list;
    TTileDelegate delegate(QSize(120, 100));
    delegate.SetTileColor(QColor(0, 0, 255));
    auto* item = new QListWidgetItem(&list);
    QImage picture(40, 10, QImage::Format_ARGB32);
    picture.fill(QColor(255, 0, 0));
    item->setData(TTileDelegate::PictureRole, picture);
    item->setData(TTileDelegate::CaptionRole, QStringLiteral("clip.mp4"));
    item->setData(TTileDelegate::BadgeRole, QStringLiteral("3"));

    QImage canvas(120, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.rect = QRect(0, 0, 120, 100);
    delegate.paint(&painter, option, list.model()->index(0, 0));
    painter.end();

    EXPECT_EQ(delegate.sizeHint(option, list.model()->index(0, 0)), QSize(120, 100));
    // The tile colour around a picture fitted to the tile's width.
    EXPECT_EQ(canvas.pixelColor(10, 10), QColor(0, 0, 255));
    EXPECT_EQ(canvas.pixelColor(60, 45), QColor(255, 0, 0));
    // The detail area darkens the lower part, the badge sits top right.
    const QColor detail = canvas.pixelColor(100, 90);
    EXPECT_LT(detail.blue(), 255);
    EXPECT_EQ(detail.red(), 0);
    const QColor badge = canvas.pixelColor(110, 8);
    EXPECT_GT(badge.red(), 150);
    EXPECT_LT(badge.blue(), 100);
}

/*
 * Fills a combo box with swatches and keeps the ARGB number as item data, so colours are set,
 * found and read by number and not by name.
 */
#include "TColorCombo.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace vantelo {

TColorCombo::TColorCombo(QWidget* parent) : QComboBox(parent)
{
    static const std::pair<const char*, uint32_t> named[] = {
        {"Black", 0xFF000000},     {"White", 0xFFFFFFFF},     {"Gray", 0xFF808080},      {"Silver", 0xFFC0C0C0},
        {"Red", 0xFFFF0000},       {"Maroon", 0xFF800000},    {"Orange", 0xFFFFA500},    {"Gold", 0xFFFFD700},
        {"Yellow", 0xFFFFFF00},    {"Olive", 0xFF808000},     {"Lime", 0xFF00FF00},      {"Green", 0xFF008000},
        {"Teal", 0xFF008080},      {"Aqua", 0xFF00FFFF},      {"Sky Blue", 0xFF87CEEB},  {"Blue", 0xFF0000FF},
        {"Navy", 0xFF000080},      {"Purple", 0xFF800080},    {"Fuchsia", 0xFFFF00FF},   {"Pink", 0xFFFFC0CB},
        {"Brown", 0xFFA52A2A},     {"Slate Gray", 0xFF708090}, {"Alice Blue", 0xFFF0F8FF}, {"Cadet Blue", 0xFF5F9EA0},
    };
    for (const auto& [name, argb] : named)
        AddColor(QString::fromLatin1(name), argb);
    // Connected after the fill, because the first item added becomes current and would otherwise
    // emit ColorChanged.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int) { emit ColorChanged(Color()); });
}

int TColorCombo::AddColor(const QString& name, uint32_t argb)
{
    QPixmap swatch(16, 12);
    swatch.fill(Qt::transparent);
    {
        QPainter p(&swatch);
        p.fillRect(swatch.rect(), QColor::fromRgba(argb));
        p.setPen(Qt::gray);
        // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so 15 by
        // 11 fits the 16 by 12 swatch.
        p.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    }
    addItem(QIcon(swatch), name, QVariant::fromValue<uint>(argb));
    return count() - 1;
}

void TColorCombo::SetColor(uint32_t argb)
{
    // An unlisted colour gets one new entry, found again next time: 0x0000FF80 shows as
    // "#0000FF80".
    int index = findData(QVariant::fromValue<uint>(argb));
    if (index < 0)
        index = AddColor(QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper(), argb);
    setCurrentIndex(index);
}

// Opaque black stands in when no entry is current.
uint32_t TColorCombo::Color() const { return currentIndex() < 0 ? 0xFF000000 : currentData().toUInt(); }

}  // namespace vantelo

/*
 * A push button that holds one colour, paints itself with it and emits colorChanged only when the
 * value really changes.
 */
#include "ColorButton.h"

#include <QColorDialog>

namespace vantelo {

ColorButton::ColorButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &ColorButton::pick);
    // Passes the colour already held, so this only sets style and tooltip and emits nothing.
    setColor(color_);
}

void ColorButton::setColor(const QColor& color)
{
    if (!color.isValid())
        return;
    const bool changed = color != color_;
    color_ = color;
    setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #808080;").arg(color.name(QColor::HexArgb)));
    setToolTip(color.name(QColor::HexArgb));
    if (changed)
        emit colorChanged(color_);
}

void ColorButton::pick()
{
    const QColor chosen = QColorDialog::getColor(color_, this, tr("Font Color"), QColorDialog::ShowAlphaChannel);
    // A cancelled dialog returns an invalid colour, which leaves the old one in place.
    if (chosen.isValid())
        setColor(chosen);
}

}  // namespace vantelo

/*
 * Draws the program's own button icons as vector shapes in an ink that reads on the button's
 * background. SetOwnIcon has IconInk work out the backgrounds and choose black or white, then
 * wraps the kind and that ink in a ShapeEngine, which paints at whatever size is asked for. The
 * ink is fixed when the icon is made, so after a change of style SetOwnIcon has to be called
 * again.
 */
#include "TIcons.h"

#include "Styles.h"

#include <QAbstractButton>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>
#include <QWidget>

namespace vantelo {

namespace {

// The shape in a 24 x 24 box.
QPainterPath Shape(TIconKind kind)
{
    QPainterPath p;
    switch (kind) {
    case TIconKind::JumpBegin:
        p.addRect(4, 5, 3, 14);
        p.moveTo(20, 5);
        p.lineTo(8, 12);
        p.lineTo(20, 19);
        p.closeSubpath();
        break;
    case TIconKind::JumpEnd:
        // JumpBegin seen in a mirror.
        return QTransform(-1, 0, 0, 1, 24, 0).map(Shape(TIconKind::JumpBegin));
    case TIconKind::More:
        // Two equal chevrons, at 5..14 and 12..21.
        for (int x : {5, 12}) {
            p.moveTo(x, 6);
            p.lineTo(x + 3, 6);
            p.lineTo(x + 9, 12);
            p.lineTo(x + 3, 18);
            p.lineTo(x, 18);
            p.lineTo(x + 6, 12);
            p.closeSubpath();
        }
        break;
    }
    return p;
}

class ShapeEngine : public QIconEngine {
public:
    ShapeEngine(TIconKind kind, QColor ink) : kind_(kind), ink_(ink) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Centres the square in the rectangle: in 48 x 24 the side is 24 and the shape moves 12 to
        // the right.
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 24.0, side / 24.0);
        QColor ink = ink_;
        if (mode == QIcon::Disabled)
            ink.setAlphaF(0.45);
        painter->fillPath(Shape(kind_), ink);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // A new pixmap's contents are undefined, so it is cleared before the shape is painted.
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new ShapeEngine(kind_, ink_); }

private:
    TIconKind kind_;
    QColor ink_;
};

// The colour a widget's background paints, laid over what is behind its parent.
QColor Behind(const QWidget* w, QPalette::ColorRole role)
{
    // Goes up to the top-level widget, which is laid over white, and blends back down from there.
    const QColor under = w->parentWidget() ? Behind(w->parentWidget(), w->parentWidget()->backgroundRole()) : QColor(Qt::white);
    const QBrush brush = w->palette().brush(role);
    QColor top = brush.color();
    // A gradient reads by its middle stop.
    if (const QGradient* g = brush.gradient(); g && !g->stops().isEmpty())
        top = g->stops().at(g->stops().size() / 2).second;
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}

}  // namespace

QIcon OwnIcon(TIconKind kind, const QColor& ink) { return QIcon(new ShapeEngine(kind, ink)); }

QColor IconInk(const QWidget* button)
{
    // A raised tool button shows its own background, a flat one its parent's:
    // the ink must read on both.
    QList<QColor> backgrounds{Behind(button, QPalette::Button)};
    if (const QWidget* parent = button->parentWidget())
        backgrounds << Behind(parent, parent->backgroundRole());
    auto worst = [&](const QColor& ink) {
        // Starts at 21, the highest ratio there can be, so the first background always sets it.
        double r = 21;
        for (const QColor& b : backgrounds)
            r = std::min(r, ContrastRatio(ink, b));
        return r;
    };
    // The better worst case wins: if black has 3 and 12 on the two backgrounds, white has 7 and
    // 1.75, and black is taken for 3 against 1.75.
    return worst(Qt::black) >= worst(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
}

void SetOwnIcon(QAbstractButton* button, TIconKind kind)
{
    // Polishing lets the style set the button's palette before IconInk reads it.
    button->ensurePolished();
    button->setIcon(OwnIcon(kind, IconInk(button)));
}

}  // namespace vantelo

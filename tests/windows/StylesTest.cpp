// Every style the options window offers ships, applies without a Qt warning,
// and reads: what the style sheet sets for labels, buttons, tabs, inputs and
// the grids has a contrast of at least 4.5:1, taken from each widget's
// palette after the sheet is polished.
#include "WindowsFixture.h"
#include "core/Styles.h"
#include "core/TIcons.h"
#include "windows/AuxWindows.h"
#include "windows/TColorCombo.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>

using namespace vantelo;

namespace {

// Filled by Collect() and cleared before each style, so a warning can be tied to the style that
// caused it. It is a global because a Qt message handler is a plain function that carries no state
// of its own.
QStringList g_warnings;
// Null until a test installs Collect(), hence the check before it is called.
QtMessageHandler g_previous = nullptr;

// Warnings and anything more severe are kept for the test and appear in its failure text; debug
// and info messages go on to the handler that was there before.
void Collect(QtMsgType type, const QMessageLogContext& ctx, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << text;
    else if (g_previous)
        g_previous(type, ctx, text);
}

// Relative luminance as WCAG defines it: each sRGB channel is turned into linear light and then
// weighted, green the most. Black gives 0 and white gives 1.
double Luminance(const QColor& c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter and the result is
// at least 1. Black on white gives (1 + 0.05) / (0 + 0.05) = 21.
double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Blends by the alpha of `top` and returns an opaque colour: alpha 0 leaves `under`, alpha 1 gives
// `top`. The alpha of `under` is ignored, so callers pass a colour that is already opaque.
QColor Over(const QColor& top, const QColor& under)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}

// The colours a brush paints: its colour, or every stop of its gradient.
QList<QColor> Colours(const QBrush& brush)
{
    if (const QGradient* g = brush.gradient()) {
        QList<QColor> out;
        for (const auto& stop : g->stops())
            out << stop.second;
        return out;
    }
    return {brush.color()};
}

// The colour behind `w`: its background brush laid over what is behind its parent.
QColor Behind(const QWidget* w)
{
    // The recursion climbs to the top-level widget, which is taken to lie on white, and the layers
    // are then blended from there down to `w`.
    const QColor under = w->parentWidget() ? Behind(w->parentWidget()) : QColor(Qt::white);
    const QList<QColor> own = Colours(w->palette().brush(w->backgroundRole()));
    // A gradient counts here by its first stop; Check() looks at each stop of the widget's own
    // brush.
    return Over(own.first(), under);
}

struct Worst {
    // Starts above the highest possible contrast of 21, so the first check replaces it.
    double ratio = 100;
    QString where;
};

// Measures the text against each colour its background brush can paint and keeps the lowest ratio
// in `worst`. The background is blended over what lies behind the widget, and the text over that
// result, so translucent colours are judged as they would look.
void Check(const QWidget* w, QPalette::ColorRole fg, QPalette::ColorRole bg, Worst& worst)
{
    const QColor under = w->parentWidget() ? Behind(w->parentWidget()) : QColor(Qt::white);
    const QColor text = w->palette().color(fg);
    for (const QColor& c : Colours(w->palette().brush(bg))) {
        const double r = Contrast(Over(text, Over(c, under)), Over(c, under));
        if (r < worst.ratio) {
            worst.ratio = r;
            worst.where = QStringLiteral("%1 (%2 on %3)")
                              .arg(w->metaObject()->className(), text.name(), Over(c, under).name());
        }
    }
}

}  // namespace

TEST(ShippedStyles, EveryListedStyleShipsAppliesCleanlyAndReads)
{
    const QStringList shipped = BundledStyleFiles();
    const QStringList entries = TSetOptn1::StyleEntries();
    // With a fixed count, an empty list cannot pass as a loop without rounds, and adding a style
    // means changing this number.
    ASSERT_EQ(entries.size(), 34);
    g_previous = qInstallMessageHandler(Collect);
    for (const QString& entry : entries) {
        const QString file = StyleFileFromEntry(entry);
        ASSERT_TRUE(shipped.contains(file)) << file.toStdString();
        g_warnings.clear();
        ASSERT_TRUE(ApplyStyleFile(QStringLiteral(":/vantelo/styles"), file));

        // Built anew for each style, so no palette from the last round can linger.
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* label = new QLabel("Label", &page);
        auto* button = new QPushButton("Button", &page);
        auto* check = new QCheckBox("Check", &page);
        auto* edit = new QLineEdit("Text", &page);
        auto* combo = new QComboBox(&page);
        combo->addItems({"One", "Two"});
        auto* tabBar = new QTabBar(&page);
        tabBar->addTab("General");
        tabBar->addTab("Styles");
        auto* grid = new QTableView(&page);
        // The model is declared after the page and so goes first; the view lets go of a model that
        // is destroyed.
        QStandardItemModel model(2, 2);
        model.setItem(0, 0, new QStandardItem("cell"));
        grid->setModel(&model);
        for (QWidget* w : std::initializer_list<QWidget*>{label, button, check, edit, combo, tabBar, grid})
            layout->addWidget(w);
        // The page is not shown, so the polishing that a first show would bring is asked for here.
        // It reaches the children too, and without it the palettes would not yet carry the sheet's
        // colours.
        page.ensurePolished();

        // Shared by the whole page, so a style is judged by its weakest pair, and a failure names
        // that widget and its colours.
        Worst worst;
        Check(&page, QPalette::WindowText, QPalette::Window, worst);
        Check(label, QPalette::WindowText, QPalette::Window, worst);
        Check(check, QPalette::WindowText, QPalette::Window, worst);
        Check(button, QPalette::ButtonText, QPalette::Button, worst);
        Check(edit, QPalette::Text, QPalette::Base, worst);
        // A combo box is checked both as an input and as a button, because a sheet can colour
        // either pair of roles.
        Check(combo, QPalette::Text, QPalette::Base, worst);
        Check(combo, QPalette::ButtonText, QPalette::Button, worst);
        Check(tabBar, QPalette::WindowText, QPalette::Window, worst);
        Check(tabBar, QPalette::ButtonText, QPalette::Button, worst);
        Check(grid, QPalette::Text, QPalette::Base, worst);
        // Cells are painted on the viewport, a separate widget with a palette of its own.
        Check(grid->viewport(), QPalette::Text, QPalette::Base, worst);
        EXPECT_GE(worst.ratio, 4.5) << file.toStdString() << ": " << worst.where.toStdString();
        EXPECT_TRUE(g_warnings.isEmpty()) << file.toStdString() << ": " << g_warnings.join('\n').toStdString();
    }
    // The handler and the application's sheet both outlive the test, so both are put back.
    qInstallMessageHandler(g_previous);
    qApp->setStyleSheet({});
}

// In every style, grid text reads on every grid colour (4.5:1) and the
// program's icons on their buttons and bars (3:1), as painted.
TEST(ShippedStyles, GridTextOnEveryGridColourAndIconsReadInEveryStyle)
{
    TColorCombo colours;
    // Together with the 34 styles this makes 816 pairs of style and grid colour.
    ASSERT_EQ(colours.count(), 24);
    for (const QString& entry : TSetOptn1::StyleEntries()) {
        const QString file = StyleFileFromEntry(entry);
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(ApplyStyleFile(QStringLiteral(":/vantelo/styles"), file));
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* bar = new QToolBar(&page);
        auto* button = new QToolButton(bar);
        bar->addWidget(button);
        auto* grid = new QTableView(&page);
        QStandardItemModel model(1, 1);
        grid->setModel(&model);
        layout->addWidget(bar);
        layout->addWidget(grid);
        page.ensurePolished();

        for (int i = 0; i < colours.count(); ++i) {
            TMainState state;
            state.STYLE_NAME = file;
            state.GRIDGRAD_COLOR = colours.itemData(i).toUInt();
            SetGridColor(state, grid, nullptr);
            // SetGridColor() has just changed the look, so both widgets are polished again before
            // their palettes are read; otherwise the fill could still be that of the colour
            // before.
            grid->ensurePolished();
            grid->viewport()->ensurePolished();
            const QColor fill = Behind(grid->viewport());
            const QColor text = QColor::fromRgba(GridTextColor(state.GRIDGRAD_COLOR));
            EXPECT_GE(Contrast(text, fill), 4.5) << colours.itemText(i).toStdString() << ": " << text.name().toStdString()
                                                 << " on " << fill.name().toStdString();
        }

        for (TIconKind kind : {TIconKind::JumpBegin, TIconKind::JumpEnd, TIconKind::More}) {
            SetOwnIcon(button, kind);
            const QImage shot = button->icon().pixmap(QSize(32, 32)).toImage();
            // The ink is what the opaque pixels show.
            QColor ink;
            // Scans row by row up to the first fully opaque pixel. Softened edge pixels are partly
            // transparent and do not show the full ink, so they are passed over. The break leaves
            // the inner loop, and the valid ink then ends the outer one.
            for (int y = 0; y < shot.height() && !ink.isValid(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (qAlpha(shot.pixel(x, y)) == 255) {
                        ink = QColor::fromRgb(shot.pixel(x, y));
                        break;
                    }
            ASSERT_TRUE(ink.isValid()) << int(kind);
            // The icon is judged on the button's face and on the bar around it.
            for (const QWidget* under : {static_cast<const QWidget*>(button), static_cast<const QWidget*>(bar)}) {
                const QColor background = Behind(under);
                for (const QColor& c : Colours(under->palette().brush(under == button ? QPalette::Button : under->backgroundRole()))) {
                    const QColor seen = Over(c, Behind(under->parentWidget()));
                    EXPECT_GE(Contrast(ink, seen), 3.0) << int(kind) << ": " << ink.name().toStdString() << " on "
                                                        << seen.name().toStdString();
                }
                EXPECT_GE(Contrast(ink, background), 3.0);
            }
        }
    }
    qApp->setStyleSheet({});
}

// The windows themselves take every style without a warning.
class StyledWindows : public vantelo::test::WindowsTest {};

TEST_F(StyledWindows, EveryStyleAppliesToTheWindowsWithoutWarnings)
{
    // The four windows are built before the handler goes in and live through all the styles, so
    // the test is about restyling existing widgets.
    TSetOptn1 options(*core);
    THistLog1 history(*core);
    THelpWin1 help(*core);
    TQuikStart1 quick(*core);
    g_previous = qInstallMessageHandler(Collect);
    for (const QString& entry : TSetOptn1::StyleEntries()) {
        g_warnings.clear();
        const QString file = StyleFileFromEntry(entry);
        // Setting the application's sheet polishes every widget of the windows again.
        options.StyleRowClick(int(TSetOptn1::StyleEntries().indexOf(entry)));
        // A style that cannot be applied is skipped quietly, so without this check a skipped style
        // would pass for one without warnings.
        EXPECT_EQ(core->State.STYLE_NAME, file);
        EXPECT_TRUE(g_warnings.isEmpty()) << file.toStdString() << ": " << g_warnings.join('\n').toStdString();
    }
    qInstallMessageHandler(g_previous);
    qApp->setStyleSheet({});
}

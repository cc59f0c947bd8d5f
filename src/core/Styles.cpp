/*
 * Copies the style files from the program's resources into a folder on disk, loads one of them as
 * the application's style sheet and colours the history grids to match. InstallStyleFiles has to
 * run before ApplyStyleFile can find a bundled style, because the latter reads from the folder
 * alone. SetGridColor takes its text colour from GridTextColor and puts it in both the table model
 * and the grid's own sheet.
 */
#include "Styles.h"

#include "THistGrid.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableView>
#include <map>

namespace vantelo {

namespace {
const QString ResourceDir = QStringLiteral(":/vantelo/styles");

QString Rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
}  // namespace

QStringList BundledStyleFiles()
{
    return QDir(ResourceDir).entryList({QStringLiteral("*.Style")}, QDir::Files, QDir::Name);
}

int InstallStyleFiles(const QString& stylePath)
{
    int written = 0;
    // A folder that cannot be made shows up as 0 written, since the opens below then fail.
    QDir().mkpath(stylePath);
    for (const QString& name : BundledStyleFiles()) {
        const QString target = QDir(stylePath).filePath(name);
        if (QFileInfo::exists(target))
            continue;
        QFile source(ResourceDir + '/' + name);
        QFile out(target);
        // NewOnly refuses a file that appeared after the check above, so a user's file is not
        // truncated.
        if (!source.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        const QByteArray text = source.readAll();
        if (out.write(text) == text.size()) {
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                               QFileDevice::ReadOther);
            ++written;
        } else {
            // A short copy is removed; otherwise the next run would take it for the user's file
            // and skip it.
            out.remove();
        }
    }
    return written;
}

bool ApplyStyleFile(const QString& stylePath, const QString& styleName)
{
    // A name with a slash could lead out of stylePath, so it is refused before a path is built.
    if (styleName.isEmpty() || styleName.contains('/'))
        return false;
    QFile file(QDir(stylePath).filePath(styleName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Null without a QApplication, for instance under a plain QCoreApplication, which has no style
    // sheet to set.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    app->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

QString StyleFileFromEntry(const QString& entry)
{
    QString name = entry;
    // Just the first blank goes: "A B C" becomes "AB C.Style", and a name without blanks gets the
    // extension alone.
    const qsizetype blank = name.indexOf(' ');
    if (blank >= 0)
        name.remove(blank, 1);
    return name + QStringLiteral(".Style");
}

uint32_t GridTextColor(const QString& styleName, uint32_t fill)
{
    static const std::map<QString, uint32_t> colours = {
        {"Air.Style", 0xFFFFFFFF},          {"Amakrits.Style", 0xFFFFA500},     {"AquaGraphite.Style", 0xFFF0F8FF},
        {"Blend.Style", 0xFFF0FBFF},        {"CoralCrystal.Style", 0xFF000080}, {"CoralDark.Style", 0xFFDEB887},
        {"Dark.Style", 0xFFF0FBFF},         {"Diamond.Style", 0xFF0000FF},      {"EmeraldCrystal.Style", 0xFF000000},
        {"EmeraldDark.Style", 0xFF000000},  {"GoldenGraphite.Style", 0xFFFFFF00}, {"iOS.Style", 0xFF708090},
        {"iOSNative.Style", 0xFFFA8072},    {"Jet.Style", 0xFF808080},          {"Light.Style", 0xFF808080},
        {"Mac.Style", 0xFF5F9EA0},          {"MacBlue.Style", 0xFF0000FF},      {"Radiant.Style", 0xFF8A2BE2},
        {"RubyGraphite.Style", 0xFFFF0000}, {"Sterling.Style", 0xFF008000},     {"Vapor.Style", 0xFF00FF00},
        {"Black.Style", 0xFFFFFF00},
    };
    auto it = colours.find(styleName);
    if (it != colours.end())
        return it->second;
    const QColor f = QColor::fromRgba(fill);
    // Weighted brightness from 0 to 255, with alpha ignored. Fill 0xFF00FF00 gives 0.587 * 255 =
    // 149.7, above 140, so black text; 0xFF808080 gives 128, so white.
    const double luma = 0.299 * f.red() + 0.587 * f.green() + 0.114 * f.blue();
    return luma > 140 ? 0xFF000000 : 0xFFFFFFFF;
}

void SetGridColor(const TMainState& state, QTableView* grid1, QTableView* grid2)
{
    const QColor text = QColor::fromRgba(GridTextColor(state.STYLE_NAME, state.GRIDGRAD_COLOR));
    const QColor fill = QColor::fromRgba(state.GRIDGRAD_COLOR);
    for (QTableView* grid : {grid1, grid2}) {
        if (!grid)
            continue;
        grid->setUpdatesEnabled(false);
        if (auto* model = qobject_cast<TTableModel*>(grid->model()))
            model->SetTextColor(text);
        // The loop below starts at 1 because column 0 is hidden further down.
        grid->horizontalHeader()->setDefaultSectionSize(100);
        if (grid->model())
            for (int c = 1; c < grid->model()->columnCount(); ++c)
                grid->setColumnWidth(c, 100);
        grid->verticalHeader()->setDefaultSectionSize(30);
        // The widget's own sheet wins over the application's style for the grid body.
        grid->setStyleSheet(QStringLiteral("QTableView { background-color: %1; color: %2; }")
                                .arg(Rgba(fill), Rgba(text)));
        grid->setColumnHidden(0, true);
        grid->setUpdatesEnabled(true);
        grid->viewport()->update();
    }
}

}  // namespace vantelo

/*
 * Installs and applies the style sheet files and picks text colours that stay readable on a given
 * fill. Bundled files are copied from the program's resources into a folder on disk, and
 * ApplyStyleFile reads from that folder only. The grid colours go their own way: the fill in the
 * state gives the text colour through GridTextColor and ReadableOn, and SetGridColor puts both on
 * the grids.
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
#include <algorithm>
#include <cmath>

namespace vantelo {

namespace {
const QString ResourceDir = QStringLiteral(":/vantelo/styles");

double Luminance(const QColor& c)
{
    // Undoes the sRGB curve, since the weights below hold for linear light only.
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
}  // namespace

QString Rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter: black and
    // white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& background)
{
    return ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background) ? QColor(Qt::black)
                                                                                        : QColor(Qt::white);
}

QStringList BundledStyleFiles()
{
    return QDir(ResourceDir).entryList({QStringLiteral("*.Style")}, QDir::Files, QDir::Name);
}

int InstallStyleFiles(const QString& stylePath)
{
    int written = 0;
    QDir().mkpath(stylePath);
    for (const QString& name : BundledStyleFiles()) {
        const QString target = QDir(stylePath).filePath(name);
        if (QFileInfo::exists(target))
            continue;
        QFile source(ResourceDir + '/' + name);
        // NewOnly makes the open fail if the file has appeared since the check above, so a user's
        // file is not overwritten.
        QFile out(target);
        if (!source.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        const QByteArray text = source.readAll();
        if (out.write(text) == text.size()) {
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                               QFileDevice::ReadOther);
            ++written;
        } else {
            // A partly written file must go: the next run would find it, take it for the user's
            // own and skip it.
            out.remove();
        }
    }
    return written;
}

bool ApplyStyleFile(const QString& stylePath, const QString& styleName)
{
    // Only a bare file name is taken; one with a slash could name a file outside the folder.
    if (styleName.isEmpty() || styleName.contains('/'))
        return false;
    QFile file(QDir(stylePath).filePath(styleName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    app->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

QString StyleFileFromEntry(const QString& entry)
{
    QString name = entry;
    const qsizetype blank = name.indexOf(' ');
    // Only the first blank goes: "A B C" gives "AB C.Style".
    if (blank >= 0)
        name.remove(blank, 1);
    return name + QStringLiteral(".Style");
}

uint32_t GridTextColor(uint32_t fill)
{
    const QColor f = QColor::fromRgba(fill);
    const double a = f.alphaF();
    // Half-transparent black (0x80000000) is seen as mid grey, about 0.5 in each channel, where
    // black text wins with about 5.2 against 4.0 for white.
    const QColor seen = QColor::fromRgbF(f.redF() * a + (1 - a), f.greenF() * a + (1 - a), f.blueF() * a + (1 - a));
    return ReadableOn(seen).rgba();
}

void SetGridColor(const TMainState& state, QTableView* grid1, QTableView* grid2)
{
    const QColor text = QColor::fromRgba(GridTextColor(state.GRIDGRAD_COLOR));
    const QColor fill = QColor::fromRgba(state.GRIDGRAD_COLOR);
    for (QTableView* grid : {grid1, grid2}) {
        if (!grid)
            continue;
        grid->setUpdatesEnabled(false);
        if (auto* model = qobject_cast<TTableModel*>(grid->model()))
            model->SetTextColor(text);
        grid->horizontalHeader()->setDefaultSectionSize(100);
        // Starts at 1 because column 0, the ID, is hidden below. Widths the user has dragged go
        // back to 100 too.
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

/*
 * Shows the save dialog through Prompts, first turning the '|' separated filter text into Qt's
 * form. FileName changes only when a name was chosen, so a cancelled dialog keeps the previous
 * one.
 */
#include "TSaveDialog.h"

#include "Prompts.h"

#include <QFileInfo>

namespace vantelo {

QString TSaveDialog::QtFilter() const
{
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList pairs;
    // Parts are taken in twos, so "MP4 | *.mp4;" becomes "MP4 (*.mp4)". An empty part after a
    // closing '|' has no partner and is ignored.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!p.trimmed().isEmpty())
                patterns << p.trimmed();
        if (description.isEmpty() || patterns.isEmpty())
            continue;
        pairs << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    // The seam's dialog shows its first filter selected.
    if (FilterIndex >= 2 && FilterIndex <= pairs.size())
        pairs.move(FilterIndex - 1, 0);
    return pairs.join(QStringLiteral(";;"));
}

bool TSaveDialog::Execute(QWidget* parent)
{
    QString dir = InitialDir;
    // A name from an earlier choice takes precedence over InitialDir.
    if (!FileName.isEmpty())
        dir = QFileInfo(FileName).absolutePath() + QLatin1Char('/') + QFileInfo(FileName).fileName();
    const QString chosen = Prompts().SaveFile(parent, QStringLiteral("Save As"), dir, QtFilter(), DefaultExt);
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

}  // namespace vantelo

#include "TSaveDialog.h"

#include "Prompts.h"

#include <QFileInfo>

namespace vantelo {

QString TSaveDialog::QtFilter() const
{
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList pairs;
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
    return pairs.join(QStringLiteral(";;"));
}

QString TSaveDialog::SelectedFilter() const
{
    return QtFilter().split(QStringLiteral(";;")).value(FilterIndex - 1);
}

bool TSaveDialog::Execute(QWidget* parent)
{
    QString dir = InitialDir;
    if (!FileName.isEmpty())
        dir = QFileInfo(FileName).absolutePath() + QLatin1Char('/') + QFileInfo(FileName).fileName();
    const QString chosen = Prompts().SaveFile(parent, QStringLiteral("Save As"), dir, QtFilter(), SelectedFilter(), DefaultExt);
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

}  // namespace vantelo

/*
 * Turns the stored settings into one save prompt and keeps the chosen file in FileName, which the
 * next Execute offers again as its starting point.
 */
#include "TSaveDialog.h"

#include "FileFilters.h"
#include "Prompts.h"

#include <QFileInfo>

namespace vantelo {

QString TSaveDialog::QtFilter() const
{
    return QtFileFilters(Filter).join(QStringLiteral(";;"));
}

QString TSaveDialog::SelectedFilter() const
{
    // FilterIndex 1 reads entry 0; 0 reads entry -1, which value() answers with an empty string.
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

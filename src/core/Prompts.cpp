/*
 * Shows the message boxes and file dialogs through Qt Widgets and keeps the one prompts object the
 * program talks to. Callers reach it through Prompts(), which reads a shared slot that SetPrompts
 * swaps; the slot starts with WidgetPrompts and is never left null. Boxes and dialogs are modal,
 * so a call returns once the user has answered.
 */
#include "Prompts.h"

#include <QFileDialog>

namespace vantelo {

void WidgetPrompts::ShowMessage(QWidget* parent, const QString& text)
{
    QMessageBox::information(parent, QStringLiteral("Quillon Vantelo"), text);
}

void WidgetPrompts::ShowError(QWidget* parent, const QString& text)
{
    QMessageBox::critical(parent, QStringLiteral("Quillon Vantelo"), text);
}

bool WidgetPrompts::AskYesNo(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quillon Vantelo"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // With No as both default and escape button, a plain Enter, Escape and closing the box all
    // count as No.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QStringList WidgetPrompts::OpenFiles(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter, const QString& selectedFilter, bool multiple)
{
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!selectedFilter.isEmpty())
        dialog.selectNameFilter(selectedFilter);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString WidgetPrompts::SaveFile(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter, const QString& selectedFilter, const QString& defaultSuffix)
{
    QFileDialog dialog(parent, caption, dir, filter);
    if (!selectedFilter.isEmpty())
        dialog.selectNameFilter(selectedFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

namespace {
std::shared_ptr<IPrompts>& slot()
{
    // A function-local static is built on the first call, so static initialisers elsewhere can use
    // Prompts() in any order.
    static std::shared_ptr<IPrompts> prompts = std::make_shared<WidgetPrompts>();
    return prompts;
}
}  // namespace

IPrompts& Prompts() { return *slot(); }

std::shared_ptr<IPrompts> SetPrompts(std::shared_ptr<IPrompts> prompts)
{
    // This copy keeps the old object alive past the swap. A reference taken earlier from Prompts()
    // stays valid only while someone holds that object.
    auto previous = slot();
    slot() = prompts ? std::move(prompts) : std::make_shared<WidgetPrompts>();
    return previous;
}

}  // namespace vantelo

// The seam for everything that asks or tells the user: message boxes and file
// dialogs. Windows call Prompts(); a test installs its own IPrompts to answer
// questions and read what the user would have been told.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace vantelo {

class IPrompts {
public:
    virtual ~IPrompts() = default;
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
    // Yes/No question; anything but an explicit Yes answers No.
    virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
    // Empty when cancelled. `filter` is a Qt filter list ("A (*.a);;B (*.b)");
    // `selectedFilter` is the entry shown first (empty: the first one).
    virtual QStringList OpenFiles(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter, const QString& selectedFilter, bool multiple) = 0;
    virtual QString SaveFile(QWidget* parent, const QString& caption, const QString& dir,
                             const QString& filter, const QString& selectedFilter,
                             const QString& defaultSuffix) = 0;
};

// Real dialogs.
class WidgetPrompts : public IPrompts {
public:
    void ShowMessage(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& text) override;
    bool AskYesNo(QWidget* parent, const QString& text) override;
    QStringList OpenFiles(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                          const QString& selectedFilter, bool multiple) override;
    QString SaveFile(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                     const QString& selectedFilter, const QString& defaultSuffix) override;
};

// The installed prompts (WidgetPrompts until replaced). UI thread only.
IPrompts& Prompts();
// Installs `prompts` and returns the previous ones (null restores WidgetPrompts).
std::shared_ptr<IPrompts> SetPrompts(std::shared_ptr<IPrompts> prompts);

}  // namespace vantelo

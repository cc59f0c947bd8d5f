#include "AuxWindows.h"

namespace vantelo {

TPrmptUTube1::TPrmptUTube1(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("PrmptUTube1");
    setWindowTitle(QStringLiteral("You Tube Access"));
    resize(785, 405);
    // Closing the main window ends the program even when this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
}

TAuxWindowSet::TAuxWindowSet(TRunFlags& flags, TSetOptn1* options, THistLog1* history, TPrmptUTube1* videoService,
                             THelpWin1* help)
    : flags_(flags), options_(options), history_(history), videoService_(videoService), help_(help)
{
    // A new style or grid colour recolours an open history window too.
    if (options_)
        options_->OnGridColorChanged = [this] {
            if (history_ && history_->isVisible())
                history_->StyleGrids();
        };
}

void TAuxWindowSet::Raise(QWidget* w)
{
    if (!w)
        return;
    w->show();
    w->raise();
    w->activateWindow();
}

void TAuxWindowSet::ShowVideoService() { Raise(videoService_); }
void TAuxWindowSet::ShowHistory() { Raise(history_); }
void TAuxWindowSet::ShowOptions() { Raise(options_); }

void TAuxWindowSet::HistoryChanged()
{
    // Nothing to do: the history window follows the main window's tables
    // itself, whichever path wrote the record.
}

void TAuxWindowSet::ShowHelp(const QString& helpCode)
{
    flags_.HELPFRM_CDE = helpCode;
    flags_.HELPWIN_FLG = true;
    if (!help_)
        return;
    // Showing an open window raises no show event: pick the topic here.
    if (help_->isVisible())
        help_->ShowSteps();
    Raise(help_);
}

}  // namespace vantelo

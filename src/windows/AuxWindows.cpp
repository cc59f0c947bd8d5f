#include "AuxWindows.h"

namespace vantelo {

namespace {
void setUp(QWidget* w, const char* objectName, const QString& caption, int width, int height)
{
    w->setObjectName(objectName);
    w->setWindowTitle(caption);
    w->resize(width, height);
    // Closing the main window ends the program even when one of these is open.
    w->setAttribute(Qt::WA_QuitOnClose, false);
}
}  // namespace

TSetOptn1::TSetOptn1(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setUp(this, "SetOptn1", QStringLiteral("Quillon Vantelo"), 357, 563);
    move(750, 350);
}

THistLog1::THistLog1(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setUp(this, "HistLog1", QStringLiteral("History Log"), 900, 600);
}

TPrmptUTube1::TPrmptUTube1(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setUp(this, "PrmptUTube1", QStringLiteral("You Tube Access"), 785, 405);
}

THelpWin1::THelpWin1(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setUp(this, "HelpWin1", QStringLiteral("Quillon Vantelo Help"), 700, 560);
}

TQuikStart1::TQuikStart1(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setUp(this, "QuikStart1", QStringLiteral("Getting Started"), 640, 480);
}

}  // namespace vantelo

namespace vantelo {

TAuxWindowSet::TAuxWindowSet(TRunFlags& flags, TSetOptn1* options, THistLog1* history, TPrmptUTube1* videoService,
                             THelpWin1* help)
    : flags_(flags), options_(options), history_(history), videoService_(videoService), help_(help)
{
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
    // The history window shows the tables live; a visible one is repainted.
    if (history_ && history_->isVisible())
        history_->update();
}

void TAuxWindowSet::ShowHelp(const QString& helpCode)
{
    flags_.HELPFRM_CDE = helpCode;
    flags_.HELPWIN_FLG = true;
    Raise(help_);
}

}  // namespace vantelo

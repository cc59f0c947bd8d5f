/*
 * Makes the auxiliary windows on first request and brings them to the front. The accessors go
 * through Made, which calls a factory only while its QPointer is empty, so a window destroyed in
 * the meantime is made again. The Show functions pass the result to Raise, which ignores null.
 */
#include "AuxWindows.h"

#include "core/WidgetKit.h"

namespace vantelo {

TAuxWindowSet::TAuxWindowSet(TRunFlags& flags, Factories make) : flags_(flags), make_(std::move(make)) {}

TSetOptn1* TAuxWindowSet::Options()
{
    // Read before Made fills the pointer, so the hook is attached only on the call that makes the
    // window.
    const bool made = options_;
    TSetOptn1* options = Made(options_, make_.options);
    // A new style or grid colour recolours an open history window too.
    if (options && !made)
        options->OnGridColorChanged = [this] {
            if (history_ && history_->isVisible())
                history_->StyleGrids();
        };
    return options;
}

THistLog1* TAuxWindowSet::History() { return Made(history_, make_.history); }
TPrmptUTube1* TAuxWindowSet::VideoService() { return Made(videoService_, make_.videoService); }
THelpWin1* TAuxWindowSet::HelpWindow() { return Made(help_, make_.help); }

void TAuxWindowSet::Raise(QWidget* w)
{
    if (!w)
        return;
    w->show();
    kit::KeepOnScreen(w);
    w->raise();
    w->activateWindow();
}

void TAuxWindowSet::ShowVideoService() { Raise(VideoService()); }
void TAuxWindowSet::ShowHistory() { Raise(History()); }
void TAuxWindowSet::ShowOptions() { Raise(Options()); }

void TAuxWindowSet::ShowHelp(const QString& helpCode)
{
    // Set before the window is made or shown, because ShowSteps reads the code and then clears it.
    flags_.HELPFRM_CDE = helpCode;
    THelpWin1* help = HelpWindow();
    if (!help)
        return;
    // Showing an open window raises no show event: pick the topic here.
    if (help->isVisible())
        help->ShowSteps();
    Raise(help);
}

}  // namespace vantelo

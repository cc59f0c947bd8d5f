// The auxiliary windows the program shows on demand, and the controller the
// other features reach them through.
#pragma once

#include "THelpWin1.h"
#include "THistLog1.h"
#include "TQuikStart1.h"
#include "TPrmptUTube1.h"
#include "TSetOptn1.h"
#include "core/CrossFeature.h"
#include "data/MainState.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace vantelo {

// What the other features may ask of these windows, through the core's
// IAuxWindows and IHelp. Each window is made by its factory the first time it
// is asked for (hidden, a child of the main window), not at start: most runs
// never open them, and made at start they held about 4 MB.
class TAuxWindowSet : public IAuxWindows, public IHelp {
public:
    struct Factories {
        std::function<TSetOptn1*()> options;
        std::function<THistLog1*()> history;
        std::function<TPrmptUTube1*()> videoService;
        std::function<THelpWin1*()> help;
    };
    TAuxWindowSet(TRunFlags& flags, Factories make);

    // The window, made on the first call.
    TSetOptn1* Options();
    THistLog1* History();
    TPrmptUTube1* VideoService();
    THelpWin1* HelpWindow();
    // The options window if it was made, else null.
    TSetOptn1* MadeOptions() const { return options_; }

    void ShowVideoService() override;
    void ShowHistory() override;
    void ShowOptions() override;
    // Remembers the asking window's code (HELPFRM_CDE) and shows the one help
    // window on its topic, also when it is open already.
    void ShowHelp(const QString& helpCode) override;

private:
    static void Raise(QWidget* w);
    template <class W>
    static W* Made(QPointer<W>& window, const std::function<W*()>& make)
    {
        if (!window && make)
            window = make();
        return window;
    }

    TRunFlags& flags_;
    Factories make_;
    QPointer<TSetOptn1> options_;
    QPointer<THistLog1> history_;
    QPointer<TPrmptUTube1> videoService_;
    QPointer<THelpWin1> help_;
};

}  // namespace vantelo

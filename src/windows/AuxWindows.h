// The auxiliary windows the program creates hidden at start and shows on
// demand, and the controller the other features reach them through.
#pragma once

#include "THelpWin1.h"
#include "THistLog1.h"
#include "TQuikStart1.h"
#include "TSetOptn1.h"
#include "core/CrossFeature.h"
#include "data/MainState.h"

#include <QPointer>
#include <QWidget>

namespace vantelo {

// Video service window (built by its own feature).
class TPrmptUTube1 : public QWidget {
    Q_OBJECT
public:
    explicit TPrmptUTube1(QWidget* parent = nullptr);
};

// What the other features may ask of these windows, through the core's
// IAuxWindows and IHelp. The windows themselves are made by the main window
// in the program's creation order; this only borrows them.
class TAuxWindowSet : public IAuxWindows, public IHelp {
public:
    TAuxWindowSet(TRunFlags& flags, TSetOptn1* options, THistLog1* history, TPrmptUTube1* videoService,
                  THelpWin1* help);

    void ShowVideoService() override;
    void ShowHistory() override;
    void ShowOptions() override;
    void HistoryChanged() override;
    // Remembers the asking window's code (HELPFRM_CDE) and shows the one help
    // window on its topic, also when it is open already.
    void ShowHelp(const QString& helpCode) override;

private:
    static void Raise(QWidget* w);

    TRunFlags& flags_;
    QPointer<TSetOptn1> options_;
    QPointer<THistLog1> history_;
    QPointer<TPrmptUTube1> videoService_;
    QPointer<THelpWin1> help_;
};

}  // namespace vantelo

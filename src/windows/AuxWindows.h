// The auxiliary windows the program creates hidden at start and shows on
// demand. Their content is added by the features they belong to.
#pragma once

#include <QWidget>

namespace vantelo {

// Options window.
class TSetOptn1 : public QWidget {
    Q_OBJECT
public:
    explicit TSetOptn1(QWidget* parent = nullptr);
};

// History log window.
class THistLog1 : public QWidget {
    Q_OBJECT
public:
    explicit THistLog1(QWidget* parent = nullptr);
};

// Video service window.
class TPrmptUTube1 : public QWidget {
    Q_OBJECT
public:
    explicit TPrmptUTube1(QWidget* parent = nullptr);
};

// Help window.
class THelpWin1 : public QWidget {
    Q_OBJECT
public:
    explicit THelpWin1(QWidget* parent = nullptr);
};

// Getting-started window.
class TQuikStart1 : public QWidget {
    Q_OBJECT
public:
    explicit TQuikStart1(QWidget* parent = nullptr);
};

}  // namespace vantelo

#include "core/CrossFeature.h"
#include "data/MainState.h"

#include <QPointer>

namespace vantelo {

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
    // Remembers the asking window's code (HELPFRM_CDE) and shows the one help window.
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

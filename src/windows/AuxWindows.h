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

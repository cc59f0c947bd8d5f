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

#include "TTetherWin1.h"

namespace vantelo {

TTetherWin1::TTetherWin1(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("TetherWin1");
    setWindowTitle(QStringLiteral("Photos Sent from another Computer or Device"));
    resize(830, 617);
    setAttribute(Qt::WA_QuitOnClose, false);
}

}  // namespace vantelo

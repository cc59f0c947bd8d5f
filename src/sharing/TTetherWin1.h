// The received-photos window.
#pragma once

#include <QWidget>

namespace vantelo {

class TTetherWin1 : public QWidget {
    Q_OBJECT
public:
    explicit TTetherWin1(QWidget* parent = nullptr);
};

}  // namespace vantelo

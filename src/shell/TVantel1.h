// The main window: five tabs on the left, the player pane on the right, the
// status bar with the clock. Owns every long-lived object of the program.
#pragma once

#include <QMainWindow>
#include <QStringList>

class QLabel;
class QTabWidget;
class QTimer;

namespace vantelo {

class TVantel1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TVantel1(const QStringList& arguments, QWidget* parent = nullptr);
    ~TVantel1() override;

    QTabWidget* TabControl1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QTimer* Timer1 = nullptr;

private:
    void Timer1Timer();
};

}  // namespace vantelo

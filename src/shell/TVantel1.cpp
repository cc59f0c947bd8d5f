#include "TVantel1.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace vantelo {

TVantel1::TVantel1(const QStringList& arguments, QWidget* parent) : QMainWindow(parent)
{
    setObjectName("Vantel1");
    setWindowTitle("Quillon Vantelo");
    TabControl1 = new QTabWidget(this);
    TabControl1->setObjectName("TabControl1");
    TabControl1->setTabPosition(QTabWidget::South);
    for (const char* name : {"Favorites", "A/V Editor", "Cut/Join/Merge", "Slide Show", "Capture"})
        TabControl1->addTab(new QWidget, name);
    setCentralWidget(TabControl1);
    Label1 = new QLabel(".", this);
    Label2 = new QLabel(this);
    statusBar()->addWidget(Label1, 1);
    statusBar()->addPermanentWidget(Label2);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TVantel1::Timer1Timer);
    Timer1->start();
    Timer1Timer();
}

TVantel1::~TVantel1() = default;

void TVantel1::Timer1Timer()
{
    Label2->setText(QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
}

}  // namespace vantelo

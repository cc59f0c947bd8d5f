// Entry point of the application library, called by the launcher once the
// media libraries are loaded.
#include "runtime/AVLog.h"
#include "runtime/qt/QtDispatcher.h"
#include "shell/TVantel1.h"

#include <QApplication>
#include <memory>

extern "C" __attribute__((visibility("default"))) int vantelo_app_main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillon Vantelo");
    QApplication::setDesktopFileName("vantelo");
    auto dispatcher = std::make_shared<vantelo::QtDispatcher>();
    vantelo::SetDefaultDispatcher(dispatcher);
    vantelo::EnsureRegistered();

    int status = 0;
    {
        vantelo::TVantel1 main(QApplication::arguments());
        main.show();
        status = app.exec();
    }
    vantelo::SetDefaultDispatcher(nullptr);
    return status;
}

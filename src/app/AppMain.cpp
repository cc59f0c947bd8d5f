// Entry point of the application library, called by the launcher once the
// media libraries are loaded.
#include "data/XdgFolders.h"
#include "runtime/AVLog.h"
#include "runtime/AVUtils.h"
#include "runtime/qt/QtDispatcher.h"
#include "shell/RunGuarded.h"
#include "shell/TVantel1.h"

#include <QApplication>
#include <QIcon>
#include <memory>

// Called by the installed launcher before vantelo_app_main: the folders then
// follow the XDG layout instead of the working directory.
extern "C" __attribute__((visibility("default"))) void vantelo_app_use_installed_layout()
{
    vantelo::SetInstalledLayout(true);
}

extern "C" __attribute__((visibility("default"))) int vantelo_app_main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vantelo::ResetNumericLocale();  // the libraries read numbers with a point
    QApplication::setApplicationName(QStringLiteral("Quillon Vantelo"));
    QApplication::setDesktopFileName(QStringLiteral("vantelo"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vantelo")));
    auto dispatcher = std::make_shared<vantelo::QtDispatcher>();
    vantelo::SetDefaultDispatcher(dispatcher);

    const int status = vantelo::RunGuarded([&] {
        vantelo::EnsureRegistered();
        // The main window, then the received-photos and getting-started
        // windows; the other auxiliary windows are made when first asked for.
        vantelo::TVantel1 main(QApplication::arguments());
        main.CreateAuxWindows();
        main.show();
        return app.exec();
    });
    vantelo::SetDefaultDispatcher(nullptr);
    return status;
}

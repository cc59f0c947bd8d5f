// Entry point of the application library, called by the launcher once the
// media libraries are loaded.
#include "runtime/AVLog.h"
#include "runtime/AVUtils.h"
#include "runtime/qt/QtDispatcher.h"
#include "sharing/TTetherWin1.h"
#include "shell/TVantel1.h"
#include "windows/AuxWindows.h"

#include <QApplication>
#include <QIcon>
#include <memory>

extern "C" __attribute__((visibility("default"))) int vantelo_app_main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vantelo::ResetNumericLocale();  // the libraries read numbers with a point
    QApplication::setApplicationName(QStringLiteral("Quillon Vantelo"));
    QApplication::setDesktopFileName(QStringLiteral("vantelo"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vantelo")));
    auto dispatcher = std::make_shared<vantelo::QtDispatcher>();
    vantelo::SetDefaultDispatcher(dispatcher);
    vantelo::EnsureRegistered();

    int status = 0;
    {
        // The windows, in their creation order; the six auxiliary ones start hidden.
        vantelo::TVantel1 main(QApplication::arguments());
        vantelo::TSetOptn1 setOptn1;
        vantelo::TTetherWin1 tetherWin1;
        vantelo::THistLog1 histLog1;
        vantelo::TPrmptUTube1 prmptUTube1;
        vantelo::THelpWin1 helpWin1;
        vantelo::TQuikStart1 quikStart1;
        main.SetOptn1 = &setOptn1;
        main.TetherWin1 = &tetherWin1;
        main.HistLog1 = &histLog1;
        main.PrmptUTube1 = &prmptUTube1;
        main.HelpWin1 = &helpWin1;
        main.QuikStart1 = &quikStart1;
        main.show();
        status = app.exec();
    }
    vantelo::SetDefaultDispatcher(nullptr);
    return status;
}

// vantelo: loads the media and audio libraries, then the application library,
// and runs it. A missing library or entry point is reported on stderr and, when
// a display exists, in a message box; the exit status is then non-zero.
//
// Environment: VANTELO_LIBDIR overrides the fallback folder (default: lib/
// beside the executable's folder); VANTELO_SYSTEM_LIBS=0 skips the system's
// search, so a bundle can be checked on its own; VANTELO_APPLIB names the
// application library.
#include "LibraryLoader.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path executableDir()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : self.parent_path();
}

int fail(int argc, char** argv, const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland)) {
        QApplication app(argc, argv);
        QMessageBox::critical(nullptr, "Quillon Vantelo", QString::fromStdString(message));
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace vantelo::launcher;
    const auto exeDir = executableDir();

    LoadOptions options;
    if (const char* dir = std::getenv("VANTELO_LIBDIR"); dir && *dir)
        options.fallbackFolder = dir;
    else
        options.fallbackFolder = (exeDir.parent_path() / "lib").string();
    if (options.fallbackFolder.back() != '/')
        options.fallbackFolder += '/';
    if (const char* sys = std::getenv("VANTELO_SYSTEM_LIBS"); sys && std::string(sys) == "0")
        options.systemSearch = false;

    std::string error;
    if (!LoadLibraries(RuntimeLibraries(), options, error))
        return fail(argc, argv, error);

    std::string appLib;
    if (const char* lib = std::getenv("VANTELO_APPLIB"); lib && *lib)
        appLib = lib;
    else {
        for (const auto& candidate : {exeDir.parent_path() / "lib" / "libvantelo_app.so",
                                      exeDir.parent_path() / "lib" / "vantelo" / "libvantelo_app.so",
                                      exeDir / "libvantelo_app.so"}) {
            if (std::filesystem::exists(candidate)) {
                appLib = candidate.string();
                break;
            }
        }
    }
    if (appLib.empty())
        return fail(argc, argv, "Can not load libvantelo_app.so");
    void* app = dlopen(appLib.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!app)
        return fail(argc, argv, "Can not load " + appLib + "\n" + dlerror());
    using AppMain = int (*)(int, char**);
    auto appMain = reinterpret_cast<AppMain>(dlsym(app, "vantelo_app_main"));
    if (!appMain)
        return fail(argc, argv, "Load vantelo_app_main failed!");
    return appMain(argc, argv);
}

// vantelo: loads the media and audio libraries, then the application library,
// and runs it. A missing library or entry point is reported on stderr and, when
// a display exists, in a message box; the exit status is then non-zero.
//
// Environment: VANTELO_LIBDIR overrides the fallback folder (default: lib/
// beside the executable's folder; the installed program: its own library
// folder); VANTELO_SYSTEM_LIBS=0 skips the system's search, so a bundle can be
// checked on its own; VANTELO_APPLIB names the application library.
//
// "--version" prints the versions and ends before any window or display is
// needed; "--" ends the options, so "vantelo -- --version" plays a file of
// that name.
#include "LibraryLoader.h"

#include <QApplication>
#include <QMessageBox>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Set for the installed program: the folder that holds the application
// library, searched instead of the current directory.
#ifdef VANTELO_INSTALLED_LIBDIR
constexpr const char* InstalledLibDir = VANTELO_INSTALLED_LIBDIR;
#else
constexpr const char* InstalledLibDir = nullptr;
#endif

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

    // Options end at "--"; what follows is the media file, whatever its name.
    std::vector<char*> args(argv, argv + argc);
    bool printVersion = false;
    if (args.size() > 1 && std::string(args[1]) == "--")
        args.erase(args.begin() + 1);
    else if (args.size() > 1 && std::string(args[1]) == "--version")
        printVersion = true;
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    argv = args.data();

    LoadOptions options;
    options.currentDirectory = InstalledLibDir == nullptr;
    if (const char* dir = std::getenv("VANTELO_LIBDIR"); dir && *dir)
        options.fallbackFolder = dir;
    else if (InstalledLibDir)
        options.fallbackFolder = InstalledLibDir;
    else
        options.fallbackFolder = (exeDir.parent_path() / "lib").string();
    if (options.fallbackFolder.back() != '/')
        options.fallbackFolder += '/';
    if (const char* sys = std::getenv("VANTELO_SYSTEM_LIBS"); sys && std::string(sys) == "0")
        options.systemSearch = false;

    std::string error;
    if (!LoadLibraries(RuntimeLibraries(), options, error)) {
        if (!printVersion)
            return fail(argc, argv, error);
        std::fprintf(stderr, "%s\n", error.c_str());  // no window for --version
        return 2;
    }
    if (printVersion) {
        std::printf("vantelo %s\n%s\nQt %s\n", VANTELO_VERSION, LoadedLibraryVersions().c_str(), qVersion());
        return 0;
    }

    std::string appLib;
    if (const char* lib = std::getenv("VANTELO_APPLIB"); lib && *lib)
        appLib = lib;
    else if (InstalledLibDir)
        appLib = std::string(InstalledLibDir) + "/libvantelo_app.so";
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
    if (InstalledLibDir) {
        using UseInstalledLayout = void (*)();
        auto useInstalled = reinterpret_cast<UseInstalledLayout>(dlsym(app, "vantelo_app_use_installed_layout"));
        if (!useInstalled)
            return fail(argc, argv, "Load vantelo_app_use_installed_layout failed!");
        useInstalled();
    }
    using AppMain = int (*)(int, char**);
    auto appMain = reinterpret_cast<AppMain>(dlsym(app, "vantelo_app_main"));
    if (!appMain)
        return fail(argc, argv, "Load vantelo_app_main failed!");
    return appMain(argc, argv);
}

// Where the installed program keeps its files: the XDG base and user folders.
// Runs from the build tree keep their folders under the working directory.
#pragma once

#include <QString>
#include <functional>

namespace vantelo {

// Folders without a trailing separator.
struct TXdgFolders {
    QString Home;
    QString DataHome;    // $XDG_DATA_HOME, else ~/.local/share
    QString ConfigHome;  // $XDG_CONFIG_HOME, else ~/.config
    QString Videos;      // $XDG_VIDEOS_DIR, else user-dirs.dirs, else ~/Videos
    QString Downloads;   // $XDG_DOWNLOAD_DIR, else user-dirs.dirs, else ~/Downloads

    // `env` returns a variable's value, empty when unset.
    static TXdgFolders Resolve(const std::function<QString(const char*)>& env);
    static TXdgFolders FromEnvironment();
};

// Whether the folders follow the installed layout; the installed launcher
// switches it on before the window is made.
bool InstalledLayout();
void SetInstalledLayout(bool on);

}  // namespace vantelo

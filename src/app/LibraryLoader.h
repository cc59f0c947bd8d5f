// The launcher's library loading. Each library is looked for in the current
// directory (not by the installed program), then in the fallback folder, then
// (unless disabled) by the system's normal search; every listed entry point must resolve. Nothing here
// links FFmpeg: the libraries are opened with dlopen so that the application
// library, loaded afterwards, reuses them.
#pragma once

#include <string>
#include <vector>

namespace vantelo::launcher {

struct LibrarySpec {
    std::string file;                      // "libavcodec.so.59"
    std::vector<std::string> entryPoints;  // names that must resolve
};

// The seven media libraries in load order, then the player's audio libraries.
const std::vector<LibrarySpec>& RuntimeLibraries();

struct LoadOptions {
    std::string fallbackFolder;  // ends with '/'
    bool systemSearch = true;
    // Off for the installed program: a folder of received or shared files must
    // never supply the code it runs.
    bool currentDirectory = true;
};

// Loads every library of `specs` in order. On failure returns false and sets
// `error` to "Can not load <folder><file>" or "Load <name> failed!".
bool LoadLibraries(const std::vector<LibrarySpec>& specs, const LoadOptions& options, std::string& error);

// The versions of the loaded media and audio libraries, as the libraries
// themselves report them: "FFmpeg <release> (libavutil x.y.z, ...)" and
// "SDL x.y.z, SDL_mixer x.y.z" on two lines. Call after LoadLibraries.
std::string LoadedLibraryVersions();

}  // namespace vantelo::launcher

// The launcher's library loading. Each library is looked for in the current
// directory, then in the fallback folder, then (unless disabled) by the
// system's normal search; every listed entry point must resolve. Nothing here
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
};

// Loads every library of `specs` in order. On failure returns false and sets
// `error` to "Can not load <folder><file>" or "Load <name> failed!".
bool LoadLibraries(const std::vector<LibrarySpec>& specs, const LoadOptions& options, std::string& error);

}  // namespace vantelo::launcher

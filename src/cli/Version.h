#pragma once

namespace vantelo::cli {
// Prints the program's version and those of the FFmpeg, SDL and Qt libraries
// it runs with (as loaded, which may differ from the headers it was built with).
int PrintVersion();
}  // namespace vantelo::cli

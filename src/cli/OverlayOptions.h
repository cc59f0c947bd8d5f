// The logo and title options of `convert` and `play`, built into the video
// filter string by the editor's own chain builder:
//   --logo FILE [--logo-at X,Y] [--logo-size W,H]
//   --title TEXT [--title-at X,Y] [--font FILE] [--font-size N] [--font-color #RRGGBB|#AARRGGBB]
// The two exclude each other, as the window's check boxes do.
#pragma once

#include "filters/FilterChain.h"

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

namespace vantelo::cli {

struct OverlayOptions {
    TLogoSettings Logo;
    TTitleSettings Title;
    bool Any() const { return Logo.On || Title.On; }
};

extern const char* const kOverlayUsage;

// Takes the overlay options out of `args` (the rest stays in order) into
// `out`. Returns an error text for the user, empty when they are fine.
std::string ExtractOverlayOptions(std::vector<std::string>& args, OverlayOptions& out);

// The video filter string: `vf` (when given) as the chain, then the logo or
// title. The logo's copy goes into a private folder under the system's
// temporary folder, which `keep` holds and removes when it goes.
// Throws TChainError when the logo cannot be used.
std::string BuildOverlayFilters(const std::string& vf, const OverlayOptions& overlay,
                                std::unique_ptr<QTemporaryDir>& keep);

}  // namespace vantelo::cli

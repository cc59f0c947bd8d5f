// Cut: the section BEGIN..END of a file, in both streams, starting at 0.
// Reading starts at the key frame before BEGIN; the converter drops what it
// decodes before it, so the time spent follows the length kept, not BEGIN.
// A copy cut keeps the packets as they are and therefore starts at the key
// frame at or before BEGIN. A smart cut copies the whole groups of pictures
// inside the section and re-encodes only its two ends (TSmartCut.h); where
// that cannot match the source it re-encodes the section with the source's
// codecs at high quality instead, and says so.
#pragma once

#include "TOperationRun.h"

namespace vantelo {

class TAVProfile;

enum class TCutMode { Encode, Copy, Smart };

struct TCutOperation {
    QString Source;
    QString Output;        // where the user asked for it
    double Begin = 0;      // seconds
    double End = 0;        // seconds; past the duration: cut to it
    TCutMode Mode = TCutMode::Encode;
    TAVProfile* Profile = nullptr;  // Encode: the output profile
    QString VideoFilters;  // Encode: the editor's chains (empty: none)
    QString AudioFilters;

    // Encode: Output with the profile's extension; Smart: with the source's
    // (its container holds the copied packets); Copy: Output.
    QString OutputPath() const;
    // Probes Source and checks the section; throws with the user's message
    // when the cut cannot be made. History gets "C" with the source and the
    // written path. `notice` receives what the user should know about the
    // result (where a copy really starts), or stays empty; a smart cut tells
    // what it copied in the result's Note, as it decides that while it runs.
    TRunRequest Request(QString* notice = nullptr) const;
};

}  // namespace vantelo

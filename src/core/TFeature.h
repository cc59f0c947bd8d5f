// A feature's controller as the main window keeps it: owned in one list in
// the order they were made (each after what it uses), stopped in the reverse
// order before any of them goes.
#pragma once

namespace vantelo {

class TFeature {
public:
    virtual ~TFeature() = default;
    // Ends every run and thread of the feature and waits for them; after it
    // nothing of the feature reports or touches the window. Called once, with
    // the core and the features it was made after still whole.
    virtual void Stop() = 0;
};

}  // namespace vantelo

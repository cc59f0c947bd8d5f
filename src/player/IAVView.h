// What the player needs from a picture view. Called on the user-interface
// thread (through the player's dispatcher). The widget implementing it lives
// in a UI target; the engine never sees it.
#pragma once

#include <cstdint>

extern "C" {
struct AVFrame;
}

namespace vantelo {

class IAVView {
public:
    virtual ~IAVView() = default;
    // Copies a BGRA picture into the view.
    virtual void DrawFrame(const AVFrame* frame) = 0;
    // Sizes the view's picture buffer; 0 x 0 shows nothing.
    virtual void SetFrameSize(int width, int height) = 0;
    // Fills the picture buffer with a 32-bit ARGB colour.
    virtual void ClearFrame(uint32_t color) = 0;
    // True when DrawFrame also takes 8-bit planar YUV 4:2:0 pictures and
    // turns them into its BGRA picture itself. When every registered view
    // does (and nothing else asks for BGRA), the player hands them the
    // picture queue's own picture and makes no BGRA copy of its own.
    virtual bool DrawsYuv() const { return false; }
};

}  // namespace vantelo

// A region of the desktop for the screen-region input: size and top-left corner
// in screen pixels. The input asks for every frame.
#pragma once

#include <cstdint>

namespace vantelo {

class TAVCapture {
public:
    virtual ~TAVCapture() = default;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual int32_t GetXOffset() = 0;
    virtual int32_t GetYOffset() = 0;
};

// A region that stays where it was put.
class TFixedCapture : public TAVCapture {
public:
    TFixedCapture(int32_t width, int32_t height, int32_t x, int32_t y) : w_(width), h_(height), x_(x), y_(y) {}
    int32_t GetWidth() override { return w_; }
    int32_t GetHeight() override { return h_; }
    int32_t GetXOffset() override { return x_; }
    int32_t GetYOffset() override { return y_; }

private:
    const int32_t w_, h_, x_, y_;
};

// The main window's region: 320x240 at the screen's top-left corner. It stays
// put: a corner that moved on every call would make the recording shake.
class TMyCapture : public TFixedCapture {
public:
    TMyCapture() : TFixedCapture(320, 240, 0, 0) {}
};

}  // namespace vantelo

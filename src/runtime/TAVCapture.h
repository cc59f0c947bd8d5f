// A region of the desktop for the screen-region input: size and top-left corner
// in screen pixels. The input asks for every frame.
#pragma once

#include <cstdint>
#include <random>

namespace vantelo {

class TAVCapture {
public:
    virtual ~TAVCapture() = default;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual int32_t GetXOffset() = 0;
    virtual int32_t GetYOffset() = 0;
};

// The main window's region: 320x240 whose corner moves by 0..9 pixels on every call.
class TMyCapture : public TAVCapture {
public:
    int32_t GetWidth() override { return 320; }
    int32_t GetHeight() override { return 240; }
    int32_t GetXOffset() override { return offset_(rng_); }
    int32_t GetYOffset() override { return offset_(rng_); }

private:
    std::mt19937 rng_{std::random_device{}()};
    std::uniform_int_distribution<int32_t> offset_{0, 9};
};

}  // namespace vantelo

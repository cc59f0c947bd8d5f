// "pipewire": a screen-cast stream of a PipeWire remote (the fd the
// screen-cast portal hands out) as one more of the program's own capture
// inputs, opened like "gdi2":
//
//   auto s = std::make_shared<TPipeWireSettings>();
//   s->fd = remoteFd;  s->node = nodeId;            // the settings own the fd
//   const int64_t h = CaptureInputs().PipeWire->Add(s);
//   converter.InputFiles.Add(InputUrl("pipewire", h));
//
//   PipeWire thread (pw_thread_loop) ─ process: each picture copied into a
//        slot of a small pool (MemFd / MemPtr buffers, mapped), stamped with
//        its arrival ─ queue (≤ 6)
//   demuxer Read (reading thread) ─ the oldest queued picture on the frame
//        rate's tick nearest to its arrival (or the next free one), else, on
//        a quiet screen, the last one again ─ NUT packet (crop applied)
//
// The compositor sends pictures only when the screen changes, so a quiet
// screen repeats its last picture at the frame rate, as "gdi2" does. Pictures
// keep the time they arrived, so a reading thread that falls behind for a
// moment loses none of them; only a stream faster than the frame rate loses
// the pictures that find no tick of their own.
#pragma once

#include "runtime/capture/TCaptureInputs.h"

#include <atomic>
#include <cstdint>

namespace vantelo {

struct TPipeWireSettings : TCaptureCommon {
    TPipeWireSettings() = default;
    TPipeWireSettings(const TPipeWireSettings&) = delete;
    TPipeWireSettings& operator=(const TPipeWireSettings&) = delete;
    ~TPipeWireSettings();

    int fd = -1;        // the PipeWire remote; owned (closed with the settings), each open uses a copy
    uint32_t node = 0;  // the stream's node id
    // A part of the stream's picture; width 0: the whole picture.
    int crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
    // How long an open waits for the first picture.
    int first_picture_ms = 8000;

    // Pictures the stream delivered to the open input, and those recorded
    // (counted once each, repeats not counted).
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> recorded{0};
};

class TPipeWireSource final : public TCaptureSource<TPipeWireSettings> {
public:
    TAVInputIO OpenIO(int64_t index) override;
};

// The PipeWire library's version at run time ("0.3.65").
const char* PipeWireVersion();

}  // namespace vantelo

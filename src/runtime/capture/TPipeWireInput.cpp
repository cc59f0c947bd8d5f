/*
 * Records one PipeWire screen-cast stream as raw video behind the byte reader that muxes captures
 * into NUT. The constructor connects, then waits for the first picture, since the header needs its
 * size and layout. From then on two threads meet at a short queue under `lock_`: PipeWire's thread
 * copies each usable picture out of its buffer and queues it, and the reading thread takes
 * pictures in Capture, gives each a slot on the frame rate's grid and repeats the last one while
 * the screen is quiet. Errors travel the same way, as a text that Capture turns into the end
 * reason. Release undoes the connection after a failed connect or wait, at the stream's end and on
 * destruction.
 */
#include "runtime/capture/TPipeWireInput.h"

#include "runtime/AVError.h"
#include "runtime/FFmpegPtr.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
}

namespace vantelo {

TPipeWireSettings::~TPipeWireSettings()
{
    // The settings own this descriptor. The reader connects with a duplicate, so closing it here
    // does not touch a connection that PipeWire holds.
    if (fd >= 0)
        ::close(fd);
}

const char* PipeWireVersion()
{
    // The version of the library loaded at run time, which can differ from the headers the program
    // was built with.
    return pw_get_library_version();
}

namespace {

void InitPipeWire()
{
    static std::once_flag once;
    // Readers may be opened on several threads; a second one waits here until the first has
    // finished pw_init.
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Maps only layouts of four bytes per pixel, because the copying and the packet size count on
// width * 4. A layout added here must also be offered in Connect.
AVPixelFormat PixelFormatOf(uint32_t spa)
{
    switch (spa) {
    case SPA_VIDEO_FORMAT_BGRx: return AV_PIX_FMT_BGR0;
    case SPA_VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
    case SPA_VIDEO_FORMAT_RGBx: return AV_PIX_FMT_RGB0;
    case SPA_VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
    default: return AV_PIX_FMT_NONE;
    }
}

struct BufferDeleter {
    // Gives up one reference. The memory returns to its pool once the queue, `last_` and the
    // packets have all let go of it.
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;
struct PoolDeleter {
    // FFmpeg frees the pool only after its last buffer is back, so a pool can be replaced while
    // pictures from it are still queued.
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

// One picture: the stream's size, and the part recorded (the crop) as packed
// rows in memory of a pool, handed on to the packets without another copy.
struct Picture {
    // The size of the whole picture, not of the crop, so that Capture notices a changed screen
    // even when the crop would still fit.
    int width = 0, height = 0;
    int64_t arrival = 0;  // µs from the recording's epoch
    BufferPtr buf;        // null when the crop does not fit the picture
};

class PipeWireReader final : public TCaptureReader {
public:
    explicit PipeWireReader(std::shared_ptr<TPipeWireSettings> s)
        : s_(std::move(s)), epoch_(s_->clock ? s_->clock->epoch : MonotonicMicros()),
          rate_num_(std::max(1, s_->rate_num)), rate_den_(std::max(1, s_->rate_den))
    {
        if (s_->fd < 0)
            throw EAVError("The screen-cast stream has no PipeWire connection", AVERROR(EINVAL));
        InitPipeWire();
        try {
            Connect();
            WaitFirstPicture();
        } catch (...) {
            // A constructor that throws gets no destructor call, so the PipeWire thread is ended
            // here, before the members its callbacks use are gone.
            Release();
            throw;
        }
        TCaptureStream st;
        st.width = out_w_;
        st.height = out_h_;
        st.pix_fmt = pix_fmt_;
        st.rate_num = s_->rate_num;
        st.rate_den = s_->rate_den;
        Start({st});
    }
    // The base destructor can no longer reach this class's Finish, so the release happens here.
    // After an earlier Finish it finds null pointers and does nothing.
    ~PipeWireReader() override { Release(); }

protected:
    // Picks the next slot and fills the packet from `last_`. The order of the checks matters: a
    // stop comes first, then queued pictures, then an error, then a repeat.
    int Capture(AVPacket* pkt) override
    {
        int64_t slot = 0;
        {
            std::unique_lock g(lock_);
            for (;;) {
                // A stop discards what is still queued and leaves the end reason as it is.
                if (s_->stop.load())
                    return AVERROR_EOF;
                // Looked at before `error_`, so pictures that arrived ahead of a failure are still
                // recorded.
                if (!queue_.empty()) {
                    Picture p = std::move(queue_.front());
                    queue_.pop_front();
                    // The first picture is the screen as the recording starts: it opens
                    // the time line at 0, as the sound does (the converter starts every
                    // input at its own first stamp).
                    const int64_t natural = last_slot_ < 0 ? 0 : SlotOf(p.arrival);
                    slot = std::max(natural, last_slot_ + 1);
                    // At 30 fps a picture arriving at 100000 µs belongs to slot 3. With
                    // `last_slot_` at 4 it takes slot 5 and is kept; with `last_slot_` at 5 it
                    // would need slot 6, more than two late, and is dropped without moving the
                    // time line.
                    if (slot > natural + kMaxLateSlots)
                        continue;  // faster than the frame rate: this one has no slot of its own
                    last_ = std::move(p);
                    // Repeats do not pass here, so they are not counted.
                    ++s_->recorded;
                    break;
                }
                if (!error_.empty()) {
                    // A failure after the open ends the stream with EOF instead of an error, so
                    // what was recorded so far is finished cleanly; the cause goes to the
                    // settings.
                    s_->SetEndReason(error_);
                    return AVERROR_EOF;
                }
                // A quiet screen: the last picture again, once its next slot is well past.
                const int64_t now = MonotonicMicros() - epoch_;
                // At 30 fps with `last_slot_` 3, slot 4 (133333 µs) is filled by a repeat only
                // from 166667 µs on. Pictures arriving before 150000 µs round to slot 4, so a real
                // one has had its chance by then.
                const int64_t due = TimeOf(last_slot_ + 2);
                if (last_slot_ >= 0 && now >= due) {
                    slot = last_slot_ + 1;
                    break;
                }
                // Short waits, so that a stop is seen at once.
                const int64_t wait = last_slot_ < 0 ? 20000 : std::min<int64_t>(due - now, 20000);
                // The wait gives up `lock_`, which lets PipeWire's thread queue a picture and wake
                // this one early. Raising the stop flag notifies nobody; the timeout is what
                // reveals it.
                cv_.wait_for(g, std::chrono::microseconds(std::max<int64_t>(wait, 1)));
            }
        }
        last_slot_ = slot;
        const int64_t pts = TimeOf(slot);
        // The header promised one size for the whole stream. The first picture fixed it; a picture
        // of another size, or one the crop no longer fits (no buffer), cannot follow.
        if (last_.width != pic_w_ || last_.height != pic_h_ || !last_.buf) {
            s_->SetEndReason("The recorded screen changed its size; the recording ends.");
            return AVERROR_EOF;
        }
        // A repeat shares the picture's memory: packets are only read.
        pkt->buf = av_buffer_ref(last_.buf.get());
        if (!pkt->buf)
            return AVERROR(ENOMEM);
        pkt->data = pkt->buf->data;
        // The rows lie packed, so the size is exact: 1920x1080 gives 8294400 bytes. The buffer
        // itself is longer by FFmpeg's padding.
        pkt->size = out_w_ * out_h_ * 4;
        pkt->pts = pkt->dts = pts;
        // Taken as the difference of two rounded times, so packets adjoin and rounding never adds
        // up: at 30000/1001 the first three last 33367, 33366 and 33367 µs.
        pkt->duration = TimeOf(slot + 1) - pts;
        pkt->stream_index = 0;
        // Raw pictures do not depend on one another, so each is a key frame.
        pkt->flags |= AV_PKT_FLAG_KEY;
        return 0;
    }
    void Finish() override { Release(); }

private:
    // Builds loop, context, core and stream in that order and stores each in its member at once,
    // so that Release can clear away whatever exists when a later step throws.
    void Connect()
    {
        loop_ = pw_thread_loop_new("vantelo-pw", nullptr);
        if (!loop_)
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) < 0)
            throw EAVError("The PipeWire client could not start", AVERROR(EIO));
        // The loop's thread is running now, so PipeWire objects may be touched only under the
        // loop's lock. Callbacks on that thread wait until it is released.
        pw_thread_loop_lock(loop_);
        // The compositor skips a picture for a stream whose buffers are not back
        // yet: the thread that hands them back asks to run before the encoder's
        // (refused without the right to; nothing changes then).
        pw_loop_invoke(
            pw_thread_loop_get_loop(loop_),
            [](spa_loop*, bool, uint32_t, const void*, size_t, void*) -> int {
                // Linux keeps the nice value per thread, so the id must be that of the thread
                // running this lambda, not the process's.
                setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
                return 0;
            },
            0, nullptr, 0, false, nullptr);
        // The library takes over the copy it is given (closed on disconnect or error).
        const int fd = fcntl(s_->fd, F_DUPFD_CLOEXEC, 3);
        // A failed duplication leaves `core_` null and ends in the same error as a failed
        // connection.
        core_ = fd >= 0 ? pw_context_connect_fd(context_, fd, nullptr, 0) : nullptr;
        if (!core_) {
            // The loop's lock goes back before the throw: Release has to stop the loop's thread,
            // which cannot end while this thread still holds it.
            pw_thread_loop_unlock(loop_);
            throw EAVError("Cannot connect to the screen-cast stream (PipeWire)", AVERROR(EIO));
        }
        // The listener keeps a pointer to this table, so it is static and shared by all readers;
        // `data` tells which reader an event is for.
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = [](void* data, uint32_t id, int, int res, const char* message) {
                // Errors about other objects arrive here as well; only one reported for the core
                // itself ends the recording.
                if (id == PW_ID_CORE)
                    static_cast<PipeWireReader*>(data)->Fail(
                        std::string("The screen-cast stream failed: ") + (message ? message : spa_strerror(res)));
            };
            return e;
        }();
        pw_core_add_listener(core_, &core_listener_, &coreEvents, this);
        stream_ = pw_stream_new(core_, "vantelo screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream_) {
            pw_thread_loop_unlock(loop_);
            throw EAVError("The screen-cast stream could not be made", AVERROR(EIO));
        }
        static const pw_stream_events streamEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
                auto* self = static_cast<PipeWireReader*>(data);
                // Both states go through Fail: before the first picture they make the open throw,
                // later they end the stream with this text.
                if (state == PW_STREAM_STATE_ERROR)
                    self->Fail(std::string("The screen-cast stream failed: ") + (error ? error : "unknown error"));
                else if (state == PW_STREAM_STATE_UNCONNECTED)
                    self->Fail("The screen-cast stream ended; the recording ends.");
            };
            e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
                static_cast<PipeWireReader*>(data)->OnParam(id, param);
            };
            e.process = [](void* data) { static_cast<PipeWireReader*>(data)->OnProcess(); };
            return e;
        }();
        pw_stream_add_listener(stream_, &stream_listener_, &streamEvents, this);

        // The pod is built inside `space`, which therefore has to stay in scope until
        // pw_stream_connect has returned.
        uint8_t space[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof(space));
        spa_rectangle defSize = SPA_RECTANGLE(1280, 720), minSize = SPA_RECTANGLE(1, 1),
                      maxSize = SPA_RECTANGLE(16384, 16384);
        // The default rate 0/1 means a variable rate: pictures come when the screen changes, and
        // Capture does the spacing.
        spa_fraction defRate = SPA_FRACTION(0, 1), minRate = SPA_FRACTION(0, 1), maxRate = SPA_FRACTION(1000, 1);
        const spa_pod* params[1];
        // The 5 counts the preferred BGRx once as the default and then the four choices; another
        // format raises it.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
        // MAP_BUFFERS gives the shared memory an address; without it Take would find no data
        // pointer. As RT_PROCESS is not asked for, OnProcess runs on the loop's thread, where it
        // may allocate and wait for `lock_`.
        const int ret = pw_stream_connect(stream_, PW_DIRECTION_INPUT, s_->node,
                                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                       PW_STREAM_FLAG_MAP_BUFFERS),
                                          params, 1);
        pw_thread_loop_unlock(loop_);
        if (ret < 0)
            throw EAVError(Format("Cannot connect to the screen-cast stream %u (%s)", s_->node, spa_strerror(ret)),
                           AVERROR(EIO));
    }

    // Runs on the opening thread and leaves the picture in the queue, where Capture finds it for
    // slot 0. An error counts even when a picture has come.
    void WaitFirstPicture()
    {
        std::unique_lock g(lock_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_->first_picture_ms);
        // Short waits, so that a stop during the open is seen at once.
        while (queue_.empty() && error_.empty() && !s_->stop.load() && std::chrono::steady_clock::now() < until)
            cv_.wait_for(g, std::chrono::milliseconds(20));
        if (!error_.empty())
            throw EAVError(error_, AVERROR(EIO));
        if (queue_.empty()) {
            // A code of its own, so a caller can tell a stop from a stream that stayed silent for
            // `first_picture_ms`.
            if (s_->stop.load())
                throw EAVError("The recording was stopped before the screen sent a picture", AVERROR_EXIT);
            throw EAVError("The screen-cast stream sent no picture", AVERROR(ETIMEDOUT));
        }
        pic_w_ = queue_.front().width;
        pic_h_ = queue_.front().height;
        pix_fmt_ = PixelFormatOf(format_);
        // A picture without a buffer means that the crop reaches outside it.
        if (!queue_.front().buf)
            throw EAVError("Specified size greater than Desktop size.", AVERROR(EINVAL));
        // `crop_width` alone decides whether the crop applies, exactly as in TakeRows. The two
        // must agree, since the packet size comes from here and the buffer size from there.
        out_w_ = s_->crop_width > 0 ? s_->crop_width : pic_w_;
        out_h_ = s_->crop_width > 0 ? s_->crop_height : pic_h_;
    }

    // PipeWire thread.
    void OnParam(uint32_t id, const spa_pod* param)
    {
        // A null param means that the format was withdrawn; the last one then stays in place.
        if (id != SPA_PARAM_Format || !param)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0 || PixelFormatOf(info.format) == AV_PIX_FMT_NONE) {
            Fail("The screen-cast stream offers no picture layout that can be recorded");
            return;
        }
        {
            // Only `format_` needs the lock, as the opening thread reads it; the size below stays
            // on PipeWire's thread.
            std::lock_guard g(lock_);
            format_ = info.format;
        }
        size_w_ = static_cast<int>(info.size.width);
        size_h_ = static_cast<int>(info.size.height);
        uint8_t space[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof(space));
        // Asks for 8 buffers and accepts 2 to 16, each with a single block, because Take reads
        // only the first.
        const spa_pod* params[2];
        // Memory the program can map: no DMA-BUF, which would need a GPU to read.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // A window's stream has the monitor's size and says where the window lies in it.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
        pw_stream_update_params(stream_, params, 2);
    }

    // PipeWire thread: copies every picture out at once, so the buffers go back.
    void OnProcess()
    {
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream_)) {
            Take(b->buffer);
            // Handed back even when Take skipped the picture, or the stream would run out of
            // buffers. Nothing may point into `b` after this.
            pw_stream_queue_buffer(stream_, b);
        }
    }

    void Take(const spa_buffer* buf)
    {
        if (!buf || buf->n_datas < 1)
            return;
        const spa_data& d = buf->datas[0];
        if (!d.data || !d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return;  // e.g. a cursor-only update
        const int stride = d.chunk->stride;
        if (stride <= 0 || d.chunk->offset >= d.maxsize)
            return;
        const uint8_t* data = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
        // Bytes from the picture's start to the end of the mapped memory; the checks below measure
        // against this.
        size_t available = d.maxsize - d.chunk->offset;
        int w = size_w_, h = size_h_;
        const auto* crop =
            static_cast<const spa_meta_region*>(spa_buffer_find_meta_data(buf, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        if (crop && spa_meta_region_is_valid(crop)) {
            // 64-bit values, so that position plus size cannot overflow before it is compared.
            const int64_t cx = crop->region.position.x, cy = crop->region.position.y;
            const int64_t cw = crop->region.size.width, ch = crop->region.size.height;
            if (cx < 0 || cy < 0 || cx + cw > w || cy + ch > h)
                return;
            // A window at 100,50 with a stride of 7680 starts 50 * 7680 + 100 * 4 = 384400 bytes
            // in.
            const size_t skip = static_cast<size_t>(cy) * stride + static_cast<size_t>(cx) * 4;
            // Keeps the unsigned subtraction below from wrapping round.
            if (skip >= available)
                return;
            data += skip;
            available -= skip;
            // From here on the window is the picture: the settings' crop counts from its corner,
            // and a resized window looks like a changed size.
            w = static_cast<int>(cw);
            h = static_cast<int>(ch);
        }
        TakeRows(data, available, stride, w, h);
    }

    // PipeWire thread: copies the recorded part once, into memory of the pool.
    void TakeRows(const uint8_t* data, size_t available, int stride, int w, int h)
    {
        // The last row needs no padding behind it. At 1366x768 with a stride of 5504 the picture
        // needs 5504 * 767 + 5464 = 4227032 bytes, 40 fewer than 768 full strides.
        if (w <= 0 || h <= 0 || stride < w * 4 || static_cast<size_t>(stride) * (h - 1) + w * 4 > available)
            return;
        Picture p;
        p.width = w;
        p.height = h;
        // Taken on the program's own clock, which the epoch belongs to; before the epoch it counts
        // as 0, so no slot is negative.
        p.arrival = std::max<int64_t>(0, MonotonicMicros() - epoch_);
        const bool crop = s_->crop_width > 0;
        const int cx = crop ? s_->crop_x : 0, cy = crop ? s_->crop_y : 0;
        const int cw = crop ? s_->crop_width : w, ch = crop ? s_->crop_height : h;
        // When the crop does not fit, the picture is still queued, without a buffer, so that the
        // reading thread learns of it and ends the recording.
        if (cw > 0 && ch > 0 && cx >= 0 && cy >= 0 && cx + cw <= w && cy + ch <= h) {
            const size_t size = static_cast<size_t>(cw) * ch * 4;
            if (!pool_ || pool_size_ != size) {
                pool_.reset(av_buffer_pool_init(size + AV_INPUT_BUFFER_PADDING_SIZE, av_buffer_alloc));
                pool_size_ = size;
            }
            p.buf.reset(pool_ ? av_buffer_pool_get(pool_.get()) : nullptr);
            // Out of memory, the picture is dropped. Queued without a buffer it would be taken for
            // a changed screen.
            if (!p.buf)
                return;
            const size_t row = static_cast<size_t>(cw) * 4;
            const uint8_t* src = data + static_cast<size_t>(cy) * stride + static_cast<size_t>(cx) * 4;
            // Row by row, because the source rows may carry padding and the recorded ones must
            // not.
            for (int y = 0; y < ch; ++y)
                std::memcpy(p.buf->data + y * row, src + static_cast<size_t>(y) * stride, row);
        }
        // Locked only after the copying, so the reading thread never waits for it.
        std::lock_guard g(lock_);
        // A bounded wait: older pictures give way to the newest.
        if (queue_.size() >= kQueued)
            queue_.pop_front();
        queue_.push_back(std::move(p));
        // Also counts pictures that later give way in the queue or find no slot.
        ++s_->received;
        cv_.notify_all();
    }

    // Takes `lock_`, which is not recursive, so the caller must not hold it.
    void Fail(const std::string& why)
    {
        std::lock_guard g(lock_);
        // The first cause stays: an error followed by a disconnect keeps the error's text.
        if (error_.empty())
            error_ = why;
        cv_.notify_all();
    }

    // May be called again and after a half-finished Connect, as each step tests its pointer. It
    // waits for PipeWire's thread to end, so it must never run on that thread.
    void Release()
    {
        if (loop_) {
            pw_thread_loop_lock(loop_);
            if (stream_) {
                // Removed before the disconnect, whose unconnected state would otherwise reach
                // Fail as if the stream had ended by itself.
                spa_hook_remove(&stream_listener_);
                pw_stream_disconnect(stream_);
                pw_stream_destroy(stream_);
                stream_ = nullptr;
            }
            if (core_) {
                spa_hook_remove(&core_listener_);
                pw_core_disconnect(core_);
                core_ = nullptr;
            }
            // The thread needs the lock to finish, so it is released before the stop.
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
        }
        if (context_) {
            // Only now, with the thread ended, and before the loop that the context was built on.
            pw_context_destroy(context_);
            context_ = nullptr;
        }
        if (loop_) {
            pw_thread_loop_destroy(loop_);
            loop_ = nullptr;
        }
    }

    // The most pictures held for a slow reader: about 200 ms at 30 fps, or some 50 MB at
    // 1920x1080.
    static constexpr size_t kQueued = 6;

    std::shared_ptr<TPipeWireSettings> s_;
    // The frame rate's grid: every picture takes the slot nearest to its
    // arrival, or the next free one, so no two share a slot and none is lost
    // to a time line that runs ahead.
    int64_t SlotOf(int64_t micros) const { return av_rescale_rnd(micros, rate_num_, 1000000LL * rate_den_, AV_ROUND_NEAR_INF); }
    // Turns a slot back into its time in µs, rounded to the nearest.
    int64_t TimeOf(int64_t slot) const { return av_rescale(slot, 1000000LL * rate_den_, rate_num_); }
    // Lets a short burst run ahead of the clock. A steady 60 fps stream recorded at 30 soon uses
    // this up, and then every second picture is dropped.
    static constexpr int64_t kMaxLateSlots = 2;

    const int64_t epoch_;
    // Raised to at least 1, so that neither conversion divides by zero.
    const int rate_num_, rate_den_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook core_listener_{};
    spa_hook stream_listener_{};

    // PipeWire's callbacks take this while holding the loop's lock, so code that holds `lock_`
    // must not ask for the loop's lock.
    std::mutex lock_;
    std::condition_variable cv_;
    uint32_t format_ = SPA_VIDEO_FORMAT_UNKNOWN;  // lock_
    std::deque<Picture> queue_;                   // lock_
    std::string error_;                           // lock_

    // PipeWire thread only.
    int size_w_ = 0, size_h_ = 0;  // from the format
    std::unique_ptr<AVBufferPool, PoolDeleter> pool_;
    size_t pool_size_ = 0;

    // Reading thread only.
    Picture last_;
    // -1 until the first picture is taken, which makes the next free slot 0.
    int64_t last_slot_ = -1;
    // Set once by WaitFirstPicture and fixed from then on: `pic_` is the whole picture, `out_` the
    // part recorded.
    int pic_w_ = 0, pic_h_ = 0, out_w_ = 0, out_h_ = 0;
    AVPixelFormat pix_fmt_ = AV_PIX_FMT_NONE;
};

}  // namespace

// Blocks until the first picture is there, and throws EAVError for an unknown handle or a failed
// open. The reader shares the settings, so removing the handle later does not take them away from
// it.
TAVInputIO TPipeWireSource::OpenIO(int64_t index)
{
    auto s = table_.Get(index);
    if (!s)
        throw EAVError(Format("The input \"pipewire\" has no capture %lld", static_cast<long long>(index)),
                       AVERROR(ENOENT));
    TAVInputIO io = MakeReaderIO(std::make_unique<PipeWireReader>(std::move(s)), 65536);
    // Names the container that the reader's base class writes.
    io.format = "nut";
    return io;
}

}  // namespace vantelo

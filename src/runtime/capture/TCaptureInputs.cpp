/*
 * Feeds live captures of an X screen region, of application pictures and of a sound device into
 * the input layer as timed packets. Each OpenIO here looks up the settings behind a handle and
 * builds a reader from them; its constructor checks the source and describes the stream with
 * Start, and Capture then fills one packet per call. Picture readers stamp packets with a pacer
 * tick, while the sound reader counts samples. Reader and settings stay linked: the stop flag in
 * the settings ends the capture, and the end reason there tells why a picture source ended by
 * itself.
 */
#include "runtime/capture/TCaptureInputs.h"
#include "runtime/capture/TPipeWireInput.h"

#include "runtime/AVError.h"
#include "runtime/FFmpegPtr.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

namespace vantelo {

// Size and pixels change under one lock, so a reader holding it never sees a new size with old
// bytes. `pixels` must hold w*h*4 bytes, for example 307200 for 320x240.
void TCapturePicture::Set(const uint8_t* pixels, int w, int h)
{
    std::lock_guard g(lock);
    width = w;
    height = h;
    bgra.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
}

std::string TCaptureCommon::EndReason() const
{
    std::lock_guard g(lock_);
    return end_reason_;
}

// The first reason is kept, as later ones are often only consequences of it; the log still gets
// each of them.
void TCaptureCommon::SetEndReason(const std::string& reason)
{
    std::lock_guard g(lock_);
    if (end_reason_.empty())
        end_reason_ = reason;
    av_log(nullptr, AV_LOG_WARNING, "%s\n", reason.c_str());
}

// Turns a handle into its shared settings; an unknown handle throws ENOENT, so the OpenIO methods
// never build a reader on null settings.
template <typename S>
std::shared_ptr<S> TCaptureSource<S>::Settings(int64_t handle, const char* name) const
{
    auto s = table_.Get(handle);
    if (!s)
        throw EAVError(Format("The input \"%s\" has no capture %lld", name, static_cast<long long>(handle)),
                       AVERROR(ENOENT));
    return s;
}

namespace {

// Zero of the time line in monotonic microseconds. Captures given the same clock share it and so
// stay in step; without a clock the zero is the moment the reader is built.
int64_t EpochOf(const TCaptureCommon& c)
{
    return c.clock ? c.clock->epoch : MonotonicMicros();
}

// --- X11 ---------------------------------------------------------------------

struct XConnection {
    xcb_connection_t* conn = nullptr;
    xcb_screen_t* screen = nullptr;

    // Leaves either a usable connection and screen or both null; callers test Ok() instead of
    // catching an exception.
    explicit XConnection(const std::string& display)
    {
        int number = 0;
        conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &number);
        // xcb hands back a connection object even when connecting failed, and that object must
        // still be disconnected, which Close does.
        if (!conn || xcb_connection_has_error(conn)) {
            Close();
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        // The iterator can only step forward, so the screen number from the display name is
        // counted off: ":0.1" gives 1 and one step. A number past the last screen ends with rem at
        // 0 and no screen.
        for (int i = 0; it.rem && i < number; ++i)
            xcb_screen_next(&it);
        screen = it.rem ? it.data : nullptr;
        if (!screen)
            Close();
    }
    ~XConnection() { Close(); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    bool Ok() const { return conn && screen && !xcb_connection_has_error(conn); }
    void Close()
    {
        if (conn)
            xcb_disconnect(conn);
        conn = nullptr;
        screen = nullptr;
    }
    // The root window's size now (it follows RandR changes); false on an X error.
    bool RootSize(int& w, int& h) const
    {
        // On failure w and h keep their old values; the open check and ScreenSize rely on this to
        // fall back to the size from the connection setup.
        xcb_generic_error_t* err = nullptr;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, screen->root), &err);
        free(err);
        if (!g)
            return false;
        w = g->width;
        h = g->height;
        free(g);
        return true;
    }
};

// Depth and storage size differ: a screen of depth 24 is commonly stored with 32 bits per pixel.
// The result is 0 when the server lists no format for the depth.
int BitsPerPixel(xcb_connection_t* conn, int depth)
{
    const xcb_setup_t* setup = xcb_get_setup(conn);
    xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
    for (; it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    return 0;
}

// `bpp` is set before any refusal because the caller quotes it in its error text. The formats
// returned are all little-endian layouts, hence the refusal of servers with another byte order.
AVPixelFormat PixelFormatOf(xcb_connection_t* conn, const xcb_screen_t* screen, int& bpp)
{
    bpp = BitsPerPixel(conn, screen->root_depth);
    if (xcb_get_setup(conn)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return AV_PIX_FMT_NONE;
    switch (bpp) {
    case 32: return AV_PIX_FMT_BGR0;
    case 24: return AV_PIX_FMT_BGR24;
    case 16: return AV_PIX_FMT_RGB565LE;
    default: return AV_PIX_FMT_NONE;
    }
}

// Reads a screen region over X, through shared memory where the server allows it and with plain
// GetImage otherwise. The size is fixed at the open; the position is asked anew for every frame,
// so the region may move.
class Gdi2Reader final : public TCaptureReader {
public:
    // The pacer is initialised from s_, not from the moved-from parameter, so s_ has to stay
    // declared before pacer_.
    explicit Gdi2Reader(std::shared_ptr<TGdi2Settings> s) : s_(std::move(s)), pacer_(s_->rate_num, s_->rate_den, EpochOf(*s_))
    {
        if (!s_->region)
            throw EAVError("The screen capture has no region", AVERROR(EINVAL));
        width_ = s_->region->GetWidth();
        height_ = s_->region->GetHeight();
        const int x = s_->region->GetXOffset(), y = s_->region->GetYOffset();
        // The check connection lives only for the open; the reading thread opens its own.
        XConnection probe(s_->display);
        if (!probe.Ok())
            throw EAVError(Format("Cannot connect to the X display %s",
                                  s_->display.empty() ? "(DISPLAY)" : s_->display.c_str()),
                           AVERROR(EIO));
        // The setup data holds the size at connect time; RootSize replaces it with the current one
        // if the server answers.
        int sw = probe.screen->width_in_pixels, sh = probe.screen->height_in_pixels;
        probe.RootSize(sw, sh);
        // The region must lie wholly on the screen: on a 1920 wide screen a width of 320 fits at x
        // 1600 but not at 1601.
        if (width_ <= 0 || height_ <= 0 || x < 0 || y < 0 || sw < width_ + x || sh < height_ + y) {
            av_log(nullptr, AV_LOG_ERROR, "Specified size greater than Desktop size.\n");
            throw EAVError("Specified size greater than Desktop size.", AVERROR(EIO));
        }
        pix_fmt_ = PixelFormatOf(probe.conn, probe.screen, bpp_);
        if (pix_fmt_ == AV_PIX_FMT_NONE)
            throw EAVError(Format("The screen's pixel layout (%d bits) cannot be recorded", bpp_), AVERROR(ENOSYS));
        frame_size_ = static_cast<size_t>(width_) * height_ * (bpp_ / 8);
        TCaptureStream st;
        st.width = width_;
        st.height = height_;
        st.pix_fmt = pix_fmt_;
        st.rate_num = s_->rate_num;
        st.rate_den = s_->rate_den;
        Start({st});
    }
    ~Gdi2Reader() override { ReleaseX(); }

protected:
    int Capture(AVPacket* pkt) override
    {
        // Waiting comes first, so the pixels are read at the tick and not before the wait. A
        // negative tick ends the stream.
        const int64_t tick = pacer_.Next(s_->stop);
        if (tick < 0)
            return AVERROR_EOF;
        // Connects on the first frame, on the thread that calls Capture; later frames reuse the
        // connection.
        if (!x_ && !OpenX())
            return AVERROR(EIO);
        const int w = s_->region->GetWidth(), h = s_->region->GetHeight();
        const int x = s_->region->GetXOffset(), y = s_->region->GetYOffset();
        // The stream was announced with a fixed size and the buffers are sized for it, so a
        // resized region ends the recording instead of being scaled.
        if (w != width_ || h != height_) {
            s_->SetEndReason("The recorded region changed its size; the recording ends.");
            return AVERROR_EOF;
        }
        if (av_new_packet(pkt, static_cast<int>(frame_size_)) < 0)
            return AVERROR(EIO);
        const int ret = Grab(x, y, pkt->data);
        if (ret != 0)
            return ret;
        pkt->pts = pkt->dts = tick;
        pkt->duration = pacer_.Period();
        pkt->stream_index = 0;
        pkt->flags |= AV_PKT_FLAG_KEY;
        return 0;
    }
    void Finish() override { ReleaseX(); }

private:
    // Fails only when the connection fails. Each shared memory problem returns true with shm_addr_
    // still null, which makes Grab use GetImage.
    bool OpenX()
    {
        x_ = std::make_unique<XConnection>(s_->display);
        if (!x_->Ok()) {
            av_log(nullptr, AV_LOG_ERROR, "Cannot connect to the X display\n");
            x_.reset();
            return false;
        }
        if (!s_->use_shm)
            return true;
        xcb_shm_query_version_reply_t* v =
            xcb_shm_query_version_reply(x_->conn, xcb_shm_query_version(x_->conn), nullptr);
        if (!v)
            return true;  // no MIT-SHM: plain GetImage
        free(v);
        const int id = shmget(IPC_PRIVATE, frame_size_, IPC_CREAT | 0600);
        if (id < 0)
            return true;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            // Without an attachment nothing would ever remove the segment, so it is removed here.
            shmctl(id, IPC_RMID, nullptr);
            return true;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(x_->conn);
        // The checked request waits for the server's answer, so the server has attached before the
        // segment is marked for removal, and a refusal is known before the first frame.
        xcb_generic_error_t* err = xcb_request_check(x_->conn, xcb_shm_attach_checked(x_->conn, seg, id, 0));
        // Marked for removal at once: the segment goes with the last detach, also after a crash.
        shmctl(id, IPC_RMID, nullptr);
        if (err) {  // e.g. a server on another machine
            free(err);
            shmdt(addr);
            return true;
        }
        shm_addr_ = static_cast<uint8_t*>(addr);
        shm_seg_ = seg;
        return true;
    }

    // May run twice, from Finish and from the destructor; the second call finds x_ null. The
    // server's side is detached while the connection still exists, and the local mapping goes even
    // if the connection is broken.
    void ReleaseX()
    {
        if (!x_)
            return;
        if (shm_addr_) {
            if (x_->Ok())
                free(xcb_request_check(x_->conn, xcb_shm_detach_checked(x_->conn, shm_seg_)));
            shmdt(shm_addr_);
            shm_addr_ = nullptr;
        }
        x_.reset();
    }

    // 0, AVERROR_EOF when the screen no longer holds the region, or an error.
    int Grab(int x, int y, uint8_t* out)
    {
        // Both branches copy exactly frame_size_ bytes on success; otherwise control falls through
        // to find out why the read failed.
        xcb_generic_error_t* err = nullptr;
        if (shm_addr_) {
            xcb_shm_get_image_reply_t* r = xcb_shm_get_image_reply(
                x_->conn,
                xcb_shm_get_image(x_->conn, x_->screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                  static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shm_seg_, 0),
                &err);
            if (r) {
                free(r);
                std::memcpy(out, shm_addr_, frame_size_);
                return 0;
            }
        } else {
            xcb_get_image_reply_t* r = xcb_get_image_reply(
                x_->conn,
                xcb_get_image(x_->conn, XCB_IMAGE_FORMAT_Z_PIXMAP, x_->screen->root, static_cast<int16_t>(x),
                              static_cast<int16_t>(y), static_cast<uint16_t>(width_), static_cast<uint16_t>(height_),
                              ~0u),
                &err);
            if (r) {
                // A reply shorter than a frame is treated as a failure, because copying
                // frame_size_ bytes from it would read past its end.
                const int len = xcb_get_image_data_length(r);
                const bool whole = len >= 0 && static_cast<size_t>(len) >= frame_size_;
                if (whole)
                    std::memcpy(out, xcb_get_image_data(r), frame_size_);
                free(r);
                if (whole)
                    return 0;
            }
        }
        free(err);
        // Tested before the size, since a broken connection cannot answer RootSize.
        if (xcb_connection_has_error(x_->conn)) {
            s_->SetEndReason("The X display closed the connection; the recording ends.");
            return AVERROR_EOF;
        }
        int sw = 0, sh = 0;
        // X refuses to read an area outside the root window, so a screen that shrank shows up here
        // as a failed read. With a region of 320 at x 1600, a change from 1920 to 1280 pixels ends
        // the stream; a failure with the region still inside is an error.
        if (x_->RootSize(sw, sh) && (x < 0 || y < 0 || sw < x + width_ || sh < y + height_)) {
            s_->SetEndReason("The screen became smaller than the recorded region; the recording ends.");
            return AVERROR_EOF;
        }
        av_log(nullptr, AV_LOG_ERROR, "The screen region could not be read\n");
        return AVERROR(EIO);
    }

    std::shared_ptr<TGdi2Settings> s_;
    TFramePacer pacer_;
    int width_ = 0, height_ = 0, bpp_ = 0;
    AVPixelFormat pix_fmt_ = AV_PIX_FMT_NONE;
    size_t frame_size_ = 0;
    std::unique_ptr<XConnection> x_;  // the reading thread's own connection
    // Non-null means shared memory is in use; shm_seg_ is then the server's id for the same
    // segment and valid only on x_.
    uint8_t* shm_addr_ = nullptr;
    xcb_shm_seg_t shm_seg_ = 0;
};

// --- Pictures ----------------------------------------------------------------

class BmpCapReader final : public TCaptureReader {
public:
    // The callback variant needs the picture too: its size describes the stream, as the callback
    // is not asked before the first Capture.
    BmpCapReader(std::shared_ptr<TBmpCapSettings> s, bool callback)
        : s_(std::move(s)), callback_(callback), pacer_(s_->rate_num, s_->rate_den, EpochOf(*s_))
    {
        if (!s_->picture || (callback_ && !s_->callback))
            throw EAVError("The picture capture has no picture", AVERROR(EINVAL));
        {
            // The lock covers width and height together, so a concurrent Set cannot give the width
            // of one picture and the height of another.
            std::lock_guard g(s_->picture->lock);
            width_ = s_->picture->width;
            height_ = s_->picture->height;
        }
        if (width_ <= 0 || height_ <= 0)
            throw EAVError("The picture to capture is empty", AVERROR(EINVAL));
        size_ = static_cast<size_t>(width_) * height_ * 4;
        TCaptureStream st;
        st.width = width_;
        st.height = height_;
        st.pix_fmt = AV_PIX_FMT_BGRA;
        st.rate_num = s_->rate_num;
        st.rate_den = s_->rate_den;
        Start({st});
    }

protected:
    int Capture(AVPacket* pkt) override
    {
        // The tick is taken before the picture is fetched, so a callback that keeps the reader
        // waiting does not shift the time stamp.
        const int64_t tick = pacer_.Next(s_->stop);
        if (tick < 0)
            return AVERROR_EOF;
        if (av_new_packet(pkt, static_cast<int>(size_)) < 0)
            return AVERROR(EIO);
        if (callback_) {
            // A fresh slot for each frame belongs to this call alone, which is why Copy needs no
            // lock here.
            TCapturePicture slot;
            while (!s_->callback(slot)) {
                // Stop is tested on both sides of the pause, so a callback that keeps returning
                // false cannot hold up the end much longer than 20 ms.
                if (s_->stop.load())
                    return AVERROR_EOF;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (s_->stop.load())
                    return AVERROR_EOF;
            }
            if (!Copy(slot, pkt->data))
                return AVERROR_EOF;
        } else {
            std::lock_guard g(s_->picture->lock);
            if (!Copy(*s_->picture, pkt->data))
                return AVERROR_EOF;
        }
        pkt->pts = pkt->dts = tick;
        pkt->duration = pacer_.Period();
        pkt->stream_index = 0;
        pkt->flags |= AV_PKT_FLAG_KEY;
        return 0;
    }

private:
    // The caller holds the picture's lock (or owns it).
    bool Copy(const TCapturePicture& p, uint8_t* out)
    {
        // The byte count is checked as well as the size, because a callback fills the fields
        // separately and memcpy reads size_ bytes.
        if (p.width != width_ || p.height != height_ || p.bgra.size() < size_) {
            s_->SetEndReason("The captured picture changed its size; the recording ends.");
            return false;
        }
        std::memcpy(out, p.bgra.data(), size_);
        return true;
    }

    std::shared_ptr<TBmpCapSettings> s_;
    const bool callback_;
    TFramePacer pacer_;
    int width_ = 0, height_ = 0;
    size_t size_ = 0;
};

// --- Sound -------------------------------------------------------------------

class AudioCapReader final : public TCaptureReader {
public:
    // The epoch is taken before the device is opened. Without a shared clock the time spent
    // opening therefore counts as elapsed and becomes leading silence.
    explicit AudioCapReader(std::shared_ptr<TAudioCapSettings> s) : s_(std::move(s)), epoch_(EpochOf(*s_))
    {
        avdevice_register_all();
        // No format named: the sound server, else ALSA.
        const std::vector<std::string> formats =
            s_->format.empty() ? std::vector<std::string>{"pulse", "alsa"} : std::vector<std::string>{s_->format};
        AVFormatContext* ic = nullptr;
        // Keeps the error of the first format that failed to open, so the message speaks of the
        // preferred one and not of the fallback.
        int first = 0;
        for (const std::string& name : formats) {
            const AVInputFormat* fmt = av_find_input_format(name.c_str());
            if (!fmt)
                continue;
            AVDictionary* opts = nullptr;
            av_dict_set_int(&opts, "sample_rate", s_->sample_rate, 0);
            av_dict_set_int(&opts, "channels", s_->channels, 0);
            // Small fragments: the sound arrives, and is stamped, within 10 ms of its capture.
            if (name == "pulse")
                av_dict_set_int(&opts, "fragment_size", s_->sample_rate * s_->channels * 2 / 100, 0);
            // A failed open frees the context itself, so only the dictionary, which may still hold
            // unused entries, is left to free.
            const int ret = avformat_open_input(&ic, s_->device.c_str(), fmt, &opts);
            av_dict_free(&opts);
            if (ret >= 0)
                break;
            ic = nullptr;
            if (!first)
                first = ret;
        }
        if (!ic)
            throw EAVError(Format("The sound source \"%s\" cannot be opened (%s): is a sound server running?",
                                  s_->device.c_str(), AVErrorText(first ? first : AVERROR(ENOSYS)).c_str()),
                           first ? first : AVERROR(ENOSYS));
        ic_.reset(ic);
        if (ic_->nb_streams < 1 || ic_->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            throw EAVError("The sound source gives no sound", AVERROR(EINVAL));
        const AVCodecParameters* par = ic_->streams[0]->codecpar;
        TCaptureStream st;
        st.video = false;
        st.codec_id = par->codec_id;
        st.sample_fmt = par->format;
        st.sample_rate = par->sample_rate;
        st.channels = par->ch_layout.nb_channels;
        // The device's codec parameters name a PCM codec; the sample format comes with decoding.
        block_ = st.channels * av_get_bits_per_sample(par->codec_id) / 8;
        // The block is one sample for every channel: 16-bit stereo gives 2 * 16 / 8 = 4 bytes.
        // Codecs without a fixed sample size give 0 and are refused, as all later arithmetic
        // divides by it.
        if (block_ <= 0 || st.sample_rate <= 0)
            throw EAVError("The sound source gives an unknown sample format", AVERROR(EINVAL));
        rate_ = st.sample_rate;
        Start({st});
    }

protected:
    // Serves pending silence first, then the held packet, then the device. This order keeps the
    // sample count in step with what is delivered.
    int Capture(AVPacket* pkt) override
    {
        if (s_->stop.load())
            return AVERROR_EOF;
        // Long silence goes out in pieces of up to 1024 frames: 11520 frames make eleven full
        // packets and one of 256.
        if (silence_left_ > 0) {
            const int64_t frames = std::min<int64_t>(silence_left_, 1024);
            if (av_new_packet(pkt, static_cast<int>(frames * block_)) < 0)
                return AVERROR(EIO);
            std::memset(pkt->data, 0, static_cast<size_t>(frames * block_));
            Stamp(pkt, frames);
            silence_left_ -= frames;
            return 0;
        }
        if (held_) {
            av_packet_move_ref(pkt, held_.get());
            held_.reset();
            return Deliver(pkt);
        }
        const int ret = av_read_frame(ic_.get(), pkt);
        if (ret < 0)
            return ret == AVERROR(EAGAIN) ? AVERROR(EIO) : ret;
        // Bytes beyond the last whole block are cut, so that channels cannot slip against each
        // other.
        const int64_t frames = pkt->size / block_;
        av_shrink_packet(pkt, static_cast<int>(frames * block_));
        // The device's own stamps need a while to settle (its first latency report can be
        // off by a fifth of a second), so the time line is the sample count, anchored by
        // when the sound arrives: a sound cannot be captured later than it arrives. The
        // first packet places the start (silence before it); a packet that arrives before
        // the time line reaches its end shows the line runs late: the surplus is cut.
        const int64_t arrival = MonotonicMicros() - epoch_;
        // Where the time line would end, in microseconds after the epoch, if this packet were
        // appended whole.
        const int64_t end = av_rescale(samples_ + frames, 1000000, rate_);
        if (samples_ == 0 && arrival - end > 0) {
            // At 48000 Hz a first packet of 480 frames arriving at 250000 has its end at 10000.
            // The gap of 240000 becomes 11520 frames of silence, and the held packet then covers
            // 240000 to 250000.
            silence_left_ = (arrival - end) * rate_ / 1000000;
            held_.reset(av_packet_alloc());
            if (!held_)
                return AVERROR(ENOMEM);
            av_packet_move_ref(held_.get(), pkt);
            return Capture(pkt);
        }
        const int64_t early = end - arrival;
        // Before the first sample any surplus is cut, since that sound precedes the epoch. Later
        // up to 20 ms is tolerated, so ordinary jitter does not cut into the sound.
        if (early > (samples_ == 0 ? 0 : kResyncMicros)) {
            // A first packet of 480 frames at 48000 Hz arriving at 4000 is 6000 early: 288 frames
            // go and 192 remain, stamped 0 to 4000.
            const int64_t drop = std::min<int64_t>(early * rate_ / 1000000, frames) * block_;
            // A packet dropped whole leaves samples_ alone, so the next one is measured against
            // the same line and a large surplus is worked off over several packets.
            if (drop >= pkt->size) {
                av_packet_unref(pkt);
                return Capture(pkt);
            }
            std::memmove(pkt->data, pkt->data + drop, static_cast<size_t>(pkt->size - drop));
            av_shrink_packet(pkt, static_cast<int>(pkt->size - drop));
        }
        return Deliver(pkt);
    }

    void Finish() override { ic_.reset(); }

private:
    int Deliver(AVPacket* pkt)
    {
        const int64_t frames = pkt->size / block_;
        av_shrink_packet(pkt, static_cast<int>(frames * block_));
        Stamp(pkt, frames);
        return 0;
    }
    // Sample-exact stamps: the sound's own clock keeps the time line without gaps.
    void Stamp(AVPacket* pkt, int64_t frames)
    {
        // Both ends are rescaled from the running total, so rounding never adds up and each packet
        // ends exactly where the next begins. 1024 frames at 44100 Hz end at 23220.
        pkt->pts = pkt->dts = av_rescale(samples_, 1000000, rate_);
        pkt->duration = av_rescale(samples_ + frames, 1000000, rate_) - pkt->pts;
        pkt->stream_index = 0;
        pkt->flags |= AV_PKT_FLAG_KEY;
        samples_ += frames;
    }

    std::shared_ptr<TAudioCapSettings> s_;
    int64_t epoch_;
    InputFormatPtr ic_;
    int block_ = 0;
    int rate_ = 0;
    // Frames of leading silence still to deliver; set at most once, while samples_ is 0.
    int64_t silence_left_ = 0;
    // The first device packet, parked until the silence before it is delivered.
    PacketPtr held_;
    // Frames delivered so far, silence included; the position on the time line.
    int64_t samples_ = 0;
    static constexpr int64_t kResyncMicros = 20000;
};

// Builds the reader at once, so an exception from its constructor reaches the caller of OpenIO.
template <typename R, typename... A>
TAVInputIO MakeCaptureIO(A&&... args)
{
    TAVInputIO io = MakeReaderIO(std::make_unique<R>(std::forward<A>(args)...), 65536);
    io.format = "nut";
    return io;
}

}  // namespace

TAVInputIO TGdi2Source::OpenIO(int64_t index)
{
    return MakeCaptureIO<Gdi2Reader>(Settings(index, "gdi2"));
}

TAVInputIO TBmpCapSource::OpenIO(int64_t index)
{
    return MakeCaptureIO<BmpCapReader>(Settings(index, callback_ ? "bmpcap2" : "bmpcap"), callback_);
}

TAVInputIO TAudioCapSource::OpenIO(int64_t index)
{
    return MakeCaptureIO<AudioCapReader>(Settings(index, "audiocap"));
}

// The static initialiser runs once even with concurrent first calls, so the names are registered a
// single time, and not before somebody calls this.
TCaptureInputSet& CaptureInputs()
{
    static TCaptureInputSet* set = [] {
        auto* s = new TCaptureInputSet();  // lives as long as the process, like the registry
        s->Gdi2 = std::make_shared<TGdi2Source>();
        s->BmpCap = std::make_shared<TBmpCapSource>(false);
        s->BmpCap2 = std::make_shared<TBmpCapSource>(true);
        s->AudioCap = std::make_shared<TAudioCapSource>();
        s->PipeWire = std::make_shared<TPipeWireSource>();
        auto& registry = TAVInputRegistry::Global();
        // Static, so that the registration objects outlive the lambda.
        static TAVInputRegistration regs[] = {registry.Register("gdi2", s->Gdi2),
                                              registry.Register("bmpcap", s->BmpCap),
                                              registry.Register("bmpcap2", s->BmpCap2),
                                              registry.Register("audiocap", s->AudioCap),
                                              registry.Register("pipewire", s->PipeWire)};
        (void)regs;
        return s;
    }();
    return *set;
}

// When no connection is made, the outputs stay untouched. Otherwise they start from the setup size
// and take the current root size if the server gives it.
bool ScreenSize(const std::string& display, int& width, int& height)
{
    XConnection x(display);
    if (!x.Ok())
        return false;
    width = x.screen->width_in_pixels;
    height = x.screen->height_in_pixels;
    x.RootSize(width, height);
    return true;
}

}  // namespace vantelo

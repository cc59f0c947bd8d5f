/*
 * Turns the packets of a derived reader into a NUT byte stream that is pulled through Read. Start
 * must run first; it sets up the muxer and leaves the header in pending_, where WriteBytes
 * collects the muxer's output. Read hands out pending_ and, once it is empty, asks Capture for one
 * more packet and muxes it. A negative result is kept in ended_, and Close then frees the muxer
 * and calls Finish.
 */
#include "runtime/capture/TCaptureReader.h"

#include "runtime/AVError.h"
#include "runtime/FFmpegPtr.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

namespace vantelo {

namespace {
constexpr AVRational kMicros{1, 1000000};
}

int64_t MonotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TFramePacer::TFramePacer(int num, int den, int64_t epoch) : epoch_(epoch)
{
    if (num <= 0 || den <= 0) {
        num = 30000;
        den = 1001;
    }
    // The exact period is kept as a double for the ticks: at 30000/1001 it is 33366.67 us and tick
    // 3 falls at 100100, while three rounded periods would give 100101.
    period_us_ = 1e6 * den / num;
    period_ = static_cast<int64_t>(period_us_ + 0.5);
}

int64_t TFramePacer::Next(const std::atomic<bool>& stop)
{
    if (stop.load())
        return -1;
    if (n_ < 0) {
        n_ = 0;
        return 0;
    }
    // A late caller skips ticks instead of catching up. With a period of 40000 us, n_ = 3 and now
    // = 210000, due is 5 and 200000 is returned at once; at now = 90000 the call waits until
    // 120000.
    ++n_;
    const int64_t now = MonotonicMicros() - epoch_;
    // Late by a whole period or more: continue from the tick now due.
    const auto due = static_cast<int64_t>(now / period_us_);
    if (due > n_)
        n_ = due;
    const auto tick = static_cast<int64_t>(n_ * period_us_ + 0.5);
    for (;;) {
        if (stop.load())
            return -1;
        const int64_t left = tick - (MonotonicMicros() - epoch_);
        if (left <= 0)
            return tick;
        // Short sleeps keep a stop prompt.
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(left, 20000)));
    }
}

TCaptureReader::~TCaptureReader()
{
    if (!ended_) {
        // EOF lets Close write the trailer. Finish resolves to the base version here, so derived
        // readers release their own resources.
        ended_ = AVERROR_EOF;
        Close();
    }
}

int TCaptureReader::WriteBytes(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<TCaptureReader*>(opaque);
    self->pending_.insert(self->pending_.end(), buf, buf + size);
    return size;
}

void TCaptureReader::Start(const std::vector<TCaptureStream>& streams)
{
    AVFormatContext* oc = nullptr;
    int ret = avformat_alloc_output_context2(&oc, nullptr, "nut", nullptr);
    if (ret < 0 || !oc)
        throw EAVError("The capture stream cannot be set up", ret);
    oc_ = oc;
    auto* buffer = static_cast<unsigned char*>(av_malloc(65536));
    // If the context cannot be made, the buffer still belongs to this function; afterwards Close
    // frees it through pb.
    if (!buffer || !(oc_->pb = avio_alloc_context(buffer, 65536, 1, this, nullptr, &WriteBytes, nullptr))) {
        av_free(buffer);
        Close();
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    }
    oc_->pb->seekable = 0;
    for (const TCaptureStream& s : streams) {
        AVStream* st = avformat_new_stream(oc_, nullptr);
        if (!st) {
            Close();
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        }
        // Only a proposal: writing the header may change it, so Read rescales to the value the
        // stream has then.
        st->time_base = kMicros;
        AVCodecParameters* par = st->codecpar;
        if (s.video) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = s.codec_id ? static_cast<AVCodecID>(s.codec_id) : AV_CODEC_ID_RAWVIDEO;
            par->width = s.width;
            par->height = s.height;
            par->format = s.pix_fmt;
            if (par->codec_id == AV_CODEC_ID_RAWVIDEO)
                par->codec_tag = avcodec_pix_fmt_to_codec_tag(static_cast<AVPixelFormat>(s.pix_fmt));
            st->avg_frame_rate = st->r_frame_rate = AVRational{s.rate_num, s.rate_den};
        } else {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            const auto fmt = static_cast<AVSampleFormat>(s.sample_fmt);
            par->codec_id = s.codec_id ? static_cast<AVCodecID>(s.codec_id) : av_get_pcm_codec(fmt, 0);
            par->format = fmt;
            par->sample_rate = s.sample_rate;
            av_channel_layout_default(&par->ch_layout, s.channels);
            par->block_align = s.channels * av_get_bits_per_sample(par->codec_id) / 8;
        }
    }
    ret = avformat_write_header(oc_, nullptr);
    if (ret < 0) {
        Close();
        throw EAVError("The capture stream cannot be set up", ret);
    }
    avio_flush(oc_->pb);
}

void TCaptureReader::Close()
{
    if (oc_) {
        if (ended_ == AVERROR_EOF && oc_->pb && oc_->nb_streams > 0) {
            av_write_trailer(oc_);
            avio_flush(oc_->pb);
        }
        if (oc_->pb) {
            // The buffer is freed through pb, since the library may have replaced it, and
            // avio_context_free does not free it.
            av_freep(&oc_->pb->buffer);
            avio_context_free(&oc_->pb);
        }
        avformat_free_context(oc_);
        oc_ = nullptr;
    }
    Finish();
}

int TCaptureReader::Read(uint8_t* buf, int size)
{
    while (offset_ >= pending_.size()) {
        pending_.clear();
        offset_ = 0;
        // Reached only with pending_ empty, so the bytes written before the end, trailer included,
        // are read before the code is returned.
        if (ended_)
            return ended_;
        if (!oc_)
            return AVERROR(EIO);
        PacketPtr pkt(av_packet_alloc());
        if (!pkt)
            return AVERROR(ENOMEM);
        int ret = Capture(pkt.get());
        if (ret >= 0) {
            const int index = pkt->stream_index;
            if (index < 0 || index >= static_cast<int>(oc_->nb_streams)) {
                ret = AVERROR(EINVAL);
            } else {
                av_packet_rescale_ts(pkt.get(), kMicros, oc_->streams[index]->time_base);
                ret = av_write_frame(oc_, pkt.get());
                if (ret >= 0)
                    avio_flush(oc_->pb);
            }
        }
        if (ret < 0) {
            // The trailer goes out with EOF; an error is handed over after what was written.
            ended_ = ret;
            Close();
        }
    }
    // Output larger than the caller's buffer takes several calls: 100000 pending bytes read with a
    // size of 65536 give 65536 and then 34464.
    const size_t n = std::min(pending_.size() - offset_, static_cast<size_t>(size));
    std::memcpy(buf, pending_.data() + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
}

}  // namespace vantelo

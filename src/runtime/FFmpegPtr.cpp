/*
 * Releases FFmpeg objects with the function that fits their type, and turns failed frame and
 * packet allocations into exceptions. The unique_ptr aliases call the deleters, and only for
 * non-null pointers. Where a free function takes the pointer's address, it clears just the
 * deleter's own parameter.
 */
#include "FFmpegPtr.h"

#include "AVError.h"
#include "InputRegistry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <libavcodec/bsf.h>
}

namespace vantelo {

// Also releases the reader of an input opened through the registry.
void InputFormatDeleter::operator()(AVFormatContext* p) const { CloseFormatInput(&p); }
void OutputFormatDeleter::operator()(AVFormatContext* p) const
{
    if (!p)
        return;
    // Closes the I/O context only when the muxer writes through one and it is not custom I/O,
    // which has a separate owner.
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE) && !(p->flags & AVFMT_FLAG_CUSTOM_IO))
        avio_closep(&p->pb);
    avformat_free_context(p);
}
void CodecContextDeleter::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void FrameDeleter::operator()(AVFrame* p) const { av_frame_free(&p); }
void PacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }
void FilterGraphDeleter::operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); }
void FilterInOutDeleter::operator()(AVFilterInOut* p) const { avfilter_inout_free(&p); }
void SwsDeleter::operator()(SwsContext* p) const { sws_freeContext(p); }
void SwrDeleter::operator()(SwrContext* p) const { swr_free(&p); }
void DictionaryDeleter::operator()(AVDictionary* p) const { av_dict_free(&p); }
void BSFDeleter::operator()(AVBSFContext* p) const { av_bsf_free(&p); }
void AVIODeleter::operator()(AVIOContext* p) const
{
    if (!p)
        return;
    // Freed through the field, since libavformat may have replaced the buffer it was given.
    // avio_context_free() leaves the buffer alone, so this must come first.
    av_freep(&p->buffer);
    avio_context_free(&p);
}
void AudioFifoDeleter::operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
void SubtitleDeleter::operator()(AVSubtitle* p) const
{
    if (!p)
        return;
    // Frees only what the subtitle points to; the struct itself must have come from new.
    avsubtitle_free(p);
    delete p;
}

FramePtr MakeFrame()
{
    FramePtr f(av_frame_alloc());
    if (!f)
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    return f;
}

PacketPtr MakePacket()
{
    PacketPtr p(av_packet_alloc());
    if (!p)
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    return p;
}

std::string AVErrorText(int averror)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    // An unknown code still gets a generic text, so the return value is not needed.
    av_strerror(averror, buf, sizeof buf);
    return buf;
}

}  // namespace vantelo

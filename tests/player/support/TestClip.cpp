/*
 * Encodes generated pictures and tones into a media file with FFmpeg, and creates and removes
 * temporary folders. WriteClip sets up the streams and their encoders first, then writes the
 * header, then feeds whichever of video and audio is behind in time, adding a subtitle cue as each
 * second is reached. Drain takes one frame through an encoder into the muxer, and Check turns a
 * negative FFmpeg result into an exception. Stream indexes follow the order of creation: video,
 * its copies, audio tracks, cover, subtitles.
 */
#include "support/TestClip.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include "runtime/FFmpegPtr.h"

namespace vantelo::test {

namespace {
void Check(int ret, const char* what)
{
    if (ret < 0) {
        char buf[256];
        av_strerror(ret, buf, sizeof buf);
        throw std::runtime_error(std::string(what) + ": " + buf);
    }
}

// One encoded stream. next_pts counts pictures for video and samples for audio, start offset
// included, because those encoders tick once per picture or sample.
struct Track {
    AVStream* st = nullptr;
    CodecContextPtr ctx;
    int64_t next_pts = 0;  // in the encoder's time base
    std::vector<AVStream*> copies;  // further streams carrying the same packets
};

// Sends one frame and writes the packets the encoder has ready, which may be none or several. A
// null frame flushes the encoder: it gives up what it still holds and ends with AVERROR_EOF rather
// than EAGAIN.
void Drain(AVFormatContext* oc, Track& t, AVFrame* frame)
{
    Check(avcodec_send_frame(t.ctx.get(), frame), "send frame");
    PacketPtr pkt = MakePacket();
    for (;;) {
        int ret = avcodec_receive_packet(t.ctx.get(), pkt.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        Check(ret, "receive packet");
        // The muxer may have replaced the stream's time base when the header was written, so the
        // encoder's ticks are converted here. Picture 3 at 25 fps becomes 120 in a 1/1000 time
        // base.
        av_packet_rescale_ts(pkt.get(), t.ctx->time_base, t.st->time_base);
        for (AVStream* copy : t.copies) {
            // The muxer takes over the reference of the packet it is given and leaves it blank. So
            // the copies get clones, and the original is written last.
            PacketPtr again(av_packet_clone(pkt.get()));
            again->stream_index = copy->index;
            Check(av_interleaved_write_frame(oc, again.get()), "write packet");
        }
        pkt->stream_index = t.st->index;
        Check(av_interleaved_write_frame(oc, pkt.get()), "write packet");
    }
}
}  // namespace

void WriteClip(const std::string& path, const ClipSpec& spec)
{
    AVFormatContext* raw = nullptr;
    Check(avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()), "output context");
    OutputFormatPtr oc(raw);

    Track video, subs;
    // With audio on there is at least one track, even for audio_tracks of 0. The vector gets its
    // full size now, so the reference to its first element stays valid.
    std::vector<Track> audios(spec.audio ? std::max(1, spec.audio_tracks) : 0);
    // Stands in for the first audio track in clips without sound, so that audio.next_pts can be
    // read below.
    Track dummy;
    Track& audio = audios.empty() ? dummy : audios[0];
    if (spec.video) {
        const AVCodec* codec = !spec.video_codec.empty() ? avcodec_find_encoder_by_name(spec.video_codec.c_str())
                               : spec.h264             ? avcodec_find_encoder_by_name("libx264")
                                                       : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        if (!codec)
            throw std::runtime_error("no video encoder");
        video.st = avformat_new_stream(oc.get(), nullptr);
        video.ctx.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = video.ctx.get();
        c->width = spec.width;
        c->height = spec.height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick per picture, so a picture's pts is simply its number.
        c->time_base = AVRational{1, spec.fps};
        c->framerate = AVRational{spec.fps, 1};
        c->gop_size = spec.gop;
        c->max_b_frames = 0;
        c->bit_rate = 400000;
        if (spec.h264)
            av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        // Such containers keep the codec headers in the stream's global data instead of in the
        // packets. The flag has to be set before the encoder is opened.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(c, codec, nullptr), "open mpeg4");
        Check(avcodec_parameters_from_context(video.st->codecpar, c), "video parameters");
        video.st->time_base = c->time_base;
        if (spec.rotation != 0) {
            auto* matrix = reinterpret_cast<int32_t*>(
                av_stream_new_side_data(video.st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            av_display_rotation_set(matrix, -spec.rotation);
        }
        // The offset in ticks: 2 s at 25 fps makes the first picture number 50.
        video.next_pts = std::llround(spec.start_offset * spec.fps);
        // These streams have no encoder of their own, only the first stream's parameters; Drain
        // sends them its packets. A count of 1 or less adds none.
        for (int i = 1; i < spec.video_tracks; i++) {
            AVStream* copy = avformat_new_stream(oc.get(), nullptr);
            Check(avcodec_parameters_copy(copy->codecpar, video.st->codecpar), "video copy parameters");
            copy->time_base = video.st->time_base;
            video.copies.push_back(copy);
        }
    }
    // Each track has its own encoder, since an encoder carries state from frame to frame. The loop
    // variable hides the outer audio reference.
    for (Track& audio : audios) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        audio.st = avformat_new_stream(oc.get(), nullptr);
        audio.ctx.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = audio.ctx.get();
        c->sample_rate = spec.sample_rate;
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&c->ch_layout, 2);
        c->time_base = AVRational{1, spec.sample_rate};
        c->bit_rate = 96000;
        if (oc->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(c, codec, nullptr), "open aac");
        Check(avcodec_parameters_from_context(audio.st->codecpar, c), "audio parameters");
        audio.st->time_base = c->time_base;
        audio.next_pts = std::llround(spec.start_offset * spec.sample_rate);
    }
    // The cover is encoded before the header is written, as its stream parameters come from the
    // opened encoder; the packet waits here until the header is out.
    PacketPtr cover = MakePacket();
    AVStream* cover_st = nullptr;
    if (spec.cover_width > 0 && spec.cover_height > 0) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        CodecContextPtr ctx(avcodec_alloc_context3(codec));
        AVCodecContext* c = ctx.get();
        c->width = spec.cover_width;
        c->height = spec.cover_height;
        c->pix_fmt = AV_PIX_FMT_RGB24;
        c->time_base = AVRational{1, 25};
        Check(avcodec_open2(c, codec, nullptr), "open png");
        FramePtr picture = MakeFrame();
        picture->format = c->pix_fmt;
        picture->width = c->width;
        picture->height = c->height;
        Check(av_frame_get_buffer(picture.get(), 0), "cover buffer");
        for (int y = 0; y < c->height; y++)
            for (int x = 0; x < c->width; x++) {
                // Rows are addressed through linesize, which may be larger than width * 3 because
                // of padding. The default 0xC8285A gives the bytes 200, 40, 90.
                uint8_t* px = picture->data[0] + y * picture->linesize[0] + x * 3;
                px[0] = static_cast<uint8_t>(spec.cover_rgb >> 16);
                px[1] = static_cast<uint8_t>(spec.cover_rgb >> 8);
                px[2] = static_cast<uint8_t>(spec.cover_rgb);
            }
        Check(avcodec_send_frame(c, picture.get()), "encode cover");
        Check(avcodec_receive_packet(c, cover.get()), "cover packet");
        cover_st = avformat_new_stream(oc.get(), nullptr);
        Check(avcodec_parameters_from_context(cover_st->codecpar, c), "cover parameters");
        cover_st->disposition |= AV_DISPOSITION_ATTACHED_PIC;
        cover->stream_index = cover_st->index;
        cover->flags |= AV_PKT_FLAG_KEY;
        cover->pts = cover->dts = AV_NOPTS_VALUE;
    }
    if (spec.bitmap_subtitles) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
        if (!codec)
            throw std::runtime_error("no dvdsub encoder");
        subs.st = avformat_new_stream(oc.get(), nullptr);
        subs.ctx.reset(avcodec_alloc_context3(codec));
        AVCodecContext* c = subs.ctx.get();
        c->width = spec.width;
        c->height = spec.height;
        c->time_base = AVRational{1, 1000};
        Check(avcodec_open2(c, codec, nullptr), "open dvdsub");
        Check(avcodec_parameters_from_context(subs.st->codecpar, c), "subtitle parameters");
        subs.st->time_base = AVRational{1, 1000};
    } else if (spec.subtitles) {
        // A SubRip packet is plain text, so this stream needs only its codec parameters and no
        // encoder.
        subs.st = avformat_new_stream(oc.get(), nullptr);
        subs.st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        subs.st->codecpar->codec_id = AV_CODEC_ID_SUBRIP;
        subs.st->time_base = AVRational{1, 1000};
    }

    // Follows the creation of all streams, because the listed indexes refer to them.
    for (size_t i = 0; i < spec.programs.size(); i++) {
        AVProgram* program = av_new_program(oc.get(), static_cast<int>(i) + 1);
        if (!program)
            throw std::runtime_error("new program");
        for (int index : spec.programs[i])
            av_program_add_stream_index(oc.get(), program->id, static_cast<unsigned>(index));
    }
    if (!(oc->oformat->flags & AVFMT_NOFILE))
        Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    Check(avformat_write_header(oc.get(), nullptr), "write header");
    // av_write_frame goes past the interleaving queue, which sorts by timestamps the cover doesn't
    // have.
    if (cover_st)
        Check(av_write_frame(oc.get(), cover.get()), "write cover");

    const int64_t total_pictures = std::llround(spec.seconds * spec.fps);
    const int64_t total_samples = std::llround(spec.seconds * spec.sample_rate);
    // The loop measures time from these first values, so start_offset moves the timestamps but not
    // the generated content.
    const int64_t video_first = video.next_pts;
    const int64_t audio_first = audio.next_pts;
    FramePtr vf = MakeFrame();
    FramePtr af = MakeFrame();
    int64_t next_cue = 0;
    bool video_done = !spec.video, audio_done = !spec.audio;
    while (!video_done || !audio_done) {
        // Each track's position in seconds; a finished one is put at 1e18 so that the other gets
        // the remaining turns. By default a picture lasts 40 ms and an AAC frame of 1024 samples
        // about 23 ms, so after picture 0 come two audio frames, then picture 1.
        const double vt = video_done ? 1e18 : static_cast<double>(video.next_pts - video_first) / spec.fps;
        const double at = audio_done ? 1e18 : static_cast<double>(audio.next_pts - audio_first) / spec.sample_rate;
        // Cue n goes out once both tracks have reached second n, which keeps it near its
        // neighbours in the file. A clip of 2.5 s gets cues 0, 1 and 2.
        if (spec.bitmap_subtitles && std::min(vt, at) >= next_cue && next_cue < spec.seconds) {
            // Palette index 0: opaque white, 1: opaque red.
            const int w = spec.bitmap_width, h = spec.bitmap_height;
            std::vector<uint8_t> indices(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    indices[static_cast<size_t>(y) * w + x] = x < w / 2 ? 0 : 1;
            uint32_t palette[4] = {0xFFFFFFFFu, 0xFFFF0000u, 0, 0};
            AVSubtitleRect rect{};
            rect.type = SUBTITLE_BITMAP;
            rect.x = spec.width - w;
            rect.y = spec.height - h;
            rect.w = w;
            rect.h = h;
            rect.nb_colors = 2;
            // The rectangle points into local buffers that last until the packet is encoded, so
            // nothing here is to be freed with avsubtitle_free.
            rect.data[0] = indices.data();
            rect.linesize[0] = w;
            rect.data[1] = reinterpret_cast<uint8_t*>(palette);
            rect.linesize[1] = 4;
            AVSubtitleRect* rects[1] = {&rect};
            AVSubtitle sub{};
            sub.format = 0;
            sub.start_display_time = 0;
            sub.end_display_time = 500;
            sub.num_rects = 1;
            sub.rects = rects;
            sub.pts = std::llround((next_cue + spec.start_offset) * AV_TIME_BASE);
            std::vector<uint8_t> buf(1 << 16);
            const int size = avcodec_encode_subtitle(subs.ctx.get(), buf.data(), static_cast<int>(buf.size()), &sub);
            Check(size, "encode subtitle");
            PacketPtr pkt = MakePacket();
            // The subtitle encoder only fills a plain buffer, so the packet is made by hand, with
            // exactly the bytes used.
            Check(av_new_packet(pkt.get(), size), "subtitle packet");
            std::copy(buf.begin(), buf.begin() + size, pkt->data);
            pkt->pts = pkt->dts = std::llround((next_cue + spec.start_offset) * 1000);
            pkt->duration = 500;
            pkt->stream_index = subs.st->index;
            Check(av_interleaved_write_frame(oc.get(), pkt.get()), "write subtitle");
            next_cue++;
        }
        if (spec.subtitles && std::min(vt, at) >= next_cue && next_cue < spec.seconds) {
            PacketPtr pkt = MakePacket();
            std::string text = "Cue " + std::to_string(next_cue);
            Check(av_new_packet(pkt.get(), static_cast<int>(text.size())), "subtitle packet");
            std::copy(text.begin(), text.end(), pkt->data);
            pkt->pts = pkt->dts = std::llround((next_cue + spec.start_offset) * 1000);
            pkt->duration = 500;
            pkt->stream_index = subs.st->index;
            Check(av_interleaved_write_frame(oc.get(), pkt.get()), "write subtitle");
            next_cue++;
        }
        if (vt <= at) {
            const int64_t i = video.next_pts - video_first;
            if (i >= total_pictures) {
                Drain(oc.get(), video, nullptr);
                video_done = true;
                continue;
            }
            AVCodecContext* c = video.ctx.get();
            // The encoder may still refer to the last picture's buffer, so each picture gets a new
            // one instead of being drawn over it.
            av_frame_unref(vf.get());
            vf->format = c->pix_fmt;
            vf->width = c->width;
            vf->height = c->height;
            Check(av_frame_get_buffer(vf.get(), 0), "picture buffer");
            // Picture 25 is the first white one at 25 fps; picture 0 stays black. Luma 235 and 16
            // are white and black in limited range, and chroma 128 is grey.
            const bool flash = i > 0 && i % spec.fps == 0;
            for (int y = 0; y < c->height; y++)
                for (int x = 0; x < c->width; x++)
                    vf->data[0][y * vf->linesize[0] + x] =
                        spec.flash_beep ? (flash ? 235 : 16) : static_cast<uint8_t>(x + y + i * 3);
            for (int p = 1; p < 3; p++)
                for (int y = 0; y < c->height / 2; y++)
                    for (int x = 0; x < c->width / 2; x++)
                        vf->data[p][y * vf->linesize[p] + x] =
                            spec.flash_beep ? 128 : static_cast<uint8_t>(128 + (p == 1 ? i : -i));
            vf->pts = video.next_pts++;
            Drain(oc.get(), video, vf.get());
        } else {
            const int64_t s = audio.next_pts - audio_first;
            AVCodecContext* c = audio.ctx.get();
            if (s >= total_samples) {
                Drain(oc.get(), audio, nullptr);
                audio_done = true;
                continue;
            }
            av_frame_unref(af.get());
            af->format = c->sample_fmt;
            af->sample_rate = c->sample_rate;
            av_channel_layout_copy(&af->ch_layout, &c->ch_layout);
            // The last frame may be short: 441000 samples are 430 frames of 1024 and one of 680.
            af->nb_samples = static_cast<int>(std::min<int64_t>(c->frame_size, total_samples - s));
            Check(av_frame_get_buffer(af.get(), 0), "sample buffer");
            for (int ch = 0; ch < 2; ch++) {
                auto* data = reinterpret_cast<float*>(af->data[ch]);
                for (int n = 0; n < af->nb_samples; n++) {
                    // The position in the whole clip, not in the frame, so the sine runs on
                    // without a jump at frame borders.
                    const int64_t k = s + n;
                    if (spec.flash_beep) {
                        // The beep lasts 1323 samples at 44100 Hz, 30 ms. The first condition
                        // keeps second 0 silent, in step with the pictures.
                        const bool beep = k >= c->sample_rate && k % c->sample_rate < c->sample_rate * 3 / 100;
                        data[n] = beep ? 0.5f * std::sin(2 * M_PI * 1000.0 * k / c->sample_rate) : 0.0f;
                    } else {
                        data[n] = 0.3f * std::sin(2 * M_PI * 440.0 * k / c->sample_rate);
                    }
                }
            }
            for (size_t t = 0; t < audios.size(); t++) {
                if (t > 0) {
                    // The previous track's encoder may still hold these samples, so a shared
                    // buffer is copied before the new tone is written. The second track sounds at
                    // 880 Hz, the third at 1320 Hz.
                    Check(av_frame_make_writable(af.get()), "writable");
                    for (int ch = 0; ch < 2; ch++) {
                        auto* data = reinterpret_cast<float*>(af->data[ch]);
                        for (int n = 0; n < af->nb_samples; n++)
                            data[n] = 0.3f * std::sin(2 * M_PI * 440.0 * (t + 1) * (s + n) / c->sample_rate);
                    }
                }
                af->pts = audios[t].next_pts;
                audios[t].next_pts += af->nb_samples;
                Drain(oc.get(), audios[t], af.get());
            }
        }
    }
    // Writes out the packets still queued for interleaving and completes the file.
    Check(av_write_trailer(oc.get()), "write trailer");
}

std::string MakeTempDir(const std::string& tag)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / ("vantelo-" + tag + "-XXXXXX")).string();
    // mkdtemp puts the unique name in place of the X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

void RemoveTree(const std::string& dir)
{
    // With an error code remove_all reports failures there instead of throwing; it is ignored, so
    // a folder that can't be removed doesn't fail a test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace vantelo::test

// The records of one conversion run, shared by the stage files of the
// converter and by nothing else (not part of the engine's public interface).
//
//   InputFiles  ──packets──▶ Decode ──frames──▶ FilterGraphs ──frames──▶ Encode ──packets──▶ Mux
//        │                                                                             ▲
//        └────────────────────────── stream copy (Mux::CopyPacket) ────────────────────┘
//
// MainLoop drives the stages; TAVConverter owns a TRun for the length of one
// run and is reached only through IRunHost. Every field below belongs to the
// run's worker thread, except the reader threads' queues (see InputReader.h).
#pragma once

#include "InputReader.h"
#include "TAVConvertOptions.h"
#include "runtime/AVLog.h"
#include "runtime/FFmpegPtr.h"
#include "runtime/TAVBitmap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace vantelo {

namespace convert {

struct TAVFilterGraph;
struct OutputStream;

// Lends a DictionaryPtr to a library call that takes AVDictionary** and takes
// the (possibly replaced) dictionary back afterwards.
class DictOut {
public:
    explicit DictOut(DictionaryPtr& owner) : FOwner(owner), FDict(owner.release()) {}
    ~DictOut() { FOwner.reset(FDict); }
    DictOut(const DictOut&) = delete;
    DictOut& operator=(const DictOut&) = delete;
    operator AVDictionary**() { return &FDict; }

private:
    DictionaryPtr& FOwner;
    AVDictionary* FDict;
};
struct InputStream;

// Statistics shared with the user-interface thread (read while the worker writes).
struct TConvertStats {
    std::atomic<double> Duration{0};           // seconds, container duration of the last input opened
    std::atomic<double> ConvertedDuration{0};  // seconds
    std::atomic<int64_t> TargetFileSize{0};
    std::atomic<int64_t> SourceFileSize{0};
    std::atomic<double> Bitrate{0};  // kbit/s
    std::atomic<int64_t> VideoSize{0};
    std::atomic<int64_t> StartTime{0};  // monotonic µs when the main loop started
    std::atomic<int64_t> LastTime{0};   // monotonic µs at the last refresh
};

// What the stages need from the component.
class IRunHost {
public:
    virtual ~IRunHost() = default;
    // After every successful main-loop step: progress, pause, stop check,
    // statistics. Returns false when the loop must end (stop requested).
    virtual bool AfterStep() = 0;
    // A stop was asked for (safe on any thread; for waits outside the loop).
    virtual bool StopRequested() const { return false; }
    virtual bool WantsVideoBuffer() const = 0;
    virtual int VideoBufferInterval() const = 0;
    // Raises OnVideoBuffer; returns true when the handler modified the picture.
    virtual bool VideoBuffer(TAVBitmap& bitmap, double timeStamp) = 0;
    virtual bool WantsAudioBuffer() const = 0;
    virtual void AudioBuffer(const void* data, int size) = 0;
    virtual bool WantsVideoStats() const = 0;
    virtual void VideoStats(int width, int height, double bitrate, double avgBitrate, int frameNumber, double elapse) = 0;
    virtual std::string LastError() const = 0;
    // A message box on the user-interface thread.
    virtual void Message(const std::string& text) = 0;
    virtual TConvertStats& Stats() = 0;
};

struct TInputFilter {
    AVFilterContext* filter = nullptr;  // buffer source, owned by the graph
    InputStream* ist = nullptr;
    TAVFilterGraph* graph = nullptr;
    std::string aname;
};

struct TOutputFilter {
    AVFilterContext* filter = nullptr;  // buffer sink, owned by the graph
    OutputStream* ost = nullptr;        // none while unbound
    TAVFilterGraph* graph = nullptr;
    FilterInOutPtr out_tmp;             // parsed, still unbound pad of a complex graph
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::string aname;
};

struct TAVFilterGraph {
    int index = 0;
    std::string graph_desc;  // empty for a simple graph
    FilterGraphPtr graph;
    std::vector<std::unique_ptr<TInputFilter>> inputs;
    std::vector<std::unique_ptr<TOutputFilter>> outputs;
    bool IsSimple() const;
};

struct InputFile {
    InputFormatPtr ctx;
    bool eof_reached = false;
    bool eagain = false;
    int ist_index = 0;
    int64_t ts_offset = 0;  // µs
    int64_t last_ts = AV_NOPTS_VALUE;
    int64_t recording_time = INT64_MAX;
    int64_t start_time = 0;
    int nb_streams = 0;
    bool rate_emu = false;
    std::unique_ptr<TAVReadInputThread> thread;  // only with two or more inputs
    bool joined = false;
    bool non_blocking = false;
};

struct InputStream {
    int file_index = 0;
    AVStream* st = nullptr;
    int discard = 1;
    int decoding_needed = 0;  // 1: for an output stream, 2: for a complex graph
    CodecContextPtr dec_ctx;
    const AVCodec* dec = nullptr;
    FramePtr decoded_frame, filter_frame;
    PacketPtr pkt;  // scratch packet handed to the decoder
    int64_t start = 0;
    int64_t next_dts = AV_NOPTS_VALUE, dts = 0, next_pts = AV_NOPTS_VALUE, pts = 0;
    bool wrap_correction_done = false;
    int64_t filter_in_rescale_delta_last = AV_NOPTS_VALUE;
    double ts_scale = 1.0;
    bool saw_first_ts = false;
    bool reported_video_delay = false;  // the non-H.264 reorder-delay warning, once
    DictionaryPtr decoder_opts;
    int top_field_first = -1;
    int resample_height = 0, resample_width = 0, resample_pix_fmt = -1;
    // The turn and flip of the last decoded picture's own display matrix (an
    // EXIF orientation code 2..8); 0 when it has none: the stream's applies.
    int frame_orientation = 0;
    int resample_sample_fmt = -1, resample_sample_rate = 0, resample_channels = 0;
    AVChannelLayout resample_channel_layout{};
    std::vector<TInputFilter*> filters;
    int64_t nb_packets = 0;
    bool decoder_opened = false;
    ~InputStream() { av_channel_layout_uninit(&resample_channel_layout); }
};

struct TOutputFile {
    OutputFormatPtr ctx;
    DictionaryPtr opts;
    int ost_index = 0;
    int64_t recording_time = INT64_MAX;
    int64_t start_time = 0;
    int64_t limit_filesize = INT64_MAX;
    bool header_written = false;
};

struct AVStreamMap {
    int file_index = 0, stream_index = 0, sync_file_index = 0, sync_stream_index = 0;
};

enum : int { ENCODER_FINISHED = 1, MUXER_FINISHED = 2 };

struct OutputStream {
    std::vector<uint8_t> subtitle_out;  // the encoded subtitle, made once for the stream
    int file_index = 0;
    int index = 0;
    int source_index = -1;
    AVStream* st = nullptr;
    bool encoding_needed = false;
    int frame_number = 0;
    InputStream* sync_ist = nullptr;
    int64_t sync_opts = 0;
    int64_t first_pts = 0;
    int64_t last_mux_dts = AV_NOPTS_VALUE;
    int64_t cur_dts = AV_NOPTS_VALUE;          // µs, position used to pick the lagging output
    int64_t last_filter_pts = AV_NOPTS_VALUE;  // µs, last frame taken from the graph
    std::vector<BSFPtr> bitstream_filters;
    bool bsf_ready = false;  // the filters were initialised with the stream's parameters
    CodecContextPtr enc_ctx;
    const AVCodec* enc = nullptr;
    int64_t max_frames = INT64_MAX;
    FramePtr filtered_frame, last_frame;
    bool last_dropped = false;
    int last_nb0_frames[3] = {0, 0, 0};
    AVRational frame_rate{0, 0};
    bool is_cfr = false;
    AVRational frame_aspect_ratio{0, 0};
    std::FILE* logfile = nullptr;
    std::string stats_in;  // second-pass statistics handed to the encoder
    TOutputFilter* filter = nullptr;
    std::string avfilter;
    int h_sub = 0, v_sub = 0;
    SwsPtr sws_ctx, sws_ctx_chg;
    FramePtr frame_rgb;
    std::vector<uint8_t> rgb_buf;
    std::unique_ptr<TAVBitmap> bitmap;
    int64_t sws_flags = 4;
    DictionaryPtr encoder_opts, swr_opts, resample_opts;
    int finished = 0;
    bool unavailable = false;
    bool stream_copy = false;
    bool encoder_opened = false;
    ~OutputStream()
    {
        if (logfile)
            std::fclose(logfile);
    }
};

// One run: a private copy of the options and file lists taken at Convert,
// the run arrays and the option dictionaries.
struct TRun {
    TAVConvertOptions opts;
    std::vector<std::string> inputFiles, outputFiles;
    IRunHost* host = nullptr;

    std::vector<std::unique_ptr<InputFile>> input_files;
    std::vector<std::unique_ptr<InputStream>> input_streams;
    std::vector<std::unique_ptr<TOutputFile>> output_files;
    std::vector<std::unique_ptr<OutputStream>> output_streams;
    std::vector<AVStreamMap> stream_maps;
    std::vector<std::unique_ptr<TAVFilterGraph>> filtergraphs;

    AVDictionary* codec_opts = nullptr;
    AVDictionary* format_opts = nullptr;
    AVDictionary* swr_opts = nullptr;
    AVDictionary* resample_opts = nullptr;

    // Resolved output parameters, taken from the options for each run.
    int _AudioChannels = 0, _AudioSampleRate = 0, _AudioSampleFmt = -1, _FrameWidth = 0, _FrameHeight = 0;

    int VideoBufferCount = 0;
    std::string passLogPrefix;          // two-pass statistics: this converter's own file names
    std::vector<std::string> passLogs;  // statistics files named by this run
    bool lastPass = false;              // a stream of this run read its statistics and wrote none
    int64_t AudioSize = 0;
    TConvertStats& stats() { return host->Stats(); }

    // Set once the inputs are read no more (the run ends): a read still
    // waiting gives up, like one interrupted by Stop.
    std::atomic<bool> closing{false};
    // The inputs' interrupt callback (opaque: the run).
    static int InputInterrupted(void* run);

    ~TRun();
    // Frees the option dictionaries and starts them anew.
    void ResetOptions();
};

}  // namespace convert
}  // namespace vantelo

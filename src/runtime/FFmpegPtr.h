// One owner per FFmpeg object: unique_ptr aliases with deleters. Factories
// return these; everybody else borrows raw pointers. av_*_free calls live only
// in FFmpegPtr.cpp.
#pragma once

#include <memory>

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVFilterGraph;
struct AVFilterInOut;
struct SwsContext;
struct SwrContext;
struct AVDictionary;
struct AVBSFContext;
struct AVIOContext;
struct AVAudioFifo;
struct AVSubtitle;
}

namespace vantelo {

struct InputFormatDeleter { void operator()(AVFormatContext* p) const; };   // CloseFormatInput (InputRegistry.h)
struct OutputFormatDeleter { void operator()(AVFormatContext* p) const; };  // closes pb, frees context
struct CodecContextDeleter { void operator()(AVCodecContext* p) const; };
struct FrameDeleter { void operator()(AVFrame* p) const; };
struct PacketDeleter { void operator()(AVPacket* p) const; };
struct FilterGraphDeleter { void operator()(AVFilterGraph* p) const; };
struct FilterInOutDeleter { void operator()(AVFilterInOut* p) const; };
struct SwsDeleter { void operator()(SwsContext* p) const; };
struct SwrDeleter { void operator()(SwrContext* p) const; };
struct DictionaryDeleter { void operator()(AVDictionary* p) const; };
struct BSFDeleter { void operator()(AVBSFContext* p) const; };
struct AVIODeleter { void operator()(AVIOContext* p) const; };  // custom I/O: frees buffer and context
struct AudioFifoDeleter { void operator()(AVAudioFifo* p) const; };
struct SubtitleDeleter { void operator()(AVSubtitle* p) const; };  // avsubtitle_free + delete

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FilterInOutDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;
using BSFPtr = std::unique_ptr<AVBSFContext, BSFDeleter>;
using AVIOPtr = std::unique_ptr<AVIOContext, AVIODeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using SubtitlePtr = std::unique_ptr<AVSubtitle, SubtitleDeleter>;

// Allocators that throw EAVError("Out of memory") instead of returning null.
FramePtr MakeFrame();
PacketPtr MakePacket();

}  // namespace vantelo

// The "air" input: the peer's parameter record and its ALAC packets. One
// input is the record's text up to the first newline, then packets, each a
// 2-byte big-endian length and its bytes. The packets go into a finished
// queue, the input is opened as "air:<n>" through the open path, probed,
// read to the end and decoded.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "runtime/AVError.h"
#include "runtime/AVLog.h"
#include "runtime/FFmpegPtr.h"
#include "runtime/InputRegistry.h"
#include "runtime/protocols/OwnInputs.h"
#include "runtime/protocols/TAVAirSource.h"

using namespace vantelo;

namespace {

constexpr size_t kMaxPackets = 64;
constexpr int kMaxFrames = 200;

void ReadAndDecode(AVFormatContext* ic)
{
    if (avformat_find_stream_info(ic, nullptr) < 0 || ic->nb_streams != 1)
        return;
    const AVCodecParameters* par = ic->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!codec || !dec || avcodec_parameters_to_context(dec.get(), par) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0)
        dec.reset();
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    for (int n = 0; n < kMaxFrames && av_read_frame(ic, pkt.get()) >= 0; ++n) {
        if (dec && avcodec_send_packet(dec.get(), pkt.get()) >= 0)
            while (avcodec_receive_frame(dec.get(), frame.get()) >= 0)
                av_frame_unref(frame.get());
        av_packet_unref(pkt.get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    RegisterOwnInputs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    RegisterOwnInputs();
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t textLen = nl ? static_cast<size_t>(nl - data) : size;
    const std::string params(reinterpret_cast<const char*>(data), textLen);

    TAVAirParams parsed;
    if (ParseAirParams(params, parsed) == 0 && AlacConfig(parsed).size() != 36)
        __builtin_trap();

    auto queue = std::make_shared<TAVAirPacketQueue>();
    size_t at = nl ? textLen + 1 : size;
    for (size_t count = 0; at < size && count < kMaxPackets; ++count) {
        size_t len = data[at] << 8;
        if (at + 1 < size)
            len |= data[at + 1];
        at += 2;
        if (at > size)
            break;
        len = std::min(len, size - at);
        PacketPtr pkt(av_packet_alloc());
        if (av_new_packet(pkt.get(), static_cast<int>(len)) < 0)
            break;
        if (len)
            std::memcpy(pkt->data, data + at, len);
        queue->Put(pkt.get());
        at += len;
    }
    queue->Finish();

    const int handle = TAVAirContexts::Global().Add(params, queue);
    AVFormatContext* ic = nullptr;
    try {
        if (OpenFormatInput(&ic, "air:" + std::to_string(handle), nullptr, nullptr) >= 0) {
            ReadAndDecode(ic);
            CloseFormatInput(&ic);
        }
    } catch (const EAVError&) {
        // A refused record: what a bad peer gets.
    }
    TAVAirContexts::Global().Remove(handle);
    return 0;
}

// The program's own inputs: "stream:" over memory, asynchronous and AES
// stream objects, "buffer:", "download:" and "air", opened the way the
// converter and the player open any input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include "LoopbackHttp.h"
#include "common/MediaMaker.h"
#include "convert/TAVConverter.h"
#include "runtime/AVError.h"
#include "runtime/InputRegistry.h"
#include "runtime/protocols/OwnInputs.h"
#include "runtime/protocols/TAVAirSource.h"
#include "runtime/protocols/TAVStreams.h"

using namespace vantelo;
using namespace vantelo::testmedia;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Exercises each of the program's inputs at up to three levels: raw bytes through the registry,
// packets through the demuxer, and whole conversions. The reference is the same data read from a
// plain file, or the samples that went into an encoder. Test objects are put in process-wide
// tables, opened by the handle in their URL and removed again by the test. Where data arrives
// live, a second thread feeds the object while the test's thread reads, and the test joins it
// before it ends.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// Opens a URL through the registry's open path and reads every byte of it.
std::string ReadThroughRegistry(const std::string& url, AVDictionary** options = nullptr)
{
    TAVInputLocator where;
    TAVOpenRequest request;
    request.options = options;
    // ParseInputUrl gets only the locator; MatchNamedUrl also gets the request, so the options
    // must be in it before this line.
    if (!ParseInputUrl(url, where) && !TAVInputRegistry::Global().MatchNamedUrl(url, where, request))
        throw EAVError("not one of the program's inputs: " + url);
    TAVInputIO io = TAVInputRegistry::Global().OpenIO(where, request);
    std::string out;
    uint8_t buf[4096];
    for (;;) {
        // A read error ends the loop just as the end of the data does, so it shows as a short
        // result and not as an exception.
        const int n = avio_read(io.io.get(), buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

// One demuxed packet reduced to what must agree between two inputs: stream, both timestamps and
// payload. The payload is copied, so it outlives the AVPacket it came from.
struct PacketSummary {
    int stream;
    int64_t pts, dts;
    std::string data;
    bool operator==(const PacketSummary& o) const
    {
        return stream == o.stream && pts == o.pts && dts == o.dts && data == o.data;
    }
};

// Every packet of a file, through the open path (file or program's input).
std::vector<PacketSummary> Packets(const std::string& url, int* decodedVideoFrames = nullptr,
                                   AVDictionary** options = nullptr)
{
    AVFormatContext* ic = nullptr;
    const int ret = OpenFormatInput(&ic, url, nullptr, options);
    if (ret < 0)
        throw EAVError("open failed: " + AVErrorText(ret), ret);
    // Takes the context over at once, so that the throw below and the normal return both close the
    // input. Tests rely on this when they check OpenRegistryInputs() right after a call.
    InputFormatPtr owner(ic);
    if (avformat_find_stream_info(ic, nullptr) < 0)
        throw EAVError("no stream info");
    CodecContextPtr dec;
    int videoIndex = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // The decoder is made only when the caller wants a frame count; otherwise `dec` stays null and
    // the packets are merely collected.
    if (decodedVideoFrames && videoIndex >= 0) {
        const AVCodec* codec = avcodec_find_decoder(ic->streams[videoIndex]->codecpar->codec_id);
        dec.reset(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(dec.get(), ic->streams[videoIndex]->codecpar);
        avcodec_open2(dec.get(), codec, nullptr);
        *decodedVideoFrames = 0;
    }
    std::vector<PacketSummary> out;
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    // Takes out every frame that is ready; a negative return means that the decoder wants more
    // input or has been flushed. Running it after each packet keeps the decoder from refusing the
    // next one because its output is full.
    auto drain = [&] {
        while (dec && avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            ++*decodedVideoFrames;
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(ic, pkt.get()) >= 0) {
        out.push_back({pkt->stream_index, pkt->pts, pkt->dts,
                       std::string(reinterpret_cast<char*>(pkt->data), static_cast<size_t>(pkt->size))});
        if (dec && pkt->stream_index == videoIndex) {
            avcodec_send_packet(dec.get(), pkt.get());
            drain();
        }
        av_packet_unref(pkt.get());
    }
    if (dec) {
        // A null packet flushes the decoder. Without it, frames held back for reordering would be
        // missing from the count.
        avcodec_send_packet(dec.get(), nullptr);
        drain();
    }
    return out;
}

struct ConvertRun {
    bool failed = false;
    std::string error;
};

// Runs one conversion and reports failure from two sides: the error callback records the message
// and marks it handled, and the completion callback adds the converter's own verdict without
// clearing an earlier failure. Both write to the local `r`, so the wait has to come before the
// return. With `copy` true, both streams are passed on without encoding, so that packets can be
// compared exactly.
ConvertRun Convert(const std::string& input, const std::string& output, bool copy)
{
    TAVConverter c;
    c.ConvertOptions.Synchronous = true;
    c.InputFiles.Add(input);
    c.OutputFiles.Add(output);
    c.ConvertOptions.VideoOptions.VideoStreamCopy = copy;
    c.ConvertOptions.AudioOptions.AudioStreamCopy = copy;
    c.ConvertOptions.OutputOptions.Add("preset=ultrafast");
    ConvertRun r;
    c.OnComplete = [&](TAVConverter* s) { r.failed = r.failed || s->RunFailed(); };
    c.OnError = [&](TAVConverter*, const std::string& msg, const std::string&, bool& handled) {
        r.error = msg;
        r.failed = true;
        handled = true;
    };
    c.Convert();
    EXPECT_TRUE(c.WaitFor(120s));
    return r;
}

// Shares one temporary folder with two source clips among its tests, since making clips is slow.
// The tests only read the clips and write their results under other names, so they do not depend
// on each other's order.
class OwnInputs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Needed before any of these URLs is opened. A test outside this fixture has to register
        // the inputs itself, as AirParams does.
        RegisterOwnInputs();
        dir_ = new TempDir();
        MakeClip(*dir_ / "clip.mp4",
                 {"testsrc2=size=160x120:rate=25:duration=1", "sine=frequency=440:sample_rate=48000:duration=1"});
        // MPEG-TS can be read in order from the start, which suits the asynchronous stream: it
        // reports no size and cannot seek from the end.
        MakeClip(*dir_ / "clip.ts",
                 {"testsrc2=size=160x120:rate=25:duration=2", "sine=frequency=440:sample_rate=48000:duration=2"},
                 ClipOptions{"libx264", "aac", "mpegts"});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* OwnInputs::dir_ = nullptr;

}  // namespace

// --- "stream" ----------------------------------------------------------------

TEST_F(OwnInputs, StreamOverAnInMemoryMp4ConvertsAndNamesItsObjectByHandle)
{
    const std::string clip = ReadFile(*dir_ / "clip.mp4");
    const int n = TAVStreamTable::Global().Add(std::make_shared<TAVMemoryStream>(Bytes(clip)));

    // The extension is only a hint; both URL forms name the same object.
    int frames = 0;
    const auto a = Packets("stream:" + std::to_string(n) + ".mp4", &frames);
    // One second at 25 frames per second.
    EXPECT_EQ(frames, 25);
    EXPECT_EQ(Packets(InputUrl("stream", n)), a);
    EXPECT_EQ(OpenRegistryInputs(), 0);

    const std::string out = *dir_ / "from-stream.mkv";
    ConvertRun r = Convert("stream:" + std::to_string(n) + ".mp4", out, false);
    EXPECT_FALSE(r.failed) << r.error;
    MediaInfo info = Probe(out, true);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[0].packets, 25);

    // A removed handle is not found, and handles are never handed out again.
    TAVStreamTable::Global().Remove(n);
    // Next to the removed handle stand a number that was not handed out, a name that is no number
    // and a negative one; all must give the same "not found" error.
    for (const std::string& url : {"stream:" + std::to_string(n), std::string("stream:2147483647.ts"),
                                   std::string("stream:abc"), std::string("stream:-1")}) {
        try {
            Packets(url);
            ADD_FAILURE() << url << " opened";
        } catch (const EAVError& e) {
            EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos) << e.what();
        }
    }
    // The new handle must be greater than n, although n has just become free.
    EXPECT_GT(TAVStreamTable::Global().Add(std::make_shared<TAVMemoryStream>()), n);
}

TEST_F(OwnInputs, AsyncStreamFedFromAnotherThreadConvertsLikeTheFile)
{
    const std::string ts = ReadFile(*dir_ / "clip.ts");
    auto stream = std::make_shared<TAVAsyncStream>();
    const int n = TAVStreamTable::Global().Add(stream);
    std::thread producer([&] {
        // The fixed seed gives the same piece sizes in every run; only the thread timing varies.
        std::mt19937 rng(20);
        size_t at = 0;
        while (at < ts.size()) {
            // Pieces of 1 to 9000 bytes, the last one cut to what is left, so their borders fall
            // anywhere within the transport packets.
            const size_t len = std::min<size_t>(ts.size() - at, 1 + rng() % 9000);
            stream->Write(reinterpret_cast<const uint8_t*>(ts.data() + at), static_cast<int>(len));
            at += len;
            // About one write in four is followed by a pause of 0 to 14 ms, which gives the reader
            // a chance to run dry in the middle of the clip.
            if (rng() % 4 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 15));
        }
        // Tells the reader that the data is complete; until then an empty stream only means that
        // more may come.
        stream->SetEOF(true);
    });
    ConvertRun fromStream = Convert("stream:" + std::to_string(n) + ".ts", *dir_ / "async.mkv", true);
    producer.join();
    ConvertRun fromFile = Convert(*dir_ / "clip.ts", *dir_ / "file.mkv", true);
    EXPECT_FALSE(fromStream.failed) << fromStream.error;
    EXPECT_FALSE(fromFile.failed) << fromFile.error;
    const auto a = Packets(*dir_ / "async.mkv");
    // Two seconds of video make 50 packets, so a count above 50 shows that audio came through too.
    EXPECT_GT(a.size(), 50u);
    EXPECT_TRUE(a == Packets(*dir_ / "file.mkv")) << "the same packets, in the same order";
    TAVStreamTable::Global().Remove(n);
}

TEST(AsyncStream, DeliversEverythingThenTheEndAndCountsOnlyConsecutiveEmptyReads)
{
    TAVAsyncStream s;
    // A short wait, since the loop below runs into an empty stream again and again.
    s.SetWaitTimeout(5);
    uint8_t buf[64];
    // Starved: try again ten times, then the end; a write starts the count over.
    for (int round = 0; round < 2; ++round) {
        int again = 0, r;
        while ((r = s.Read(buf, sizeof buf)) == AVERROR(EAGAIN))
            ++again;
        EXPECT_EQ(r, 0);
        // Each round sees eleven EAGAIN answers before the 0. The second round gets the full
        // number again because the write and the read at the end of the first one reset the count.
        EXPECT_EQ(again, 11);
        EXPECT_EQ(s.Write(reinterpret_cast<const uint8_t*>("abc"), 3), 3);
        EXPECT_EQ(s.Read(buf, sizeof buf), 3);
    }
    // Without Retry the answer stays "try again".
    s.SetRetry(false);
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(s.Read(buf, sizeof buf), AVERROR(EAGAIN));

    // Seeks: not past the data, never from the end, no size.
    EXPECT_EQ(s.Seek(7, SEEK_SET), -1);
    EXPECT_EQ(s.Seek(0, SEEK_END), -1);
    EXPECT_EQ(s.Size(), -1);
    EXPECT_EQ(s.Seek(1, SEEK_SET), 1);

    // What was written before the end comes first, then the end.
    s.Write(reinterpret_cast<const uint8_t*>("defg"), 4);
    s.SetEOF(true);
    // Ten bytes are now stored, "abcabcdefg", and the position is 1, so nine are left.
    EXPECT_EQ(s.Read(buf, sizeof buf), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9), "bcabcdefg");
    EXPECT_EQ(s.Read(buf, sizeof buf), 0);

    // A waiting reader is woken by the writer, not by its time-out.
    TAVAsyncStream w;
    // The wait is twice the 5 s allowed below, and the write comes after 50 ms. A reader that
    // slept through its whole time-out would therefore fail the test.
    w.SetWaitTimeout(10000);
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        w.Write(reinterpret_cast<const uint8_t*>("x"), 1);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(w.Read(buf, sizeof buf), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    writer.join();
}

// --- AES ---------------------------------------------------------------------

TEST_F(OwnInputs, AesStreamDecryptsAFileOfWholeGroupsAndARemainder)
{
    const std::string key = "0123456789abcdef";
    // 1380 bytes: five groups of 256 and a rest of 100. In cipher blocks that is 86 times 16, or
    // 1376 bytes, and 4 bytes over.
    std::string plain(256 * 5 + 100, '\0');
    std::mt19937 rng(7);
    for (char& c : plain)
        c = static_cast<char>(rng());
    // Whole 16-byte blocks encrypted by openssl, the 4-byte remainder stored as is.
    TAVAESNetStream probe("unused", key);
    // 32 hex digits and the terminator. Each snprintf writes two digits and a null, which the next
    // one overwrites.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", probe.Key()[i]);
    const std::string blocks = *dir_ / "blocks.bin", enc = *dir_ / "blocks.enc";
    // Cut to a multiple of 16, because openssl is run without padding and would refuse a partial
    // block.
    WriteFile(blocks, plain.substr(0, plain.size() / 16 * 16));
    const std::string cmd = "openssl enc -aes-128-ecb -nopad -K " + std::string(hex) + " -in " + blocks + " -out " + enc;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string cipher = ReadFile(enc) + plain.substr(plain.size() / 16 * 16);
    ASSERT_EQ(cipher.size(), plain.size());
    // Guards against a setup that encrypted nothing, in which case a stream that merely passed
    // bytes through would also succeed.
    ASSERT_NE(cipher.substr(0, 16), plain.substr(0, 16));

    testhttp::LoopbackHttpServer server;
    server.Serve("/secret.bin", cipher);
    auto aes = std::make_shared<TAVAESNetStream>(server.Url("/secret.bin"), key);
    const int n = TAVStreamTable::Global().Add(aes);
    EXPECT_EQ(ReadThroughRegistry("stream:" + std::to_string(n)), plain);

    // Ten bytes in the middle of a group.
    uint8_t ten[10];
    // Position 300 is byte 44 of the second group, 256 to 511, so the stream must decrypt from a
    // point before the one asked for.
    EXPECT_EQ(aes->Seek(300, SEEK_SET), 300);
    EXPECT_EQ(aes->Read(ten, 10), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ten), 10), plain.substr(300, 10));
    // 1380 - 3 = 1377, inside the 4 bytes that are stored unencrypted; a read of ten can return
    // only three.
    EXPECT_EQ(aes->Seek(-3, SEEK_END), static_cast<int64_t>(plain.size()) - 3);
    EXPECT_EQ(aes->Read(ten, 10), 3) << "the end of the remainder";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ten), 3), plain.substr(plain.size() - 3));
    EXPECT_THROW(aes->Write(ten, 1), EAVError);
    EXPECT_THROW(aes->Encrypt("x"), EAVError);
    TAVStreamTable::Global().Remove(n);

    // A key of the wrong length, an unseekable or a missing source: errors.
    EXPECT_THROW(TAVAESNetStream("x", "short"), EAVError);
    testhttp::LoopbackHttpServer plainServer(false);
    plainServer.Serve("/secret.bin", cipher);
    for (const std::string& url : {plainServer.Url("/secret.bin"), server.Url("/missing.bin")}) {
        // Making the object must succeed even for a bad source, since only the read below is
        // expected to throw. The handle is removed either way.
        const int h = TAVStreamTable::Global().Add(std::make_shared<TAVAESNetStream>(url, key));
        EXPECT_THROW(ReadThroughRegistry("stream:" + std::to_string(h)), EAVError) << url;
        TAVStreamTable::Global().Remove(h);
    }
}

// --- "buffer" ------------------------------------------------------------------

TEST_F(OwnInputs, BufferReadsTheInnerUrlWhole)
{
    const std::string clip = ReadFile(*dir_ / "clip.mp4");
    // The inner input may be a file: URL, as here, or a bare path, as below.
    EXPECT_EQ(ReadThroughRegistry("buffer:file:" + *dir_ / "clip.mp4"), clip);
    int frames = 0;
    Packets("buffer:" + *dir_ / "clip.mp4", &frames);
    EXPECT_EQ(frames, 25);
    EXPECT_EQ(OpenRegistryInputs(), 0);
    // The missing inner file is reported by the open itself, not by a short read later.
    EXPECT_THROW(ReadThroughRegistry("buffer:" + *dir_ / "none.mp4"), EAVError);
}

// --- "download" ----------------------------------------------------------------

TEST_F(OwnInputs, DownloadSavesACompleteCopyAndNothingElse)
{
    const std::string clip = ReadFile(*dir_ / "clip.mp4");
    ASSERT_NE(clip.find("moov"), std::string::npos);
    ASSERT_GT(clip.find("moov"), clip.find("mdat")) << "the index is at the end";
    testhttp::LoopbackHttpServer server;
    server.Serve("/clip.mp4", clip);
    TempDir out;
    const std::string target = out / "copy.mp4";
    WriteFile(target, "an earlier file");
    // Builds a fresh dictionary for each open. The open gets it by address and may change it, so
    // the caller frees `d` only afterwards.
    auto withTarget = [&](const std::string& path) {
        AVDictionary* d = nullptr;
        av_dict_set(&d, kDownloadFileOption, path.c_str(), 0);
        return d;
    };
    // Counts the regular files directly in the target's folder, which makes a temporary file
    // beside the target visible as well.
    auto files = [&] {
        int count = 0;
        for (const auto& e : fs::directory_iterator(out.path()))
            count += e.is_regular_file();
        return count;
    };

    // A failed open leaves the earlier file alone and creates nothing.
    AVDictionary* d = withTarget(target);
    EXPECT_THROW(Packets("download:" + server.Url("/missing.mp4"), nullptr, &d), EAVError);
    av_dict_free(&d);
    EXPECT_EQ(ReadFile(target), "an earlier file");
    EXPECT_EQ(files(), 1);

    // Stopped part way: incomplete, so not saved.
    d = withTarget(target);
    {
        // The inner block destroys `io`, and with it the input, before the checks that follow;
        // leaving it is what ends the download part way.
        TAVInputLocator where;
        TAVOpenRequest request;
        request.options = &d;
        ASSERT_TRUE(TAVInputRegistry::Global().MatchNamedUrl("download:" + server.Url("/clip.mp4"), where, request));
        TAVInputIO io = TAVInputRegistry::Global().OpenIO(where, request);
        uint8_t buf[1000];
        EXPECT_EQ(avio_read(io.io.get(), buf, sizeof buf), 1000);
        // The earlier file and the temporary one: the target itself is not touched while data is
        // still arriving.
        EXPECT_EQ(files(), 2) << "the bytes go to a temporary file";
    }
    av_dict_free(&d);
    EXPECT_EQ(ReadFile(target), "an earlier file");
    EXPECT_EQ(files(), 1) << "the temporary file is removed";

    // Read to the end: a byte-identical copy replaces it.
    d = withTarget(target);
    int frames = 0;
    // The demuxer has to reach the index at the end before it reads the media data, so the copy
    // must come out right although the bytes are not requested in file order.
    const auto packets = Packets("download:" + server.Url("/clip.mp4"), &frames, &d);
    av_dict_free(&d);
    EXPECT_EQ(frames, 25);
    // Packets has closed the input by now, so the copy has already taken the target's place.
    EXPECT_TRUE(ReadFile(target) == clip) << "byte-identical";
    EXPECT_EQ(files(), 1);

    // The runtime setting is the default target; with none, nothing is written.
    SetDownloadFileName(out / "default.mp4");
    Packets("download:" + server.Url("/clip.mp4"));
    SetDownloadFileName("");
    EXPECT_TRUE(ReadFile(out / "default.mp4") == clip);
    Packets("download:" + server.Url("/clip.mp4"));
    // copy.mp4 and default.mp4; the last download, made with no target set, added nothing.
    EXPECT_EQ(files(), 2);

    // A target that cannot be written fails the open.
    d = withTarget(out / "no-such-folder/copy.mp4");
    EXPECT_THROW(Packets("download:" + server.Url("/clip.mp4"), nullptr, &d), EAVError);
    av_dict_free(&d);
}

// --- "air" -----------------------------------------------------------------------

namespace {

// What an "air" source needs, the parameter record and the packets, together with the samples they
// must decode to. ALAC is lossless, so the tests can demand exact equality.
struct AlacClip {
    std::string params;
    std::vector<PacketPtr> packets;
    std::vector<int16_t> pcm;  // interleaved stereo
};

// A stereo sine encoded by FFmpeg's ALAC encoder.
AlacClip EncodeAlac(int frames)
{
    AlacClip out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ALAC);
    CodecContextPtr enc(avcodec_alloc_context3(codec));
    enc->sample_rate = 44100;
    enc->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&enc->ch_layout, 2);
    enc->time_base = AVRational{1, 44100};
    EXPECT_EQ(avcodec_open2(enc.get(), codec, nullptr), 0);
    // The encoder's extradata is the 36-byte ALAC configuration. After its first 12 bytes, the
    // fields from offset 12 to 35 give eleven numbers, which with the leading 96 make the twelve
    // of a parameter record. Multi-byte fields are big-endian.
    const uint8_t* x = enc->extradata;
    auto be32 = [&](int at) { return (uint32_t(x[at]) << 24) | (uint32_t(x[at + 1]) << 16) | (uint32_t(x[at + 2]) << 8) | x[at + 3]; };
    out.params = Format("96 %u %u %u %u %u %u %u %u %u %u %u", be32(12), x[16], x[17], x[18], x[19], x[20], x[21],
                        (x[22] << 8) | x[23], be32(24), be32(28), be32(32));
    const int fs = enc->frame_size;
    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    auto drain = [&] {
        while (avcodec_receive_packet(enc.get(), pkt.get()) >= 0) {
            // Cloned because `pkt` is reused for the next packet.
            out.packets.emplace_back(av_packet_clone(pkt.get()));
            av_packet_unref(pkt.get());
        }
    };
    for (int f = 0; f < frames; ++f) {
        // The frame's format, layout and buffer are set anew on each pass, since av_frame_unref at
        // the end of the loop clears them.
        frame->nb_samples = fs;
        frame->format = AV_SAMPLE_FMT_S16P;
        av_channel_layout_default(&frame->ch_layout, 2);
        av_frame_get_buffer(frame.get(), 0);
        for (int i = 0; i < fs; ++i) {
            // Counts samples across frames, so that the signal runs on without a jump at frame
            // borders.
            const int t = f * fs + i;
            const int16_t l = static_cast<int16_t>(12000 * std::sin(t * 0.0627));
            // A ramp from -10000 to 9999, for example -6300 at t = 100. It differs from the sine
            // on the left, so swapped channels would not pass the comparison.
            const int16_t r = static_cast<int16_t>((t * 37) % 20000 - 10000);
            reinterpret_cast<int16_t*>(frame->data[0])[i] = l;
            reinterpret_cast<int16_t*>(frame->data[1])[i] = r;
            out.pcm.push_back(l);
            out.pcm.push_back(r);
        }
        frame->pts = static_cast<int64_t>(f) * fs;
        avcodec_send_frame(enc.get(), frame.get());
        drain();
        av_frame_unref(frame.get());
    }
    // A null frame flushes the encoder, so that packets it still holds also reach the list.
    avcodec_send_frame(enc.get(), nullptr);
    drain();
    return out;
}

// Decodes "air:<n>" to interleaved 16-bit samples.
std::vector<int16_t> DecodeAir(const std::string& url)
{
    AVFormatContext* ic = nullptr;
    const int ret = OpenFormatInput(&ic, url, nullptr, nullptr);
    if (ret < 0)
        throw EAVError("open failed", ret);
    InputFormatPtr owner(ic);
    EXPECT_EQ(ic->nb_streams, 1u);
    const AVCodecParameters* par = ic->streams[0]->codecpar;
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_ALAC);
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), par);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0)
        throw EAVError("decoder");
    std::vector<int16_t> pcm;
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    auto drain = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16P);
            // The decoder delivers one plane per channel; taking sample i from each channel in
            // turn gives the left, right order of AlacClip::pcm.
            for (int i = 0; i < frame->nb_samples; ++i)
                for (int c = 0; c < frame->ch_layout.nb_channels; ++c)
                    pcm.push_back(reinterpret_cast<int16_t*>(frame->data[c])[i]);
            av_frame_unref(frame.get());
        }
    };
    int r;
    while ((r = av_read_frame(ic, pkt.get())) >= 0) {
        avcodec_send_packet(dec.get(), pkt.get());
        av_packet_unref(pkt.get());
        drain();
    }
    // Only a regular end of the stream counts as success. The test with the oversized packet
    // relies on other read errors being thrown here.
    if (r != AVERROR_EOF)
        throw EAVError("read failed", r);
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return pcm;
}

}  // namespace

TEST_F(OwnInputs, AirDecodesAlacPacketsToTheOriginalSamples)
{
    AlacClip clip = EncodeAlac(20);
    ASSERT_FALSE(clip.packets.empty());
    auto queue = std::make_shared<TAVAirPacketQueue>();
    const int n = TAVAirContexts::Global().Add(clip.params, queue);
    // Feeds the queue from its own thread, so that the open and the reads meet a queue that is
    // still filling.
    std::thread feeder([&] {
        for (const auto& p : clip.packets) {
            queue->Put(p.get());
            std::this_thread::sleep_for(1ms);
        }
        // Marks the end of the packets; without it the reader would go on waiting after the last
        // one.
        queue->Finish();
    });
    std::vector<int16_t> pcm;
    // Besides reporting the error, this keeps an exception from skipping the join below;
    // destroying a thread that is still joinable ends the process.
    EXPECT_NO_THROW(pcm = DecodeAir("air:" + std::to_string(n))) << clip.params;
    feeder.join();
    EXPECT_TRUE(pcm == clip.pcm) << pcm.size() << " samples against " << clip.pcm.size();
    EXPECT_EQ(OpenRegistryInputs(), 0);
    TAVAirContexts::Global().Remove(n);
}

TEST(AirParams, EveryFieldIsChecked)
{
    TAVAirParams p;
    ASSERT_EQ(ParseAirParams("96 352 0 16 40 10 14 2 255 0 0 44100", p), 0);
    EXPECT_EQ(p.frame_length, 352u);
    EXPECT_EQ(p.sample_rate, 44100u);
    const std::vector<uint8_t> config = AlacConfig(p);
    ASSERT_EQ(config.size(), 36u);
    EXPECT_EQ(std::string(config.begin() + 4, config.begin() + 8), "alac");
    // Offset 21 is the channel count, the same place from which EncodeAlac reads it.
    EXPECT_EQ(config[21], 2);

    // Apart from the empty string, each record departs from the accepted one above in a single
    // point, so a refusal can be traced to that point. 4294967296 is 2^32, the first value that no
    // longer fits in 32 bits.
    for (const char* bad : {
             "97 352 0 16 40 10 14 2 255 0 0 44100",       // payload type
             "96 352 0 20 40 10 14 2 255 0 0 44100",       // bit depth 20
             "96 352 0 16 40 10 14 0 255 0 0 44100",       // no channels
             "96 352 0 16 40 10 14 9 255 0 0 44100",       // nine channels
             "96 352 0 16 40 10 14 2 255 0 0 0",           // sample rate 0
             "96 352 0 16 40 10 14 2 255 0 0 384001",      // sample rate too high
             "96 0 0 16 40 10 14 2 255 0 0 44100",         // frame length 0
             "96 16385 0 16 40 10 14 2 255 0 0 44100",     // frame length too long
             "96 352 0 16 40 10 14 2 255 1048577 0 44100", // max frame bytes
             "96 352 0 16 256 10 14 2 255 0 0 44100",      // pb is one byte
             "96 352 0 16 40 10 14 2 255 0 0",             // eleven numbers
             "96 352 0 16 40 10 14 2 255 0 0 44100 7",     // thirteen
             "96 352 0 16 40 10 14 2 255 0 0 44100x",      // junk
             "96 352 0 16 40 10 14 2 255 0 0 4294967296",  // over 32 bits
             "-96 352 0 16 40 10 14 2 255 0 0 44100", ""}) {
        EXPECT_EQ(ParseAirParams(bad, p), AVERROR_INVALIDDATA) << bad;
    }

    // Refused at open with invalid data; an unknown handle is not found.
    auto queue = std::make_shared<TAVAirPacketQueue>();
    RegisterOwnInputs();
    // The table takes the record unchecked, here with bit depth 20; the refusal is expected only
    // at open.
    const int n = TAVAirContexts::Global().Add("96 352 0 20 40 10 14 2 255 0 0 44100", queue);
    try {
        AVFormatContext* ic = nullptr;
        OpenFormatInput(&ic, "air:" + std::to_string(n), nullptr, nullptr);
        ADD_FAILURE() << "opened";
    } catch (const EAVError& e) {
        EXPECT_EQ(e.averror(), AVERROR_INVALIDDATA) << e.what();
    }
    try {
        AVFormatContext* ic = nullptr;
        OpenFormatInput(&ic, InputUrl("air", 2147483000), nullptr, nullptr);
        ADD_FAILURE() << "opened";
    } catch (const EAVError& e) {
        EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos) << e.what();
    }
    TAVAirContexts::Global().Remove(n);
}

TEST_F(OwnInputs, AirRefusesAnOversizedPacketAndStopsAtOnceWhileWaiting)
{
    AlacClip clip = EncodeAlac(4);
    // A packet over the record's max frame bytes.
    {
        auto queue = std::make_shared<TAVAirPacketQueue>();
        const int n = TAVAirContexts::Global().Add(clip.params, queue);
        PacketPtr big(av_packet_alloc());
        // 2097152 bytes. A valid packet is queued before it, so the source has something good to
        // start from.
        av_new_packet(big.get(), 1 << 21);
        std::memset(big->data, 0, static_cast<size_t>(big->size));
        queue->Put(clip.packets[0].get());
        queue->Put(big.get());
        queue->Finish();
        try {
            DecodeAir("air:" + std::to_string(n));
            ADD_FAILURE() << "read an oversized packet";
        } catch (const EAVError& e) {
            EXPECT_LT(e.averror(), 0);
        }
        TAVAirContexts::Global().Remove(n);
    }
    // An open waiting on an empty queue ends when the caller interrupts it,
    // or when the queue is aborted.
    for (bool byAbort : {false, true}) {
        auto queue = std::make_shared<TAVAirPacketQueue>();
        const int n = TAVAirContexts::Global().Add(clip.params, queue);
        std::atomic<bool> stop{false};
        // 1 is neither success nor an error code, so finding it unchanged after 200 ms shows that
        // the open has not returned.
        std::atomic<int> result{1};
        std::thread opener([&] {
            // Allocated by hand because the interrupt callback has to be in place before the open
            // starts to wait. The callback is a plain function pointer, so it reaches `stop`
            // through opaque; `stop` outlives the thread, which is joined in the same pass.
            AVFormatContext* ic = avformat_alloc_context();
            ic->interrupt_callback.callback = [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; };
            ic->interrupt_callback.opaque = &stop;
            result = OpenFormatInput(&ic, "air:" + std::to_string(n), nullptr, nullptr);
            CloseFormatInput(&ic);
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(result.load(), 1) << "waits for packets";
        const auto t0 = std::chrono::steady_clock::now();
        if (byAbort)
            queue->Abort();
        else
            stop = true;
        opener.join();
        // Without packets or a Finish the queue would stay empty, so a prompt return can only come
        // from the interrupt or the abort.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
        EXPECT_LT(result.load(), 0);
        TAVAirContexts::Global().Remove(n);
    }
}

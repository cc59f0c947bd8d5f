// The registry of inputs that are not files: names, URLs, look-up, memory
// inputs, and a source kept alive while a context opened from it is open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
}

#include "runtime/AVError.h"
#include "runtime/InputRegistry.h"

using namespace vantelo;

namespace {

// A mono 16-bit 8 kHz WAV file of `samples` samples, built byte by byte.
std::vector<uint8_t> MakeWav(int samples)
{
    std::vector<uint8_t> out;
    // Writes the low byte first, as RIFF requires whatever the host's byte order: 8000 (0x1F40)
    // becomes 40 1F 00 00.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(t[i]));
    };
    // Two bytes per sample, so 800 samples give 1600 data bytes and a file of 44 + 1600 bytes.
    const uint32_t data = static_cast<uint32_t>(samples) * 2;
    tag("RIFF");
    // The RIFF size counts what follows its own field: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    u32(36 + data);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);      // PCM
    u16(1);      // mono
    u32(8000);   // rate
    u32(16000);  // bytes per second
    u16(2);      // block align
    u16(16);     // bits
    tag("data");
    u32(data);
    // The mask keeps each sample within 0 to 32767. The ramp wraps at i = 338, where 338 * 97 =
    // 32786 becomes 18.
    for (int i = 0; i < samples; i++)
        u16(static_cast<uint16_t>((i * 97) & 0x7fff));
    return out;
}

// A source that counts its opens and tells when it is destroyed.
class CountingSource : public IAVInputSource {
public:
    // The flag is borrowed, not owned: it must outlive the source, whose destructor writes to it.
    // The tests declare it before the source for that reason.
    CountingSource(std::vector<uint8_t> bytes, std::atomic<bool>* destroyed) : destroyed_(destroyed)
    {
        memory_.Add(std::move(bytes));
    }
    ~CountingSource() override { *destroyed_ = true; }
    // The requested index is only recorded. The bytes come from the newest buffer, so a URL with
    // index 5 opens even though memory_ holds a single buffer.
    TAVInputIO OpenIO(int64_t index) override
    {
        ++opens;
        last_index = index;
        return memory_.OpenIO(-1);
    }
    std::atomic<int> opens{0};
    // Starts at -2 because -1 is a real argument, meaning that the URL carried no index.
    std::atomic<int64_t> last_index{-2};

private:
    std::atomic<bool>* destroyed_;
    TAVMemoryInputs memory_;
};

// Returns the message of the EAVError that fn throws, or a marker text if it throws nothing, so a
// missing error shows up as a readable mismatch. Exceptions of other types pass through and fail
// the test.
std::string ErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const EAVError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(InputRegistry, UrlsCarryANameAndAnOptionalIndex)
{
    EXPECT_EQ(InputUrl("clips"), "vantelo-input:clips");
    EXPECT_EQ(InputUrl("clips", 7), "vantelo-input:clips/7");
    TAVInputLocator where;
    ASSERT_TRUE(ParseInputUrl("vantelo-input:clips/7", where));
    EXPECT_EQ(where.name, "clips");
    EXPECT_EQ(where.index, 7);
    ASSERT_TRUE(ParseInputUrl("vantelo-input:screen-0.main", where));
    EXPECT_EQ(where.name, "screen-0.main");
    // The locator still held 7 from the parse before, so a URL without an index must actively set
    // -1 rather than leave the field alone.
    EXPECT_EQ(where.index, -1);
    // There are two kinds of refusal. A string without the scheme returns false, so the caller can
    // treat it as an ordinary file or URL; a string with the scheme but a malformed rest throws.
    EXPECT_FALSE(ParseInputUrl("/tmp/clip.mp4", where));
    EXPECT_FALSE(ParseInputUrl("http://127.0.0.1/x", where));
    // The colon must follow the scheme name directly; a longer word that merely starts the same
    // does not match.
    EXPECT_FALSE(IsInputUrl("vantelo-inputs:x"));

    EXPECT_THROW(ParseInputUrl("vantelo-input:", where), EAVError);
    EXPECT_THROW(ParseInputUrl("vantelo-input:a b", where), EAVError);
    EXPECT_THROW(ParseInputUrl("vantelo-input:../etc/passwd", where), EAVError);
    EXPECT_THROW(ParseInputUrl("vantelo-input:clips/", where), EAVError);
    EXPECT_THROW(ParseInputUrl("vantelo-input:clips/-1", where), EAVError);
    EXPECT_THROW(ParseInputUrl("vantelo-input:clips/0x7ffd1234", where), EAVError) << "no addresses";
    // These 19 digits still fit in an int64_t, so the parser's limit on an index is tighter than
    // overflow.
    EXPECT_THROW(ParseInputUrl("vantelo-input:clips/1234567890123456789", where), EAVError);
    // One character more than the 64 a name may have.
    EXPECT_THROW(ParseInputUrl("vantelo-input:" + std::string(65, 'a'), where), EAVError);
}

TEST(InputRegistry, RegistersLooksUpAndUnregisters)
{
    TAVInputRegistry registry;
    auto source = std::make_shared<TAVMemoryInputs>();
    {
        TAVInputRegistration reg = registry.Register("mem", source);
        EXPECT_TRUE(reg.Active());
        EXPECT_EQ(reg.Name(), "mem");
        EXPECT_EQ(reg.Url(), "vantelo-input:mem");
        EXPECT_EQ(reg.Url(3), "vantelo-input:mem/3");
        EXPECT_EQ(registry.Find("mem"), source);
        EXPECT_EQ(registry.Lookup("mem"), source);
        EXPECT_EQ(registry.Names(), std::vector<std::string>{"mem"});
        EXPECT_EQ(registry.Find("MEM"), nullptr) << "names are exact";

        // Moving the handle moves the registration.
        TAVInputRegistration moved = std::move(reg);
        // Reading the moved-from handle is intended: it must be inactive, or its destructor would
        // unregister the name that the new handle now holds.
        EXPECT_FALSE(reg.Active());
        EXPECT_TRUE(moved.Active());
        EXPECT_EQ(registry.Find("mem"), source);
    }
    EXPECT_EQ(registry.Find("mem"), nullptr) << "the handle's end ends the registration";
    EXPECT_TRUE(registry.Names().empty());

    // The name is free again.
    TAVInputRegistration again = registry.Register("mem", source);
    // Reset ends the registration early, with the same effect as destroying the handle.
    again.Reset();
    EXPECT_FALSE(again.Active());
    EXPECT_EQ(registry.Find("mem"), nullptr);
}

TEST(InputRegistry, RefusesBadNamesDuplicatesAndNullSources)
{
    TAVInputRegistry registry;
    auto source = std::make_shared<TAVMemoryInputs>();
    EXPECT_EQ(ErrorOf([&] { registry.Register("a/b", source); }),
              "Invalid input name \"a/b\": a name is 1 to 64 of A-Z a-z 0-9 . _ -");
    EXPECT_THROW(registry.Register("", source), EAVError);
    EXPECT_EQ(ErrorOf([&] { registry.Register("x", nullptr); }), "No source given for the input \"x\"");

    TAVInputRegistration reg = registry.Register("dup", source);
    // The refused call must neither replace the existing entry nor remove it on its way out, which
    // the next check confirms through the pointer.
    EXPECT_EQ(ErrorOf([&] { registry.Register("dup", std::make_shared<TAVMemoryInputs>()); }),
              "An input is already registered under the name \"dup\"");
    EXPECT_EQ(registry.Find("dup"), source) << "the first registration stands";

}

TEST(InputRegistry, UnknownNameFailsWithAClearError)
{
    TAVInputRegistry registry;
    EXPECT_EQ(registry.Find("nothing"), nullptr);
    // Find reports a missing name with null, while Lookup and OpenIO throw.
    EXPECT_EQ(ErrorOf([&] { registry.Lookup("nothing"); }), "No input is registered under the name \"nothing\"");
    EXPECT_EQ(ErrorOf([&] { registry.OpenIO({"nothing", -1}); }), "No input is registered under the name \"nothing\"");

    // Through the open paths' hook: the context is freed, the message is the registry's.
    AVFormatContext* ic = avformat_alloc_context();
    AVDictionary* opts = nullptr;
    // Gives the dictionary an entry, so that the null check at the end shows the failed open
    // released it rather than that it was empty all along.
    av_dict_set(&opts, "probesize", "32", 0);
    try {
        // On this throw both the context allocated above and the options are gone and their
        // pointers nulled, so the caller has nothing to free.
        OpenFormatInput(&ic, "vantelo-input:not-registered-anywhere", nullptr, &opts);
        FAIL() << "opened an unknown input";
    } catch (const EAVError& e) {
        EXPECT_STREQ(e.what(), "No input is registered under the name \"not-registered-anywhere\"");
        EXPECT_EQ(e.averror(), AVERROR(ENOENT));
    }
    EXPECT_EQ(ic, nullptr);
    EXPECT_EQ(opts, nullptr);
}

TEST(InputRegistry, MemoryInputsReadSeekAndRefuseUnknownIndexes)
{
    TAVMemoryInputs inputs;
    const int64_t a = inputs.Add(std::vector<uint8_t>{1, 2, 3, 4, 5});
    const int64_t b = inputs.Add(std::vector<uint8_t>{9, 8});
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);

    TAVInputIO io = inputs.OpenIO(a);
    ASSERT_TRUE(io.io);
    uint8_t buf[8] = {};
    // Asking for 8 bytes of a 5-byte buffer gives a short read of 5, not an error; the end of file
    // is reported separately.
    EXPECT_EQ(avio_read(io.io.get(), buf, 8), 5);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[4], 5);
    EXPECT_TRUE(avio_feof(io.io.get()));
    EXPECT_EQ(avio_size(io.io.get()), 5);
    EXPECT_EQ(avio_seek(io.io.get(), 2, SEEK_SET), 2);
    // Offset 2 holds the value 3. The read moves this reader on to offset 3, which the check after
    // Remove relies on.
    EXPECT_EQ(avio_r8(io.io.get()), 3);

    // Each open has its own position; -1 is the newest buffer.
    TAVInputIO newest = inputs.OpenIO(-1);
    EXPECT_EQ(avio_r8(newest.io.get()), 9);

    inputs.Remove(a);
    // Removing a buffer does not renumber the others: index 0 now fails instead of reaching the
    // buffer that was added as 1.
    EXPECT_EQ(ErrorOf([&] { inputs.OpenIO(a); }), "The memory input has no buffer 0");
    // The reader continues at offset 3, value 4, so its position and its bytes are both unaffected
    // by the removal.
    EXPECT_EQ(avio_r8(io.io.get()), 4) << "an open reader keeps its bytes";
    EXPECT_EQ(ErrorOf([&] { inputs.OpenIO(42); }), "The memory input has no buffer 42");
    inputs.Remove(b);
    // With nothing left, the "newest" request has its own error instead of naming a buffer -1.
    EXPECT_EQ(ErrorOf([&] { inputs.OpenIO(-1); }), "The memory input holds no buffer");
}

TEST(InputRegistry, OpensThroughTheHookAndPassesTheIndex)
{
    std::atomic<bool> destroyed{false};
    auto source = std::make_shared<CountingSource>(MakeWav(800), &destroyed);
    TAVInputRegistration reg = TAVInputRegistry::Global().Register("registry-test-index", source);

    AVFormatContext* ic = nullptr;
    ASSERT_EQ(OpenFormatInput(&ic, reg.Url(5), nullptr, nullptr), 0);
    // Takes over the context, so it is closed even when an ASSERT below leaves the test early.
    // Being declared after reg and source, it is destroyed before them.
    InputFormatPtr owner(ic);
    // Probing the format and demuxing share one reader; a second OpenIO would raise this count.
    EXPECT_EQ(source->opens, 1);
    EXPECT_EQ(source->last_index, 5);
    EXPECT_STREQ(ic->iformat->name, "wav");
    ASSERT_GE(avformat_find_stream_info(ic, nullptr), 0);
    ASSERT_EQ(ic->nb_streams, 1u);
    EXPECT_EQ(ic->streams[0]->codecpar->sample_rate, 8000);
    EXPECT_EQ(avio_size(ic->pb), 44 + 1600);

    AVPacket* pkt = av_packet_alloc();
    int bytes = 0;
    // Each packet is unreferenced before the next read, which would otherwise leak its data.
    // Summed, the payload is 800 samples of 2 bytes, without the header.
    while (av_read_frame(ic, pkt) >= 0) {
        bytes += pkt->size;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_EQ(bytes, 1600);
}

TEST(InputRegistry, ASourceStaysAliveWhileOpened)
{
    std::atomic<bool> destroyed{false};
    auto source = std::make_shared<CountingSource>(MakeWav(400), &destroyed);
    TAVInputRegistration reg = TAVInputRegistry::Global().Register("registry-test-alive", source);
    // Copied now because the registration is reset below, and the same URL is tried again at the
    // end.
    const std::string url = reg.Url();
    // The count is not tied to this test's source, so the checks compare against a baseline
    // instead of zero.
    const int openBefore = OpenRegistryInputs();

    AVFormatContext* ic = nullptr;
    ASSERT_EQ(OpenFormatInput(&ic, url, nullptr, nullptr), 0);
    InputFormatPtr owner(ic);
    EXPECT_EQ(OpenRegistryInputs(), openBefore + 1);

    // The registration and the caller's reference end; the open context keeps the source.
    reg.Reset();
    // This drops the last reference the test holds; from here on only the open context can keep
    // the source alive.
    source.reset();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(TAVInputRegistry::Global().Find("registry-test-alive"), nullptr);

    AVPacket* pkt = av_packet_alloc();
    int bytes = 0;
    while (av_read_frame(ic, pkt) >= 0) {
        bytes += pkt->size;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    EXPECT_EQ(bytes, 800) << "still reads after the registration ended";
    EXPECT_FALSE(destroyed);

    // The release must happen during the close itself, since the flag is checked straight
    // afterwards.
    owner.reset();
    EXPECT_TRUE(destroyed) << "closing the last context releases the source";
    EXPECT_EQ(OpenRegistryInputs(), openBefore);

    // Now the name is unknown to the open paths.
    AVFormatContext* again = nullptr;
    EXPECT_THROW(OpenFormatInput(&again, url, nullptr, nullptr), EAVError);
}

TEST(InputRegistry, AFailedOpenReleasesTheReader)
{
    std::atomic<bool> destroyed{false};
    std::vector<uint8_t> junk(300, 0);  // no format recognises 300 zero bytes
    auto source = std::make_shared<CountingSource>(junk, &destroyed);
    TAVInputRegistration reg = TAVInputRegistry::Global().Register("registry-test-junk", source);
    const int openBefore = OpenRegistryInputs();

    AVFormatContext* ic = nullptr;
    const int ret = OpenFormatInput(&ic, reg.Url(), nullptr, nullptr);
    // Bytes that no demuxer accepts give a negative return, unlike an unknown name, which throws.
    EXPECT_LT(ret, 0);
    EXPECT_EQ(ic, nullptr);
    EXPECT_EQ(OpenRegistryInputs(), openBefore);
    reg.Reset();
    source.reset();
    // With the registration and the local reference gone, a reader left over from the failed open
    // would still hold the source and keep this flag false.
    EXPECT_TRUE(destroyed);
}

TEST(InputRegistry, FormatsForcedByTheCallerOrTheSource)
{
    // A source that forces a format the bytes do not have; the caller's choice wins.
    auto forced = std::make_shared<TAVMemoryInputs>("mp3");
    forced->Add(MakeWav(100));
    TAVInputRegistration reg = TAVInputRegistry::Global().Register("registry-test-forced", forced);
    AVFormatContext* ic = nullptr;
    const int ret = OpenFormatInput(&ic, reg.Url(), av_find_input_format("wav"), nullptr);
    ASSERT_EQ(ret, 0) << "the caller's format wins over the source's";
    InputFormatPtr owner(ic);
    EXPECT_STREQ(ic->iformat->name, "wav");

    auto unknown = std::make_shared<TAVMemoryInputs>("no-such-format");
    unknown->Add(MakeWav(100));
    TAVInputRegistration reg2 = TAVInputRegistry::Global().Register("registry-test-unknown-format", unknown);
    AVFormatContext* ic2 = nullptr;
    // An unknown forced format is an error in its own right: the open does not fall back to
    // probing, although the bytes are a valid WAV file.
    EXPECT_EQ(ErrorOf([&] { OpenFormatInput(&ic2, reg2.Url(), nullptr, nullptr); }),
              "The input \"registry-test-unknown-format\" names an unknown format no-such-format");

}

TEST(InputRegistry, APlaylistInMemoryOpensNoFilesUnlessTheCallerAllows)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/vantelo-registry-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string segment = std::string(dir) + "/seg.wav";
    {
        const std::vector<uint8_t> wav = MakeWav(800);
        FILE* f = std::fopen(segment.c_str(), "wb");
        // The segment must really exist, or the first check below would pass merely because there
        // was nothing to open.
        ASSERT_NE(f, nullptr);
        std::fwrite(wav.data(), 1, wav.size(), f);
        std::fclose(f);
    }
    // The file: prefix names the protocol explicitly, so whether the segment opens depends on the
    // protocol whitelist.
    const std::string m3u = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:" + segment + "\n#EXT-X-ENDLIST\n";
    auto playlist = std::make_shared<TAVMemoryInputs>("hls");
    playlist->Add(reinterpret_cast<const uint8_t*>(m3u.data()), m3u.size());
    TAVInputRegistration reg = TAVInputRegistry::Global().Register("registry-test-playlist", playlist);

    // Returns the number of packets read, or -1 if the open itself failed.
    auto packets = [&](AVDictionary** opts) {
        AVFormatContext* ic = nullptr;
        if (OpenFormatInput(&ic, reg.Url(), nullptr, opts) < 0)
            return -1;
        InputFormatPtr owner(ic);
        AVPacket* pkt = av_packet_alloc();
        int n = 0;
        while (av_read_frame(ic, pkt) >= 0) {
            n++;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        return n;
    };
    // Zero or less covers both acceptable outcomes: the open is refused, or it succeeds and no
    // packet can be read.
    EXPECT_LE(packets(nullptr), 0) << "a segment file was opened from a playlist in memory";
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "extension_picky", "0", 0);  // FFmpeg's own check of segment formats
    EXPECT_GT(packets(&opts), 0) << "the caller's whitelist lets the segment open";
    // Frees whatever entries the open left in the dictionary; a null dictionary is fine here.
    av_dict_free(&opts);
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove(segment.c_str());
    rmdir(dir);
}

TEST(InputRegistry, OpensFromManyThreadsAtOnce)
{
    auto inputs = std::make_shared<TAVMemoryInputs>();
    const int64_t index = inputs->Add(MakeWav(200));
    TAVInputRegistration reg = TAVInputRegistry::Global().Register("registry-test-threads", inputs);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; i++) {
                // Each iteration has its own context; what the threads share is the global
                // registry and the one memory source behind it.
                AVFormatContext* ic = nullptr;
                if (OpenFormatInput(&ic, reg.Url(index), nullptr, nullptr) == 0) {
                    InputFormatPtr owner(ic);
                    ok++;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads with 20 opens each. The count is final because all threads have been joined.
    EXPECT_EQ(ok, 80);
}

// An H.264 stream whose container states a smaller reorder delay than the
// decoder finds.
#include "ConvertTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vantelo;
using namespace vantelo::testmedia;

namespace {

// Builds an H.264 stream whose SPS no longer states a reorder delay, converts it and searches the
// log for the delay being raised from 0. BitReader walks the SPS payload for RestrictionFlagBit,
// and the bit position found there tells WithoutRestriction where to cut. StripRestriction applies
// this to a whole file, removing the escape bytes before the bits are read and adding them again
// afterwards. The test uses ProbedDelay to confirm that the two files differ, 2 against 0, before
// it starts the conversion under test.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& data) : FData(data) {}
    uint32_t Bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            // Checked before each bit, so a truncated SPS throws instead of reading past the
            // vector.
            if (FPos >= FData.size() * 8)
                throw std::runtime_error("SPS ends early");
            // Bits come highest first: at FPos 10 this takes byte 1 shifted right by 5.
            v = (v << 1) | ((FData[FPos / 8] >> (7 - FPos % 8)) & 1u);
            ++FPos;
        }
        return v;
    }
    // Exp-Golomb code: count the leading zeros, then read as many bits after the 1. For 00101
    // there are two zeros, so the result is 3 + 1 = 4.
    uint32_t Ue()
    {
        int zeros = 0;
        while (Bits(1) == 0)
            ++zeros;
        return ((1u << zeros) - 1) + Bits(zeros);
    }
    // A signed code has the same length as an unsigned one, so Ue moves the position correctly;
    // the value is dropped.
    void Se() { Ue(); }
    size_t Pos() const { return FPos; }

private:
    // Held by reference, so the vector must outlive the reader.
    const std::vector<uint8_t>& FData;
    size_t FPos = 0;
};

void SkipHrd(BitReader& r)
{
    // The count is coded minus one, so the loop runs at least once.
    const uint32_t count = r.Ue() + 1;
    r.Bits(8);
    for (uint32_t i = 0; i < count; ++i) {
        r.Ue();
        r.Ue();
        r.Bits(1);
    }
    r.Bits(20);
}

// The bit position of bitstream_restriction_flag in an SPS payload (RBSP,
// header byte included), or nothing when the SPS has no such flag.
std::optional<size_t> RestrictionFlagBit(const std::vector<uint8_t>& rbsp)
{
    // Most fields have variable length, so each one before the flag must be read in order, even
    // when its value is unused. One wrong width would shift everything after it.
    BitReader r(rbsp);
    r.Bits(8);  // NAL header
    const uint32_t profile = r.Bits(8);
    r.Bits(16);
    r.Ue();
    // Only these profiles carry the chroma format, bit depth and scaling matrix fields.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128) {
        // Chroma format 3 (4:4:4) adds one flag for separate colour planes.
        if (r.Ue() == 3)
            r.Bits(1);
        r.Ue();
        r.Ue();
        r.Bits(1);
        // The matrices are not parsed, so going on would give a wrong bit position.
        if (r.Bits(1))
            throw std::runtime_error("scaling matrices are not expected here");
    }
    r.Ue();
    const uint32_t pocType = r.Ue();
    // Picture order count type 2 has no fields of its own.
    if (pocType == 0) {
        r.Ue();
    } else if (pocType == 1) {
        r.Bits(1);
        r.Se();
        r.Se();
        const uint32_t n = r.Ue();
        for (uint32_t i = 0; i < n; ++i)
            r.Se();
    }
    r.Ue();
    r.Bits(1);
    r.Ue();
    r.Ue();
    if (!r.Bits(1))
        r.Bits(1);
    r.Bits(1);
    if (r.Bits(1))
        for (int i = 0; i < 4; ++i)
            r.Ue();
    if (!r.Bits(1))
        return std::nullopt;  // no VUI
    // Aspect ratio 255 means an explicit ratio follows, as two 16-bit numbers.
    if (r.Bits(1) && r.Bits(8) == 255)
        r.Bits(32);
    if (r.Bits(1))
        r.Bits(1);
    if (r.Bits(1)) {
        r.Bits(4);
        if (r.Bits(1))
            r.Bits(24);
    }
    if (r.Bits(1)) {
        r.Ue();
        r.Ue();
    }
    if (r.Bits(1)) {
        r.Bits(32);
        r.Bits(32);
        r.Bits(1);
    }
    const bool nalHrd = r.Bits(1);
    if (nalHrd)
        SkipHrd(r);
    const bool vclHrd = r.Bits(1);
    if (vclHrd)
        SkipHrd(r);
    // This flag is present once if either HRD block is, not once per block.
    if (nalHrd || vclHrd)
        r.Bits(1);
    r.Bits(1);
    // Taken before the flag is read, so it points at the flag and not behind it.
    const size_t at = r.Pos();
    return r.Bits(1) ? std::optional<size_t>(at) : std::nullopt;
}

// The SPS without its bitstream restriction: the decoder then learns the
// reorder delay only from the pictures' order.
std::vector<uint8_t> WithoutRestriction(const std::vector<uint8_t>& rbsp, size_t flagBit)
{
    // Room for the bits before the flag, the flag and the stop bit, rounded up to bytes: flagBit
    // 14 gives 2 bytes, 15 gives 3. The zero fill supplies the cleared flag and the padding.
    std::vector<uint8_t> out((flagBit + 2 + 7) / 8, 0);
    for (size_t i = 0; i < flagBit; ++i)
        if ((rbsp[i / 8] >> (7 - i % 8)) & 1u)
            out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    const size_t stop = flagBit + 1;  // the flag stays 0; then the stop bit
    out[stop / 8] |= static_cast<uint8_t>(0x80u >> (stop % 8));
    return out;
}

// Drops the 3 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01. Without this the bit
// positions after it would be off by eight.
std::vector<uint8_t> Unescape(const uint8_t* p, size_t n)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) {
        if (i >= 2 && p[i] == 3 && p[i - 1] == 0 && p[i - 2] == 0 && out.size() >= 2 && out[out.size() - 1] == 0 &&
            out[out.size() - 2] == 0)
            continue;
        out.push_back(p[i]);
    }
    return out;
}

// Keeps start codes from appearing inside the payload. Cutting the SPS changes its bytes, so the
// escapes are worked out afresh.
std::vector<uint8_t> Escape(const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // The inserted 3 breaks the run: five zero bytes become 00 00 03 00 00 03 00.
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Rewrites every SPS of an Annex B stream; returns how many were rewritten.
int StripRestriction(const std::string& in, const std::string& out)
{
    std::ifstream f(in, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;  // first byte of each NAL (after its start code)
    for (size_t i = 0; i + 3 <= data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            // Together with the loop's own step this lands on the NAL's first byte.
            i += 2;
        }
    std::vector<uint8_t> result;
    int rewritten = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        // Takes all trailing zeros; a NAL does not end in a zero byte, so no payload is lost.
        while (end > starts[k] && data[end - 1] == 0)
            --end;  // a 4-byte start code's leading zero
        const uint8_t* nal = data.data() + starts[k];
        const size_t size = end - starts[k];
        result.insert(result.end(), {0, 0, 0, 1});
        // The low five bits hold the NAL type, and 7 is an SPS. The size test guards the read of
        // nal[0].
        if (size > 0 && (nal[0] & 0x1f) == 7) {
            const std::vector<uint8_t> rbsp = Unescape(nal, size);
            if (const auto bit = RestrictionFlagBit(rbsp)) {
                const std::vector<uint8_t> escaped = Escape(WithoutRestriction(rbsp, *bit));
                result.insert(result.end(), escaped.begin(), escaped.end());
                ++rewritten;
                // Skips the copy below, which would add the old SPS as well.
                continue;
            }
        }
        result.insert(result.end(), nal, nal + size);
    }
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size()));
    return rewritten;
}

// The reorder delay the stream states after a probe that sees one packet.
int ProbedDelay(const std::string& path)
{
    AVFormatContext* ic = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "probesize", "32", 0);
    const int ret = avformat_open_input(&ic, path.c_str(), nullptr, &opts);
    // Freed on both paths, since the open call leaves unused options in the dictionary. A failed
    // open frees the context itself.
    av_dict_free(&opts);
    if (ret < 0)
        return -1;
    int delay = -1;
    if (avformat_find_stream_info(ic, nullptr) >= 0 && ic->nb_streams > 0)
        delay = ic->streams[0]->codecpar->video_delay;
    avformat_close_input(&ic);
    return delay;
}

}  // namespace

TEST(ConvertReorderDelay, DecoderDelayAboveTheStreamsIsTakenOverAndLogged)
{
    TempDir dir;
    InlineDispatcher d;
    {
        // B-pictures in a pyramid: two pictures of reorder delay.
        TAVConverter make(&d);
        make.InputFiles.Add("testsrc2=size=160x120:rate=25:duration=2");
        make.ConvertOptions.InputFormats.Add("lavfi");
        make.ConvertOptions.VideoOptions.VideoCodecName = "libx264";
        make.ConvertOptions.SetAdvancedOption("preset", "veryfast");
        make.ConvertOptions.OutputFormat = "h264";
        make.OutputFiles.Add(dir / "made.h264");
        const RunResult r = RunToEnd(make);
        ASSERT_FALSE(r.failed) << r.error;
    }
    // With nothing rewritten, both files would state the same delay and the test would prove
    // nothing.
    ASSERT_GT(StripRestriction(dir / "made.h264", dir / "plain.h264"), 0);
    ASSERT_EQ(ProbedDelay(dir / "made.h264"), 2);  // from the SPS
    ASSERT_EQ(ProbedDelay(dir / "plain.h264"), 0);

    // The probe sees the first picture only, so the stream starts with no
    // reorder delay; the decoder finds it at the first B-picture.
    TAVConverter c(&d);
    c.InputFiles.Add(dir / "plain.h264");
    c.ConvertOptions.SetInputOption("probesize", "32");
    c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
    c.ConvertOptions.OutputFormat = "null";
    c.OutputFiles.Add("/dev/null");
    c.LogLevel = llInfo;
    std::mutex lock;
    std::vector<std::string> lines;
    // The mutex covers log calls that arrive on a thread other than the test's.
    c.OnLog = [&](TAVConverter*, int, const std::string& line) {
        std::lock_guard g(lock);
        lines.push_back(line);
    };
    const RunResult r = RunToEnd(c);
    EXPECT_FALSE(r.failed) << r.error;
    std::lock_guard g(lock);
    bool raised = false;
    // The text stops before the new value, so the test does not fix which delay is found.
    for (const auto& l : lines)
        raised = raised || l.find("reorder delay raised from 0 to") != std::string::npos;
    EXPECT_TRUE(raised);
}

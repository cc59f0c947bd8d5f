/*
 * Turns user-defined audio and video settings into converter options and keeps them in an INI
 * file. The lookup tables at the top are indexed by enum ordinal, so each must stay in step with
 * its enum in the header. The video versions of apply, assign, save and load run the audio version
 * first, then add to or overwrite its result. Loading uses the profile's current values as
 * defaults, so a missing entry leaves its setting as it was. Bit rates stay in kbit/s until they
 * are applied.
 */
#include "TAVCustomProfile.h"

#include "TAVConverter.h"
#include "TAVX264Profile.h"
#include "TIniFile.h"

#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vantelo {

// Indexed by TAVFrameSize. 852 x 480 appears twice, for fsWvga and fsHd480, so a size cannot
// always be mapped back to the name it was chosen by.
const TFrameDimensions kFrameSizes[kFrameSizeCount] = {
    {0, 0},       {720, 480},   {720, 576},   {352, 240},   {240, 240},   {368, 208},   {768, 576},
    {480, 320},   {128, 96},    {176, 144},   {352, 288},   {704, 576},   {1408, 1152}, {160, 120},
    {320, 240},   {640, 480},   {800, 600},   {1024, 768},  {1600, 1200}, {2048, 1536}, {1280, 1024},
    {2560, 2048}, {5120, 4096}, {852, 480},   {1366, 768},  {1600, 1024}, {1920, 1200}, {2560, 1600},
    {3200, 2048}, {3840, 2400}, {6400, 4096}, {7680, 4800}, {320, 200},   {640, 350},   {852, 480},
    {1280, 720},  {1920, 1080}, {1440, 1080},
};

namespace {

// Names handed to the converter, kept apart from the display names below because the two can
// differ: MP3 is encoded by "libmp3lame", VP8 by "libvpx".
constexpr const char* kAudioCodecs[] = {"aac",       "wmav2",    "ac3",               "mp2",      "libmp3lame",
                                        "pcm_s16le", "real_144", "libopencore_amrnb", "libvorbis"};
constexpr const char* kAudioNames[] = {"AAC",       "WMAV2", "AC3",    "MP2",   "MP3",
                                       "PCM_S16LE", "RA1",   "AMR_NB", "VORBIS"};
constexpr const char* kVideoCodecs[] = {"h263",    "libx264", "mpeg4",   "wmv2", "mpeg2video", "msmpeg4",
                                        "rv20",    "libxvid", "flv",     "libvpx", "libx265"};
constexpr const char* kVideoNames[] = {"H263", "H264", "MPEG4", "WMV2", "MPEG2VIDEO", "MSMPEGV3",
                                       "RV20", "XVID", "FLV",   "VP8",  "HEVC"};
// Encoders whose contexts are run with one thread.
constexpr bool kVideoSingleThread[] = {true, false, false, true, false, false, true, false, true, true, false};
// The empty first entry belongs to F_NONE; ApplyAudio tests for that value and does not write it
// as a format.
constexpr const char* kFormats[] = {"",     "rm",   "mp4",  "asf", "avi", "3gp",  "3g2",  "flv", "mov",
                                    "psp",  "ipod", "svcd", "vcd", "vob", "dvd",  "webm", "ac3", "matroska"};
struct RateFraction {
    int num, den;
};
// Exact fractions for the converter. The NTSC-family rates have no finite decimal form: 30000/1001
// is 29.970029..., so the rounded labels below must not be used for encoding.
constexpr RateFraction kFrameRates[] = {{0, 0},  {15000, 1001}, {20, 1},       {24000, 1001},
                                        {24, 1}, {25, 1},       {30000, 1001}, {30, 1}};
constexpr double kFrameRateLabels[] = {0, 14.99, 20, 23.97, 24, 25, 29.97, 30};

// N is deduced from the table, so the bounds check follows the table's length when entries are
// added. An ordinal outside it gives "" and not null, which lets callers build a std::string from
// the result.
template <size_t N>
const char* Pick(const char* const (&table)[N], int ordinal)
{
    return ordinal >= 0 && ordinal < static_cast<int>(N) ? table[ordinal] : "";
}

// kbit/s to bit/s within the options' 32-bit range.
int32_t KbitToBits(double kbit)
{
    // The product is computed in double, so a large int32 video rate cannot overflow here. 128.5
    // becomes 128500.
    const double bits = std::round(kbit * 1000.0);
    // Written as a negated test so that NaN also ends up as 0, along with zero and negative rates.
    if (!(bits > 0))
        return 0;
    // Clamping comes before the cast, because converting an out-of-range double to int32_t is
    // undefined. 2147484 kbit/s would be 2147484000 and is cut to 2147483647.
    return bits >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(bits);
}

// Delphi-style comma text: items with blanks, commas or quotes are quoted,
// inner quotes doubled.
std::string CommaText(const TStringList& list)
{
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& item = list[i];
        // A list holding one empty item is written as "" in quotes; unquoted it would look the
        // same as an empty list. With two empty items the comma already shows the count.
        bool quote = item.empty() && list.Count() == 1;
        for (char c : item)
            if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"')
                quote = true;
        if (i)
            out += ',';
        if (!quote) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

// Reverses CommaText and also accepts looser text: unquoted blanks separate items, so a b gives
// two items. An unclosed quote runs to the end of the text, and empty or blank text leaves the
// list empty.
void SetCommaText(TStringList& list, const std::string& text)
{
    list.Clear();
    size_t i = 0;
    const size_t n = text.size();
    // The cast matters where char is signed: bytes above 127 would be negative and count as
    // blanks, splitting UTF-8 text.
    auto blank = [&](size_t k) { return static_cast<unsigned char>(text[k]) <= ' '; };
    while (i < n && blank(i))
        ++i;
    while (i < n) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    // A doubled quote stands for one quote inside the item and a single one closes
                    // it, so "a""b" is read as a"b.
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < n && text[i] != ',' && !blank(i))
                item += text[i++];
        }
        list.Add(item);
        while (i < n && blank(i))
            ++i;
        if (i < n && text[i] == ',') {
            ++i;
            while (i < n && blank(i))
                ++i;
            // A comma at the very end announces one more, empty item. CommaText writes the items a
            // and empty as a, and this restores the second one.
            if (i == n)
                list.Add("");
        }
    }
}

// Accepts ordinals from 0 to count - 1, so callers pass the last enumerator plus one. Anything
// else keeps `current`, which means a value cast here can index the tables above.
template <class E>
E ReadEnum(const TIniFile& ini, const char* key, int index, E current, int count)
{
    const int v = ini.ReadInteger(kProfileSection, ProfileKey(key, index), static_cast<int>(current));
    return v >= 0 && v < count ? static_cast<E>(v) : current;
}

}  // namespace

const char* AudioEncoderCodecName(TCustomAudioEncoder encoder)
{
    return Pick(kAudioCodecs, encoder);
}

const char* VideoEncoderCodecName(TCustomVideoEncoder encoder)
{
    return Pick(kVideoCodecs, encoder);
}

const char* FormatName(TCustomAVFormat format)
{
    return Pick(kFormats, format);
}

// --- audio ---

std::string TAVCustomAudioProfile::AudioEncoderName() const
{
    return Pick(kAudioNames, AudioEncoder);
}

// Shared by both profile kinds. It disables video each time, so a video profile has to switch it
// back on afterwards.
void TAVCustomAudioProfile::ApplyAudio(TAVConvertOptions& o) const
{
    o.VideoOptions.VideoDisable = true;
    o.SubtitleOptions.SubtitleDisable = true;
    // With stream copy the output format and the Options lines are skipped too, and this holds for
    // video profiles as well.
    if (o.AudioOptions.AudioStreamCopy)
        return;
    o.AudioOptions.AudioCodecName = AudioEncoderCodecName(AudioEncoder);
    if (Format != F_NONE)
        o.OutputFormat = FormatName(Format);
    // Bit rate and sample rate are written even when they are 0, replacing what the converter had;
    // the format above is left alone for F_NONE.
    o.AudioOptions.Bitrate = KbitToBits(AudioBitrate);
    o.AudioOptions.AudioSampleRate = SampleRate;
    o.AudioOptions.AudioChannels = AudioChannels == stereo2 ? 2 : 1;
    for (int i = 0; i < Options.Count(); ++i) {
        // A line without '=' is passed as a name with an empty value. A blank line or one starting
        // with '=' has no name and is skipped.
        const std::string name = Options.Names(i);
        if (!name.empty())
            o.SetAdvancedOption(name, Options.ValueFromIndex(i));
    }
}

bool TAVCustomAudioProfile::ApplyProfile(TAVConverter& converter)
{
    ApplyAudio(converter.ConvertOptions);
    return true;
}

// Copies as much as the two kinds share. A video source gives its audio part, while a source of an
// unrelated kind gives just what the base class copies. A new field must be added here and in the
// save and load methods.
void TAVCustomAudioProfile::Assign(const TAVProfile& source)
{
    TAVProfile::Assign(source);
    if (auto* s = dynamic_cast<const TAVCustomAudioProfile*>(&source); s && s != this) {
        SampleRate = s->SampleRate;
        AudioEncoder = s->AudioEncoder;
        AudioChannels = s->AudioChannels;
        AudioBitrate = s->AudioBitrate;
        Format = s->Format;
        Options = s->Options;
    }
}

// Enums are stored as ordinals, so their order is part of the file format: inserting an enumerator
// in the middle changes the meaning of saved profiles.
void TAVCustomAudioProfile::DoSaveToFile(TIniFile& ini, int index) const
{
    TAVProfile::DoSaveToFile(ini, index);
    ini.WriteBool(kProfileSection, ProfileKey("IsVideo", index), false);
    ini.WriteInteger(kProfileSection, ProfileKey("SampleRate", index), SampleRate);
    ini.WriteInteger(kProfileSection, ProfileKey("AudioEncoder", index), AudioEncoder);
    ini.WriteInteger(kProfileSection, ProfileKey("AudioChannels", index), AudioChannels);
    ini.WriteInteger(kProfileSection, ProfileKey("Format", index), Format);
    ini.WriteFloat(kProfileSection, ProfileKey("AudioBitrate", index), AudioBitrate);
    ini.WriteString(kProfileSection, ProfileKey("Options", index), CommaText(Options));
}

void TAVCustomAudioProfile::DoLoadFromFile(TIniFile& ini, int index)
{
    TAVProfile::DoLoadFromFile(ini, index);
    SampleRate = ini.ReadInteger(kProfileSection, ProfileKey("SampleRate", index), SampleRate);
    AudioEncoder = ReadEnum(ini, "AudioEncoder", index, AudioEncoder, VORBIS + 1);
    AudioChannels = ReadEnum(ini, "AudioChannels", index, AudioChannels, stereo2 + 1);
    Format = ReadEnum(ini, "Format", index, Format, F_MKV + 1);
    const double bitrate = ini.ReadFloat(kProfileSection, ProfileKey("AudioBitrate", index), AudioBitrate);
    // Infinity or NaN from the file keeps the current rate. A negative rate is loaded and becomes
    // 0 when applied.
    if (std::isfinite(bitrate))
        AudioBitrate = bitrate;
    // The default is the current list as text, built before SetCommaText clears the list, so a
    // missing key restores the same items.
    SetCommaText(Options, ini.ReadString(kProfileSection, ProfileKey("Options", index), CommaText(Options)));
}

// --- video ---

TAVFrameSize TAVCustomVideoProfile::FrameSize() const
{
    // The search starts after fsOriginal, which is the answer when nothing matches. 852 x 480
    // stops at fsWvga and never reaches fsHd480.
    for (int i = fsNtsc; i < kFrameSizeCount; ++i)
        if (kFrameSizes[i].width == FrameWidth && kFrameSizes[i].height == FrameHeight)
            return static_cast<TAVFrameSize>(i);
    return fsOriginal;
}

std::string TAVCustomVideoProfile::VideoEncoderName() const
{
    return Pick(kVideoNames, VideoEncoder);
}

double TAVCustomVideoProfile::VideoFrameRate() const
{
    // Gives the rounded label for display; ApplyProfile takes the exact fraction from kFrameRates.
    return FrameRate >= rOriginal && FrameRate <= r30 ? kFrameRateLabels[FrameRate] : 0;
}

bool TAVCustomVideoProfile::ApplyProfile(TAVConverter& converter)
{
    TAVConvertOptions& o = converter.ConvertOptions;
    ApplyAudio(o);
    // Must follow ApplyAudio, which has just disabled video. Subtitles stay disabled.
    o.VideoOptions.VideoDisable = false;

    o.VideoOptions.VideoCodecName = VideoEncoderCodecName(VideoEncoder);
    // The range check guards the table index. For encoders not marked single-threaded, the
    // converter's ThreadCount is left as it is.
    if (VideoEncoder >= H263 && VideoEncoder <= HEVC && kVideoSingleThread[VideoEncoder])
        o.ThreadCount = 1;
    if (VideoEncoder == H264) {
        // A temporary profile that belongs to no list; it writes its preset into the same
        // converter and is then discarded.
        TAVX264Profile x264;
        x264.preset = faster;
        x264.ApplyProfile(converter);
        o.VideoOptions.SetPass(1);
        o.SetAdvancedOption("mbd", "rd");
        o.SetAdvancedOption("level", "41");
        // 8-bit 4:2:0 whatever the source: what phones, browsers and hardware decoders play.
        o.VideoOptions.FramePixFormat = AV_PIX_FMT_YUV420P;
    }
    if (FrameWidth > 0)
        o.VideoOptions.FrameWidth = FrameWidth;
    if (FrameHeight > 0)
        o.VideoOptions.FrameHeight = FrameHeight;
    o.VideoOptions.Bitrate = KbitToBits(VideoBitrate);
    // AR_NONE leaves the converter's aspect ratio unchanged.
    if (FrameAspectRatio == AR4_3)
        o.VideoOptions.FrameAspectRatio = 4.0f / 3.0f;
    // Padding needs a complete target frame, so 640 x 0 turns it off. The flag is assigned either
    // way, which clears a value left by an earlier profile.
    o.VideoOptions.FramePad = PadToFrame && FrameWidth > 0 && FrameHeight > 0;
    o.VideoOptions.SetPass(Pass);
    // rOriginal is excluded because its table entry is 0/0; the converter then keeps its own frame
    // rate.
    if (FrameRate > rOriginal && FrameRate <= r30)
        o.VideoOptions.FrameRate = TRational(kFrameRates[FrameRate].num, kFrameRates[FrameRate].den);
    return true;
}

void TAVCustomVideoProfile::Assign(const TAVProfile& source)
{
    TAVCustomAudioProfile::Assign(source);
    if (auto* s = dynamic_cast<const TAVCustomVideoProfile*>(&source); s && s != this) {
        FrameWidth = s->FrameWidth;
        FrameHeight = s->FrameHeight;
        VideoEncoder = s->VideoEncoder;
        FrameRate = s->FrameRate;
        VideoBitrate = s->VideoBitrate;
        Pass = s->Pass;
        FrameAspectRatio = s->FrameAspectRatio;
        PadToFrame = s->PadToFrame;
    }
}

void TAVCustomVideoProfile::DoSaveToFile(TIniFile& ini, int index) const
{
    TAVCustomAudioProfile::DoSaveToFile(ini, index);
    // Overwrites the false that the audio version has just written under the same key, so the base
    // call has to come first. TAVProfileList relies on this key when it creates profiles from a
    // file.
    ini.WriteBool(kProfileSection, ProfileKey("IsVideo", index), true);
    ini.WriteInteger(kProfileSection, ProfileKey("FrameWidth", index), FrameWidth);
    ini.WriteInteger(kProfileSection, ProfileKey("FrameHeight", index), FrameHeight);
    ini.WriteInteger(kProfileSection, ProfileKey("VideoEncoder", index), VideoEncoder);
    ini.WriteInteger(kProfileSection, ProfileKey("FrameRate", index), FrameRate);
    ini.WriteInteger(kProfileSection, ProfileKey("VideoBitrate", index), VideoBitrate);
    // Without these two a loaded profile would encode differently from the
    // one saved; files that lack them load with the current values.
    ini.WriteInteger(kProfileSection, ProfileKey("Pass", index), Pass);
    ini.WriteInteger(kProfileSection, ProfileKey("FrameAspectRatio", index), FrameAspectRatio);
    ini.WriteBool(kProfileSection, ProfileKey("PadToFrame", index), PadToFrame);
}

void TAVCustomVideoProfile::DoLoadFromFile(TIniFile& ini, int index)
{
    TAVCustomAudioProfile::DoLoadFromFile(ini, index);
    // Sizes are not range-checked on loading; ApplyProfile ignores zero and negative ones.
    FrameWidth = ini.ReadInteger(kProfileSection, ProfileKey("FrameWidth", index), FrameWidth);
    FrameHeight = ini.ReadInteger(kProfileSection, ProfileKey("FrameHeight", index), FrameHeight);
    VideoEncoder = ReadEnum(ini, "VideoEncoder", index, VideoEncoder, HEVC + 1);
    FrameRate = ReadEnum(ini, "FrameRate", index, FrameRate, r30 + 1);
    VideoBitrate = ini.ReadInteger(kProfileSection, ProfileKey("VideoBitrate", index), VideoBitrate);
    // Pass is a plain integer, so its range is checked here: 0 to 3 is accepted, and a 4 in the
    // file keeps the current value.
    const int pass = ini.ReadInteger(kProfileSection, ProfileKey("Pass", index), Pass);
    if (pass >= 0 && pass <= 3)
        Pass = pass;
    FrameAspectRatio = ReadEnum(ini, "FrameAspectRatio", index, FrameAspectRatio, AR4_3 + 1);
    PadToFrame = ini.ReadBool(kProfileSection, ProfileKey("PadToFrame", index), PadToFrame);
}

}  // namespace vantelo

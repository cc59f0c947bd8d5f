// Writes the seed corpora of the media and INI fuzz targets into <dir>:
//   <dir>/media/  tiny clips (64x48, 0.2 s, a few kB each) in the containers the program
//                 meets, made by our own converter from FFmpeg's lavfi sources
//   <dir>/ini/    the program's profile list as its own INI code writes it
// Usage: fuzz_make_seeds <dir>. Exits non-zero only when no clip could be made.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/MediaMaker.h"
#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfileList.h"
#include "convert/TIniFile.h"
#include "runtime/Dispatcher.h"

using namespace vantelo;
using namespace vantelo::testmedia;

int main(int argc, char** argv)
{
    // A wrong argument count returns 2, distinct from the 1 that reports that no clip was made.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir / "media");
    std::filesystem::create_directories(dir / "ini");

    // Both sources last 0.2 s, which gives 5 pictures at 25 per second and 4410 samples at 22050
    // Hz.
    const std::string video = "testsrc2=size=64x48:rate=25:duration=0.2";
    const std::string audio = "sine=frequency=440:sample_rate=22050:duration=0.2";
    struct Seed {
        const char* file;
        bool video, audio;
        ClipOptions options;
    };
    // In each options value the first string names the video encoder, the second the audio encoder
    // and the third a container format, as with adts for aac.adts. The two flags choose the
    // sources, so they must agree with the encoders named beside them.
    const std::vector<Seed> seeds = {
        {"h264-aac.mp4", true, true, {"libx264", "aac", "", {}, 0, 0}},
        {"mpeg4-aac.mov", true, true, {"mpeg4", "aac", "", {}, 0, 0}},
        {"h264-ac3.mkv", true, true, {"libx264", "ac3", "", {}, 0, 0}},
        {"mpeg4-mp3.avi", true, true, {"mpeg4", "libmp3lame", "", {}, 0, 0}},
        {"mpeg2-mp2.ts", true, true, {"mpeg2video", "mp2", "", {}, 0, 0}},
        {"mpeg1-mp2.mpg", true, true, {"mpeg1video", "mp2", "", {}, 0, 0}},
        {"flv1-mp3.flv", true, true, {"flv", "libmp3lame", "", {}, 0, 0}},
        {"vp8-vorbis.webm", true, true, {"libvpx", "libvorbis", "", {}, 0, 0}},
        {"mjpeg.avi", true, false, {"mjpeg", "", "", {"strict=unofficial"}, 0, 0}},
        {"gif.gif", true, false, {"gif", "", "", {}, 0, 0}},
        {"pcm.wav", false, true, {"", "pcm_s16le", "", {}, 0, 0}},
        {"mp3.mp3", false, true, {"", "libmp3lame", "", {}, 0, 0}},
        {"aac.adts", false, true, {"", "aac", "adts", {}, 0, 0}},
        {"flac.flac", false, true, {"", "flac", "", {}, 0, 0}},
        {"opus.ogg", false, true, {"", "libopus", "ogg", {}, 0, 0}},
        {"h264.h264", true, false, {"libx264", "", "h264", {}, 0, 0}},
    };
    int made = 0;
    for (const Seed& s : seeds) {
        // The picture source goes in before the sound source when a clip has both.
        std::vector<std::string> sources;
        if (s.video)
            sources.push_back(video);
        if (s.audio)
            sources.push_back(audio);
        const std::string path = (dir / "media" / s.file).string();
        // An FFmpeg build may lack an encoder such as libx264. A clip that throws is reported, its
        // partial file is removed so that it does not enter the corpus, and the loop goes on to
        // the next one.
        try {
            MakeClip(path, sources, s.options);
            made++;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "seed %s not made: %s\n", s.file, e.what());
            std::filesystem::remove(path);
        }
    }

    // Pictures with text subtitles: a lavfi source and a SubRip file into Matroska.
    {
        const std::string srt = (dir / "media" / "cues.srt").string();
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before the converter opens it. Its two cues of 100 ms cover the 0.2 s of
        // pictures, one with an italic tag and one with an alignment override.
        std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:00,100\n<i>one</i>\n\n"
                              "2\n00:00:00,100 --> 00:00:00,200\n{\\an8}two\n";
        const std::string path = (dir / "media" / "subtitles.mkv").string();
        // Declared before the converter, so it is destroyed after it and the pointer handed over
        // stays valid.
        InlineDispatcher dispatcher;
        TAVConverter c(&dispatcher);
        c.ConvertOptions.Synchronous = true;
        c.InputFiles.Add(video);
        // The first input is a filter description, not a path, so its format has to be named.
        // Formats are added in step with the files, lavfi for the first and srt for the second.
        c.ConvertOptions.InputFormats.Add("lavfi");
        c.InputFiles.Add(srt);
        c.ConvertOptions.InputFormats.Add("srt");
        c.OutputFiles.Add(path);
        c.ConvertOptions.VideoOptions.VideoCodecName = "mpeg4";
        std::string error;
        // The handler stores the message, and a text still empty after the wait counts as success
        // below.
        c.OnError = [&](TAVConverter*, const std::string& msg, const std::string&, bool& handled) {
            error = msg;
            handled = true;
        };
        c.Convert();
        c.WaitFor();
        // The cue file is an input of the conversion, so it goes only after WaitFor, and it must
        // not stay behind in the media corpus.
        std::filesystem::remove(srt);
        if (error.empty()) {
            made++;
        } else {
            std::fprintf(stderr, "seed subtitles.mkv not made: %s\n", error.c_str());
            std::filesystem::remove(path);
        }
    }

    TAVProfileList list;
    FillMainProfiles(list);
    TIniFile ini;
    list.SaveToFile(ini);
    std::ofstream(dir / "ini" / "profiles.ini", std::ios::binary) << ini.Text();

    // The added 1 is the subtitle clip, which is not in the list: 16 entries make a total of 17.
    std::printf("%d of %zu media seeds made in %s\n", made, seeds.size() + 1, (dir / "media").c_str());
    return made > 0 ? 0 : 1;
}

// The converter's input path, fed the input through the registry of inputs
// that are not files: opening and probing, stream maps, the decoders and the
// filter graphs, up to the null muxer (cheap encoders: wrapped frames and PCM),
// so the conversion pipeline runs on whatever the demuxer makes of the bytes.
#include <chrono>
#include <cstdint>

#include "FuzzInputs.h"
#include "convert/TAVConverter.h"
#include "runtime/AVError.h"
#include "runtime/AVLog.h"
#include "runtime/Dispatcher.h"

using namespace vantelo;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EnsureRegistered();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::FuzzInputs inputs("fuzz-convert");
    EnsureRegistered();
    fuzz::FuzzInputs::Slot slot = inputs.Put(data, size);

    QueueDispatcher dispatcher;  // owned by this thread; WaitFor drains it
    {
        TAVConverter c(&dispatcher);
        c.LogLevel = llPanic;
        c.InputFiles.Add(slot.url);
        c.OutputFiles.Add("fuzz-output");
        TAVConvertOptions& o = c.ConvertOptions;
        o.Synchronous = true;        // handlers on the worker
        o.OutputFormat = "null";     // nothing is written
        o.RecordingTime = 5000000;   // 5 s of media at most
        o.VideoOptions.MaxFrames = 50;
        o.AudioOptions.MaxFrames = 200;
        o.ThreadCount = 1;
        o.SetInputOption("max_pixels", std::to_string(fuzz::kMaxPixels));
        o.SetInputOption("max_samples", std::to_string(fuzz::kMaxSamples));
        o.SetInputOption("probesize", "65536");
        o.SetInputOption("analyzeduration", "2000000");
        c.OnError = [](TAVConverter*, const std::string&, const std::string&, bool& handled) { handled = true; };
        try {
            c.Convert();
        } catch (const EAVError&) {
            return 0;
        }
        if (!c.WaitFor(fuzz::kInputBudget)) {
            c.Stop();
            c.WaitFor(std::chrono::seconds(20));
        }
        (void)c.Progress();
        (void)c.Duration();
        (void)c.SourceFileSize();
    }
    dispatcher.drain();
    return 0;
}

/*
 * Drives a conversion from prepared outputs to written trailers. While OutputsWanted finds an
 * unfinished stream, MainLoopStep picks the output furthest behind, works out which input stream
 * can feed it, processes that input and passes filtered frames on. The `eagain` flag of inputs and
 * the `unavailable` flag of outputs carry "no data right now" from one step to the next, until no
 * usable output is left and both are reset after a short wait.
 */
#include "MainLoop.h"

#include "AVMutex.h"
#include "Decode.h"
#include "Encode.h"
#include "Mux.h"
#include "runtime/AVError.h"

#include <chrono>
#include <thread>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/time.h>
}

namespace vantelo::convert {

namespace {

// More than a query: once one stream reaches its frame limit, every stream of the same file is
// closed.
bool OutputsWanted(TRun& run)
{
    for (auto& ost : run.output_streams) {
        TOutputFile& of = *run.output_files[static_cast<size_t>(ost->file_index)];
        AVFormatContext* os = of.ctx.get();
        if (ost->finished || (os->pb && avio_tell(os->pb) >= of.limit_filesize))
            continue;
        if (ost->frame_number >= ost->max_frames) {
            for (unsigned j = 0; j < os->nb_streams; ++j)
                CloseOutputStream(*run.output_streams[static_cast<size_t>(of.ost_index) + j]);
            continue;
        }
        return true;
    }
    return false;
}

// A stream without a timestamp counts as INT64_MIN and so goes first. If the stream furthest
// behind is unavailable the result is null, even when others could go on: with positions 5, 2 and
// 9 and the second unavailable, nothing is chosen and the step waits.
OutputStream* PickLaggingOutput(TRun& run)
{
    int64_t best = INT64_MAX;
    OutputStream* chosen = nullptr;
    for (auto& ost : run.output_streams) {
        int64_t opts;
        if (ost->filter && ost->last_filter_pts != AV_NOPTS_VALUE)
            opts = ost->last_filter_pts;
        else
            opts = ost->cur_dts == AV_NOPTS_VALUE ? INT64_MIN : ost->cur_dts;
        if (!ost->finished && opts < best) {
            best = opts;
            chosen = ost->unavailable ? nullptr : ost.get();
        }
    }
    return chosen;
}

bool AnyUnavailable(TRun& run)
{
    for (auto& ost : run.output_streams)
        if (ost->unavailable)
            return true;
    return false;
}

void ResetEagain(TRun& run)
{
    for (auto& f : run.input_files)
        f->eagain = false;
    for (auto& ost : run.output_streams)
        ost->unavailable = false;
}

// Asks the graph for a frame. If one came out, it is drained and `best` stays null, which tells
// the caller that no input has to be read. At the graph's end its outputs are flushed and then
// closed.
int PickStarvedInput(TRun& run, TAVFilterGraph& fg, InputStream*& best)
{
    best = nullptr;
    int ret = avfilter_graph_request_oldest(fg.graph.get());
    if (ret >= 0)
        return DrainFilterOutputs(run, false);
    if (ret == AVERROR_EOF) {
        ret = DrainFilterOutputs(run, true);
        for (auto& out : fg.outputs)
            if (out->ost)
                CloseOutputStream(*out->ost);
        return ret;
    }
    if (ret != AVERROR(EAGAIN))
        return ret;
    // The graph needs input, so the source with the most failed requests is read: counts of 0, 3
    // and 1 pick the second. Starting at -1 lets a source with 0 qualify.
    int mostRequests = -1;
    for (auto& in : fg.inputs) {
        InputFile& f = *run.input_files[static_cast<size_t>(in->ist->file_index)];
        if (f.eagain || f.eof_reached || !in->filter)
            continue;
        const int requests = static_cast<int>(av_buffersrc_get_nb_failed_requests(in->filter));
        if (requests > mostRequests) {
            mostRequests = requests;
            best = in->ist;
        }
    }
    if (!best)
        for (auto& out : fg.outputs)
            if (out->ost)
                out->ost->unavailable = true;
    return 0;
}

// A negative result need not be fatal: RunMainLoop goes on after AVERROR_EOF and AVERROR(EAGAIN),
// and OutputsWanted then decides whether to stop.
int MainLoopStep(TRun& run)
{
    OutputStream* ost = PickLaggingOutput(run);
    if (!ost) {
        if (AnyUnavailable(run)) {
            ResetEagain(run);
            std::this_thread::sleep_for(std::chrono::microseconds(10000));
            return 0;
        }
        return AVERROR_EOF;
    }
    const double position = OutputStreamPosition(run, *ost);
    // Outputs advance unevenly, so only a larger position is stored and the reported progress
    // never goes backwards within the loop.
    if (position > run.stats().ConvertedDuration)
        run.stats().ConvertedDuration = position;

    InputStream* ist = nullptr;
    if (ost->filter && ost->filter->graph && ost->filter->graph->graph) {
        int ret = PickStarvedInput(run, *ost->filter->graph, ist);
        if (ret < 0)
            return ret;
        if (!ist)
            return 0;
    } else {
        // Neither a graph nor an input stream feeds this output, so it is closed; otherwise it
        // would be picked again and again.
        if (ost->source_index < 0) {
            CloseOutputStream(*ost);
            return 0;
        }
        ist = run.input_streams[static_cast<size_t>(ost->source_index)].get();
    }

    int ret = ProcessInputFile(run, ist->file_index);
    if (ret == AVERROR(EAGAIN)) {
        if (run.input_files[static_cast<size_t>(ist->file_index)]->eagain)
            ost->unavailable = true;
        return 0;
    }
    // The end of one input is no failure, as other inputs may still have data.
    if (ret < 0)
        return ret == AVERROR_EOF ? 0 : ret;
    return DrainFilterOutputs(run, false);
}

}  // namespace

double OutputStreamPosition(TRun& run, const OutputStream& ost)
{
    if (ost.source_index >= 0)
        return run.input_streams[static_cast<size_t>(ost.source_index)]->pts / 1e6;
    return ost.cur_dts == AV_NOPTS_VALUE ? 0.0 : ost.cur_dts / 1e6;
}

std::string RunMainLoop(TRun& run, IAVLogger* sink)
{
    TConvertStats& stats = run.stats();
    stats.VideoSize = 0;
    stats.StartTime = 0;
    stats.LastTime = 0;
    stats.ConvertedDuration = 0;
    run.VideoBufferCount = 0;

    std::string failure;
    try {
        {
            // The inner scope releases the lock before the headers are written and the long loop
            // starts.
            AVMutexLock lock(AVMutex());
            PrepareOutputs(run);
        }
        WriteHeaders(run);
        if (!run.opts.StreamMaps.Empty() &&
            static_cast<size_t>(run.opts.StreamMaps.Count()) != run.output_streams.size())
            throw EAVError("Number of stream maps must match number of output streams");
        stats.StartTime = av_gettime_relative();
        StartReaderThreads(run, sink);

        while (OutputsWanted(run)) {
            const int ret = MainLoopStep(run);
            if (ret >= 0) {
                // A false answer ends the loop early, but the outputs are still drained and get
                // their trailers.
                if (!run.host->AfterStep())
                    break;
                continue;
            }
            if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN))
                continue;
            failure = Format("Error while converting: %s", AVErrorText(ret).c_str());
            break;
        }
        StopReaderThreads(run);

        // Inputs cut off before their end may leave frames in their decoders; the null packet
        // flushes them. Decoders, graphs, encoders and bitstream filters are emptied in this order
        // because each stage feeds the next, and the trailers come last.
        for (auto& ist : run.input_streams) {
            InputFile& f = *run.input_files[static_cast<size_t>(ist->file_index)];
            if (ist->decoding_needed && !f.eof_reached)
                DecodeInputPacket(run, *ist, nullptr, false);
        }
        DrainFilterOutputs(run, true);
        FlushEncoders(run);
        FlushBitstreamFilters(run);
        WriteTrailers(run);
    } catch (...) {
        StopReaderThreads(run);
        ReleaseOutputHooks(run);
        CloseInputDecoders(run);
        throw;
    }
    ReleaseOutputHooks(run);
    CloseInputDecoders(run);
    return failure;
}

}  // namespace vantelo::convert

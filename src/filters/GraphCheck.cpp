// Trying a filter string before it reaches the player: a graph that the
// player cannot build would stop its picture, so the window tries it first
// and keeps the player's chain when it fails.
#include "FilterChain.h"

#include "runtime/AVLog.h"
#include "runtime/FFmpegPtr.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
}

#include <mutex>
#include <string>
#include <vector>

#include <QStringList>

namespace vantelo {

namespace {

// Keeps the library's error lines of the thread that tries the graph. The
// library writes a line in pieces ("Error initializing filter 'x'", then
// " with args '…'", then the newline): they are joined into one line.
class ErrorLines : public IAVLogger {
public:
    void Log(int level, const std::string& text) override
    {
        if (level > AV_LOG_ERROR)
            return;
        for (char c : text) {
            if (c == '\n' || c == '\r')
                EndLine();
            else
                current_ += c;
        }
    }
    int Level() const override { return AV_LOG_ERROR; }

    // The lines in order, the piece still open last.
    std::vector<std::string> Lines()
    {
        EndLine();
        return lines_;
    }

private:
    void EndLine()
    {
        if (!current_.empty() && (lines_.empty() || lines_.back() != current_))
            lines_.push_back(current_);
        current_.clear();
    }
    std::string current_;
    std::vector<std::string> lines_;
};

QString Check(const QString& filters, bool video, int width, int height)
{
    if (filters.trimmed().isEmpty())
        return {};
    EnsureRegistered();
    ErrorLines lines;
    ScopedLogSink sink(&lines);
    FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph)
        return QStringLiteral("Out of memory");
    graph->nb_threads = 1;
    const std::string args =
        video ? "video_size=" + std::to_string(width > 0 ? width : 160) + "x" + std::to_string(height > 0 ? height : 120) +
                    ":pix_fmt=0:time_base=1/25:pixel_aspect=1/1:frame_rate=25/1"
              : std::string("sample_rate=44100:sample_fmt=fltp:time_base=1/44100:channel_layout=stereo");
    AVFilterContext* src = nullptr;
    AVFilterContext* out = nullptr;
    int ret = avfilter_graph_create_filter(&src, avfilter_get_by_name(video ? "buffer" : "abuffer"), "check_in",
                                           args.c_str(), nullptr, graph.get());
    if (ret >= 0)
        ret = avfilter_graph_create_filter(&out, avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                           "check_out", nullptr, nullptr, graph.get());
    if (ret >= 0) {
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        FilterInOutPtr outOwner(outputs), inOwner(inputs);
        if (!outputs || !inputs)
            return QStringLiteral("Out of memory");
        outputs->name = av_strdup("in");
        outputs->filter_ctx = src;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = out;
        AVFilterInOut* in = inOwner.release();
        AVFilterInOut* o = outOwner.release();
        ret = avfilter_graph_parse_ptr(graph.get(), filters.toStdString().c_str(), &in, &o, nullptr);
        avfilter_inout_free(&in);
        avfilter_inout_free(&o);
    }
    if (ret >= 0)
        ret = avfilter_graph_config(graph.get(), nullptr);
    if (ret >= 0)
        return {};
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, text, sizeof text);
    QString message = QString::fromUtf8(text);
    // The cause first, then the filter and its arguments, at most a few lines.
    std::vector<std::string> found = lines.Lines();
    if (found.size() > 3)
        found.erase(found.begin(), found.end() - 3);
    QStringList shown;
    for (const std::string& line : found)
        shown << QString::fromStdString(line).trimmed();
    if (!shown.isEmpty())
        message = shown.join(QStringLiteral("; ")) + QStringLiteral(" (") + message + QLatin1Char(')');
    return message;
}

}  // namespace

QString CheckVideoFilters(const QString& filters, int width, int height)
{
    return Check(filters, true, width, height);
}

QString CheckAudioFilters(const QString& filters) { return Check(filters, false, 0, 0); }

}  // namespace vantelo

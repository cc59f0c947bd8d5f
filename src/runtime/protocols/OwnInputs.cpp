/*
 * Turns URLs of the form name:rest into byte readers and registers their sources, with the air
 * source, in the global input registry. OpenRequest either looks up a stream object by number or
 * opens an inner URL through OpenInnerUrl, then wraps a reader with MakeReaderIO. The buffer and
 * download readers own that inner context and close it when destroyed, and the download reader
 * settles only then whether its copy is kept. The default download name is shared between opens
 * and guarded by one lock.
 */
#include "runtime/protocols/OwnInputs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "runtime/AVError.h"
#include "runtime/InputRegistry.h"
#include "runtime/protocols/TAVAirSource.h"
#include "runtime/protocols/TAVStreams.h"

namespace vantelo {

const char* const kDownloadFileOption = "download_file";

namespace {

// What inner URLs may use: the library's file and network protocols.
constexpr const char* kInnerProtocols = "file,http,https,tls,tcp,udp,rtp,crypto";

std::mutex g_download_lock;
std::string& DownloadDefault()
{
    // Allocated once and never destroyed, so a call made while static objects are torn down still
    // finds a valid string.
    static auto* name = new std::string();
    return *name;
}

// "123456", "123456.mp4": the handle; -1 when it is no number of 1..INT_MAX.
int64_t ParseHandle(const std::string& text)
{
    std::string digits = text;
    const size_t dot = digits.find('.');
    if (dot != std::string::npos)
        digits.erase(dot);  // the extension only tells the demuxer what to expect
    // Ten digits at most keep value below 10^10, so the sum below can not overflow. "2147483648"
    // passes here and is turned down by the range test at the end; ".mp4" leaves no digits and
    // fails here.
    if (digits.empty() || digits.size() > 10)
        return -1;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= INT_MAX ? value : -1;
}

// --- "stream" ----------------------------------------------------------------

class StreamSource final : public IAVInputSource {
public:
    TAVInputIO OpenIO(int64_t index) override { return OpenRequest(TAVOpenRequest{index}); }
    bool AcceptsNamedUrls() const override { return true; }
    TAVInputIO OpenRequest(const TAVOpenRequest& request) override
    {
        const int64_t handle = request.named_form ? ParseHandle(request.rest) : request.index;
        // The range is tested before the cast, since a plain index may be any int64_t and a
        // narrowed one could name another stream.
        std::shared_ptr<TAVStream> stream =
            handle >= 1 && handle <= INT_MAX ? TAVStreamTable::Global().Find(static_cast<int>(handle)) : nullptr;
        if (!stream)
            throw EAVError(Format("Stream %s not found",
                                  request.named_form ? request.rest.c_str() : std::to_string(request.index).c_str()),
                           AVERROR(ENOENT));
        return MakeReaderIO(stream->NewReader(request.interrupt, request.options, stream), 32768);
    }
};

// --- "buffer" ----------------------------------------------------------------

class BufferReader final : public IAVByteReader {
public:
    explicit BufferReader(AVIOContext* inner) : FInner(inner) {}
    ~BufferReader() override { avio_closep(&FInner); }

    // Reads on until the block is full or the inner source ends or fails. An error after some
    // bytes is not reported with them: if 40000 of 65536 bytes arrived, 40000 is returned.
    int Read(uint8_t* buf, int size) override
    {
        int got = 0;
        while (got < size) {
            const int n = avio_read(FInner, buf + got, size - got);
            if (n == AVERROR_EOF || n == 0)
                break;
            if (n < 0)
                return got > 0 ? got : n;
            got += n;
        }
        return got > 0 ? got : AVERROR_EOF;  // what was gathered before the end
    }
    int64_t Seek(int64_t offset, int whence) override { return avio_seek(FInner, offset, whence); }
    int64_t Size() override { return avio_size(FInner); }
    bool Seekable() const override { return FInner->seekable != 0; }

private:
    AVIOContext* FInner;
};

class BufferSource final : public IAVInputSource {
public:
    TAVInputIO OpenIO(int64_t) override { throw EAVError("A buffer input needs a URL: buffer:<url>", AVERROR(EINVAL)); }
    bool AcceptsNamedUrls() const override { return true; }
    TAVInputIO OpenRequest(const TAVOpenRequest& request) override
    {
        if (!request.named_form)
            return OpenIO(request.index);
        AVIOContext* inner = OpenInnerUrl(request.rest, request.interrupt, request.options);
        return MakeReaderIO(std::make_unique<BufferReader>(inner), 65536);
    }
};

// --- "download" --------------------------------------------------------------

// Reads the inner URL and writes each byte at its offset into a temporary
// file beside the target, which replaces the target only once every byte
// from 0 to the end has been read.
class DownloadReader final : public IAVByteReader {
public:
    DownloadReader(AVIOContext* inner, std::string url, std::string target)
        : FInner(inner), FUrl(std::move(url)), FTarget(std::move(target))
    {
        // Without a target nothing is saved: FFd stays -1 and Read only passes bytes on.
        if (FTarget.empty())
            return;
        // mkstemp replaces the six X in place. The temporary file lies in the target's directory,
        // so the final rename stays on one file system and swaps the file in one step.
        FTemp = FTarget + ".XXXXXX";
        FFd = mkstemp(FTemp.data());
        if (FFd >= 0)
            fchmod(FFd, 0644);  // the copy is an ordinary file, not a private temporary one
        // The destructor does not run when a constructor throws, so the inner context is closed by
        // hand. errno is saved first because closing may change it.
        if (FFd < 0) {
            const int err = errno;
            avio_closep(&FInner);
            throw EAVError(Format("Can not create the download file %s: %s", FTarget.c_str(), std::strerror(err)),
                           AVERROR(err));
        }
    }

    ~DownloadReader() override
    {
        // Asked for before the context is closed. An end met by Read takes precedence over this
        // size, which is negative when the source does not know it.
        const int64_t size = avio_size(FInner);
        avio_closep(&FInner);
        if (FFd < 0)
            return;
        const int64_t end = FEnd >= 0 ? FEnd : size;
        // With 600 of 1000 bytes read, Covered(1000) is false, the temporary file is removed and
        // an existing target stays as it was. Reading all 1000 bytes is enough even if Read never
        // met the end.
        bool complete = !FFailed && end >= 0 && Covered(end);
        if (complete && (fsync(FFd) != 0))
            complete = false;
        close(FFd);
        if (complete && std::rename(FTemp.c_str(), FTarget.c_str()) == 0)
            return;
        std::remove(FTemp.c_str());
        av_log(nullptr, AV_LOG_WARNING, "download: the copy of %s is incomplete and was not saved to %s\n",
               FUrl.c_str(), FTarget.c_str());
    }

    int Read(uint8_t* buf, int size) override
    {
        if (FFailed)
            return AVERROR(EIO);
        // Taken before avio_read moves the position. It is the offset in the file where this block
        // belongs, so seeks between reads do not misplace bytes.
        const int64_t at = avio_tell(FInner);
        const int n = avio_read(FInner, buf, size);
        if (n == AVERROR_EOF || n == 0) {
            FEnd = at;
            if (FFd >= 0 && !Covered(at))
                av_log(nullptr, AV_LOG_WARNING, "download: %s ended with bytes not read; the copy is incomplete\n",
                       FUrl.c_str());
            return AVERROR_EOF;
        }
        if (n < 0)
            return n;
        if (FFd >= 0) {
            // pwrite may store only part of the block, so the rest is retried from done. A result
            // of 0 is treated as a full disk. After a failure FFailed makes every later Read
            // return EIO.
            for (int done = 0; done < n;) {
                const ssize_t w = pwrite(FFd, buf + done, static_cast<size_t>(n - done), at + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    const int err = w < 0 ? errno : ENOSPC;
                    FFailed = true;
                    av_log(nullptr, AV_LOG_ERROR, "download: can not write %s: %s\n", FTemp.c_str(),
                           std::strerror(err));
                    return AVERROR(err);
                }
                done += static_cast<int>(w);
            }
            AddRange(at, at + n);
        }
        return n;
    }
    int64_t Seek(int64_t offset, int whence) override { return avio_seek(FInner, offset, whence); }
    int64_t Size() override { return avio_size(FInner); }
    bool Seekable() const override { return FInner->seekable != 0; }

private:
    // Keeps FRanges free of ranges that overlap or touch. With [0,100) and [200,300) held, adding
    // [100,200) steps back to the first, absorbs both and leaves [0,300). Touching ranges must
    // merge because Covered looks at nothing but the range that starts at 0.
    void AddRange(int64_t from, int64_t to)
    {
        // Merge with every range it touches.
        auto it = FRanges.upper_bound(from);
        if (it != FRanges.begin() && std::prev(it)->second >= from)
            --it;
        while (it != FRanges.end() && it->first <= to) {
            from = std::min(from, it->first);
            to = std::max(to, it->second);
            it = FRanges.erase(it);
        }
        FRanges[from] = to;
    }
    bool Covered(int64_t end) const
    {
        // An empty source has no range at all and still counts as complete.
        if (end == 0)
            return true;
        auto it = FRanges.find(0);
        return it != FRanges.end() && it->second >= end;
    }

    AVIOContext* FInner;
    const std::string FUrl, FTarget;
    std::string FTemp;
    int FFd = -1;
    bool FFailed = false;
    int64_t FEnd = -1;
    std::map<int64_t, int64_t> FRanges;  // [from, to) read and written
};

class DownloadSource final : public IAVInputSource {
public:
    TAVInputIO OpenIO(int64_t) override
    {
        throw EAVError("A download input needs a URL: download:<url>", AVERROR(EINVAL));
    }
    bool AcceptsNamedUrls() const override { return true; }
    TAVInputIO OpenRequest(const TAVOpenRequest& request) override
    {
        if (!request.named_form)
            return OpenIO(request.index);
        std::string target = DownloadFileName();
        if (request.options) {
            // The option wins over the default name even when it is empty, which turns saving off
            // for this open. Its value is copied before the entry is removed, since removal frees
            // it.
            if (const AVDictionaryEntry* e = av_dict_get(*request.options, kDownloadFileOption, nullptr, 0))
                target = e->value;
            av_dict_set(request.options, kDownloadFileOption, nullptr, 0);
        }
        // The source first: a failed open creates and truncates nothing.
        AVIOContext* inner = OpenInnerUrl(request.rest, request.interrupt, request.options);
        return MakeReaderIO(std::make_unique<DownloadReader>(inner, request.rest, target), 32768);
    }
};

}  // namespace

std::string DownloadFileName()
{
    std::lock_guard g(g_download_lock);
    return DownloadDefault();
}

void SetDownloadFileName(const std::string& path)
{
    std::lock_guard g(g_download_lock);
    DownloadDefault() = path;
}

AVIOContext* OpenInnerUrl(const std::string& url, const AVIOInterruptCB& interrupt, AVDictionary** options)
{
    if (url.empty())
        throw EAVError("No URL given to read", AVERROR(EINVAL));
    // avio_open2 takes the options it knows out of the dictionary it is given, so it works on a
    // copy and the caller's stays whole.
    AVDictionary* opts = nullptr;
    if (options && *options)
        av_dict_copy(&opts, *options, 0);
    av_dict_set(&opts, kDownloadFileOption, nullptr, 0);
    // A whitelist given by the caller is kept; this one only fills the gap.
    av_dict_set(&opts, "protocol_whitelist", kInnerProtocols, AV_DICT_DONT_OVERWRITE);
    AVIOContext* io = nullptr;
    const int ret = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, interrupt.callback ? &interrupt : nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0)
        throw EAVError(Format("Can not open %s: %s", url.c_str(), AVErrorText(ret).c_str()), ret);
    return io;
}

void RegisterOwnInputs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Held for the life of the process.
        static auto* regs = new std::vector<TAVInputRegistration>();
        TAVInputRegistry& r = TAVInputRegistry::Global();
        regs->push_back(r.Register("stream", std::make_shared<StreamSource>()));
        regs->push_back(r.Register("buffer", std::make_shared<BufferSource>()));
        regs->push_back(r.Register("download", std::make_shared<DownloadSource>()));
        regs->push_back(r.Register("air", std::make_shared<TAVAirSource>()));
    });
}

}  // namespace vantelo

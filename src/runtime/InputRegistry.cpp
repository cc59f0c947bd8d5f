/*
 * Resolves the program's own input names to custom I/O contexts and opens them, named pipes and
 * ordinary URLs through a single call. A URL is matched first as a pipe, then as a scheme URL,
 * then as a registered name before a colon; whatever is left goes to avformat_open_input. A source
 * produces a reader, which is wrapped in an AVIOContext and handed to the demuxer. After a
 * successful open, a global map keyed by the format context owns the reader until CloseFormatInput
 * takes it back. The registry and this map have separate locks, and sources are opened with
 * neither held.
 */
#include "runtime/InputRegistry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "runtime/AVError.h"

namespace vantelo {

// The header's extern declaration gives this const external linkage. The colon is part of the
// prefix, so the name starts right after it.
const char* const kInputScheme = "vantelo-input:";

namespace {

constexpr size_t kMaxNameLength = 64;
// The largest index of 18 digits, 999999999999999999, fits in int64_t, so std::stoll in
// ParseInputUrl cannot overflow.
constexpr size_t kMaxIndexDigits = 18;

// --- Byte readers as I/O contexts -------------------------------------------

int ReadPacket(void* opaque, uint8_t* buf, int size)
{
    // The opaque pointer must be exactly the IAVByteReader* that MakeReaderIO passed, since a
    // void* cast back to another type would be wrong. A count of 0 becomes AVERROR_EOF because the
    // library does not take 0 as the end of the input.
    auto* reader = static_cast<IAVByteReader*>(opaque);
    const int n = reader->Read(buf, size);
    return n == 0 ? AVERROR_EOF : n;
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence)
{
    auto* reader = static_cast<IAVByteReader*>(opaque);
    // AVSEEK_FORCE is only a hint that may be combined with whence; with it left in, the
    // comparison below and the reader's switch would miss. AVSEEK_SIZE asks for the total size and
    // must not move the position.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return reader->Size();
    return reader->Seek(offset, whence);
}

// Reads a shared immutable buffer with a position of its own, so several opens of one buffer do
// not disturb each other and need no lock for the bytes.
class MemoryReader final : public IAVByteReader {
public:
    explicit MemoryReader(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

    int Read(uint8_t* buf, int size) override
    {
        const int64_t total = static_cast<int64_t>(bytes_->size());
        // The position may lie past the end after a seek, hence >= rather than ==. With 100 bytes
        // and the position at 90, a request for 32768 returns 10, and the next one returns
        // AVERROR_EOF.
        if (pos_ >= total)
            return AVERROR_EOF;
        const int64_t n = std::min<int64_t>(size, total - pos_);
        std::memcpy(buf, bytes_->data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return static_cast<int>(n);
    }

    int64_t Seek(int64_t offset, int whence) override
    {
        // The base is never negative, so only a positive offset can overflow. With 100 bytes,
        // SEEK_END and -10 give 90, while SEEK_SET and -1 are refused and leave the position as it
        // was.
        const int64_t total = static_cast<int64_t>(bytes_->size());
        int64_t base = 0;
        switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = pos_; break;
        case SEEK_END: base = total; break;
        default: return AVERROR(EINVAL);
        }
        // Offsets come from the demuxer, which takes them from the input: no overflow.
        if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
            return AVERROR(EINVAL);
        pos_ = base + offset;  // past the end reads as the end
        return pos_;
    }

    int64_t Size() override { return static_cast<int64_t>(bytes_->size()); }
    bool Seekable() const override { return true; }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    int64_t pos_ = 0;
};

// --- Contexts opened through the registry ------------------------------------

// The readers attached by OpenFormatInput, by the format context that reads
// them. The key is only compared, never read back as an address of anything.
std::mutex g_open_lock;
// Hold g_open_lock while using the returned map. It is allocated once and not destroyed, so
// contexts closed during static destruction still find it.
std::unordered_map<const AVFormatContext*, TAVInputIO>& OpenInputs()
{
    static auto* map = new std::unordered_map<const AVFormatContext*, TAVInputIO>();  // outlives static destructors
    return *map;
}

bool TakeOpenInput(const AVFormatContext* ic, TAVInputIO& out)
{
    // The library sets AVFMT_FLAG_CUSTOM_IO when a context is opened with its pb already filled
    // in, so contexts without the flag skip the lock and the look-up.
    if (!ic || !(ic->flags & AVFMT_FLAG_CUSTOM_IO))
        return false;
    std::lock_guard g(g_open_lock);
    auto it = OpenInputs().find(ic);
    if (it == OpenInputs().end())
        return false;
    // The entry leaves the map under the lock, but the reader is destroyed later by the caller, so
    // a slow or re-entrant destructor does not run with g_open_lock held.
    out = std::move(it->second);
    OpenInputs().erase(it);
    return true;
}

}  // namespace

int64_t IAVByteReader::Seek(int64_t, int)
{
    return AVERROR(ENOSYS);
}

TAVInputIO MakeReaderIO(std::unique_ptr<IAVByteReader> reader, int buffer_size)
{
    if (!reader)
        throw EAVError("No reader for the input");
    if (buffer_size <= 0)
        buffer_size = 32768;
    // The buffer must come from av_malloc, because the library may free or replace it while the
    // context is in use.
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(buffer_size)));
    if (!buffer)
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    // The context gets only the raw pointer; the shared pointer, stored in state below, is what
    // keeps the reader alive. Converting it to shared_ptr<void> keeps the original deleter.
    std::shared_ptr<IAVByteReader> shared(std::move(reader));
    const bool seekable = shared->Seekable();
    AVIOContext* io = avio_alloc_context(buffer, buffer_size, 0, shared.get(), &ReadPacket, nullptr,
                                         seekable ? &SeekPacket : nullptr);
    // The context takes over the buffer only on success, so here it still has to be freed by hand.
    if (!io) {
        av_free(buffer);
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    }
    if (!seekable)
        io->seekable = 0;
    TAVInputIO out;
    out.state = std::move(shared);
    out.io.reset(io);
    return out;
}

// --- Memory inputs -----------------------------------------------------------

int64_t TAVMemoryInputs::Add(std::vector<uint8_t> bytes)
{
    // The bytes are moved into their shared block before the lock is taken, so the lock covers
    // only the numbering and the insertion.
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::lock_guard g(lock_);
    const int64_t index = next_++;
    buffers_[index] = std::move(shared);
    return index;
}

void TAVMemoryInputs::Remove(int64_t index)
{
    std::lock_guard g(lock_);
    // Erasing an index that is not there does nothing. An open MemoryReader has its own reference
    // to the bytes.
    buffers_.erase(index);
}

TAVInputIO TAVMemoryInputs::OpenIO(int64_t index)
{
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    {
        std::lock_guard g(lock_);
        // The map is ordered by index and indexes only grow, so the last entry is the newest one
        // still present: after adding 0, 1 and 2 and removing 2, index -1 opens 1. The empty check
        // matters because std::prev of end() is undefined on an empty map.
        auto it = index < 0 ? (buffers_.empty() ? buffers_.end() : std::prev(buffers_.end())) : buffers_.find(index);
        if (it == buffers_.end())
            throw EAVError(index < 0 ? std::string("The memory input holds no buffer")
                                     : Format("The memory input has no buffer %lld", static_cast<long long>(index)),
                           AVERROR(ENOENT));
        bytes = it->second;
    }
    TAVInputIO io = MakeReaderIO(std::make_unique<MemoryReader>(std::move(bytes)), 32768);
    io.format = format_;
    return io;
}

// --- URLs --------------------------------------------------------------------

bool IsValidInputName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    // Plain ASCII ranges keep the result independent of the locale. Leaving out the slash and the
    // colon is what lets the URL parsers split a name from what follows it.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

bool IsInputUrl(const std::string& url)
{
    return url.compare(0, std::strlen(kInputScheme), kInputScheme) == 0;
}

bool ParseInputUrl(const std::string& url, TAVInputLocator& out)
{
    if (!IsInputUrl(url))
        return false;
    // "vantelo-input:clips/12" leaves "clips/12", which gives the name "clips" and the index 12.
    // Without a slash, find returns npos, substr takes the whole rest, and the index stays -1.
    const std::string rest = url.substr(std::strlen(kInputScheme));
    const size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    if (!IsValidInputName(name))
        throw EAVError(Format("Invalid input name in \"%s\": a name is 1 to 64 of A-Z a-z 0-9 . _ -", url.c_str()),
                       AVERROR(EINVAL));
    int64_t index = -1;
    if (slash != std::string::npos) {
        const std::string digits = rest.substr(slash + 1);
        // A slash promises an index, so "clips/" is refused, as are "clips/-1" and "clips/1/2".
        // `out` is written only after every check has passed.
        if (digits.empty() || digits.size() > kMaxIndexDigits ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw EAVError(Format("Invalid input index in \"%s\": the index is a decimal number", url.c_str()),
                           AVERROR(EINVAL));
        index = std::stoll(digits);
    }
    out.name = name;
    out.index = index;
    return true;
}

std::string InputUrl(const std::string& name, int64_t index)
{
    std::string url = std::string(kInputScheme) + name;
    // A negative index is left out, and ParseInputUrl reads its absence back as -1. The name is
    // not checked here.
    if (index >= 0)
        url += "/" + std::to_string(index);
    return url;
}

// --- Registrations -----------------------------------------------------------

TAVInputRegistration::TAVInputRegistration(TAVInputRegistration&& other) noexcept
    : registry_(other.registry_), name_(std::move(other.name_)), id_(other.id_)
{
    // Clearing the source handle's pointer keeps its destructor from ending the registration that
    // has just moved here.
    other.registry_ = nullptr;
}

TAVInputRegistration& TAVInputRegistration::operator=(TAVInputRegistration&& other) noexcept
{
    if (this != &other) {
        // The registration held so far ends first, which frees its name. The self-assignment test
        // above is needed because Reset would otherwise end the very registration being kept.
        Reset();
        registry_ = other.registry_;
        name_ = std::move(other.name_);
        id_ = other.id_;
        other.registry_ = nullptr;
    }
    return *this;
}

void TAVInputRegistration::Reset()
{
    if (registry_) {
        // The handle holds a plain pointer, so the registry must outlive it. Clearing the pointer
        // afterwards makes a second Reset do nothing.
        registry_->Unregister(name_, id_);
        registry_ = nullptr;
    }
}

TAVInputRegistry& TAVInputRegistry::Global()
{
    static auto* registry = new TAVInputRegistry();  // outlives static destructors
    return *registry;
}

TAVInputRegistration TAVInputRegistry::Register(const std::string& name, std::shared_ptr<IAVInputSource> source)
{
    if (!IsValidInputName(name))
        throw EAVError(Format("Invalid input name \"%s\": a name is 1 to 64 of A-Z a-z 0-9 . _ -", name.c_str()),
                       AVERROR(EINVAL));
    if (!source)
        throw EAVError(Format("No source given for the input \"%s\"", name.c_str()), AVERROR(EINVAL));
    std::lock_guard g(lock_);
    if (entries_.count(name))
        throw EAVError(Format("An input is already registered under the name \"%s\"", name.c_str()),
                       AVERROR(EEXIST));
    // Ids are not reused, so a name registered again later gets a different id from its earlier
    // registration.
    const uint64_t id = next_id_++;
    entries_[name] = Entry{id, std::move(source)};
    return TAVInputRegistration(this, name, id);
}

void TAVInputRegistry::Unregister(const std::string& name, uint64_t id)
{
    std::shared_ptr<IAVInputSource> released;  // destroyed outside the lock
    // Declared after `released`, the guard is destroyed first, so the source's destructor runs
    // unlocked and may itself call the registry. The id test limits a handle to its own
    // registration, even if the name now belongs to another.
    std::lock_guard g(lock_);
    auto it = entries_.find(name);
    if (it != entries_.end() && it->second.id == id) {
        released = std::move(it->second.source);
        entries_.erase(it);
    }
}

std::shared_ptr<IAVInputSource> TAVInputRegistry::Find(const std::string& name) const
{
    std::lock_guard g(lock_);
    auto it = entries_.find(name);
    // The returned copy shares ownership, so the source stays usable even if it is unregistered
    // right after the lock is released.
    return it == entries_.end() ? nullptr : it->second.source;
}

std::shared_ptr<IAVInputSource> TAVInputRegistry::Lookup(const std::string& name) const
{
    auto source = Find(name);
    if (!source)
        throw EAVError(Format("No input is registered under the name \"%s\"", name.c_str()), AVERROR(ENOENT));
    return source;
}

TAVInputIO IAVInputSource::OpenRequest(const TAVOpenRequest& request)
{
    // This default passes on the index alone. A source that needs the interrupt callback, the
    // options or the rest of a named URL has to override it.
    if (request.named_form)
        throw EAVError("The input does not take a URL of its own form", AVERROR(EINVAL));
    return OpenIO(request.index);
}

bool TAVInputRegistry::MatchNamedUrl(const std::string& url, TAVInputLocator& where, TAVOpenRequest& request) const
{
    // Only the first colon splits: "cam:a:b" gives the name "cam" and the rest "a:b". On any
    // mismatch the outputs stay untouched and the caller can hand the URL to the library.
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string name = url.substr(0, colon);
    if (!IsValidInputName(name))
        return false;
    auto source = Find(name);
    if (!source || !source->AcceptsNamedUrls())
        return false;
    where.name = name;
    where.index = -1;
    request.named_form = true;
    request.rest = url.substr(colon + 1);
    return true;
}

TAVInputIO TAVInputRegistry::OpenIO(const TAVInputLocator& where) const
{
    TAVOpenRequest request;
    request.index = where.index;
    return OpenIO(where, request);
}

TAVInputIO TAVInputRegistry::OpenIO(const TAVInputLocator& where, const TAVOpenRequest& request) const
{
    std::shared_ptr<IAVInputSource> source = Lookup(where.name);
    TAVOpenRequest req = request;
    // For a scheme URL the locator's index is the one that counts, since OpenFormatInput does not
    // copy it into the request.
    if (!req.named_form)
        req.index = where.index;
    TAVInputIO io = source->OpenRequest(req);
    if (!io.io)
        throw EAVError(Format("The input \"%s\" gave no reader", where.name.c_str()), AVERROR(EIO));
    // The reader's state and its source live as long as the reader.
    struct Keep {
        // Members are destroyed in reverse order, so the reader's state goes before the source it
        // may still refer to.
        std::shared_ptr<IAVInputSource> source;
        std::shared_ptr<void> state;
    };
    io.state = std::make_shared<Keep>(Keep{std::move(source), std::move(io.state)});
    return io;
}

std::vector<std::string> TAVInputRegistry::Names() const
{
    std::lock_guard g(lock_);
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_)
        names.push_back(name);
    return names;
}

// --- Named pipes ---------------------------------------------------------------

namespace {

// A FIFO read without blocking: open(2) of a FIFO with no writer and read(2)
// of one whose writer is silent wait in the kernel, where no interrupt callback
// reaches. Here both wait in poll(2), 50 ms at a time, asking the caller's
// callback in between.
class FifoReader final : public IAVByteReader {
public:
    // Takes ownership of the descriptor. The interrupt callback is copied, so its opaque pointer
    // must stay valid for as long as the reader is read.
    FifoReader(int fd, AVIOInterruptCB interrupt) : fd_(fd), interrupt_(interrupt) {}
    ~FifoReader() override { ::close(fd_); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    int Read(uint8_t* buf, int size) override
    {
        for (;;) {
            // Asked before each wait, so a stop request is noticed after at most about 50 ms of
            // silence.
            if (interrupt_.callback && interrupt_.callback(interrupt_.opaque))
                return AVERROR_EXIT;
            // Linux reports no hang-up before a first writer came, so this
            // waits for one; once every writer has gone the read gives 0.
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r < 0 && errno != EINTR)
                return AVERROR(errno);
            // A timeout or an interrupted poll goes round again and asks the callback first.
            if (r <= 0)
                continue;
            const ssize_t n = ::read(fd_, buf, static_cast<size_t>(size));
            if (n > 0)
                return static_cast<int>(n);
            if (n == 0)
                return AVERROR_EOF;
            // The descriptor is non-blocking, so EAGAIN only means there is nothing to read now;
            // it must not be reported as an error or as the end.
            if (errno != EAGAIN && errno != EINTR)
                return AVERROR(errno);
        }
    }

private:
    const int fd_;
    const AVIOInterruptCB interrupt_;
};

// The local file a URL names: a plain path or "file:<path>".
std::string LocalPath(const std::string& url)
{
    if (url.rfind("file:", 0) == 0)
        return url.substr(5);
    if (url.find("://") != std::string::npos)
        return {};
    return url;
}

}  // namespace

bool IsFifoInput(const std::string& url)
{
    const std::string path = LocalPath(url);
    struct stat st {};
    // stat looks at the path without opening it, so the check cannot block on a pipe, and it
    // follows symbolic links to one.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

namespace {

TAVInputIO OpenFifo(const std::string& url, const AVIOInterruptCB& interrupt)
{
    // O_NONBLOCK makes the open return at once even with no writer; the waiting is left to
    // FifoReader::Read.
    const int fd = ::open(LocalPath(url).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw EAVError(Format("Cannot open the pipe %s: %s", url.c_str(), std::strerror(errno)), AVERROR(errno));
    TAVInputIO io = MakeReaderIO(std::make_unique<FifoReader>(fd, interrupt));
    io.nested_protocols.clear();  // a pipe's contents may name what a file's may
    return io;
}

}  // namespace

// --- The open paths' hook ----------------------------------------------------

int OpenFormatInput(AVFormatContext** ps, const std::string& url, const AVInputFormat* fmt, AVDictionary** options)
{
    TAVInputLocator where;
    TAVInputIO io;
    try {
        TAVOpenRequest request;
        // The callback must be taken from the caller's context before the open, because a pipe
        // reader keeps its own copy from the start.
        if (ps && *ps)
            request.interrupt = (*ps)->interrupt_callback;
        request.options = options;
        // The program's own names resolve here, at the top level only: a
        // demuxer's nested opens go through the library, which knows none.
        if (IsFifoInput(url)) {
            io = OpenFifo(url, request.interrupt);
        } else if (!ParseInputUrl(url, where) && !TAVInputRegistry::Global().MatchNamedUrl(url, where, request)) {
            return avformat_open_input(ps, url.c_str(), fmt, options);
        } else {
            io = TAVInputRegistry::Global().OpenIO(where, request);
        }
        // A format chosen by the caller wins over the source's. With neither, the library probes
        // the data.
        if (!fmt && !io.format.empty()) {
            fmt = av_find_input_format(io.format.c_str());
            if (!fmt)
                throw EAVError(Format("The input \"%s\" names an unknown format %s", where.name.c_str(),
                                      io.format.c_str()),
                               AVERROR_DEMUXER_NOT_FOUND);
        }
    } catch (...) {
        // A throw leaves the caller with nothing to free, matching what a failed
        // avformat_open_input does to the context; avformat_free_context accepts null.
        if (ps) {
            avformat_free_context(*ps);
            *ps = nullptr;
        }
        if (options)
            av_dict_free(options);
        throw;
    }

    AVFormatContext* ic = *ps ? *ps : avformat_alloc_context();
    if (!ic)
        return AVERROR(ENOMEM);
    // With pb set before the open, the library reads from it instead of opening the URL, and
    // leaves it for us to free on close.
    ic->pb = io.io.get();
    // Nested opens follow the source's whitelist unless the caller chose one.
    AVDictionary* local = nullptr;
    // The whitelist needs a dictionary even when the caller passed none; `local` serves then and
    // is freed after the open.
    AVDictionary** opts = options ? options : &local;
    if (!io.nested_protocols.empty() && !av_dict_get(*opts, "protocol_whitelist", nullptr, 0))
        av_dict_set(opts, "protocol_whitelist", io.nested_protocols.c_str(), 0);
    const int ret = avformat_open_input(&ic, url.c_str(), fmt, opts);
    av_dict_free(&local);
    *ps = ic;
    if (ret < 0)
        return ret;  // the context is freed, the reader is released with `io`
    std::lock_guard g(g_open_lock);
    // Recorded only after success. Moving `io` does not move the AVIOContext itself, so ic->pb
    // stays valid.
    OpenInputs()[ic] = std::move(io);
    return ret;
}

void CloseFormatInput(AVFormatContext** ps)
{
    if (!ps || !*ps)
        return;
    TAVInputIO io;  // released after the context
    // The entry must go before the context is freed: once freed, its address could be given to a
    // context opened on another thread, and the key would then name the wrong input.
    TakeOpenInput(*ps, io);
    avformat_close_input(ps);
}

int OpenRegistryInputs()
{
    std::lock_guard g(g_open_lock);
    // Pipes opened through OpenFormatInput are counted as well; inputs passed straight to the
    // library are not.
    return static_cast<int>(OpenInputs().size());
}

}  // namespace vantelo

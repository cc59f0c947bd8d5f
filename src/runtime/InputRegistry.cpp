/*
 * Lets FFmpeg read from C++ byte sources that are addressed by URL. OpenFormatInput() parses the
 * URL, the global registry finds the source by name, and the source returns an I/O context
 * together with the state that keeps its reader alive. After a successful open that bundle is
 * parked in a map under the format context, until CloseFormatInput() takes it out and releases it
 * after the context. URLs with another scheme go straight to libavformat. The registry, each set
 * of memory buffers and the map have their own locks, and sources are opened with none of these
 * held by the registry.
 */
#include "runtime/InputRegistry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "runtime/AVError.h"

namespace vantelo {

// A full URL is this prefix, a name and an optional index, as in "vantelo-input:clip/3".
const char* const kInputScheme = "vantelo-input:";

namespace {

constexpr size_t kMaxNameLength = 64;
// The largest number of 18 digits is below 2^63 - 1, about 9.2e18, so an index that passes the
// length check cannot overflow std::stoll.
constexpr size_t kMaxIndexDigits = 18;

// --- Byte readers as I/O contexts -------------------------------------------

int ReadPacket(void* opaque, uint8_t* buf, int size)
{
    auto* reader = static_cast<IAVByteReader*>(opaque);
    const int n = reader->Read(buf, size);
    // A reader reports its end as 0, but libavformat expects AVERROR_EOF from a read callback.
    // Negative error codes pass through unchanged.
    return n == 0 ? AVERROR_EOF : n;
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence)
{
    auto* reader = static_cast<IAVByteReader*>(opaque);
    // The force flag may be combined with any request and would spoil the comparison below as well
    // as the reader's own switch on whence.
    whence &= ~AVSEEK_FORCE;
    // This request asks for the total size and must not move the position.
    if (whence == AVSEEK_SIZE)
        return reader->Size();
    return reader->Seek(offset, whence);
}

// Reads a shared, immutable buffer from a position of its own, so several readers can use the same
// bytes independently, even after the buffer was removed from its TAVMemoryInputs.
class MemoryReader final : public IAVByteReader {
public:
    explicit MemoryReader(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

    int Read(uint8_t* buf, int size) override
    {
        const int64_t total = static_cast<int64_t>(bytes_->size());
        // Uses >= because Seek() may leave the position beyond the end.
        if (pos_ >= total)
            return AVERROR_EOF;
        // The count never exceeds size, so it fits the int returned below. With 10 bytes, position
        // 8 and size 4, it is 2.
        const int64_t n = std::min<int64_t>(size, total - pos_);
        std::memcpy(buf, bytes_->data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return static_cast<int>(n);
    }

    int64_t Seek(int64_t offset, int whence) override
    {
        // The base is never negative, so only a positive offset can overflow the sum. From
        // position 10, an offset of INT64_MAX is refused because 10 > INT64_MAX - INT64_MAX = 0. A
        // failed seek leaves the position as it was.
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
// Callers must hold g_open_lock for as long as they use the map or an iterator into it.
std::unordered_map<const AVFormatContext*, TAVInputIO>& OpenInputs()
{
    static auto* map = new std::unordered_map<const AVFormatContext*, TAVInputIO>();  // outlives static destructors
    return *map;
}

// Moves the entry to the caller instead of destroying it here, so the reader is released without
// the lock held. When it returns false, `out` is untouched.
bool TakeOpenInput(const AVFormatContext* ic, TAVInputIO& out)
{
    // libavformat sets this flag when a context is opened with a preset pb, as OpenFormatInput()
    // does, so contexts without it need no lookup.
    if (!ic || !(ic->flags & AVFMT_FLAG_CUSTOM_IO))
        return false;
    std::lock_guard g(g_open_lock);
    auto it = OpenInputs().find(ic);
    if (it == OpenInputs().end())
        return false;
    out = std::move(it->second);
    OpenInputs().erase(it);
    return true;
}

}  // namespace

// Default for readers that cannot seek; MakeReaderIO() installs no seek callback for those.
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
    // Must come from FFmpeg's allocator, because libavformat may free or replace the buffer later.
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(buffer_size)));
    if (!buffer)
        throw EAVError("Out of memory", AVERROR(ENOMEM));
    std::shared_ptr<IAVByteReader> shared(std::move(reader));
    const bool seekable = shared->Seekable();
    // The context gets only a raw pointer to the reader. The shared pointer stored in `state`
    // below is what keeps it valid, so both parts of the result must stay together.
    AVIOContext* io = avio_alloc_context(buffer, buffer_size, 0, shared.get(), &ReadPacket, nullptr,
                                         seekable ? &SeekPacket : nullptr);
    if (!io) {
        // A failed avio_alloc_context() has not taken over the buffer.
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
    // Moved into shared storage before the lock is taken, which keeps the locked part short.
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::lock_guard g(lock_);
    // The counter only goes up, so the index of a removed buffer is not given out again.
    const int64_t index = next_++;
    buffers_[index] = std::move(shared);
    return index;
}

// An unknown index is ignored. Readers already open keep their bytes through their own shared
// pointer.
void TAVMemoryInputs::Remove(int64_t index)
{
    std::lock_guard g(lock_);
    buffers_.erase(index);
}

TAVInputIO TAVMemoryInputs::OpenIO(int64_t index)
{
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    {
        std::lock_guard g(lock_);
        // A negative index means the last entry: with buffers 1, 2 and 4 held, -1 opens 4. The
        // empty case is tested first because std::prev(end()) needs an element.
        auto it = index < 0 ? (buffers_.empty() ? buffers_.end() : std::prev(buffers_.end())) : buffers_.find(index);
        if (it == buffers_.end())
            throw EAVError(index < 0 ? std::string("The memory input holds no buffer")
                                     : Format("The memory input has no buffer %lld", static_cast<long long>(index)),
                           AVERROR(ENOENT));
        // Sharing the bytes here lets the reader be built after the lock is released, whatever
        // Remove() does meanwhile.
        bytes = it->second;
    }
    TAVInputIO io = MakeReaderIO(std::make_unique<MemoryReader>(std::move(bytes)), 32768);
    // OpenFormatInput() uses this format name when its caller gave none.
    io.format = format_;
    return io;
}

// --- URLs --------------------------------------------------------------------

bool IsValidInputName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    // Explicit ranges do not depend on the locale, as isalnum would. A '/' is excluded, which lets
    // ParseInputUrl() split at the first one.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

bool IsInputUrl(const std::string& url)
{
    // A URL shorter than the scheme compares unequal, so no length check is needed.
    return url.compare(0, std::strlen(kInputScheme), kInputScheme) == 0;
}

// Returns false for a foreign URL but throws for a malformed one of this scheme, so a typing error
// is not passed on to libavformat. `out` is written only on success.
bool ParseInputUrl(const std::string& url, TAVInputLocator& out)
{
    if (!IsInputUrl(url))
        return false;
    const std::string rest = url.substr(std::strlen(kInputScheme));
    const size_t slash = rest.find('/');
    // Without a slash the position is npos and substr takes the whole rest: "clip" gives the name
    // "clip" and keeps index -1, while "clip/3" gives "clip" and 3.
    const std::string name = rest.substr(0, slash);
    if (!IsValidInputName(name))
        throw EAVError(Format("Invalid input name in \"%s\": a name is 1 to 64 of A-Z a-z 0-9 . _ -", url.c_str()),
                       AVERROR(EINVAL));
    int64_t index = -1;
    if (slash != std::string::npos) {
        // Everything after the first slash must be digits, so "clip/3/4", "clip/" and "clip/-1"
        // are all rejected.
        const std::string digits = rest.substr(slash + 1);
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

// The reverse of ParseInputUrl(): a negative index is left out and parses back as -1. The name is
// not checked here.
std::string InputUrl(const std::string& name, int64_t index)
{
    std::string url = std::string(kInputScheme) + name;
    if (index >= 0)
        url += "/" + std::to_string(index);
    return url;
}

// --- Registrations -----------------------------------------------------------

TAVInputRegistration::TAVInputRegistration(TAVInputRegistration&& other) noexcept
    : registry_(other.registry_), name_(std::move(other.name_)), id_(other.id_)
{
    // Leaves the source object empty, so its Reset() cannot unregister the name now owned here.
    other.registry_ = nullptr;
}

TAVInputRegistration& TAVInputRegistration::operator=(TAVInputRegistration&& other) noexcept
{
    if (this != &other) {
        // The registration held so far is given up before the new one is taken over.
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
        registry_->Unregister(name_, id_);
        // Cleared so that a second Reset() does nothing.
        registry_ = nullptr;
    }
}

TAVInputRegistry& TAVInputRegistry::Global()
{
    static auto* registry = new TAVInputRegistry();  // outlives static destructors
    return *registry;
}

// The name stays taken until the returned registration is reset. A duplicate name throws and
// leaves the existing entry in place.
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
    // Tells successive registrations of one name apart, which Unregister() relies on.
    const uint64_t id = next_id_++;
    entries_[name] = Entry{id, std::move(source)};
    return TAVInputRegistration(this, name, id);
}

void TAVInputRegistry::Unregister(const std::string& name, uint64_t id)
{
    // Declared before the guard, hence destroyed after it: a source's destructor may then use the
    // registry without a deadlock.
    std::shared_ptr<IAVInputSource> released;  // destroyed outside the lock
    std::lock_guard g(lock_);
    auto it = entries_.find(name);
    // An old registration must not remove a newer one. If "clip" was removed under id 1 and
    // registered again as id 2, a call with id 1 does nothing.
    if (it != entries_.end() && it->second.id == id) {
        released = std::move(it->second.source);
        entries_.erase(it);
    }
}

std::shared_ptr<IAVInputSource> TAVInputRegistry::Find(const std::string& name) const
{
    std::lock_guard g(lock_);
    auto it = entries_.find(name);
    // Returns a shared pointer, so the source stays alive for the caller even if it is
    // unregistered right afterwards.
    return it == entries_.end() ? nullptr : it->second.source;
}

std::shared_ptr<IAVInputSource> TAVInputRegistry::Lookup(const std::string& name) const
{
    auto source = Find(name);
    if (!source)
        throw EAVError(Format("No input is registered under the name \"%s\"", name.c_str()), AVERROR(ENOENT));
    return source;
}

TAVInputIO TAVInputRegistry::OpenIO(const TAVInputLocator& where) const
{
    // The registry lock is already released when the source is called, so a slow source does not
    // hold up other lookups.
    std::shared_ptr<IAVInputSource> source = Lookup(where.name);
    TAVInputIO io = source->OpenIO(where.index);
    if (!io.io)
        throw EAVError(Format("The input \"%s\" gave no reader", where.name.c_str()), AVERROR(EIO));
    // The reader's state and its source live as long as the reader.
    struct Keep {
        // Members are destroyed in reverse order, so the reader's state goes before the source it
        // came from.
        std::shared_ptr<IAVInputSource> source;
        std::shared_ptr<void> state;
    };
    // Replaces the state with one that holds both, so unregistering a name does not disturb inputs
    // that are already open.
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

// --- The open paths' hook ----------------------------------------------------

int OpenFormatInput(AVFormatContext** ps, const std::string& url, const AVInputFormat* fmt, AVDictionary** options)
{
    TAVInputLocator where;
    TAVInputIO io;
    try {
        if (!ParseInputUrl(url, where))
            return avformat_open_input(ps, url.c_str(), fmt, options);
        io = TAVInputRegistry::Global().OpenIO(where);
        // A format chosen by the caller takes precedence over the one the source suggests.
        if (!fmt && !io.format.empty()) {
            fmt = av_find_input_format(io.format.c_str());
            if (!fmt)
                throw EAVError(Format("The input \"%s\" names an unknown format %s", where.name.c_str(),
                                      io.format.c_str()),
                               AVERROR_DEMUXER_NOT_FOUND);
        }
    } catch (...) {
        // avformat_open_input() frees a context supplied by the caller when it fails. Doing the
        // same here means the caller has nothing to release after an exception either.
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
    // With pb already set, libavformat reads through it instead of opening the URL, and marks the
    // context as custom I/O. It then leaves pb to its owner, which is `io`.
    ic->pb = io.io.get();
    // Nested opens follow the source's whitelist unless the caller chose one.
    AVDictionary* local = nullptr;
    AVDictionary** opts = options ? options : &local;
    // Only a missing entry is filled in. The list governs what the demuxer may open by itself,
    // such as files named inside a playlist.
    if (!av_dict_get(*opts, "protocol_whitelist", nullptr, 0))
        av_dict_set(opts, "protocol_whitelist", io.nested_protocols.c_str(), 0);
    const int ret = avformat_open_input(&ic, url.c_str(), fmt, opts);
    // Holds leftover options only if the caller passed no dictionary; otherwise it is null and
    // this does nothing.
    av_dict_free(&local);
    *ps = ic;
    if (ret < 0)
        return ret;  // the context is freed, the reader is released with `io`
    std::lock_guard g(g_open_lock);
    // From here the map owns the reader, so the context must be closed with CloseFormatInput(),
    // which InputFormatPtr does.
    OpenInputs()[ic] = std::move(io);
    return ret;
}

void CloseFormatInput(AVFormatContext** ps)
{
    if (!ps || !*ps)
        return;
    TAVInputIO io;  // released after the context
    // Taken out while the context still exists: its flags are read, and once it is freed another
    // open could get the same address as its key. For a context that did not come from the
    // registry, `io` simply stays empty.
    TakeOpenInput(*ps, io);
    avformat_close_input(ps);
}

// Counts the registry inputs opened but not yet closed; inputs opened through other URLs are not
// included.
int OpenRegistryInputs()
{
    std::lock_guard g(g_open_lock);
    return static_cast<int>(OpenInputs().size());
}

}  // namespace vantelo

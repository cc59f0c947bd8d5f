/*
 * Gives stream objects the reader interface that an opened URL works with. NewReader makes the
 * reader: memory and async streams get an ObjectReader that moves the object's own position, while
 * the AES stream gets an AESReader with its own connection, position and one cached group. Async
 * streams pass bytes between threads under a mutex and a condition variable. Streams report their
 * end as 0 and readers as AVERROR_EOF, so the code translates where the two meet.
 */
#include "runtime/protocols/TAVStreams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/aes.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "runtime/AVError.h"
#include "runtime/InputRegistry.h"
#include "runtime/protocols/OwnInputs.h"

namespace vantelo {

namespace {

// Atomic because one thread may change it while another builds a stream. A stream mixes it into
// its key once, at construction, so later changes do not reach it.
std::atomic<uint8_t> g_key_scramble{0x5C};

bool Interrupted(const AVIOInterruptCB& cb)
{
    return cb.callback && cb.callback(cb.opaque) != 0;
}

// Works out an fseek-style target without moving anything; callers store it only when it is not
// negative. Position 100 with SEEK_CUR and offset -30 gives 70, while offset -130 gives
// AVERROR(EINVAL). A target past the end is allowed here.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, int whence)
{
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position; break;
    case SEEK_END:
        if (size < 0)
            return AVERROR(ENOSYS);
        base = size;
        break;
    default: return AVERROR(EINVAL);
    }
    // Compared with INT64_MAX before adding, because signed overflow is undefined. With a base of
    // zero or more, a negative offset cannot overflow.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return AVERROR(EINVAL);
    return base + offset;
}

// One open of a plain stream object: reads the object in place. Waits that
// ask to be repeated (AVERROR(EAGAIN)) are repeated until the caller's
// interrupt callback says stop.
class ObjectReader final : public IAVByteReader {
public:
    ObjectReader(std::shared_ptr<TAVStream> stream, const AVIOInterruptCB& interrupt, bool seekable)
        : FStream(std::move(stream)), FInterrupt(interrupt), FSeekable(seekable)
    {
        // The object has a single position, so each new reader starts it over, and two readers on
        // one object would move each other.
        FStream->Seek(0, SEEK_SET);
    }

    int Read(uint8_t* buf, int size) override
    {
        for (;;) {
            const int n = FStream->Read(buf, size);
            if (n == 0)
                return AVERROR_EOF;
            if (n != AVERROR(EAGAIN))
                return n;
            // Asked only between reads, so a stop request takes effect once the stream's own Read
            // has returned.
            if (Interrupted(FInterrupt))
                return AVERROR_EXIT;
        }
    }
    int64_t Seek(int64_t offset, int whence) override
    {
        const int64_t r = FStream->Seek(offset, whence);
        // The async stream fails with a bare -1, which would pass for an unrelated errno, so all
        // failures become AVERROR(EINVAL).
        return r < 0 ? AVERROR(EINVAL) : r;
    }
    int64_t Size() override { return FStream->Size(); }
    bool Seekable() const override { return FSeekable; }

private:
    std::shared_ptr<TAVStream> FStream;
    AVIOInterruptCB FInterrupt;
    bool FSeekable;
};

// Decrypts an inner URL group by group (256 bytes, the last one may be
// shorter), keeping the last group.
class AESReader final : public IAVByteReader {
public:
    AESReader(const std::string& url, const uint8_t key[16], const AVIOInterruptCB& interrupt, AVDictionary** options)
    {
        FInner = OpenInnerUrl(url, interrupt, options);
        FSize = avio_size(FInner);
        // No destructor runs when a constructor throws, so both failure paths here must release
        // what has been opened so far.
        if (FSize < 0 || !FInner->seekable) {
            avio_closep(&FInner);
            throw EAVError(Format("The encrypted source %s cannot seek", url.c_str()), AVERROR(ESPIPE));
        }
        // End of the last whole block: for 1000 bytes this is 992, and the last 8 bytes are stored
        // unencrypted.
        FFull = FSize / 16 * 16;
        FAes = av_aes_alloc();
        if (!FAes || av_aes_init(FAes, key, 128, 1) < 0) {
            av_free(FAes);
            avio_closep(&FInner);
            throw EAVError("Out of memory", AVERROR(ENOMEM));
        }
    }
    ~AESReader() override
    {
        av_free(FAes);
        avio_closep(&FInner);
    }

    // Copies from the cached group and loads another when the position leaves it: 20 bytes at
    // position 250 are 6 from group 0 and 14 from group 256. If a later group fails, the bytes
    // already copied are returned first and the next call tries that group again.
    int Read(uint8_t* buf, int size) override
    {
        if (size <= 0)
            return 0;
        if (FPos >= FSize)
            return AVERROR_EOF;
        int got = 0;
        while (got < size && FPos < FSize) {
            const int64_t group = FPos / kGroup * kGroup;
            if (group != FCacheStart) {
                const int ret = LoadGroup(group);
                if (ret < 0)
                    return got > 0 ? got : ret;
            }
            const int64_t offset = FPos - FCacheStart;
            const int n = static_cast<int>(std::min<int64_t>(size - got, FCacheLen - offset));
            if (n <= 0)
                break;
            std::memcpy(buf + got, FCache + offset, static_cast<size_t>(n));
            got += n;
            FPos += n;
        }
        return got > 0 ? got : AVERROR_EOF;
    }

    int64_t Seek(int64_t offset, int whence) override
    {
        // Only the position moves; the group is fetched by the next Read. A position past the end
        // is accepted and then reads as AVERROR_EOF.
        const int64_t target = SeekTarget(FPos, FSize, offset, whence);
        if (target < 0)
            return target;
        FPos = target;
        return FPos;
    }
    int64_t Size() override { return FSize; }
    bool Seekable() const override { return true; }

private:
    static constexpr int kGroup = 256;

    int LoadGroup(int64_t group)
    {
        // Marked empty before the buffer is touched, so a failure halfway cannot leave partial or
        // still encrypted bytes looking like a valid group.
        FCacheStart = -1;
        if (avio_seek(FInner, group, SEEK_SET) != group)
            return AVERROR(EIO);
        const int len = static_cast<int>(std::min<int64_t>(kGroup, FSize - group));
        int have = 0;
        while (have < len) {
            const int n = avio_read(FInner, FCache + have, len - have);
            if (n == AVERROR_EOF || n == 0)
                return AVERROR_INVALIDDATA;  // shorter than its announced size
            if (n < 0)
                return n;
            have += n;
        }
        // Counts the whole blocks in this group. With 1000 bytes in total, group 768 holds 232
        // bytes and (992 - 768) / 16 = 14 blocks, and the last 8 bytes stay as read. The null IV
        // below selects ECB, where blocks do not depend on each other, so a group can be decrypted
        // on its own.
        const int blocks = static_cast<int>((std::min<int64_t>(group + len, FFull) - group) / 16);
        if (blocks > 0)
            av_aes_crypt(FAes, FCache, FCache, blocks, nullptr, 1);
        FCacheStart = group;
        FCacheLen = len;
        return 0;
    }

    AVIOContext* FInner = nullptr;
    AVAES* FAes = nullptr;
    int64_t FSize = 0, FFull = 0, FPos = 0;
    uint8_t FCache[kGroup];
    int64_t FCacheStart = -1;
    int FCacheLen = 0;
};

}  // namespace

// --- TAVStream ----------------------------------------------------------------

int TAVStream::Write(const uint8_t*, int)
{
    throw EAVError("no write support");
}

std::unique_ptr<IAVByteReader> TAVStream::NewReader(const AVIOInterruptCB& interrupt, AVDictionary**,
                                                    std::shared_ptr<TAVStream> self)
{
    return std::make_unique<ObjectReader>(std::move(self), interrupt, true);
}

// --- TAVMemoryStream ----------------------------------------------------------

int TAVMemoryStream::Read(uint8_t* buffer, int count)
{
    const int64_t total = static_cast<int64_t>(FData.size());
    if (count <= 0 || FPosition >= total)
        return 0;
    const int n = static_cast<int>(std::min<int64_t>(count, total - FPosition));
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int TAVMemoryStream::Write(const uint8_t* buffer, int count)
{
    if (count <= 0)
        return 0;
    // A position past the end leaves a gap that resize fills with zeros: with 10 bytes held,
    // writing 5 at position 15 gives 20 bytes, of which 10 to 14 are zero.
    const size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
    if (end > FData.size())
        FData.resize(end);
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

int64_t TAVMemoryStream::Seek(int64_t offset, int whence)
{
    const int64_t target = SeekTarget(FPosition, static_cast<int64_t>(FData.size()), offset, whence);
    if (target < 0)
        return target;
    FPosition = target;
    return FPosition;
}

// --- TAVAsyncStream -----------------------------------------------------------

int TAVAsyncStream::Read(uint8_t* buffer, int count)
{
    // Held through TAVMemoryStream::Read as well, because a Write may move the vector's storage
    // during the copy. wait_for releases it while waiting, which lets the writer in.
    std::unique_lock g(FMutex);
    for (;;) {
        if (FPosition < static_cast<int64_t>(FData.size())) {
            FRetryCount = 0;  // only consecutive empty reads count
            return TAVMemoryStream::Read(buffer, count);
        }
        if (FEOF)
            return 0;
        const bool woke = FCond.wait_for(g, std::chrono::milliseconds(std::max(FWaitTimeout, 0)), [&] {
            return FEOF || FPosition < static_cast<int64_t>(FData.size());
        });
        if (woke)
            continue;
        // Eleven empty waits return AVERROR(EAGAIN) and bring the count to 11; the twelfth returns
        // the end, after about 1.2 seconds at the default 100 ms. The count restarts, so a later
        // Read waits afresh.
        if (FRetry && FRetryCount > 10) {
            FRetryCount = 0;
            return 0;
        }
        ++FRetryCount;
        return AVERROR(EAGAIN);
    }
}

int TAVAsyncStream::Write(const uint8_t* buffer, int count)
{
    if (count <= 0)
        return 0;
    {
        std::lock_guard g(FMutex);
        FData.insert(FData.end(), buffer, buffer + count);
    }
    FCond.notify_all();
    return count;
}

int64_t TAVAsyncStream::Seek(int64_t offset, int whence)
{
    std::lock_guard g(FMutex);
    if (whence == SEEK_END)
        return -1;
    const int64_t target = SeekTarget(FPosition, -1, offset, whence);
    // The current end itself is a valid target; the next Read there waits for more data.
    if (target < 0 || target > static_cast<int64_t>(FData.size()))
        return -1;
    FPosition = target;
    return FPosition;
}

std::unique_ptr<IAVByteReader> TAVAsyncStream::NewReader(const AVIOInterruptCB& interrupt, AVDictionary**,
                                                         std::shared_ptr<TAVStream> self)
{
    return std::make_unique<ObjectReader>(std::move(self), interrupt, true);
}

bool TAVAsyncStream::Retry() const
{
    std::lock_guard g(FMutex);
    return FRetry;
}

void TAVAsyncStream::SetRetry(bool value)
{
    std::lock_guard g(FMutex);
    FRetry = value;
}

bool TAVAsyncStream::IsEOF() const
{
    std::lock_guard g(FMutex);
    return FEOF;
}

void TAVAsyncStream::SetEOF(bool value)
{
    {
        // Changed under the lock so that a reader about to sleep, having just tested the flag,
        // cannot miss the notification.
        std::lock_guard g(FMutex);
        FEOF = value;
    }
    FCond.notify_all();
}

int TAVAsyncStream::WaitTimeout() const
{
    std::lock_guard g(FMutex);
    return FWaitTimeout;
}

void TAVAsyncStream::SetWaitTimeout(int milliseconds)
{
    std::lock_guard g(FMutex);
    FWaitTimeout = milliseconds;
}

// --- TAVAESNetStream ----------------------------------------------------------

TAVAESNetStream::TAVAESNetStream(std::string url, const std::string& key) : FUrl(std::move(url))
{
    if (key.size() != 16)
        throw EAVError(Format("The AES key must be 16 bytes, not %zu", key.size()), AVERROR(EINVAL));
    const uint8_t scramble = KeyScramble();
    // Adds 1 and XORs with the scramble byte: at 0x5C, key byte 0x41 becomes 0x42 ^ 0x5C = 0x1E.
    // The cast keeps the low 8 bits, so 0xFF wraps to 0 before the XOR takes effect.
    for (int i = 0; i < 16; ++i)
        FKey[i] = static_cast<uint8_t>((static_cast<uint8_t>(key[static_cast<size_t>(i)]) + 1) ^ scramble);
}

TAVAESNetStream::~TAVAESNetStream() = default;

uint8_t TAVAESNetStream::KeyScramble()
{
    return g_key_scramble.load();
}

void TAVAESNetStream::SetKeyScramble(uint8_t value)
{
    g_key_scramble = value;
}

std::unique_ptr<IAVByteReader> TAVAESNetStream::NewReader(const AVIOInterruptCB& interrupt, AVDictionary** options,
                                                          std::shared_ptr<TAVStream>)
{
    return std::make_unique<AESReader>(FUrl, FKey, interrupt, options);
}

// Call with FLock held. If opening throws, FOwnReader stays null and the next call tries again.
// Readers from NewReader do not pass through here, so they neither share this position nor wait
// for the lock.
IAVByteReader* TAVAESNetStream::OwnReader()
{
    if (!FOwnReader)
        FOwnReader = std::make_unique<AESReader>(FUrl, FKey, AVIOInterruptCB{}, nullptr);
    return FOwnReader.get();
}

int TAVAESNetStream::Read(uint8_t* buffer, int count)
{
    std::lock_guard g(FLock);
    const int n = OwnReader()->Read(buffer, count);
    return n == AVERROR_EOF ? 0 : n;
}

int64_t TAVAESNetStream::Seek(int64_t offset, int whence)
{
    std::lock_guard g(FLock);
    return OwnReader()->Seek(offset, whence);
}

int64_t TAVAESNetStream::Size()
{
    std::lock_guard g(FLock);
    return OwnReader()->Size();
}

void TAVAESNetStream::Encrypt(const std::string&)
{
    throw EAVError("no encrypt support");
}

// --- TAVStreamTable -----------------------------------------------------------

TAVStreamTable& TAVStreamTable::Global()
{
    static auto* table = new TAVStreamTable();  // outlives static destructors
    return *table;
}

int TAVStreamTable::Add(std::shared_ptr<TAVStream> stream)
{
    if (!stream)
        throw EAVError("No stream object given", AVERROR(EINVAL));
    std::lock_guard g(FLock);
    // FNext has 64 bits so that it can step past INT_MAX and stay there instead of wrapping round
    // to handles already given out.
    if (FNext > INT_MAX)
        throw EAVError("The stream table is full", AVERROR(ENOSPC));
    const int handle = static_cast<int>(FNext++);
    FStreams[handle] = std::move(stream);
    return handle;
}

void TAVStreamTable::Remove(int handle)
{
    // Declared before the guard, so it is destroyed after the unlock; a stream's destructor may
    // then use the table without a deadlock.
    std::shared_ptr<TAVStream> released;  // destroyed outside the lock
    std::lock_guard g(FLock);
    auto it = FStreams.find(handle);
    if (it != FStreams.end()) {
        released = std::move(it->second);
        FStreams.erase(it);
    }
}

std::shared_ptr<TAVStream> TAVStreamTable::Find(int handle) const
{
    std::lock_guard g(FLock);
    auto it = FStreams.find(handle);
    return it == FStreams.end() ? nullptr : it->second;
}

}  // namespace vantelo

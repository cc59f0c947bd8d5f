/*
 * Stores an incoming payload through a fixed pool of blocks shared by three threads. The caller
 * fills a block with Space and Commit; a full one enters both the hash queue and the write queue,
 * and returns to the free list when both threads are done with it. Finish queues the closing
 * block, which makes the hasher publish the digest and the writer sync the file. The mutex guards
 * the queues, the free list, the digest and the stop flag, while progress and failure are atomics.
 */
#include "lan/TFileSink.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vantelo::lan {

namespace {
constexpr qint64 kAlign = 4096;  // O_DIRECT wants buffer, offset and length on the device's block size

// The flag belongs to the open file description, so it also affects duplicates of this descriptor.
bool SetDirect(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}
}  // namespace

TFileSink::TFileSink(int fd, qint64 offset, TSha256* hash, std::function<void()> wake)
    : m_fd(fd), m_hash(hash), m_wake(std::move(wake)), m_blocks(kBlocks), m_stored(offset)
{
    for (Block& b : m_blocks) {
        void* p = nullptr;
        // A failed allocation returns before the threads start; the destructor copes because it
        // joins only what is joinable and free accepts null.
        if (::posix_memalign(&p, kAlign, size_t(kBlockSize)) != 0) {
            m_failed = true;
            return;
        }
        b.Data = static_cast<char*>(p);
        m_free.push_back(&b);
    }
    // Resumes start on a whole chunk, so every block but the last is aligned.
    m_direct = offset % kAlign == 0 && SetDirect(fd, true);
    // The threads start last, since Work and WriteBlock rely on the blocks and on m_direct being
    // set.
    m_hasher = std::thread([this] { Work(true); });
    m_writer = std::thread([this] { Work(false); });
}

TFileSink::~TFileSink()
{
    {
        std::lock_guard l(m_mutex);
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // cannot miss the notification.
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_hasher.joinable())
        m_hasher.join();
    if (m_writer.joinable())
        m_writer.join();
    // Done after the joins, when the writer can no longer be using the descriptor, and returns it
    // to ordinary buffered writes.
    if (m_direct)
        SetDirect(m_fd, false);
    for (Block& b : m_blocks)
        std::free(b.Data);
}

// Calling this again without Commit returns the same position. A null result can also mean failure
// or a finished payload, not just a full pool.
char* TFileSink::Space(qint64* room)
{
    if (m_failed || m_finishing)
        return nullptr;
    if (!m_filling) {
        std::lock_guard l(m_mutex);
        if (m_free.empty())
            return nullptr;
        m_filling = m_free.back();
        m_free.pop_back();
        m_filling->Used = 0;
        m_filling->Last = false;
    }
    *room = kBlockSize - m_filling->Used;
    return m_filling->Data + m_filling->Used;
}

// Needs a block from Space, and n must not exceed the room it reported.
void TFileSink::Commit(qint64 n)
{
    m_filling->Used += n;
    if (m_filling->Used < kBlockSize)
        return;
    {
        std::lock_guard l(m_mutex);
        m_filling->Pending = 2;
        m_toHash.push_back(m_filling);
        m_toWrite.push_back(m_filling);
    }
    m_filling = nullptr;
    m_cv.notify_all();
}

void TFileSink::Finish()
{
    if (m_finishing || m_failed)
        return;
    m_finishing = true;
    Block* b = m_filling ? m_filling : &m_end;  // a payload of whole blocks ends with an empty one
    {
        std::lock_guard l(m_mutex);
        b->Last = true;
        b->Pending = 2;
        m_toHash.push_back(b);
        m_toWrite.push_back(b);
    }
    m_filling = nullptr;
    m_cv.notify_all();
}

QByteArray TFileSink::Digest() const
{
    std::lock_guard l(m_mutex);
    return m_digest;
}

void TFileSink::Release(Block* b)
{
    {
        std::lock_guard l(m_mutex);
        // Whichever thread finishes second frees the block. The last block stays out of the list,
        // as m_end has no buffer to fill.
        if (--b->Pending == 0 && !b->Last)
            m_free.push_back(b);
    }
    m_wake();
}

void TFileSink::Work(bool hashing)
{
    std::deque<Block*>& queue = hashing ? m_toHash : m_toWrite;
    for (;;) {
        Block* b;
        {
            std::unique_lock l(m_mutex);
            m_cv.wait(l, [&] { return m_stop || !queue.empty(); });
            // Stop is tested before the queue, so blocks still waiting are dropped at shutdown.
            if (m_stop)
                return;
            b = queue.front();
            queue.pop_front();
        }
        if (hashing) {
            m_hash->Add(b->Data, b->Used);
            if (b->Last) {
                // The digest is stored before m_hashed is set, so a caller that sees Finished()
                // finds it in place.
                const QByteArray digest = m_hash->Final();
                std::lock_guard l(m_mutex);
                m_digest = digest;
            }
            if (b->Last)
                m_hashed = true;
        } else {
            if (!WriteBlock(*b) || (b->Last && ::fsync(m_fd) != 0)) {
                m_failed = true;
                m_wake();
                return;
            }
            // Raised after the whole block is written, since WriteBlock uses m_stored as the
            // block's start in the file.
            m_stored += b->Used;
            if (b->Last)
                m_written = true;
        }
        // Copied before Release, after which the block may be refilled and its Last flag changed
        // by the caller's thread.
        const bool last = b->Last;
        Release(b);
        if (last)
            return;
    }
}

bool TFileSink::WriteBlock(const Block& b)
{
    qint64 done = 0;
    // With 10000 bytes used, 10000 % 4096 leaves 1808, so direct mode goes off before the write. A
    // retry after EINVAL happens once, because m_direct is then false.
    while (done < b.Used) {
        // A short last block cannot go direct; neither can the rest after a short write.
        if (m_direct && (b.Used - done) % kAlign != 0 && SetDirect(m_fd, false))
            m_direct = false;
        const ssize_t n = ::pwrite(m_fd, b.Data + done, size_t(b.Used - done), off_t(m_stored + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && m_direct && SetDirect(m_fd, false)) {
            m_direct = false;  // the file system takes O_DIRECT but not these sizes
            continue;
        }
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace vantelo::lan

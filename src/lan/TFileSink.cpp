#include "lan/TFileSink.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vantelo::lan {

namespace {
constexpr qint64 kAlign = 4096;  // O_DIRECT wants buffer, offset and length on the device's block size

bool SetDirect(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}
}  // namespace

TFileSink::TFileSink(int fd, qint64 offset, TSha256* hash, std::function<void()> wake)
    : m_fd(fd), m_hash(hash), m_wake(std::move(wake)), m_stored(offset)
{
    for (int i = 0; i < kBlocks; ++i) {
        void* p = nullptr;
        if (::posix_memalign(&p, kAlign, size_t(kBlockSize)) != 0) {
            m_failed = true;
            break;
        }
        m_memory.push_back(static_cast<char*>(p));
        m_free.push_back(static_cast<char*>(p));
    }
    // Resumes start on a whole chunk, so every block but the last is aligned.
    m_direct = offset % kAlign == 0 && SetDirect(fd, true);
    if (!m_failed)
        m_thread = std::thread([this] { Run(); });
}

TFileSink::~TFileSink()
{
    {
        std::lock_guard l(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_direct)
        SetDirect(m_fd, false);
    for (char* p : m_memory)
        std::free(p);
}

char* TFileSink::Space(qint64* room)
{
    if (m_failed || m_finishing)
        return nullptr;
    if (!m_filling.Data) {
        std::lock_guard l(m_mutex);
        if (m_free.empty())
            return nullptr;
        m_filling.Data = m_free.back();
        m_filling.Used = 0;
        m_free.pop_back();
    }
    *room = kBlockSize - m_filling.Used;
    return m_filling.Data + m_filling.Used;
}

void TFileSink::Commit(qint64 n)
{
    m_filling.Used += n;
    if (m_filling.Used < kBlockSize)
        return;
    {
        std::lock_guard l(m_mutex);
        m_queue.push_back(m_filling);
    }
    m_filling = {};
    m_cv.notify_one();
}

void TFileSink::Finish()
{
    if (m_finishing)
        return;
    m_finishing = true;
    m_filling.Last = true;
    {
        std::lock_guard l(m_mutex);
        m_queue.push_back(m_filling);
    }
    m_filling = {};
    m_cv.notify_one();
}

QByteArray TFileSink::Digest() const
{
    std::lock_guard l(m_mutex);
    return m_digest;
}

void TFileSink::Run()
{
    for (;;) {
        Block b;
        {
            std::unique_lock l(m_mutex);
            m_cv.wait(l, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            b = m_queue.front();
            m_queue.pop_front();
        }
        if (b.Used > 0) {
            m_hash->Add(b.Data, b.Used);
            if (!WriteBlock(b)) {
                m_failed = true;
                m_wake();
                return;
            }
            m_stored += b.Used;
        }
        if (b.Last) {
            if (::fsync(m_fd) != 0) {
                m_failed = true;
                m_wake();
                return;
            }
            const QByteArray digest = m_hash->Final();
            {
                std::lock_guard l(m_mutex);
                m_digest = digest;
            }
            m_finished = true;
        }
        if (b.Data) {
            std::lock_guard l(m_mutex);
            m_free.push_back(b.Data);
        }
        m_wake();
        if (b.Last)
            return;
    }
}

bool TFileSink::WriteBlock(const Block& b)
{
    qint64 done = 0;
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

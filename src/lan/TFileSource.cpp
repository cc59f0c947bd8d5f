/*
 * Reads a file ahead of the sender and lays it out as ready-made data frames. One thread takes a
 * free block, fills it with frames, hashes the payload and queues the block. The sender takes
 * frames with Next and Done, and a used-up block goes back to be refilled. The pool size bounds
 * how far reading runs ahead.
 */
#include "lan/TFileSource.h"

#include "lan/LanProtocol.h"

#include <QtEndian>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace vantelo::lan {

namespace {
// Room for the largest payload plus 5 bytes: the 4-byte length and the type.
constexpr qint64 kFrameBytes = kMaxDataFrame + 5;
}

TFileSource::TFileSource(int fd, qint64 offset, qint64 size, TSha256* hash, std::function<void()> wake)
    : m_fd(fd), m_pos(offset), m_size(size), m_hash(hash), m_wake(std::move(wake)), m_blocks(kBlocks)
{
    for (Block& b : m_blocks) {
        b.Data = static_cast<char*>(std::malloc(size_t(kFramesPerBlock * kFrameBytes)));
        if (!b.Data) {
            m_failed = true;
            return;
        }
        m_free.push_back(&b);
    }
    // With nothing left to send, the digest is ready at once and no thread is started.
    if (m_pos >= m_size)
        m_digest = m_hash->Final();
    else
        m_thread = std::thread([this] { Run(); });
}

TFileSource::~TFileSource()
{
    {
        std::lock_guard l(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    // The reader looks at m_stop between blocks, so this may wait until the current block is
    // filled.
    if (m_thread.joinable())
        m_thread.join();
    for (Block& b : m_blocks)
        std::free(b.Data);
}

// Returns the same frame until Done is called. Null means nothing is ready yet, which alone does
// not signal the end.
const char* TFileSource::Next(qint64* bytes, qint64* payload)
{
    if (!m_current) {
        std::lock_guard l(m_mutex);
        if (m_ready.empty())
            return nullptr;
        m_current = m_ready.front();
        m_ready.pop_front();
        m_frame = 0;
        m_offsetInBlock = 0;
    }
    *payload = m_current->Payload[m_frame];
    *bytes = *payload + 5;
    return m_current->Data + m_offsetInBlock;
}

void TFileSource::Done()
{
    // Steps by the frame's real size, since the final frame of the file may be shorter. Needs a
    // preceding Next that returned a frame.
    m_offsetInBlock += m_current->Payload[m_frame] + 5;
    if (++m_frame < m_current->Frames)
        return;
    {
        std::lock_guard l(m_mutex);
        m_free.push_back(m_current);
    }
    m_current = nullptr;
    m_cv.notify_all();
}

QByteArray TFileSource::Digest() const
{
    std::lock_guard l(m_mutex);
    return m_digest;
}

void TFileSource::Run()
{
    while (m_pos < m_size) {
        Block* b;
        {
            std::unique_lock l(m_mutex);
            m_cv.wait(l, [this] { return m_stop || !m_free.empty(); });
            if (m_stop)
                return;
            b = m_free.back();
            m_free.pop_back();
        }
        b->Frames = 0;
        char* p = b->Data;
        while (b->Frames < kFramesPerBlock && m_pos < m_size) {
            // A 600000-byte file read from 0 becomes payloads of 262144, 262144 and 75712 bytes.
            const qint64 n = std::min<qint64>(kMaxDataFrame, m_size - m_pos);
            qToBigEndian(quint32(n + 1), p);
            p[4] = kData;
            qint64 got = 0;
            while (got < n) {
                const ssize_t r = ::pread(m_fd, p + 5 + got, size_t(n - got), off_t(m_pos + got));
                if (r < 0 && errno == EINTR)
                    continue;
                // Frames already built in this block are dropped too, as it has not been queued.
                if (r <= 0) {  // unreadable, or shorter than when the send began
                    m_failed = true;
                    m_wake();
                    return;
                }
                got += r;
            }
            // Hashed in file order, continuing from whatever the hash held at the starting offset.
            m_hash->Add(p + 5, n);
            b->Payload[b->Frames++] = n;
            p += n + 5;
            m_pos += n;
        }
        {
            std::lock_guard l(m_mutex);
            // The digest is set under the same lock that queues the final block, so whoever
            // receives that block can already read it.
            if (m_pos == m_size)
                m_digest = m_hash->Final();
            m_ready.push_back(b);
        }
        m_wake();
    }
}

}  // namespace vantelo::lan

// Where a sent payload comes from: a reader thread reads the file ahead,
// hashes it and lays it out as ready data frames (head and payload in one
// run of bytes), so the engine's thread only encrypts and sends. Memory
// stays at kBlocks blocks whatever the file's size.
#pragma once

#include "lan/LanCrypto.h"

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantelo::lan {

class TFileSource {
public:
    static constexpr int kFramesPerBlock = 4;
    static constexpr int kBlocks = 4;

    // Reads `fd` from `offset` to `size`; `hash` already holds the bytes
    // before `offset` and belongs to the source until Digest(). `wake` is
    // called on the reader thread when a block is ready (it must only post).
    TFileSource(int fd, qint64 offset, qint64 size, TSha256* hash, std::function<void()> wake);
    ~TFileSource();
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;

    // The next ready frame: its bytes (head included) and its payload size;
    // nullptr while the reader is behind (wake says when it caught up).
    const char* Next(qint64* bytes, qint64* payload);
    void Done();  // the frame from Next() was sent
    bool Failed() const { return m_failed.load(); }
    QByteArray Digest() const;  // once every frame was taken

private:
    struct Block {
        char* Data = nullptr;
        int Frames = 0;
        qint64 Payload[kFramesPerBlock] = {};
    };
    void Run();

    int m_fd;
    qint64 m_pos, m_size;
    TSha256* m_hash;
    std::function<void()> m_wake;
    std::vector<Block> m_blocks;
    Block* m_current = nullptr;  // being sent
    int m_frame = 0;
    qint64 m_offsetInBlock = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Block*> m_ready;
    std::vector<Block*> m_free;
    bool m_stop = false;
    QByteArray m_digest;
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

}  // namespace vantelo::lan

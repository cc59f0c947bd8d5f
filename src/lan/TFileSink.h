// Where a received payload is stored: the engine's thread copies the bytes
// into aligned blocks, a writer thread hashes each block and writes it whole.
// Blocks go to the file with O_DIRECT where the file system takes it, so a
// large transfer neither fills the page cache nor makes the engine wait for
// the disk; memory stays at kBlocks blocks whatever the file's size.
#pragma once

#include "lan/LanCrypto.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantelo::lan {

class TFileSink {
public:
    static constexpr qint64 kBlockSize = 1 << 20;  // a whole resume chunk: acknowledged bytes are stored bytes
    static constexpr int kBlocks = 4;

    // `fd` is written from `offset` on; `hash` already holds the bytes before
    // it and belongs to the writer until Finished(). `wake` is called on the
    // writer thread after each block and at the end (it must only post).
    TFileSink(int fd, qint64 offset, TSha256* hash, std::function<void()> wake);
    ~TFileSink();  // stops the writer; blocks not yet written are dropped
    TFileSink(const TFileSink&) = delete;
    TFileSink& operator=(const TFileSink&) = delete;

    // Room for the next bytes; nullptr while every block waits for the disk
    // (wake says when one is free again).
    char* Space(qint64* room);
    // `n` bytes were copied into Space(); a full block goes to the writer.
    void Commit(qint64 n);
    // Writes what is left, syncs the file and ends the hash.
    void Finish();

    qint64 Stored() const { return m_stored.load(); }  // the file's length so far
    bool Failed() const { return m_failed.load(); }
    bool Finished() const { return m_finished.load(); }
    QByteArray Digest() const;  // after Finished()
    bool Direct() const { return m_direct.load(); }

private:
    struct Block {
        char* Data = nullptr;
        qint64 Used = 0;
        bool Last = false;
    };
    void Run();
    bool WriteBlock(const Block& b);

    int m_fd;
    TSha256* m_hash;
    std::function<void()> m_wake;
    std::vector<char*> m_memory;
    Block m_filling;
    bool m_finishing = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Block> m_queue;  // full blocks, in file order
    std::vector<char*> m_free;
    bool m_stop = false;
    QByteArray m_digest;

    std::atomic<qint64> m_stored;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_direct{false};
    std::thread m_thread;
};

}  // namespace vantelo::lan

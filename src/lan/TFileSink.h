// Where a received payload is stored: the engine's thread copies the bytes
// into aligned blocks; one thread hashes them, another writes each block
// whole, so hashing and the disk overlap each other and the network. Blocks
// go to the file with O_DIRECT where the file system takes it: a large
// transfer neither fills the page cache nor makes the engine wait for the
// disk, and memory stays at kBlocks blocks whatever the file's size.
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
    static constexpr int kBlocks = 6;

    // `fd` is written from `offset` on; `hash` already holds the bytes before
    // it and belongs to the sink until Finished(). `wake` is called on the
    // sink's threads after each block and at the end (it must only post).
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
    bool Finished() const { return m_hashed.load() && m_written.load(); }
    QByteArray Digest() const;  // after Finished()

private:
    struct Block {
        char* Data = nullptr;
        qint64 Used = 0;
        bool Last = false;
        int Pending = 0;  // the hasher and the writer
    };
    void Work(bool hashing);
    bool WriteBlock(const Block& b);
    void Release(Block* b);

    int m_fd;
    TSha256* m_hash;
    std::function<void()> m_wake;
    std::vector<Block> m_blocks;
    Block m_end;
    Block* m_filling = nullptr;
    bool m_finishing = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Block*> m_toHash, m_toWrite;  // in file order
    std::vector<Block*> m_free;
    bool m_stop = false;
    QByteArray m_digest;

    std::atomic<qint64> m_stored;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_hashed{false}, m_written{false};
    std::atomic<bool> m_direct{false};
    std::thread m_hasher, m_writer;
};

}  // namespace vantelo::lan

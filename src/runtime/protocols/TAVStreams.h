// The program's own stream objects, which "stream:" URLs read.
//
//   auto clip = std::make_shared<TAVMemoryStream>(bytes);
//   const int n = TAVStreamTable::Global().Add(clip);     // a handle, never an address
//   player.OpenMovie("stream:" + std::to_string(n) + ".mp4");
//
// TAVAsyncStream is filled by one thread while another reads it;
// TAVAESNetStream decrypts AES-128-ECB data read from an inner URL.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
struct AVAES;
struct AVDictionary;
}

namespace vantelo {

class IAVByteReader;

// A stream object: bytes with a position.
class TAVStream {
public:
    virtual ~TAVStream() = default;
    // Up to `count` bytes: the count read, 0 at the end, or a negative AVERROR
    // (AVERROR(EAGAIN): nothing yet, ask again).
    virtual int Read(uint8_t* buffer, int count) = 0;
    // Throws EAVError("no write support") unless the stream can be written.
    virtual int Write(const uint8_t* buffer, int count);
    // As fseek (SEEK_SET, SEEK_CUR, SEEK_END): the new position, or a negative AVERROR.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
    // Total size, or a negative AVERROR when it is not known.
    virtual int64_t Size() = 0;
    // A reader for one open of a "stream:" URL. The default rewinds this
    // object and reads it in place (what a plain stream object does).
    virtual std::unique_ptr<IAVByteReader> NewReader(const AVIOInterruptCB& interrupt, AVDictionary** options,
                                                     std::shared_ptr<TAVStream> self);
};

// Bytes in memory, readable and writable.
class TAVMemoryStream : public TAVStream {
public:
    TAVMemoryStream() = default;
    explicit TAVMemoryStream(std::vector<uint8_t> bytes) : FData(std::move(bytes)) {}
    int Read(uint8_t* buffer, int count) override;
    // Writes at the position, growing the data.
    int Write(const uint8_t* buffer, int count) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }

protected:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// A memory stream one thread appends to while another reads it. Read waits
// (a timed wait the writer signals) while nothing is unread; everything
// written before EOF is delivered, then the end. With Retry set, a reader
// that finds nothing WaitTimeout milliseconds at a time for more than ten
// consecutive times gets the end; otherwise AVERROR(EAGAIN) each time.
class TAVAsyncStream final : public TAVMemoryStream {
public:
    int Read(uint8_t* buffer, int count) override;
    // Appends at the end whatever the read position is.
    int Write(const uint8_t* buffer, int count) override;
    // No seeking past the data, from the end, or for the size (-1).
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Size() override { return -1; }
    std::unique_ptr<IAVByteReader> NewReader(const AVIOInterruptCB& interrupt, AVDictionary** options,
                                             std::shared_ptr<TAVStream> self) override;

    bool Retry() const;
    void SetRetry(bool value);
    bool IsEOF() const;
    // The producer has finished: readers get the rest, then the end.
    void SetEOF(bool value);
    int WaitTimeout() const;
    void SetWaitTimeout(int milliseconds);

private:
    mutable std::mutex FMutex;
    std::condition_variable FCond;  // signalled by Write and SetEOF
    bool FEOF = false;
    int FWaitTimeout = 100;
    int FRetryCount = 0;
    bool FRetry = true;
};

// A read-only stream over an inner URL holding AES-128-ECB data: every whole
// 16-byte block is encrypted, a final remainder of fewer than 16 bytes is
// stored as it is. The inner URL must be seekable (its size tells where the
// remainder starts). Each open of a "stream:" URL reads through its own
// connection; Read and Seek on the object itself use one of their own,
// opened on first use.
class TAVAESNetStream final : public TAVStream {
public:
    // `key`: exactly 16 bytes, scrambled as the producer of the data did.
    // Throws EAVError for a key of another length.
    TAVAESNetStream(std::string url, const std::string& key);
    ~TAVAESNetStream() override;
    int Read(uint8_t* buffer, int count) override;
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Size() override;
    std::unique_ptr<IAVByteReader> NewReader(const AVIOInterruptCB& interrupt, AVDictionary** options,
                                             std::shared_ptr<TAVStream> self) override;
    // Throws EAVError("no encrypt support").
    void Encrypt(const std::string& text);
    const std::string& Url() const { return FUrl; }
    const uint8_t* Key() const { return FKey; }

    // The byte the key scramble mixes in (a setting shared with whatever
    // produced the data); default 0x5C.
    static uint8_t KeyScramble();
    static void SetKeyScramble(uint8_t value);

private:
    std::string FUrl;
    uint8_t FKey[16];
    std::mutex FLock;                        // guards FOwnReader
    std::unique_ptr<IAVByteReader> FOwnReader;
    IAVByteReader* OwnReader();
};

// The handle table "stream:<n>" URLs name. Handles start at 1 and are never
// reused; the table holds a reference, and an open URL another, so a stream
// stays alive while registered or read.
class TAVStreamTable {
public:
    static TAVStreamTable& Global();
    // A new handle for `stream` (throws EAVError for null or a full table).
    int Add(std::shared_ptr<TAVStream> stream);
    void Remove(int handle);
    // Null for an unknown handle.
    std::shared_ptr<TAVStream> Find(int handle) const;

private:
    mutable std::mutex FLock;
    std::map<int, std::shared_ptr<TAVStream>> FStreams;
    int64_t FNext = 1;
};

}  // namespace vantelo

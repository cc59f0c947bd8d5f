// Inputs that are not files: a registry of I/O-context factories, looked up by
// name, that the converter and the player open like any file or URL.
//
//   auto clips = std::make_shared<TAVMemoryInputs>();
//   const int64_t index = clips->Add(bytes);                  // a handle, not an address
//   TAVInputRegistration reg = TAVInputRegistry::Global().Register("clips", clips);
//   player.OpenMovie(InputUrl("clips", index));               // "vantelo-input:clips/0"
//   converter.InputFiles.Add(reg.Url());                      // "vantelo-input:clips" (index -1)
//
// A URL of the scheme is "vantelo-input:<name>" or "vantelo-input:<name>/<index>":
// the name of a registered source, and an optional decimal index (a handle the
// source gave out, a device number, ...) that the source interprets. A memory
// address never appears in a URL.
//
// Opening: OpenFormatInput() stands in for avformat_open_input() in the open
// paths. For a URL of the scheme it asks the named source for a fresh I/O
// context, hands it to the demuxer (custom I/O), and keeps it, with the source,
// until the format context is closed through InputFormatPtr (or
// CloseFormatInput). So a source stays alive while anything opened from it is
// open, even after its registration ended. Any other URL goes straight to
// avformat_open_input.
//
// Nested opens: a demuxer that opens further URLs (playlists, references in a
// container) is held to the whitelist the source gives (none by default), unless
// the caller's options name a "protocol_whitelist" themselves.
//
// A new kind of input (screen capture, the program's own stream protocols)
// implements IAVInputSource: OpenIO returns an I/O context (MakeReaderIO turns
// an IAVByteReader into one) and, when the bytes need a particular demuxer, its
// name in TAVInputIO::format. It registers once at start under a fixed name and
// hands out indexes for what it serves.
//
// Thread-safe: registration, look-up, opening and closing may happen on any
// thread. IAVInputSource::OpenIO may be called on several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/FFmpegPtr.h"

extern "C" {
#include <libavformat/avio.h>
struct AVInputFormat;
struct AVFormatContext;
struct AVDictionary;
}

namespace vantelo {

// "vantelo-input:"
extern const char* const kInputScheme;

// One opened reader: the I/O context a demuxer reads, plus whatever it reads
// from. `state` (typically what io->opaque points at) is released after `io`.
struct TAVInputIO {
    std::shared_ptr<void> state;
    AVIOPtr io;                 // freed with AVIODeleter: its buffer, then the context
    std::string format;         // input format to force when the caller names none; empty = probe
    std::string nested_protocols = "none";  // protocol whitelist for the demuxer's own opens (empty: the library's)
};

// Everything the open path knows about one open, for sources that need more
// than the index.
struct TAVOpenRequest {
    int64_t index = -1;
    // For a URL of the source's own form "<name>:<rest>": true, and <rest>.
    bool named_form = false;
    std::string rest;
    // The caller's interrupt callback (callback null when it set none).
    AVIOInterruptCB interrupt{};
    // The caller's demuxer options; a source may take its own out of them.
    AVDictionary** options = nullptr;
};

// An I/O-context factory: the thing a name is registered for.
class IAVInputSource {
public:
    virtual ~IAVInputSource() = default;
    // A new reader positioned at the input's start, for one open. `index` is
    // the URL's index, -1 when it has none. Throws EAVError (with a sentence
    // for the user) to refuse, e.g. for an index it does not know.
    virtual TAVInputIO OpenIO(int64_t index) = 0;
    // The full form the open path calls; the default serves the index only
    // and refuses the "<name>:<rest>" form.
    virtual TAVInputIO OpenRequest(const TAVOpenRequest& request);
    // True when URLs of the form "<name>:<rest>" (the registered name, then a
    // colon) reach this source at the top level of an open.
    virtual bool AcceptsNamedUrls() const { return false; }
};

// A byte reader, the simple way to make an I/O context (MakeReaderIO).
class IAVByteReader {
public:
    virtual ~IAVByteReader() = default;
    // Up to `size` bytes into `buf`: the count read, AVERROR_EOF at the end,
    // or another negative AVERROR.
    virtual int Read(uint8_t* buf, int size) = 0;
    // As fseek (whence SEEK_SET, SEEK_CUR, SEEK_END): the new position, or a
    // negative AVERROR. Unseekable readers keep the default.
    virtual int64_t Seek(int64_t offset, int whence);
    // Total size in bytes, or a negative AVERROR when unknown.
    virtual int64_t Size() { return -1; }
    virtual bool Seekable() const { return false; }
};

// Wraps `reader` in an I/O context of `buffer_size` bytes (read only).
// Throws EAVError("Out of memory") when the library cannot allocate.
TAVInputIO MakeReaderIO(std::unique_ptr<IAVByteReader> reader, int buffer_size = 32768);

// A source of in-memory inputs, each a shared byte buffer under an index.
// Every open reads its own copy of the position; the bytes are not copied.
class TAVMemoryInputs final : public IAVInputSource {
public:
    // `format`: input format forced on every open (empty = probe).
    explicit TAVMemoryInputs(std::string format = {}) : format_(std::move(format)) {}
    // Adds a buffer; returns its index (0, 1, 2, ... never reused).
    int64_t Add(std::vector<uint8_t> bytes);
    int64_t Add(const uint8_t* data, size_t size) { return Add(std::vector<uint8_t>(data, data + size)); }
    // Drops the buffer at `index` (inputs already open keep reading it).
    void Remove(int64_t index);
    // Index -1 reads the most recently added buffer. Throws EAVError for an
    // index with no buffer.
    TAVInputIO OpenIO(int64_t index) override;

private:
    const std::string format_;
    std::mutex lock_;
    std::map<int64_t, std::shared_ptr<const std::vector<uint8_t>>> buffers_;  // lock_
    int64_t next_ = 0;                                                          // lock_
};

// A parsed URL of the scheme.
struct TAVInputLocator {
    std::string name;
    int64_t index = -1;
};

// True when `url` starts with the scheme (whatever follows).
bool IsInputUrl(const std::string& url);
// Parses a URL of the scheme; false for any other URL. Throws EAVError for a
// URL of the scheme that is malformed (bad name or index).
bool ParseInputUrl(const std::string& url, TAVInputLocator& out);
// "vantelo-input:<name>" or, with index >= 0, "vantelo-input:<name>/<index>".
std::string InputUrl(const std::string& name, int64_t index = -1);
// A registrable name: 1 to 64 of A-Z a-z 0-9 . _ -
bool IsValidInputName(const std::string& name);

class TAVInputRegistry;

// The handle of one registration; move-only. Ends the registration when
// destroyed or Reset (inputs already open stay open).
class TAVInputRegistration {
public:
    TAVInputRegistration() = default;
    ~TAVInputRegistration() { Reset(); }
    TAVInputRegistration(TAVInputRegistration&& other) noexcept;
    TAVInputRegistration& operator=(TAVInputRegistration&& other) noexcept;
    TAVInputRegistration(const TAVInputRegistration&) = delete;
    TAVInputRegistration& operator=(const TAVInputRegistration&) = delete;

    bool Active() const { return registry_ != nullptr; }
    const std::string& Name() const { return name_; }
    // "vantelo-input:<name>", or with an index, "vantelo-input:<name>/<index>".
    std::string Url(int64_t index = -1) const { return InputUrl(name_, index); }
    void Reset();

private:
    friend class TAVInputRegistry;
    TAVInputRegistration(TAVInputRegistry* registry, std::string name, uint64_t id)
        : registry_(registry), name_(std::move(name)), id_(id) {}
    TAVInputRegistry* registry_ = nullptr;
    std::string name_;
    uint64_t id_ = 0;
};

class TAVInputRegistry {
public:
    // The registry the open paths consult.
    static TAVInputRegistry& Global();

    TAVInputRegistry() = default;
    TAVInputRegistry(const TAVInputRegistry&) = delete;
    TAVInputRegistry& operator=(const TAVInputRegistry&) = delete;

    // Registers `source` under `name`. Throws EAVError for an invalid name, a
    // null source, or a name already registered.
    TAVInputRegistration Register(const std::string& name, std::shared_ptr<IAVInputSource> source);
    // The source registered under `name`, or null.
    std::shared_ptr<IAVInputSource> Find(const std::string& name) const;
    // As Find, but throws EAVError("No input is registered under the name \"<name>\"").
    std::shared_ptr<IAVInputSource> Lookup(const std::string& name) const;
    // Opens a reader for a URL of the scheme: the source's OpenIO, with the
    // source kept in the result's state. Throws EAVError as Lookup / OpenIO do.
    TAVInputIO OpenIO(const TAVInputLocator& where) const;
    TAVInputIO OpenIO(const TAVInputLocator& where, const TAVOpenRequest& request) const;
    // For "<name>:<rest>" with `name` registered by a source that accepts
    // that form: true, with the name in `where` and <rest> in `request`.
    bool MatchNamedUrl(const std::string& url, TAVInputLocator& where, TAVOpenRequest& request) const;
    std::vector<std::string> Names() const;

private:
    friend class TAVInputRegistration;
    void Unregister(const std::string& name, uint64_t id);

    struct Entry {
        uint64_t id;
        std::shared_ptr<IAVInputSource> source;
    };
    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;  // lock_
    uint64_t next_id_ = 1;                  // lock_
};

// avformat_open_input for the open paths, honouring the registry (Global()).
// For another URL it is avformat_open_input. For a URL of the scheme, a
// failure of the library returns its AVERROR with *ps freed and null, as
// avformat_open_input does; a URL that cannot be resolved (malformed, unknown
// name, refused by the source) throws EAVError, with *ps and *options freed and
// null (nothing was read).
// Close the context with InputFormatPtr or CloseFormatInput.
int OpenFormatInput(AVFormatContext** ps, const std::string& url, const AVInputFormat* fmt, AVDictionary** options);
// A named pipe (a FIFO given by path or "file:" URL) is opened without
// blocking and read through an I/O context that waits in poll(2) and asks the
// caller's interrupt callback ((*ps)->interrupt_callback) every 50 ms, so a
// pipe with no writer never holds a caller that wants to stop.
bool IsFifoInput(const std::string& url);
// avformat_close_input, then releases the reader OpenFormatInput attached.
void CloseFormatInput(AVFormatContext** ps);
// How many contexts opened through the registry are still open (for tests).
int OpenRegistryInputs();

}  // namespace vantelo

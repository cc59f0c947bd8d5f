// Shared by the media fuzz targets: each input reaches the engine as an input
// registered by name (runtime/InputRegistry.h), never as a file.
//
//   static FuzzInputs inputs("fuzz-player");
//   FuzzInputs::Slot slot = inputs.Put(data, size);   // slot.url: "vantelo-input:fuzz-player/17"
//
// The buffer leaves the source when the slot ends; a context still open keeps
// reading its own reference.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/InputRegistry.h"

namespace vantelo::fuzz {

class FuzzInputs {
public:
    explicit FuzzInputs(const std::string& name)
        : source_(std::make_shared<TAVMemoryInputs>()),
          registration_(TAVInputRegistry::Global().Register(name, source_))
    {
    }

    class Slot {
    public:
        Slot(std::shared_ptr<TAVMemoryInputs> source, int64_t index, std::string url)
            : source_(std::move(source)), index_(index), url(std::move(url)) {}
        ~Slot() { source_->Remove(index_); }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        std::shared_ptr<TAVMemoryInputs> source_;
        int64_t index_;

    public:
        const std::string url;
    };

    Slot Put(const uint8_t* data, size_t size)
    {
        const int64_t index = source_->Add(data, size);
        return Slot(source_, index, registration_.Url(index));
    }

private:
    std::shared_ptr<TAVMemoryInputs> source_;
    TAVInputRegistration registration_;
};

// Limits every media target applies, so one input costs well under a second:
// pictures of at most this many pixels (4096 x 4096 needs GiBs under ASan).
inline constexpr int64_t kMaxPixels = 1 << 20;
inline constexpr int64_t kMaxSamples = 1 << 22;
// How long one input may take before the harness stops it.
inline constexpr std::chrono::milliseconds kInputBudget{600};

}  // namespace vantelo::fuzz

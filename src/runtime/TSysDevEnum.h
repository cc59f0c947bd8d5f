// Capture device enumeration. Categories and devices keep the DirectShow-style
// interface the windows use; on Linux the video category lists V4L2 devices
// (card name as friendly name) and the audio category lists PulseAudio (or
// ALSA) capture sources, both through libavdevice. The device source can be
// injected for tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantelo {

using TGUID = std::array<uint8_t, 16>;

// Parses "da4e3da0-d07d-11d0-bd50-00a0c911ce86" (braces allowed); nullopt when malformed.
std::optional<TGUID> ParseGUID(const std::string& text);
std::string GUIDToString(const TGUID& guid);

extern const TGUID CLSID_ActiveMovieCategories;      // da4e3da0-d07d-11d0-bd50-00a0c911ce86
extern const TGUID CLSID_VideoInputDeviceCategory;   // 860bb310-5d01-11d0-bd3b-00a0c911ce86
extern const TGUID CLSID_AudioInputDeviceCategory;   // 33d9a762-90c8-11d0-bd43-00a0c911ce86
extern const TGUID GUID_NULL;

struct TFilCatNode {
    std::string FriendlyName;
    TGUID CLSID{};           // zero when the device gives none
    std::string DeviceName;  // what the capture input opens ("/dev/video0", a Pulse source name)
};

// Lists the nodes of one category (devices, or the categories themselves for
// CLSID_ActiveMovieCategories). Must not throw; an empty list is normal.
using DeviceSource = std::function<std::vector<TFilCatNode>(const TGUID& category)>;

// The libavdevice-backed source.
std::vector<TFilCatNode> SystemDeviceSource(const TGUID& category);

class TSysDevEnum {
public:
    explicit TSysDevEnum(DeviceSource source = SystemDeviceSource);
    TSysDevEnum(const TGUID& category, DeviceSource source = SystemDeviceSource);

    void SelectGUIDCategory(const TGUID& category);
    void SelectIndexCategory(int index);  // out of range: nothing changes

    int GetCountCategories() const { return static_cast<int>(FCategories.size()); }
    int GetCountFilters() const { return static_cast<int>(FFilters.size()); }
    std::optional<TFilCatNode> GetCategory(int index) const;
    std::optional<TFilCatNode> GetFilter(int index) const;

    // Index of the last device whose friendly name equals `name` ignoring case; -1 when none.
    int FilterIndexOfFriendlyName(const std::string& name) const;
    // The device's name for the capture input, nothing when index is out of range.
    std::optional<std::string> GetMoniker(int index) const;
    std::optional<TFilCatNode> GetBaseFilter(int index) const;
    // The first device whose CLSID equals `clsid`.
    std::optional<TFilCatNode> GetBaseFilter(const TGUID& clsid) const;

    const TGUID& SelectedCategory() const { return FGUID; }

private:
    DeviceSource source_;
    TGUID FGUID{};
    std::vector<TFilCatNode> FCategories;
    std::vector<TFilCatNode> FFilters;
};

// Fills `list` with the friendly names of the video (or audio) capture devices, in enumeration order.
void FillDeviceList(std::vector<std::string>& list, bool video, DeviceSource source = SystemDeviceSource);

}  // namespace vantelo

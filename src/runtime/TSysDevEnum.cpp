/*
 * Lists capture devices by category, with GUIDs naming the categories. SystemDeviceSource answers
 * a category with nodes: the root category gives the video and audio categories, and those give
 * the devices libavdevice reports. TSysDevEnum works on any function of that shape; it loads the
 * categories when constructed, replaces its filters on each selection and serves look-ups from
 * that stored list. The category constants are parsed during static initialisation, so static
 * initialisers in other source files must not rely on them.
 */
#include "TSysDevEnum.h"

#include "AVLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

namespace vantelo {

std::optional<TGUID> ParseGUID(const std::string& text)
{
    std::string hex;
    std::string t = text;
    // 38 characters are the 36 of the plain form plus two braces, which are cut off here.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}')
        t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        return std::nullopt;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        // Checking each digit here means the std::stoi calls below cannot throw.
        if (!std::isxdigit(static_cast<unsigned char>(t[i])))
            return std::nullopt;
        hex += t[i];
    }
    TGUID g{};
    // Bytes keep the order of the text: "0a1b..." gives g[0] = 0x0a and g[1] = 0x1b. A Windows
    // GUID structure stores its first three fields little-endian, so the two must not be copied
    // into each other byte for byte.
    for (std::size_t i = 0; i < 16; ++i)
        g[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    return g;
}

std::string GUIDToString(const TGUID& g)
{
    // The text takes 36 characters and a terminator. It is lower case without braces, a form
    // ParseGUID reads back.
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12],
                  g[13], g[14], g[15]);
    return buf;
}

// The optional is dereferenced unchecked, so each literal must be a well-formed GUID.
const TGUID CLSID_ActiveMovieCategories = *ParseGUID("da4e3da0-d07d-11d0-bd50-00a0c911ce86");
const TGUID CLSID_VideoInputDeviceCategory = *ParseGUID("860bb310-5d01-11d0-bd3b-00a0c911ce86");
const TGUID CLSID_AudioInputDeviceCategory = *ParseGUID("33d9a762-90c8-11d0-bd43-00a0c911ce86");
const TGUID GUID_NULL{};

namespace {
std::vector<TFilCatNode> listSources(const char* formatName)
{
    std::vector<TFilCatNode> nodes;
    const AVInputFormat* fmt = av_find_input_format(formatName);
    if (!fmt)
        return nodes;
    AVDeviceInfoList* list = nullptr;
    // A format that cannot list its devices returns a negative code, which ends as an empty
    // result, not an error.
    if (avdevice_list_input_sources(fmt, nullptr, nullptr, &list) >= 0 && list) {
        for (int i = 0; i < list->nb_devices; ++i) {
            const AVDeviceInfo* d = list->devices[i];
            // Keep only capture sources; Pulse lists monitors of outputs too, which are fine to record.
            if (d->media_types && d->nb_media_types > 0) {
                // A device that reports media types needs at least one video or audio entry; one
                // that reports none is kept.
                bool wanted = false;
                for (int k = 0; k < d->nb_media_types; ++k)
                    wanted |= d->media_types[k] == AVMEDIA_TYPE_VIDEO || d->media_types[k] == AVMEDIA_TYPE_AUDIO;
                if (!wanted)
                    continue;
            }
            // ALSA's "null" device only makes silence: not a capture device.
            if (d->device_name && std::string(d->device_name) == "null")
                continue;
            // ALSA also lists its plugins (rate converters, up- and down-mixers) by bare
            // name: only the default and the card devices ("hw:…", "dsnoop:…") record.
            if (d->device_name && std::string(formatName) == "alsa") {
                const std::string name = d->device_name;
                if (name != "default" && name != "pulse" && name.find(':') == std::string::npos)
                    continue;
            }
            TFilCatNode node;
            // The name shown falls back from the description to the device name and then to an
            // empty text, since a std::string must not be built from null.
            node.FriendlyName = d->device_description ? d->device_description : (d->device_name ? d->device_name : "");
            node.DeviceName = d->device_name ? d->device_name : "";
            nodes.push_back(std::move(node));
        }
    }
    // Stands outside the condition so that a list left behind by a failed call is freed too; a
    // null list is accepted.
    avdevice_free_list_devices(&list);
    return nodes;
}
}  // namespace

std::vector<TFilCatNode> SystemDeviceSource(const TGUID& category)
{
    EnsureRegistered();
    if (category == CLSID_ActiveMovieCategories)
        return {{"Video Capture Sources", CLSID_VideoInputDeviceCategory, ""},
                {"Audio Capture Sources", CLSID_AudioInputDeviceCategory, ""}};
    if (category == CLSID_VideoInputDeviceCategory)
        return listSources("video4linux2");
    if (category == CLSID_AudioInputDeviceCategory) {
        auto nodes = listSources("pulse");
        // ALSA is asked only when Pulse yields no device, so results from the two are never mixed.
        return nodes.empty() ? listSources("alsa") : nodes;
    }
    return {};
}

TSysDevEnum::TSysDevEnum(DeviceSource source) : source_(std::move(source))
{
    // Calling an empty std::function throws, so an enumerator without a source simply has no
    // categories.
    if (source_)
        FCategories = source_(CLSID_ActiveMovieCategories);
}

TSysDevEnum::TSysDevEnum(const TGUID& category, DeviceSource source) : TSysDevEnum(std::move(source))
{
    // The delegated constructor has already stored the source and loaded the categories, which
    // this selection relies on.
    SelectGUIDCategory(category);
}

void TSysDevEnum::SelectGUIDCategory(const TGUID& category)
{
    FGUID = category;
    // Cleared before the source is asked, so the old category's devices cannot remain under the
    // new GUID if there is no source or it throws.
    FFilters.clear();
    if (source_)
        FFilters = source_(category);
}

void TSysDevEnum::SelectIndexCategory(int index)
{
    // An index out of range leaves the current selection as it was.
    if (index >= 0 && index < GetCountCategories())
        SelectGUIDCategory(FCategories[static_cast<std::size_t>(index)].CLSID);
}

std::optional<TFilCatNode> TSysDevEnum::GetCategory(int index) const
{
    if (index < 0 || index >= GetCountCategories())
        return std::nullopt;
    return FCategories[static_cast<std::size_t>(index)];
}

std::optional<TFilCatNode> TSysDevEnum::GetFilter(int index) const
{
    // This also turns the -1 of a failed FilterIndexOfFriendlyName into an empty result.
    if (index < 0 || index >= GetCountFilters())
        return std::nullopt;
    return FFilters[static_cast<std::size_t>(index)];
}

int TSysDevEnum::FilterIndexOfFriendlyName(const std::string& name) const
{
    auto lower = [](std::string s) {
        // The unsigned char parameter matters: std::tolower is undefined for negative values,
        // which bytes of non-ASCII names can be.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string wanted = lower(name);
    // Searching from the end makes the last of several equal names win: with "Cam" at 0 and "cam"
    // at 2 the result is 2.
    for (int i = GetCountFilters() - 1; i >= 0; --i)
        if (lower(FFilters[static_cast<std::size_t>(i)].FriendlyName) == wanted)
            return i;
    return -1;
}

std::optional<std::string> TSysDevEnum::GetMoniker(int index) const
{
    auto node = GetFilter(index);
    if (!node)
        return std::nullopt;
    return node->DeviceName;
}

std::optional<TFilCatNode> TSysDevEnum::GetBaseFilter(int index) const { return GetFilter(index); }

std::optional<TFilCatNode> TSysDevEnum::GetBaseFilter(const TGUID& clsid) const
{
    // Only the selected category's filters are searched, and the first match wins.
    for (const auto& node : FFilters)
        if (node.CLSID == clsid)
            return node;
    return std::nullopt;
}

void FillDeviceList(std::vector<std::string>& list, bool video, DeviceSource source)
{
    // Construction selects the video category, so for audio a second selection replaces its
    // filters.
    TSysDevEnum e(CLSID_VideoInputDeviceCategory, std::move(source));
    if (!video)
        e.SelectGUIDCategory(CLSID_AudioInputDeviceCategory);
    list.clear();
    // List positions equal filter indexes, and the loop bound keeps GetFilter from returning an
    // empty optional.
    for (int i = 0; i < e.GetCountFilters(); ++i)
        list.push_back(e.GetFilter(i)->FriendlyName);
}

}  // namespace vantelo

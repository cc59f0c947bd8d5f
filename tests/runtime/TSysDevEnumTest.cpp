/*
 * Runs the device enumerator first against a fixed fake source, then against the devices of the
 * machine itself. The enumerator asks its source for the nodes of a category, and the lookups by
 * name, id and index work on the list that comes back. Started without a category it lists the
 * categories, and selecting one loads that category's devices. The fake gives exact results to
 * compare, while the system test can only check rules that hold whatever hardware is present.
 */
#include "runtime/TSysDevEnum.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vantelo;

namespace {
const TGUID kCam = *ParseGUID("{11111111-2222-3333-4444-555555555555}");

// The first and third cameras differ only in letter case, and only the first has an id of its own;
// the lookup tests depend on both. An unknown category yields an empty list.
std::vector<TFilCatNode> fakeSource(const TGUID& category)
{
    if (category == CLSID_ActiveMovieCategories)
        return {{"Video Capture Sources", CLSID_VideoInputDeviceCategory, ""},
                {"Audio Capture Sources", CLSID_AudioInputDeviceCategory, ""}};
    if (category == CLSID_VideoInputDeviceCategory)
        return {{"USB Camera", kCam, "/dev/video0"},
                {"Integrated Webcam", GUID_NULL, "/dev/video1"},
                {"usb camera", GUID_NULL, "/dev/video2"}};
    if (category == CLSID_AudioInputDeviceCategory)
        return {{"Built-in Microphone", GUID_NULL, "alsa_input.pci"}};
    return {};
}
}  // namespace

TEST(TSysDevEnum, FriendlyNameLookupIgnoresCaseAndSearchesFromTheLast)
{
    TSysDevEnum e(CLSID_VideoInputDeviceCategory, fakeSource);
    ASSERT_EQ(e.GetCountFilters(), 3);
    // Indexes 0 and 2 both match when case is ignored; searching from the last one returns 2.
    EXPECT_EQ(e.FilterIndexOfFriendlyName("USB CAMERA"), 2);
    EXPECT_EQ(e.FilterIndexOfFriendlyName("integrated webcam"), 1);
    EXPECT_EQ(e.FilterIndexOfFriendlyName("Nothing"), -1);
}

TEST(TSysDevEnum, ZeroIdAndIndexBounds)
{
    TSysDevEnum e(CLSID_VideoInputDeviceCategory, fakeSource);
    // The null id is matched like any other: index 0 carries kCam, so the first node with a null
    // id is index 1.
    auto first = e.GetBaseFilter(GUID_NULL);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->DeviceName, "/dev/video1");
    EXPECT_EQ(e.GetBaseFilter(kCam)->FriendlyName, "USB Camera");
    // Three devices make 0 to 2 valid. -1 is also what a failed name lookup returns, so it must be
    // harmless as an index.
    for (int bad : {-1, 3, 100}) {
        EXPECT_FALSE(e.GetMoniker(bad)) << bad;
        EXPECT_FALSE(e.GetBaseFilter(bad)) << bad;
        EXPECT_FALSE(e.GetFilter(bad)) << bad;
    }
    EXPECT_EQ(*e.GetMoniker(0), "/dev/video0");
}

TEST(TSysDevEnum, CategoriesAndDeviceListFill)
{
    TSysDevEnum e(fakeSource);
    ASSERT_EQ(e.GetCountCategories(), 2);
    e.SelectIndexCategory(1);
    EXPECT_EQ(e.SelectedCategory(), CLSID_AudioInputDeviceCategory);
    EXPECT_EQ(e.GetCountFilters(), 1);
    e.SelectIndexCategory(5);  // ignored
    EXPECT_EQ(e.SelectedCategory(), CLSID_AudioInputDeviceCategory);

    // The old entry shows that filling replaces the list rather than appending to it.
    std::vector<std::string> list{"stale"};
    FillDeviceList(list, true, fakeSource);
    EXPECT_EQ(list, (std::vector<std::string>{"USB Camera", "Integrated Webcam", "usb camera"}));
    FillDeviceList(list, false, fakeSource);
    EXPECT_EQ(list, (std::vector<std::string>{"Built-in Microphone"}));
    // A source without devices must still clear the previous names.
    FillDeviceList(list, true, [](const TGUID&) { return std::vector<TFilCatNode>{}; });
    EXPECT_TRUE(list.empty());
}

TEST(TSysDevEnum, GuidParsing)
{
    // The text form is lower case without braces, while parsing also takes the braced form used
    // for kCam.
    EXPECT_EQ(GUIDToString(CLSID_VideoInputDeviceCategory), "860bb310-5d01-11d0-bd3b-00a0c911ce86");
    EXPECT_FALSE(ParseGUID("not-a-guid"));
    // The length and dashes are right here; only the last character is not a hex digit.
    EXPECT_FALSE(ParseGUID("860bb310-5d01-11d0-bd3b-00a0c911ce8g"));
}

TEST(TSysDevEnum, SystemEnumerationListsWhatTheMachineHas)
{
    // Video: exactly V4L2 device nodes that exist; none when the machine has none.
    bool anyVideoNode = false;
    // rfind with position 0 is a prefix test. A node may exist without being listed, so the count
    // is only pinned down when there are none.
    for (const auto& e : std::filesystem::directory_iterator("/dev"))
        anyVideoNode |= e.path().filename().string().rfind("video", 0) == 0;
    TSysDevEnum video(CLSID_VideoInputDeviceCategory);
    if (!anyVideoNode) {
        EXPECT_EQ(video.GetCountFilters(), 0);
    }
    for (int i = 0; i < video.GetCountFilters(); ++i) {
        const TFilCatNode node = *video.GetFilter(i);
        EXPECT_EQ(node.DeviceName.rfind("/dev/video", 0), 0u) << node.DeviceName;
        EXPECT_TRUE(std::filesystem::exists(node.DeviceName)) << node.DeviceName;
        EXPECT_FALSE(node.FriendlyName.empty());
    }
    // Audio: named capture sources only, never ALSA's silent "null" device.
    TSysDevEnum audio(CLSID_AudioInputDeviceCategory);
    for (int i = 0; i < audio.GetCountFilters(); ++i) {
        const TFilCatNode node = *audio.GetFilter(i);
        EXPECT_FALSE(node.DeviceName.empty());
        EXPECT_FALSE(node.FriendlyName.empty()) << node.DeviceName;
        EXPECT_NE(node.DeviceName, "null");
    }
    // The lists the windows fill are the friendly names, in order.
    std::vector<std::string> names{"stale"};
    FillDeviceList(names, false);
    // Stops the test on a size mismatch, which keeps the index into names below in range.
    ASSERT_EQ(static_cast<int>(names.size()), audio.GetCountFilters());
    for (int i = 0; i < audio.GetCountFilters(); ++i)
        EXPECT_EQ(names[static_cast<size_t>(i)], audio.GetFilter(i)->FriendlyName);
    // The categories are the two capture kinds.
    TSysDevEnum all;
    ASSERT_EQ(all.GetCountCategories(), 2);
    EXPECT_EQ(all.GetCategory(0)->CLSID, CLSID_VideoInputDeviceCategory);
    EXPECT_EQ(all.GetCategory(1)->CLSID, CLSID_AudioInputDeviceCategory);
}

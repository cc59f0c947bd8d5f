// A list of output profiles grouped by free-text categories. The list owns its
// profiles: it frees them with itself, and a profile freed elsewhere leaves the
// list by its destructor.
#pragma once

#include "TAVProfile.h"
#include "TStringList.h"

#include <memory>
#include <string>
#include <vector>

namespace vantelo {

class TAVProfileList {
public:
    TAVProfileList() = default;
    ~TAVProfileList();
    TAVProfileList(const TAVProfileList&) = delete;
    TAVProfileList& operator=(const TAVProfileList&) = delete;

    TStringList Categories;

    int ProfileCount() const { return static_cast<int>(FProfiles.size()); }
    // Throws EAVError("List index out of bounds (<i>)") outside 0 .. count-1.
    TAVProfile* Profiles(int index) const;
    // Copies `source` into the existing profile at `index`.
    void SetProfiles(int index, const TAVProfile& source);
    // The first profile with this description (exact text); null when none.
    TAVProfile* FindByDescription(const std::string& description) const;

    // Appends the profile and takes ownership of it; returns it.
    TAVProfile* AddProfile(std::unique_ptr<TAVProfile> profile);
    template <class T>
    T* Add(std::unique_ptr<T> profile)
    {
        T* raw = profile.get();
        AddProfile(std::unique_ptr<TAVProfile>(profile.release()));
        return raw;
    }
    // Takes the profile out of the list and hands it back; null when it was
    // not in this list.
    std::unique_ptr<TAVProfile> RemoveProfile(TAVProfile* profile);
    // Removes and frees the custom audio and custom video profiles, last to
    // first; profiles of other kinds stay.
    void Clear();

    // Every profile with its index as number (section "Profile").
    void SaveToFile(TIniFile& ini) const;
    // Loads each profile from its number; the numbers after the last profile
    // that carry "IsVideo" become new custom audio or video profiles.
    void LoadFromFile(TIniFile& ini);

private:
    friend class TAVProfile;
    void Move(TAVProfile* profile, int newIndex);
    void Forget(TAVProfile* profile);  // the destruction notice

    std::vector<TAVProfile*> FProfiles;  // owned
};

}  // namespace vantelo

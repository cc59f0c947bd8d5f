// Output profiles: named recipes whose ApplyProfile writes codec names, sizes,
// rates, bit rates, the container and extra codec options into a converter's
// options. ApplyProfile sets only what the profile is about; every other
// option keeps the value the converter had.
//
//   TAVProfileList ──owns── TAVProfile (abstract)
//                             ├ TAVCustomAudioProfile ── TAVCustomVideoProfile
//                             ├ TAVTargetProfile ── VCD, SVCD, DVD, DV, DV50
//                             ├ TAVImageProfile
//                             └ TAVX264Profile
//
// Profiles and lists are used from one thread (the one that owns the converter
// configuration); nothing here locks.
#pragma once

#include <string>

namespace vantelo {

class TAVConverter;
class TAVProfileList;
class TIniFile;

// The INI section every profile writes to; keys carry the profile number.
inline constexpr const char* kProfileSection = "Profile";

class TAVProfile {
public:
    TAVProfile() = default;
    // Removes the profile from its list (the list no longer owns it).
    virtual ~TAVProfile();
    TAVProfile(const TAVProfile&) = delete;
    TAVProfile& operator=(const TAVProfile&) = delete;

    std::string Description;
    std::string Category;  // one of the list's Categories by convention

    // With the leading dot (".mp4"); empty for profiles that name no file type.
    virtual std::string Extension() const { return FExtension; }
    virtual void SetExtension(const std::string& value) { FExtension = value; }

    // The owning list, null for a profile owned by its creator.
    TAVProfileList* ProfileList() const { return FProfileList; }
    // Moves a list-owned profile to another list, which then owns it. Hand a
    // profile you own to a list with TAVProfileList::AddProfile; take it out
    // with RemoveProfile. Throws EAVError for the other cases.
    void SetProfileList(TAVProfileList* list);

    // Position in the owning list; -1 without a list.
    int Index() const;
    // Clamps into 0 .. count-1 and moves the profile there; no list, no effect.
    void SetIndex(int value);

    // Writes the profile into the converter's options; true when applied.
    virtual bool ApplyProfile(TAVConverter& converter) = 0;

    // Keys suffixed with `index` in the "Profile" section.
    void SaveToFile(TIniFile& ini, int index) const { DoSaveToFile(ini, index); }
    void LoadFromFile(TIniFile& ini, int index) { DoLoadFromFile(ini, index); }

    // Copies the settings of `source` that this kind has in common with it.
    virtual void Assign(const TAVProfile& source);

protected:
    virtual void DoSaveToFile(TIniFile& ini, int index) const;
    virtual void DoLoadFromFile(TIniFile& ini, int index);

private:
    friend class TAVProfileList;
    std::string FExtension;
    TAVProfileList* FProfileList = nullptr;  // set only by TAVProfileList
};

// "Description" + 3 -> "Description3".
std::string ProfileKey(const char* name, int index);

}  // namespace vantelo

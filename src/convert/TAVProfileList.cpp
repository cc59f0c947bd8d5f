/*
 * Keeps an ordered list of profiles it owns, with each profile's FProfileList pointing back at its
 * holder. AddProfile and RemoveProfile pass ownership in and out and update both sides together,
 * while Forget drops a pointer without freeing it. A profile's position is also its number in the
 * INI file, so the order decides which keys it is saved to and loaded from.
 */
#include "TAVProfileList.h"

#include "TAVCustomProfile.h"
#include "TIniFile.h"
#include "runtime/AVError.h"

#include <algorithm>

namespace vantelo {

TAVProfileList::~TAVProfileList()
{
    // The list is emptied and each back link cleared before the delete, so a dying profile has no
    // list to report to and the loop's vector stays unchanged.
    std::vector<TAVProfile*> owned;
    owned.swap(FProfiles);
    for (TAVProfile* p : owned) {
        p->FProfileList = nullptr;
        delete p;
    }
}

TAVProfile* TAVProfileList::Profiles(int index) const
{
    if (index < 0 || index >= ProfileCount())
        throw EAVError(Format("List index out of bounds (%d)", index));
    return FProfiles[static_cast<size_t>(index)];
}

void TAVProfileList::SetProfiles(int index, const TAVProfile& source)
{
    Profiles(index)->Assign(source);
}

TAVProfile* TAVProfileList::FindByDescription(const std::string& description) const
{
    for (TAVProfile* p : FProfiles)
        if (p->Description == description)
            return p;
    return nullptr;
}

TAVProfile* TAVProfileList::AddProfile(std::unique_ptr<TAVProfile> profile)
{
    if (!profile)
        throw EAVError("No profile to add");
    // A profile still held by a list, even this one, is unhooked first so that it never has two
    // owners.
    if (profile->FProfileList)
        profile->FProfileList->Forget(profile.get());
    TAVProfile* raw = profile.release();
    FProfiles.push_back(raw);
    raw->FProfileList = this;
    return raw;
}

std::unique_ptr<TAVProfile> TAVProfileList::RemoveProfile(TAVProfile* profile)
{
    auto it = std::find(FProfiles.begin(), FProfiles.end(), profile);
    if (it == FProfiles.end())
        return nullptr;
    FProfiles.erase(it);
    profile->FProfileList = nullptr;
    return std::unique_ptr<TAVProfile>(profile);
}

void TAVProfileList::Clear()
{
    // Going backwards keeps the indexes still to visit valid after an erase.
    for (int i = ProfileCount() - 1; i >= 0; --i) {
        TAVProfile* p = FProfiles[static_cast<size_t>(i)];
        if (dynamic_cast<TAVCustomAudioProfile*>(p))
            RemoveProfile(p);  // the returned owner frees it
    }
}

void TAVProfileList::Move(TAVProfile* profile, int newIndex)
{
    auto it = std::find(FProfiles.begin(), FProfiles.end(), profile);
    if (it == FProfiles.end())
        return;
    // newIndex counts after the removal and must be within 0 .. count-1: moving A to 2 in A, B, C
    // gives B, C, A.
    FProfiles.erase(it);
    FProfiles.insert(FProfiles.begin() + newIndex, profile);
}

void TAVProfileList::Forget(TAVProfile* profile)
{
    auto it = std::find(FProfiles.begin(), FProfiles.end(), profile);
    if (it != FProfiles.end())
        FProfiles.erase(it);
    profile->FProfileList = nullptr;
}

void TAVProfileList::SaveToFile(TIniFile& ini) const
{
    for (int i = 0; i < ProfileCount(); ++i)
        FProfiles[static_cast<size_t>(i)]->SaveToFile(ini, i);
}

void TAVProfileList::LoadFromFile(TIniFile& ini)
{
    for (int i = 0; i < ProfileCount(); ++i)
        FProfiles[static_cast<size_t>(i)]->LoadFromFile(ini, i);
    // Reading stops at the first gap: with two profiles loaded and numbers 2, 3 and 5 in the file,
    // 2 and 3 are added.
    for (int n = ProfileCount(); ini.ValueExists(kProfileSection, ProfileKey("IsVideo", n)); ++n) {
        std::unique_ptr<TAVProfile> p;
        if (ini.ReadBool(kProfileSection, ProfileKey("IsVideo", n), false))
            p = std::make_unique<TAVCustomVideoProfile>();
        else
            p = std::make_unique<TAVCustomAudioProfile>();
        p->LoadFromFile(ini, n);
        AddProfile(std::move(p));
    }
}

}  // namespace vantelo

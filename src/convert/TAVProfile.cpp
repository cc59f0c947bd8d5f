/*
 * Holds what the profile kinds share: the link to an owning list, the position in it, and the
 * saving, loading and copying of the descriptive fields. List changes are delegated to
 * TAVProfileList, which keeps the back pointer in step.
 */
#include "TAVProfile.h"

#include "TAVProfileList.h"
#include "TIniFile.h"
#include "runtime/AVError.h"

namespace vantelo {

std::string ProfileKey(const char* name, int index)
{
    return std::string(name) + std::to_string(index);
}

TAVProfile::~TAVProfile()
{
    // Derived parts are already destroyed here, so the list may use this pointer only as a plain
    // TAVProfile.
    if (FProfileList)
        FProfileList->Forget(this);
}

void TAVProfile::SetProfileList(TAVProfileList* list)
{
    // Also covers null for a profile without a list, which therefore does not throw.
    if (list == FProfileList)
        return;
    if (!FProfileList || !list)
        throw EAVError("A profile joins a list by AddProfile and leaves it by RemoveProfile");
    list->AddProfile(FProfileList->RemoveProfile(this));
}

int TAVProfile::Index() const
{
    if (!FProfileList)
        return -1;
    for (int i = 0; i < FProfileList->ProfileCount(); ++i)
        if (FProfileList->Profiles(i) == this)
            return i;
    return -1;
}

void TAVProfile::SetIndex(int value)
{
    if (!FProfileList)
        return;
    const int count = FProfileList->ProfileCount();
    if (value < 0)
        value = 0;
    // In a list of three, 9 becomes 2.
    if (value > count - 1)
        value = count - 1;
    FProfileList->Move(this, value);
}

void TAVProfile::Assign(const TAVProfile& source)
{
    if (&source == this)
        return;
    Description = source.Description;
    Category = source.Category;
    // Goes through the virtual accessors, so a kind that overrides them keeps control of its
    // extension.
    SetExtension(source.Extension());
}

void TAVProfile::DoSaveToFile(TIniFile& ini, int index) const
{
    ini.WriteString(kProfileSection, ProfileKey("Description", index), Description);
    ini.WriteString(kProfileSection, ProfileKey("Extension", index), Extension());
    ini.WriteString(kProfileSection, ProfileKey("Category", index), Category);
}

void TAVProfile::DoLoadFromFile(TIniFile& ini, int index)
{
    Description = ini.ReadString(kProfileSection, ProfileKey("Description", index), Description);
    SetExtension(ini.ReadString(kProfileSection, ProfileKey("Extension", index), Extension()));
    Category = ini.ReadString(kProfileSection, ProfileKey("Category", index), Category);
}

}  // namespace vantelo

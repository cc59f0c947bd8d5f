// The INI reader (convert/TIniFile) and what reads profiles out of it: parse
// the bytes, read every key through each typed reader, load the program's
// profile list from it and apply each profile to a converter's options. The
// text the reader writes must read back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfile.h"
#include "convert/TAVProfileList.h"
#include "convert/TIniFile.h"
#include "runtime/AVError.h"
#include "runtime/Dispatcher.h"

using namespace vantelo;

namespace {

volatile int64_t g_sink;

void ExpectSame(const std::string& a, const std::string& b, const char* what)
{
    if (a == b)
        return;
    std::fprintf(stderr, "TIniFile: %s\n--- first ---\n%s\n--- second ---\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TIniFile ini;
    ini.SetText(text);

    int64_t sum = 0;
    for (const std::string& section : ini.ReadSections()) {
        sum += ini.SectionExists(section);
        for (const std::string& key : ini.ReadSection(section)) {
            sum += ini.ValueExists(section, key);
            sum += static_cast<int64_t>(ini.ReadString(section, key, "").size());
            sum += ini.ReadInteger(section, key, -1);
            sum += ini.ReadBool(section, key, false);
            const double f = ini.ReadFloat(section, key, 0.5);
            sum += f == f;
        }
    }
    g_sink = sum;

    // Writing and reading back is a fixed point after one round.
    const std::string once = ini.Text();
    TIniFile again;
    again.SetText(once);
    ExpectSame(once, again.Text(), "the text written does not read back to itself");

    // Profiles read out of the file, then applied to a converter's options.
    InlineDispatcher dispatcher;
    try {
        TAVProfileList list;
        FillMainProfiles(list);
        list.LoadFromFile(ini);
        TAVConverter converter(&dispatcher);
        for (int i = 0; i < list.ProfileCount() && i < 64; i++) {
            TAVProfile* p = list.Profiles(i);
            g_sink = static_cast<int64_t>(p->Description.size() + p->Extension().size());
            p->ApplyProfile(converter);
        }
        TIniFile saved;
        list.SaveToFile(saved);
        g_sink = static_cast<int64_t>(saved.Text().size());
    } catch (const EAVError&) {
        // A profile may refuse what the file says.
    }

    // Edits keep the file readable.
    if (!ini.ReadSections().empty()) {
        const std::string first = ini.ReadSections().front();
        ini.WriteString(first, "FuzzKey", text.substr(0, 64));
        ini.WriteFloat(first, "FuzzFloat", 0.25);
        ini.DeleteKey(first, "FuzzKey");
        ini.EraseSection(first);
    }
    return 0;
}

// The INI reader (convert/TIniFile) and what reads profiles out of it: parse
// the bytes, read every key through each typed reader, load the program's
// profile list from it and apply each profile to a converter's options. What
// the reader writes must read back to the same sections, keys and values, and a
// value written with WriteString must read back as written.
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

[[noreturn]] void Fail(const std::string& what, const std::string& detail)
{
    std::fprintf(stderr, "TIniFile: %s: %s\n", what.c_str(), detail.c_str());
    std::abort();
}

// Every section, key and value of `a` reads the same from `b`.
void ExpectSameValues(const TIniFile& a, const TIniFile& b)
{
    if (a.ReadSections() != b.ReadSections())
        Fail("the sections differ after writing and reading back", a.Text());
    for (const std::string& section : a.ReadSections()) {
        if (a.ReadSection(section) != b.ReadSection(section))
            Fail("the keys differ after writing and reading back", "[" + section + "]");
        for (const std::string& key : a.ReadSection(section))
            if (a.ReadString(section, key, "\x01") != b.ReadString(section, key, "\x01"))
                Fail("a value differs after writing and reading back",
                     "[" + section + "] " + key + "=" + a.ReadString(section, key, "") + " -> " +
                         b.ReadString(section, key, ""));
    }
}

std::string OneLine(std::string s)
{
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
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

    // What the reader writes reads back to the same sections, keys and values.
    TIniFile again;
    again.SetText(ini.Text());
    ExpectSameValues(ini, again);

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

    // A value written reads back as written (on one line), also from the text.
    const std::string section = ini.ReadSections().empty() ? std::string("Fuzz") : ini.ReadSections().front();
    const std::string value = text.substr(0, 64);
    ini.WriteString(section, "FuzzKey", value);
    ini.WriteFloat(section, "FuzzFloat", 0.25);
    TIniFile written;
    written.SetText(ini.Text());
    for (const TIniFile* f : {&ini, &written}) {
        if (f->ReadString(section, "FuzzKey", "\x01") != OneLine(value))
            Fail("a value written does not read back", "[" + section + "] FuzzKey=" + value + " -> " +
                                                            f->ReadString(section, "FuzzKey", "\x01"));
        if (f->ReadFloat(section, "FuzzFloat", 0) != 0.25)
            Fail("a number written does not read back", "[" + section + "] FuzzFloat");
    }
    ini.DeleteKey(section, "FuzzKey");
    ini.EraseSection(section);

    return 0;
}

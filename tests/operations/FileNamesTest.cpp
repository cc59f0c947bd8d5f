// Names carried as QString without loss, whatever their bytes.
#include "operations/FileNames.h"

#include <gtest/gtest.h>

using namespace vantelo;

TEST(FileNames, AnyBytesComeBackAsTheyWentInAndShowAsValidText)
{
    const std::string cases[] = {
        "plain.mkv",
        "caf\xc3\xa9 \xf0\x9f\x8e\xac.mp4",  // UTF-8, with a character beyond 16 bits
        "o\xe9.mkv",                          // Latin-1
        "\xc0\xae\xc0\xae/x",                 // overlong forms of "."
        "\xed\xa0\x80\xed\xb0\x80",           // UTF-8 encoded surrogates
        "\xf4\x90\x80\x80",                   // beyond U+10FFFF
        "cut\xe2\x82",                        // a sequence cut short at the end
        std::string("\x80\xff\xfe", 3),
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(FileNameHex(bytes));
        const QString name = FileNameFromBytes(bytes);
        EXPECT_EQ(FileNameBytes(name), bytes);
        const QByteArray shown = DisplayFileName(name).toUtf8();
        EXPECT_EQ(QString::fromUtf8(shown).toUtf8(), shown);  // valid text
    }
    EXPECT_EQ(FileNameFromBytes("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(DisplayFileName(FileNameFromBytes("o\xe9")), QString::fromUtf8("o\xef\xbf\xbd"));
}

// The installed program's folders from the XDG variables and user-dirs.dirs.
#include "data/MainState.h"
#include "data/XdgFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

using namespace vantelo;

namespace {
// One row of the resolving test. The expected folders use the same "@" as the variables, so both
// sides are expanded with one temporary home before they are compared.
struct Case {
    const char* name;
    std::map<std::string, QString> env;  // "@" stands for the temporary home
    const char* userDirs;                // contents of $config/user-dirs.dirs, or null
    QString data, config, videos, downloads;
};

// Takes the text by value because replace() changes the string it is called on, and the table's
// entry must keep its "@". With home /tmp/x, "@/d/" becomes "/tmp/x/d/".
QString expand(QString value, const QString& home)
{
    return value.replace(QLatin1Char('@'), home);
}
}  // namespace

TEST(XdgFolders, ResolvesFromVariablesUserDirsAndDefaults)
{
    // The second row gives a data folder that ends in a slash and expects it back without one. Its
    // user-dirs.dirs names another videos folder, to show that the variable goes first.
    const std::vector<Case> cases = {
        {"only HOME", {{"HOME", "@"}}, nullptr, "@/.local/share", "@/.config", "@/Videos", "@/Downloads"},
        {"variables win",
         {{"HOME", "@"},
          {"XDG_DATA_HOME", "@/d/"},
          {"XDG_CONFIG_HOME", "@/c"},
          {"XDG_VIDEOS_DIR", "@/v"},
          {"XDG_DOWNLOAD_DIR", "@/dl"}},
         "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n",
         "@/d",
         "@/c",
         "@/v",
         "@/dl"},
        {"user-dirs.dirs in the config folder",
         {{"HOME", "@"}, {"XDG_CONFIG_HOME", "@/cfg"}},
         "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_DOWNLOAD_DIR=\"/srv/in\"\n",
         "@/.local/share",
         "@/cfg",
         "@/Filme",
         "/srv/in"},
        {"relative values are ignored",
         {{"HOME", "@"}, {"XDG_DATA_HOME", "rel/data"}, {"XDG_VIDEOS_DIR", "Videos2"}},
         "XDG_DOWNLOAD_DIR=\"Downloads2\"\n",
         "@/.local/share",
         "@/.config",
         "@/Videos",
         "@/Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString h = home.path();
        std::map<std::string, QString> env;
        for (const auto& [k, v] : c.env)
            env[k] = expand(v, h);
        // The file has to lie where Resolve() looks for it, so the folder follows the same rule:
        // XDG_CONFIG_HOME if it is absolute, else .config in the home. A row with null gets no
        // file at all.
        if (c.userDirs) {
            const QString config = env.count("XDG_CONFIG_HOME") && QDir::isAbsolutePath(env["XDG_CONFIG_HOME"])
                                       ? env["XDG_CONFIG_HOME"]
                                       : h + "/.config";
            ASSERT_TRUE(QDir().mkpath(config));
            QFile file(config + "/user-dirs.dirs");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // write() may only fill a buffer. The file object closes at the end of this block, so
            // the content is on disk before Resolve() reads it.
            file.write(c.userDirs);
        }
        // The lookup answers from the row's map and gives a null string for a missing name, so
        // variables set on the test machine do not reach the result through it.
        const auto f = TXdgFolders::Resolve([&](const char* name) {
            const auto it = env.find(name);
            return it == env.end() ? QString() : it->second;
        });
        EXPECT_EQ(f.Home, h);
        EXPECT_EQ(f.DataHome, expand(c.data, h));
        EXPECT_EQ(f.ConfigHome, expand(c.config, h));
        EXPECT_EQ(f.Videos, expand(c.videos, h));
        EXPECT_EQ(f.Downloads, expand(c.downloads, h));
    }
}

TEST(XdgFolders, InstalledPathsAndBuildTreePaths)
{
    TXdgFolders xdg;
    xdg.Home = "/home/ann";
    xdg.DataHome = "/home/ann/.local/share";
    xdg.ConfigHome = "/home/ann/.config";
    xdg.Videos = "/home/ann/Videos";
    xdg.Downloads = "/home/ann/Downloads";
    TMainState installed;
    // The folders go in without a closing slash and the paths must come out with one.
    installed.SetInstalledPaths(xdg);
    EXPECT_EQ(installed.DATAPATH, "/home/ann/.local/share/vantelo/DataFiles/");
    EXPECT_EQ(installed.STYLE_PATH, "/home/ann/.local/share/vantelo/Styles/");
    EXPECT_EQ(installed.TEMPFILE_PATH, "/home/ann/.local/share/vantelo/Temp/");
    EXPECT_EQ(installed.CONFIG_PATH, "/home/ann/.config/vantelo/");
    EXPECT_EQ(installed.CAPTURE_PATH, "/home/ann/Videos/Vantelo/");
    EXPECT_EQ(installed.SENDFILE_PATH, "/home/ann/Downloads/Vantelo/");
    EXPECT_EQ(installed.ROOTPATH, "/home/ann/");

    // With a single root, captures and downloads lie under that root and not in the user's own
    // folders.
    TMainState tree;
    tree.SetPaths("/work/run");
    EXPECT_EQ(tree.DATAPATH, "/work/run/DataFiles/");
    EXPECT_EQ(tree.CAPTURE_PATH, "/work/run/Captures/");
    EXPECT_EQ(tree.SENDFILE_PATH, "/work/run/Downloads/");
    EXPECT_EQ(tree.CONFIG_PATH, "/work/run/DataFiles/");  // settings.ini beside the tables
}

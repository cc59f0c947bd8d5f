// The window's state in two parts: the fields the options record keeps between
// runs (TOptionFields) and the run-time state that lives as long as the
// program (TRunFlags). TMainState holds both, so the stores can read and write
// either without depending on any window.
#pragma once

#include "data/XdgFolders.h"

#include <QString>
#include <array>
#include <cstdint>

namespace vantelo {

// Kept in "Options.cds"; the record overwrites these defaults when it is read.
struct TOptionFields {
    QString STRTUPFLDR;
    QString SENDFILE_PATH;
    QString STYLE_NAME = QStringLiteral("Air.Style");
    QString FONT_NAME = QStringLiteral("Arial");
    int FONT_SIZE = 36;
    uint32_t FONT_COLOR = 0xFF000000;
    bool FONTBOLD_FLG = false;
    bool FONTITLIC_FLG = false;
    bool AUTOSAVEDWN_FLG = false;
    bool AUTOLOOP_FLG = false;
    bool SETTABEDIT_FLG = true;
    bool SHOWSTRTIPS_FLG = true;
    uint32_t TILE_COLOR = 0xFF808080;
    uint32_t GRIDGRAD_COLOR = 0xFF00FF00;
    QString LOCAL_USER;

    // Window geometry.
    int WINLEFT = 100;
    int WINTOP = 100;
    int WINHEIGHT = 642;
    int WINWIDTH = 1220;
};

// Folders, the file now loaded, the playlist and the flags that hand work
// from one handler to the next. Never stored.
struct TRunFlags {
    // Folders (set by SetPaths; all end with FILE_DELIM).
    QString ROOTPATH;
    QString HELPPATH;
    QString DATAPATH;
    QString STYLE_PATH;
    QString CAPTURE_PATH;
    QString TEMPFILE_PATH;
    QString CONFIG_PATH;  // holds settings.ini
    QString FONT_PATH = QStringLiteral("/usr/share/fonts/truetype");
    QString FILE_DELIM = QStringLiteral("/");
    QChar FILE_DELIM2 = QLatin1Char('/');
    QString CURRENT_PATH;
    QString PARM_FILE;
    QString PHOTO_PATH;

    QString HLDCAPTION = QStringLiteral("Quillon Vantelo ");
    QString CURRENT_SLDSHW = QStringLiteral("SlideShow 1");
    QString HELPFRM_CDE;
    bool CONNECTED_FLG = false;
    bool GETTRSNAPSHOT_FLG = false;
    bool GETSSSNAPSHOT_FLG = false;
    bool STOPTHUMBNL_FLG = false;
    int BEGIN_CUT = 0;
    int END_CUT = 0;

    // Playlist.
    static constexpr int MaxPlaylist = 193;
    std::array<QString, MaxPlaylist> MEDIA_ARR;
    int MEDIA_CTN = 0;  // index of the last entry; 0 without a playlist
    int MPLAY_CTN = 0;  // index of the entry now playing
};

struct TMainState : TOptionFields, TRunFlags {
    // Sets the folder fields from the working directory `cwd`.
    void SetPaths(const QString& cwd)
    {
        QString root = cwd;
        if (!root.endsWith(FILE_DELIM))
            root += FILE_DELIM;
        ROOTPATH = root;
        HELPPATH = root;
        STRTUPFLDR = root;
        SENDFILE_PATH = root + "Downloads/";
        DATAPATH = root + "DataFiles/";
        STYLE_PATH = HELPPATH + "Styles/";
        CAPTURE_PATH = HELPPATH + "Captures/";
        TEMPFILE_PATH = HELPPATH + "Temp/";
        CONFIG_PATH = DATAPATH;  // settings.ini beside the tables
    }

    // The installed program's folders: its data (tables, styles, temporary
    // files) under $XDG_DATA_HOME/vantelo, settings under
    // $XDG_CONFIG_HOME/vantelo, recordings and received files in the user's
    // Videos and Downloads folders; file dialogs start at home.
    void SetInstalledPaths(const TXdgFolders& xdg)
    {
        const QString data = xdg.DataHome + "/vantelo/";
        ROOTPATH = xdg.Home + FILE_DELIM;
        HELPPATH = data;
        STRTUPFLDR = ROOTPATH;
        SENDFILE_PATH = xdg.Downloads + "/Vantelo/";
        DATAPATH = data + "DataFiles/";
        STYLE_PATH = data + "Styles/";
        CAPTURE_PATH = xdg.Videos + "/Vantelo/";
        TEMPFILE_PATH = data + "Temp/";
        CONFIG_PATH = xdg.ConfigHome + "/vantelo/";
    }
};

}  // namespace vantelo

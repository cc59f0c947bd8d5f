// The main window's seven tables: opened in a fixed order at creation, kept
// open for the program's life, written through the log-record writers below.
// The options record is read in the middle of the opening (it is the third
// table) but lives in TOptionsRecord.
//
// UI thread only. Failures are told to the user (OnError, default an error
// box) and never stop the program.
#pragma once

#include "TOptionsRecord.h"
#include "TTable.h"
#include "TableDefs.h"
#include "data/MainState.h"

#include <QImage>
#include <functional>
#include <memory>

namespace vantelo {

class TDataStores {
public:
    explicit TDataStores(TMainState& state);
    ~TDataStores();
    TDataStores(const TDataStores&) = delete;
    TDataStores& operator=(const TDataStores&) = delete;

    // Plays a media file (closes the current one, opens the file and plays it,
    // making it CURRENT_PATH). Used for the command-line file when Favorites is
    // empty and for a double click on Grid1. Failures are the player's to handle.
    std::function<void(const QString& path)> PlayFile;
    // Steps of the opening that belong to other windows: the favorites tiles
    // after Favorites, the slide-show list and tiles after SlideShows.
    std::function<void()> OnFavoritesOpened;
    std::function<void()> OnSlideShowsOpened;
    // Tells the user about a table that could not be read or written
    // (without a handler the text goes to the log).
    std::function<void(const QString&)> OnError;

    // Opens the seven tables in order (reading the options third).
    void OpenAll();

    TTable& Table(TTableKind kind);
    // The tables under the component names the windows use.
    TTable& ClientDataSet1() { return Table(TTableKind::Favorites); }   // the Favorites tab's tiles
    TTable& ClientDataSet2() { return Table(TTableKind::History); }     // saves, cuts, joins, merges, uploads
    TTable& ClientDataSet4() { return Table(TTableKind::SlideShows); }  // the slide shows' photos
    TTable& ClientDataSet5() { return Table(TTableKind::CapHistory); }  // recordings and stills
    TTable& ClientDataSet6() { return Table(TTableKind::TethHist); }    // files sent and received
    TTable& ClientDataSet7() { return Table(TTableKind::SldShwHist); }  // slide show videos built
    TOptionsRecord& Options() { return m_options; }

    // Log writers: one record per path (an existing Path adds nothing).
    // Return true when a record was added.
    bool AddFavoritesRecord(const QString& path, const QImage& shot);
    bool AddCapHistoryRecord(const QString& path);
    bool AddTethHistRecord(const QString& path, const QString& direction, const QImage& shot);
    bool AddSldShwHistRecord(const QString& path, const QImage& shot, const QString& slideShow);
    // The operations history; never merged. `operation` is "S", "C", "J" or "M".
    bool AddHistoryRecord(const QString& operation, const QString& input1, const QString& input2,
                          const QString& output);

    // Playback of CURRENT_PATH has started: writes the slide-show record
    // (GETSSSNAPSHOT_FLG, with the first slide's photo, scaled down) and
    // clears the flag. An empty path asks FirstSlidePath.
    void PlaybackStarted(const QString& firstSlidePath);
    std::function<QString()> FirstSlidePath;
    // The first picture of CURRENT_PATH worth keeping is on screen: writes the
    // received-file record (GETTRSNAPSHOT_FLG) with it and clears the flag.
    void FirstPictureShown(const QImage& picture);

    // Plays the History record at `row` (its PathOut) when that file exists.
    void PlayHistoryRow(int row);

private:
    void OpenTable(TTableKind kind);
    void Report(const QString& text);
    bool AddLogRecord(TTableKind kind, const QString& path, const std::function<void(TTable&)>& fill);

    TMainState& m_state;
    bool m_noFolder = false;  // DATAPATH is missing: tables live in memory
    TOptionsRecord m_options;
    std::unique_ptr<TTable> m_tables[7];
};

}  // namespace vantelo

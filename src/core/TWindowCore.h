// What every tab and window of the program shares: the state fields (the
// options record's fields and the run-time flags), the tables, the output
// profiles, the player pane through TPlayback, and the actions features offer
// each other. The main window owns one and hands it to each feature.
//
// UI thread only.
#pragma once

#include "CrossFeature.h"
#include "TActivity.h"
#include "TPlayback.h"
#include "TSaveDialog.h"
#include "TStatusLine.h"
#include "TTabs.h"
#include "data/MainState.h"
#include "data/TDataStores.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QWidget;

namespace vantelo {

class TAVProfileList;
class THistGrid;
struct TOperationRecord;

// Signals about the options that more than one feature follows.
class TCoreEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // The options' tile colour changed.
    void TileColorChanged();
};

class TWindowCore {
public:
    explicit TWindowCore(QWidget* window);
    ~TWindowCore();
    TWindowCore(const TWindowCore&) = delete;
    TWindowCore& operator=(const TWindowCore&) = delete;

    // Parent of message boxes and dialogs.
    QWidget* Window = nullptr;

    TMainState State;
    TOptionFields& Options() { return State; }
    TRunFlags& Flags() { return State; }

    // The tables (made by OpenStores).
    std::unique_ptr<TDataStores> Stores;
    // The output profiles the editor's profile combo shows, in its order.
    std::unique_ptr<TAVProfileList> Profiles;

    // The save dialog that Save and recording share (each changes only what it needs).
    TSaveDialog SaveDialog1;

    // The services every window has; they outlive every feature.
    TStatusLine Status;
    TActivity Activity;
    TTabs Tabs;
    TCoreEvents Events;

    // Set by the main window before any feature is made, cleared after the last one stopped.
    TPlayback* Playback = nullptr;
    ISharing* Sharing = nullptr;
    IHelp* Help = nullptr;
    IAuxWindows* AuxWindows = nullptr;

    // Makes the tables for State's folders and opens them in their order.
    // What goes wrong goes to `onError` (null: an error box).
    void OpenStores(std::function<void(const QString&)> onError);
    // Binds Grid1 to History and Grid2 to CapHistory (either may be null); a
    // double click on Grid1 plays the file the record names. Unbound again before
    // the tables go.
    void BindHistoryGrids(THistGrid* grid1, THistGrid* grid2);
    // Applies the options' grid colours to the bound history grids again
    // (after a style or grid colour change).
    void ApplyGridColors();
    // Plays a file a history record names; a file that is gone is told and changes nothing.
    void PlayHistoryFile(const QString& path);
    // Appends `record` to History; true when written.
    bool AddHistory(const TOperationRecord& record);
    // Where runs started from the window keep their temporary files.
    QString TempFolder() const { return State.TEMPFILE_PATH; }

private:
    QPointer<THistGrid> m_grid1;
    QPointer<THistGrid> m_grid2;
};

}  // namespace vantelo

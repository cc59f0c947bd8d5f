// The "A/V Editor" tab's behaviour: the two filter groups (models in
// filters/TFilterEditor, shown by the tab), the logo and title groups, the
// 3D lists, and "Video Apply", "Audio Apply", "Clear Filters" on the player.
// It also hands the filter strings to Save.
//
//   tab's controls ─▶ TFilterEditor (video, audio) ─▶ Refresh(): the tab shows the model
//   Apply ─▶ chain built (logo copy) ─▶ tried in a graph ─▶ TPlayback::SetFilters
//                                       └─ refused: the library's message, the player's chain stays
//
// Logo copies: the one behind the player's string lives until that string
// changes or this object goes; one made for a save until that save has ended.
//
// UI thread only.
#pragma once

#include "core/TFeature.h"

#include "filters/FilterChain.h"
#include "filters/TFilterEditor.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QTimer;

namespace vantelo {

class EditorTab;
class TWindowCore;

class EditorController : public QObject, public TFeature {
    Q_OBJECT
public:
    // Nothing of its own runs on: no thread, no converter.
    void Stop() override {}
    EditorController(TWindowCore& core, EditorTab& tab, QObject* parent = nullptr);
    ~EditorController() override;

    TFilterEditor Video{TFilterEditor::Kind::Video};
    TFilterEditor Audio{TFilterEditor::Kind::Audio};

    // The strings built from the tab. GetVideoFilterChain writes the logo's
    // copy and throws TChainError when the logo cannot be used; the caller
    // owns the copy named in the result.
    TVideoChain GetVideoFilterChain();
    QString GetAudioFilterChain() const;
    TLogoSettings LogoSettings() const;
    TTitleSettings TitleSettings() const;

    // Builds the strings for a save (keeping its logo copy until the save
    // ends). False, after telling the user, when the logo cannot be used.
    bool PrepareSaveChains();
    // After the save was asked for: its logo copy is kept while it runs, or
    // removed at once when it did not start.
    void SaveAsked();
    QString SaveVideoChain() const { return save_video_; }
    QString SaveAudioChain() const { return save_audio_; }

    void VideoApplyClick();
    void AudioApplyClick();
    void ClearFiltersClick();

    // The tab shows the models (lists, boxes, labels, 3D lists).
    void Refresh();
    // The title's font combo from fontconfig.
    void FillFontList();
    // The window is shown: parameter controls hidden, first rows selected.
    void Shown();
    // Chooses the logo picture (path into edtWatermark, the preview loaded).
    void ChooseLogo(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The editor area must be laid out again (the 3D lists came or went).
    void LayoutChanged();

private:
    bool SaveRunning() const;
    void Connect();
    void RefreshGroup(TFilterEditor& model, bool video);
    void Status(const QString& text);
    void DropPlayerCopyIfStale();
    void DropFinishedSaveCopies();
    static void RemoveFile(const QString& path);

    TWindowCore& core_;
    EditorTab& tab_;
    QTimer* sweep_ = nullptr;
    bool refreshing_ = false;
    QString player_copy_;       // read by the player's current video string
    QString player_string_;     // that string
    QString pending_copy_;      // made for a save not started yet
    QStringList save_copies_;   // of saves that started
    QString save_video_, save_audio_;
};

}  // namespace vantelo

// The "Slide Show" tab's behaviour: named shows kept in the SlideShows table,
// the tiles of the current show, adding and deleting photos, building the show
// into a video on AVConverter2 (the slide-show operation) and playing it; the
// SldShwHist record is written when that video starts playing.
//
//   Select ─▶ AddPhotoToSlideShow (a JPEG copy of at most 1920 px) ─▶ tile
//   Save ─▶ save dialog ─▶ TSlideShowOperation ─▶ run ─▶ Done: play it,
//           GETSSSNAPSHOT_FLG ─▶ playback starts ─▶ SldShwHist with the first photo
//
// UI thread only.
#pragma once

#include "core/TFeature.h"
#include "SlideShowModel.h"

#include "core/TActivity.h"
#include <memory>

#include "operations/TOperationRun.h"

#include <QObject>
#include <QStringList>

class QImage;

namespace vantelo {

class SlideShowTab;
class TAVConverter;
class TTable;
class TTileDelegate;
class TWindowCore;

class SlideShowController : public QObject, public TFeature {
    Q_OBJECT
public:
    // The converter (AVConverter2) is its own.
    SlideShowController(TWindowCore& core, SlideShowTab& tab);
    ~SlideShowController() override;
    // Stops a running build and waits for it; nothing is reported after.
    void Stop() override;

    // A tile's photo path and record ID.
    static constexpr int kPathRole = TTileModel::PathRole;
    static constexpr int kIdRole = TTileModel::IdRole;

    void LoadSlideShowNames();
    void LoadSlideShowTiles();
    SlideShowModel& Model() { return *model_; }
    // Adds PHOTO_PATH to the current show; false (and nothing added) when it
    // is not a picture that can be read. `prepared`: its StoredPhoto copy,
    // when already made.
    bool AddPhotoToSlideShow(const QByteArray* prepared = nullptr);

    // The tool bar's actions.
    void SelectShow(const QString& name);
    void SelectClick();
    void DeleteClick();
    void SaveClick();
    void RunClick();

    // Seconds of the display-time combo's current row.
    int DisplaySeconds() const;
    // The photo paths of the current show's tiles, in tile order.
    QStringList TilePaths() const;
    TOperationRun& Run() { return run_; }
    TAVConverter& Converter() { return *AVConverter2; }
    // The first photo of the show whose video was built last (for its history record).
    QString FirstSlidePath() const { return firstSlide_; }
    QString StatusText() const { return status_; }

    // The stored copy of a photo: JPEG, at most this many pixels on its long side.
    static constexpr int kStoredSide = 1920;
    static QByteArray StoredPhoto(const QString& path, QString* error = nullptr);

private:
    TTable& Table();
    void Status(const QString& text);
    void Finished(const TRunResult& result);

    TWindowCore& core_;
    SlideShowTab& tab_;
    TTileDelegate* delegate_;
    SlideShowModel* model_;
    std::unique_ptr<TAVConverter> AVConverter2;
    TOperationRun run_;
    TJobToken job_;
    QString firstSlide_;
    QString output_;
    QString status_;
};

}  // namespace vantelo

/*
 * Connects the slide show tab's widgets to the photo table, the tile model and the video build.
 * CURRENT_SLDSHW in the core flags names the show in use: SelectShow sets it and both load methods
 * read it, so it has to be set before they run. Picked photos are decoded on worker threads, then
 * written one by one through the model on the calling thread. A build starts in SaveClick, reports
 * through the callbacks set in the constructor and ends in Finished, which plays the video; job_,
 * firstSlide_ and output_ carry its state in between.
 */
#include "SlideShowController.h"

#include "SlideShowTab.h"
#include "core/FileFilters.h"
#include "core/Prompts.h"
#include "core/StoredPicture.h"
#include "core/TWindowCore.h"
#include "core/TileDelegate.h"
#include "convert/TAVConverter.h"
#include "runtime/Dispatcher.h"
#include "data/TTable.h"
#include "operations/TSlideShowOperation.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QImageReader>
#include <QFileInfo>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vantelo {

namespace {

const QString kName = QStringLiteral("SSName");
const QStringList kPhotoFilters = QtFileFilters(QString::fromLatin1(kPictureFileTypes));
const QStringList kVideoFilters = QtFileFilters(QString::fromLatin1(kVideoFileTypes));

// The whole text when `c` does not occur, and an empty string when `c` is the last character:
// "clip.mp4" gives "mp4" for a dot, "clip." gives "".
QString AfterLast(const QString& text, QChar c)
{
    const int at = text.lastIndexOf(c);
    return at < 0 ? text : text.mid(at + 1);
}

// Qt stacks override cursors, so each set needs its own restore; the destructor does it however
// the scope is left.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Members are initialised in the order the header declares them: the model asks delegate_ for its
// tile size and run_ works on AVConverter2, so both must stay declared before their users.
SlideShowController::SlideShowController(TWindowCore& core, SlideShowTab& tab)
    : QObject(nullptr), core_(core), tab_(tab), delegate_(new TTileDelegate(QSize(120, 110), this)),
      model_(new SlideShowModel(core.Stores->ClientDataSet4(), core.Flags().FILE_DELIM2, delegate_->TileSize(), this)),
      AVConverter2(std::make_unique<TAVConverter>(&DefaultDispatcher())), run_(*AVConverter2, core.TempFolder())
{
    tab_.CMBSLS->setEditText(core_.Flags().CURRENT_SLDSHW);
    delegate_->SetTileColor(QColor::fromRgba(core_.Options().TILE_COLOR));
    tab_.TileList2->setItemDelegate(delegate_);
    tab_.TileList2->setModel(model_);
    connect(model_, &TTileModel::Failed, this, [this](const QString& text) { Prompts().ShowError(core_.Window, text); });
    // Typed text does not become a row by itself; rows come from the table in LoadSlideShowNames.
    tab_.CMBSLS->setInsertPolicy(QComboBox::NoInsert);
    run_.OnProgress = [this](int percent) {
        Status(QStringLiteral("Creating Photo Slide Show Video File. %1%").arg(percent));
        if (job_)
            job_->SetValue(percent);
    };
    run_.OnFinished = [this](const TRunResult& r) { Finished(r); };

    LoadSlideShowNames();
    LoadSlideShowTiles();
    // The current show follows the combo; Enter in its text and the add
    // button start a show of that name (empty until a photo is added).
    connect(tab_.CMBSLS->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { SelectShow(tab_.CMBSLS->currentText()); });
    connect(tab_.CMBSLS, &QComboBox::textActivated, this, &SlideShowController::SelectShow);
    connect(tab_.SSADDBtn, &QPushButton::clicked, this, [this] { SelectShow(tab_.CMBSLS->currentText()); });
    connect(tab_.SSSelectBtn, &QPushButton::clicked, this, &SlideShowController::SelectClick);
    connect(tab_.SSDelBtn, &QPushButton::clicked, this, &SlideShowController::DeleteClick);
    connect(tab_.SSSaveBtn, &QPushButton::clicked, this, &SlideShowController::SaveClick);
    connect(tab_.SSRunBtn, &QPushButton::clicked, this, &SlideShowController::RunClick);
}

SlideShowController::~SlideShowController() { Stop(); }

// The callbacks are cleared first, so the end of a stopped build cannot reach Finished while the
// tab is going away. Waiting for the converter then keeps it and run_ from being destroyed in the
// middle of a run.
void SlideShowController::Stop()
{
    run_.OnFinished = nullptr;
    run_.OnProgress = nullptr;
    if (AVConverter2->State() != csNone) {
        AVConverter2->Stop();
        AVConverter2->WaitFor();
    }
    job_.reset();
}

TTable& SlideShowController::Table() { return core_.Stores->ClientDataSet4(); }

void SlideShowController::Status(const QString& text)
{
    status_ = text;
    core_.Status.Show(text);
}

// The first three characters hold the number in each row the tab adds: " 5 Seconds" gives " 5 "
// and so 5, "120 Seconds" gives 120. Text that is not a number gives 0.
int SlideShowController::DisplaySeconds() const
{
    return tab_.CMBSLSTIME->currentText().left(3).trimmed().toInt();
}

QStringList SlideShowController::TilePaths() const { return model_->Paths(); }

void SlideShowController::LoadSlideShowNames()
{
    TTable& t = Table();
    // Clearing and refilling the combo would otherwise send change signals for a selection the
    // user did not make.
    const QSignalBlocker block(tab_.CMBSLS);
    tab_.CMBSLS->clear();
    // The names of all shows are needed, so the current show's filter has to go. Sorting by name
    // puts equal names next to each other, and comparing with the last one added is enough to list
    // each once.
    t.ClearFilter();
    t.SetIndexFieldNames(kName);
    QString last;
    bool first = true;
    for (t.First(); !t.Eof(); t.Next()) {
        const QString name = t.AsString(kName);
        if (name.isEmpty() || (!first && name == last))
            continue;
        tab_.CMBSLS->addItem(name);
        last = name;
        first = false;
    }
    // Narrows the table to the current show again, and puts back the edit text that clear()
    // removed.
    t.SetFilter({{kName, core_.Flags().CURRENT_SLDSHW}});
    tab_.CMBSLS->setEditText(core_.Flags().CURRENT_SLDSHW);
}

void SlideShowController::LoadSlideShowTiles() { model_->Load(core_.Flags().CURRENT_SLDSHW); }

// Runs on worker threads in SelectClick, so it must not touch widgets or members. An empty result
// means the photo could not be read.
QByteArray SlideShowController::StoredPhoto(const QString& path, QString* error)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The largest halving of the photo within kStoredSide: the JPEG decoder
    // reaches it by decoding fewer coefficients, with no resampling after it,
    // which for camera photos costs more than the decoding itself.
    QSize size = reader.size();
    // Example: 6000 x 4000 becomes 3000 x 2000, then 1500 x 1000. Rounding up keeps a very thin
    // picture from reaching a side of 0. Both sides are tested, so a photo that is turned upright
    // after decoding still fits.
    if (size.isValid() && (size.width() > kStoredSide || size.height() > kStoredSide)) {
        while (size.width() > kStoredSide || size.height() > kStoredSide)
            size = QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
        reader.setScaledSize(size);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    return StoredJpeg(image, 85);
}

// An empty `prepared` counts as unreadable and is not decoded again. The display time is read from
// the combo now and stored with this photo.
bool SlideShowController::AddPhotoToSlideShow(const QByteArray* prepared)
{
    const QString path = core_.Flags().PHOTO_PATH;
    const QByteArray picture = prepared ? *prepared : StoredPhoto(path);
    if (picture.isEmpty())
        return false;
    // Append files the photo under the show the model has loaded, not under the flag, so the model
    // must first catch up with the flag.
    if (model_->Show() != core_.Flags().CURRENT_SLDSHW)
        LoadSlideShowTiles();
    return model_->Append(path, picture, DisplaySeconds());
}

// Blank names are ignored. A name without records is accepted: the tiles are empty and the combo
// shows it as edit text only, until a first photo puts it in the table.
void SlideShowController::SelectShow(const QString& name)
{
    const QString show = name.trimmed();
    if (show.isEmpty())
        return;
    core_.Flags().CURRENT_SLDSHW = show;
    LoadSlideShowNames();
    LoadSlideShowTiles();
}

void SlideShowController::SelectClick()
{
    const QStringList files = Prompts().OpenFiles(core_.Window, QStringLiteral("Select Photos"), QString(),
                                                  kPhotoFilters.join(QStringLiteral(";;")), kPhotoFilters.last(), true);
    if (!files.isEmpty()) {
        BusyCursor busy;
        Status(QStringLiteral("Adding Photos to Slide Show."));
        QStringList unreadable;
        bool added = false;
        // Decoding camera photos is most of the time: the copies are made on
        // every core, one photo per thread at a time, then added in order.
        std::vector<QByteArray> stored(static_cast<size_t>(files.size()));
        std::atomic<int> next{0};
        // No more threads than photos, and at least one: 3 files on 8 cores start 3 threads.
        const int workers = std::max(1, std::min(QThread::idealThreadCount(), int(files.size())));
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                // The atomic increment hands each index to a single thread, and each thread writes
                // only that index's slot. The vector was sized beforehand and does not move, so no
                // lock is needed.
                for (int i = next++; i < files.size(); i = next++)
                    stored[static_cast<size_t>(i)] = StoredPhoto(files[i]);
            });
        for (std::thread& t : pool)
            t.join();
        // Keeps the list from repainting after each added photo.
        tab_.TileList2->setUpdatesEnabled(false);
        for (int i = 0; i < files.size(); ++i) {
            const QString& file = files[i];
            // AddPhotoToSlideShow takes the path from this flag, so it must match the stored copy
            // passed with it.
            core_.Flags().PHOTO_PATH = file;
            if (AddPhotoToSlideShow(&stored[static_cast<size_t>(i)]))
                added = true;
            else
                unreadable << file;
        }
        tab_.TileList2->setUpdatesEnabled(true);
        // A new show has its first record only now, so its name can enter the combo's list.
        if (added)
            LoadSlideShowNames();
        if (!unreadable.isEmpty())
            Prompts().ShowError(core_.Window,
                                QStringLiteral("These files are not pictures that can be read:\n") + unreadable.join('\n'));
    }
    Status(QStringLiteral("Adding Photos to Slide Show Complete."));
}

void SlideShowController::DeleteClick()
{
    // The current index can remain after its tile is deselected, so the selection is checked as
    // well.
    const QModelIndex current = tab_.TileList2->currentIndex();
    if (!current.isValid() || !tab_.TileList2->selectionModel()->isSelected(current))
        return;
    model_->removeRows(current.row(), 1);
    if (Table().IsEmpty())
        LoadSlideShowNames();
}

void SlideShowController::RunClick()
{
    const QModelIndex current = tab_.TileList2->currentIndex();
    if (current.isValid() && tab_.TileList2->selectionModel()->isSelected(current))
        core_.Playback->PlayMovie(current.data(kPathRole).toString());
}

void SlideShowController::SaveClick()
{
    // There is one converter and one set of build state, so a second build has to wait.
    if (run_.Running()) {
        Prompts().ShowMessage(core_.Window, QStringLiteral("A slide show video is being built; please wait until it is done."));
        return;
    }
    const QString chosen =
        Prompts().SaveFile(core_.Window, QStringLiteral("Save Slide Show Video"), QString(), kVideoFilters.join(QStringLiteral(";;")), kVideoFilters.last(), QString());
    if (chosen.isEmpty())
        return;
    // Only the file name is searched for a dot, so one in a folder name does not pass as a file
    // type. "clip" and "clip." are both turned down.
    const QString name = AfterLast(chosen, core_.Flags().FILE_DELIM2);
    if (!name.contains(QLatin1Char('.')) || AfterLast(name, QLatin1Char('.')).trimmed().isEmpty()) {
        Prompts().ShowMessage(core_.Window, QStringLiteral("You must Select a Video File Type before Saving."));
        return;
    }
    TSlideShowOperation op;
    op.Photos = TilePaths();
    op.Seconds = DisplaySeconds();
    op.Output = chosen;
    const QStringList unreadable = op.Unreadable();
    TRunRequest request;
    try {
        request = op.Request();
    } catch (const std::exception& e) {
        Status(QString::fromUtf8(e.what()));
        Prompts().ShowError(core_.Window, QString::fromUtf8(e.what()));
        return;
    }
    if (!unreadable.isEmpty())
        Prompts().ShowError(core_.Window, QStringLiteral("These photos are left out, their files cannot be read:\n") +
                                              unreadable.join('\n'));
    // Read before the request is moved into Start. Finished uses both values once the build is
    // done.
    firstSlide_ = request.Inputs.value(0);
    output_ = chosen;
    Status(QStringLiteral("Creating Photo Slide Show Video File."));
    // Opened before Start, so progress and the end of the run find a job to update. Cancelling it
    // only asks the run to stop.
    job_ = core_.Activity.Begin(TJobKind::SlideShow, QStringLiteral("Building ") + QFileInfo(chosen).fileName());
    connect(job_.get(), &TJob::CancelRequested, this, [this] { run_.Stop(); });
    const QString error = run_.Start(std::move(request));
    // The error text is how Start tells that it failed; the job opened above has to be closed
    // here.
    if (!error.isEmpty()) {
        job_.reset();
        Status(error);
        Prompts().ShowError(core_.Window, error);
    }
}

void SlideShowController::Finished(const TRunResult& result)
{
    // Closed before the outcome is looked at, so no outcome leaves the job open.
    job_.reset();
    switch (result.Outcome) {
    case TRunOutcome::Done:
        Status(QStringLiteral("Photo Slide Show Video File Built."));
        core_.Flags().CURRENT_PATH = output_;
        // Set before playback starts, because the history record is written at that moment; taken
        // back if the video does not play, so that a later video is not recorded as this show.
        core_.Flags().GETSSSNAPSHOT_FLG = true;
        // The lambda holds its own copy of the path, so it stays valid after another build or
        // after this controller is gone.
        core_.Stores->FirstSlidePath = [path = firstSlide_] { return path; };
        if (!core_.Playback->PlayMovie(output_))
            core_.Flags().GETSSSNAPSHOT_FLG = false;
        break;
    case TRunOutcome::Failed:
        Status(QStringLiteral("The slide show video could not be built."));
        Prompts().ShowError(core_.Window, QStringLiteral("The slide show video could not be built: ") + result.Message);
        break;
    // Other outcomes, such as a cancelled build, get a status line and no error box.
    default:
        Status(QStringLiteral("The slide show video was not built."));
        break;
    }
}

}  // namespace vantelo

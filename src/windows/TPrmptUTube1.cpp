/*
 * Lets the user sign in to a video account, then list its videos by page and rate, edit, delete or
 * upload them. Connecting builds a client from the settings file and tries the stored access
 * token, then a refresh, then a sign-in in the browser; success leads to SignedIn, which enables
 * the controls and loads the first page. Service calls answer through callbacks that show an error
 * or update the window. CONNECTED_FLG decides which controls are usable, and the client pointer
 * and selection serial let late answers be recognised and dropped.
 */
#include "TPrmptUTube1.h"

#include "core/Prompts.h"
#include "core/TWindowCore.h"
#include "core/WidgetKit.h"
#include "data/TSettingsFile.h"
#include "videoservice/TResumableUpload.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vantelo {

namespace {

const char* const NoApplicationId = "Please provide a valid application ID for the client component";
// LoadPage compares the client's error with this text to tell the end of the list from a failure,
// so the wording must match exactly; otherwise paging past the end would raise an error box.
const char* const NoFurtherVideos = "There are no further videos.";

}  // namespace

// Controls get their starting values first and the signals are connected last, so setting up the
// combo boxes triggers no handler. The window starts signed out, with just Connect and Help
// usable.
TPrmptUTube1::TPrmptUTube1(TWindowCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName("PrmptUTube1");
    setWindowTitle(QStringLiteral("You Tube Access"));
    resize(785, 405);
    // Closing the main window ends the program even when this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    // A false return makes the sign-in code show the address, so that the user can open it by
    // hand.
    OpenBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 2);
    auto* tools = new QHBoxLayout;
    ConnectBtn = kit::Button(this, "ConnectBtn", QStringLiteral("Connect"),
                             QStringLiteral("Connect to YouTube using Google EMail Account"));
    HelpBtn = kit::Button(this, "HelpBtn", QStringLiteral("Help"), QStringLiteral("Help with You Tube Video Sharing."));
    FirstPageBtn = kit::Button(this, "FirstPageBtn", QStringLiteral("First Page"));
    // FirstPageClick loads only while this property is 0.
    FirstPageBtn->setProperty("tag", 0);
    NextPageBtn = kit::Button(this, "NextPageBtn", QStringLiteral("Next Page"));
    cbPageSize = kit::Named<QComboBox>(this, "cbPageSize");
    cbPageSize->addItems({"5", "10", "20"});
    cbPageSize->setCurrentIndex(0);
    tools->addWidget(ConnectBtn);
    tools->addWidget(HelpBtn);
    tools->addSpacing(16);
    tools->addWidget(FirstPageBtn);
    tools->addWidget(NextPageBtn);
    tools->addWidget(new QLabel(QStringLiteral("Pagesize:"), this));
    tools->addWidget(cbPageSize);
    tools->addStretch();
    root->addLayout(tools);

    auto* middle = new QHBoxLayout;
    ListVewVideos = kit::Named<QTreeWidget>(this, "ListVewVideos");
    ListVewVideos->setRootIsDecorated(false);
    ListVewVideos->setAlternatingRowColors(true);
    ListVewVideos->setSelectionBehavior(QAbstractItemView::SelectRows);
    // At most one row can be selected, which is why SelectedVideo looks at the first selected item
    // alone.
    ListVewVideos->setSelectionMode(QAbstractItemView::SingleSelection);
    ListVewVideos->setUniformRowHeights(true);
    ListVewVideos->setHeaderLabels({"#", "Title", "Description", "Date"});
    ListVewVideos->setStyleSheet(QStringLiteral("QTreeView::item { height: 21px; }"));
    ListVewVideos->setColumnWidth(0, 32);
    ListVewVideos->setColumnWidth(1, 160);
    ListVewVideos->setColumnWidth(2, 450);
    middle->addWidget(ListVewVideos, 1);

    auto* side = new QVBoxLayout;
    Image1 = kit::Picture(this, "Image1", 329, 185);
    side->addWidget(Image1);
    auto* linkRow = new QHBoxLayout;
    linkRow->addWidget(new QLabel(QStringLiteral("Link:"), this));
    lbLink = kit::Named<QLabel>(this, "lbLink");
    lbLink->setTextFormat(Qt::PlainText);  // a title or link from the service is never markup
    lbLink->setCursor(Qt::PointingHandCursor);
    // A plain-text label has no click signal, so eventFilter picks up the mouse release instead.
    lbLink->installEventFilter(this);
    linkRow->addWidget(lbLink, 1);
    side->addLayout(linkRow);
    auto* ratingRow = new QHBoxLayout;
    ratingRow->addWidget(new QLabel(QStringLiteral("Rating:"), this));
    CNBRATNG = kit::Named<QComboBox>(this, "CNBRATNG");
    // The order matters: SetRatingClick casts the row number straight to TRating, and
    // SelectionChanged sets the row that RatingIndex returns. FillList goes back to row 3,
    // Unspecified, for a fresh list.
    CNBRATNG->addItems({"Dislike", "Like", "None", "Unspecified"});
    CNBRATNG->setCurrentIndex(3);
    SetRatingBtn = kit::Button(this, "SetRatingBtn", QStringLiteral("Set Rating"));
    ratingRow->addWidget(CNBRATNG, 1);
    ratingRow->addWidget(SetRatingBtn);
    side->addLayout(ratingRow);
    EdtTitle = kit::Named<QLineEdit>(this, "EdtTitle");
    EdtTitle->setText(QStringLiteral("Title"));
    EdtDesc = kit::Named<QLineEdit>(this, "EdtDesc");
    EdtDesc->setText(QStringLiteral("Description"));
    side->addWidget(EdtTitle);
    side->addWidget(EdtDesc);
    auto* actions = new QHBoxLayout;
    UploadBtn = kit::Button(this, "UploadBtn", QStringLiteral("Upload"));
    UpdateBtn = kit::Button(this, "UpdateBtn", QStringLiteral("Update"));
    DeleteBtn = kit::Button(this, "DeleteBtn", QStringLiteral("Delete"));
    actions->addWidget(UploadBtn);
    actions->addWidget(UpdateBtn);
    actions->addWidget(DeleteBtn);
    side->addLayout(actions);
    side->addStretch();
    middle->addLayout(side);
    root->addLayout(middle, 1);

    ProgressBar1 = kit::Named<QProgressBar>(this, "ProgressBar1");
    // Progress is counted in thousandths, the same scale as the upload job's range.
    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setValue(0);
    root->addWidget(ProgressBar1);
    auto* status = new QHBoxLayout;
    Label6 = kit::Named<QLabel>(this, "Label6");
    Label5 = kit::Named<QLabel>(this, "Label5");
    Label6->setTextFormat(Qt::PlainText);
    Label5->setTextFormat(Qt::PlainText);
    Label5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->addWidget(Label6, 1);
    status->addWidget(Label5, 1);
    root->addLayout(status);

    connect(ConnectBtn, &QPushButton::clicked, this, &TPrmptUTube1::ConnectBtnClick);
    connect(HelpBtn, &QPushButton::clicked, this, &TPrmptUTube1::HelpClick);
    connect(FirstPageBtn, &QPushButton::clicked, this, &TPrmptUTube1::FirstPageClick);
    connect(NextPageBtn, &QPushButton::clicked, this, &TPrmptUTube1::NextPageClick);
    // Another page size shifts where pages begin, so the listing restarts at the first one. While
    // signed out, the choice simply waits for the next load.
    connect(cbPageSize, &QComboBox::currentIndexChanged, this, [this] {
        if (CONNECTED_FLG)
            LoadPage(true);
    });
    connect(ListVewVideos, &QTreeWidget::itemSelectionChanged, this, &TPrmptUTube1::SelectionChanged);
    connect(SetRatingBtn, &QPushButton::clicked, this, &TPrmptUTube1::SetRatingClick);
    connect(UpdateBtn, &QPushButton::clicked, this, &TPrmptUTube1::UpdateClick);
    connect(DeleteBtn, &QPushButton::clicked, this, &TPrmptUTube1::DeleteClick);
    connect(UploadBtn, &QPushButton::clicked, this, &TPrmptUTube1::UploadClick);

    CONNECTED_FLG = false;
    ApplyControlState();
    ConnectBtn->setEnabled(true);
}

TPrmptUTube1::~TPrmptUTube1() = default;

// Has to run after each change of CONNECTED_FLG, since it is what carries the flag over to the
// controls. ConnectBtn and HelpBtn are left out because a signed-out user still needs them.
void TPrmptUTube1::ApplyControlState()
{
    for (QWidget* w : std::initializer_list<QWidget*>{FirstPageBtn, NextPageBtn, ListVewVideos, DeleteBtn, lbLink,
                                                      EdtTitle, EdtDesc, UploadBtn, UpdateBtn, SetRatingBtn, CNBRATNG,
                                                      cbPageSize})
        w->setEnabled(CONNECTED_FLG);
}

// The status line takes the first 200 characters, so a 350-character error is cut there, while the
// message box gets the whole text.
void TPrmptUTube1::ServiceError(const QString& text)
{
    Label5->setText(text.left(200));
    Prompts().ShowError(this, text);
}

// Reads the settings file anew at each connect, so changed settings apply without a restart. On
// false the user has already been told why, and ConnectBtnClick returns with the button still
// reading Connect.
bool TPrmptUTube1::MakeClient()
{
    TSettingsFile settings(core_.Flags().CONFIG_PATH);
    QString error;
    if (!settings.Load(&error)) {
        ServiceError(error);
        return false;
    }
    TVideoServiceConfig config = TVideoServiceConfig::FromSettings(
        [&](const QString& key) { return settings.Value(QStringLiteral("videoservice"), key); });
    config.TokenFolder = core_.Flags().DATAPATH;
    config.RetryBaseMs = RetryBaseMs;
    // Checked before the old client is touched, so a missing ID leaves that client in place.
    if (config.ClientId.isEmpty()) {
        Prompts().ShowMessage(this, QString::fromLatin1(NoApplicationId));
        return false;
    }
    // deleteLater waits until control is back in the event loop, so a client that is still on the
    // call stack is not destroyed under its own code.
    if (client_) {
        client_->Disconnect();
        client_->deleteLater();
    }
    client_ = new TVideoServiceClient(config, this);
    if (!client_->CheckAddresses(&error)) {
        ServiceError(error);
        return false;
    }
    connect(client_, &TVideoServiceClient::AccessTokenReceived, this, [this] {
        // The client has saved the tokens already.
        SignedIn();
        CONNECTN_FLG = true;
    });
    // The button reads DisConnect from the moment a sign-in starts. A failure must turn it back,
    // or the next click would sign out instead of trying again.
    connect(client_, &TVideoServiceClient::SignInFailed, this, [this](const QString& reason) {
        ConnectBtn->setText(QStringLiteral("Connect"));
        ServiceError(reason);
    });
    connect(client_, &TVideoServiceClient::SignInRequired, this, [this] {
        // The stored sign-in was refused: sign in again in the browser.
        CONNECTED_FLG = false;
        ApplyControlState();
        // With a sign-in already waiting in the browser, further refused calls do not open another
        // page.
        if (!client_->SignInPending()) {
            QString error;
            const QUrl url = client_->StartAuthorization(&error);
            if (url.isEmpty()) {
                ServiceError(error);
                return;
            }
            Label5->setText(QStringLiteral("Please sign in again in the web browser."));
            if (!OpenBrowser(url))
                Prompts().ShowMessage(this, QStringLiteral("Please open this address in a web browser to sign in:\n") +
                                                url.toString(QUrl::FullyEncoded));
        }
    });
    return true;
}

// One button serves both directions and its text is the state: DisConnect means that a sign-in is
// held or under way. Code that abandons a sign-in must therefore put Connect back.
void TPrmptUTube1::ConnectBtnClick()
{
    if (ConnectBtn->text() == QLatin1String("DisConnect")) {
        ConnectBtn->setText(QStringLiteral("Connect"));
        // The upload was started by this client, so it is stopped before the client disconnects.
        if (upload_)
            upload_->Cancel();
        if (client_) {
            client_->Disconnect();
            QString error;
            // Signing out also clears the stored tokens, unlike closing the window, which keeps
            // them for the next start.
            if (!client_->ClearTokens(&error))
                Label5->setText(error);
        }
        CONNECTED_FLG = false;
        CONNECTN_FLG = false;
        // Without a sign-in nothing here can work: the controls go grey.
        ApplyControlState();
        ListVewVideos->clear();
        Image1->clear();
        lbLink->clear();
        Label5->setText(QStringLiteral("Signed out."));
        return;
    }
    if (!MakeClient())
        return;
    // Set before the outcome is known, so a second click during the wait gives up the sign-in
    // rather than starting another.
    ConnectBtn->setText(QStringLiteral("DisConnect"));
    QString error;
    // A failed load does not end the attempt: the token tests below decide, and can still lead to
    // the browser.
    if (!client_->LoadTokens(&error))
        Label5->setText(error);
    // The way that needs the user. An empty address means the sign-in could not be started;
    // otherwise the result comes later through AccessTokenReceived or SignInFailed.
    const auto interactive = [this] {
        QString error;
        const QUrl url = client_->StartAuthorization(&error);
        if (url.isEmpty()) {
            ConnectBtn->setText(QStringLiteral("Connect"));
            ServiceError(error);
            return;
        }
        Label5->setText(QStringLiteral("Waiting for the sign-in in the web browser..."));
        if (!OpenBrowser(url))
            Prompts().ShowMessage(this, QStringLiteral("Please open this address in a web browser to sign in:\n") +
                                            url.toString(QUrl::FullyEncoded));
    };
    // The least effort comes first: a valid access token needs no further sign-in step, a refresh
    // token needs a refresh, and without either the user has to act.
    if (client_->TokensValid()) {
        SignedIn();
    } else if (client_->HasRefreshToken()) {
        QPointer<TVideoServiceClient> client = client_;
        // The lambda is captured by value, because the answer may arrive after this function has
        // returned.
        client_->RefreshAccess([this, client, interactive](const QString& error) {
            // The user may have signed out and connected again meanwhile, so an answer for a
            // deleted or replaced client is dropped.
            if (!client || client != client_)
                return;
            // No error is not enough; the tokens must be valid too. If SignInRequired has already
            // started a browser sign-in, a second one is not opened.
            if (error.isEmpty() && client_->TokensValid())
                SignedIn();
            else if (!client_->SignInPending())
                interactive();
        });
    } else {
        interactive();
    }
}

// Common end of the sign-in paths. The flag is set before ApplyControlState, which reads it, and
// the status text stands until FillList replaces it with the number of videos.
void TPrmptUTube1::SignedIn()
{
    CONNECTED_FLG = true;
    ApplyControlState();
    Label5->setText(QStringLiteral("Connected."));
    LoadPage(true);
}

void TPrmptUTube1::FirstPageClick()
{
    if (FirstPageBtn->property("tag").toInt() == 0)
        LoadPage(true);
}

void TPrmptUTube1::NextPageClick() { LoadPage(false); }

// The client keeps track of the position in the list; this window passes just the page size. Rows
// change only when the answer succeeds, so an error leaves the present page on view.
void TPrmptUTube1::LoadPage(bool first)
{
    if (!client_)
        return;
    const int max = cbPageSize->currentText().toInt();
    // Two tests guard the answer: the QPointer becomes null when its client is deleted, and the
    // comparison catches a client replaced by a later connect.
    auto done = [this, client = QPointer<TVideoServiceClient>(client_)](const QString& error) {
        if (!client || client != client_)
            return;
        // Reaching the end is a normal outcome, so it goes to the status line without a message
        // box.
        if (error == QLatin1String(NoFurtherVideos))
            Label5->setText(error);
        else if (!error.isEmpty())
            ServiceError(error);
        else
            FillList();
    };
    if (first)
        client_->FirstPage(max, done);
    else
        client_->NextPage(max, done);
}

// Rebuilds the rows from what the client already holds, without a service call. Link, picture and
// rating are reset because they belonged to the old selection.
void TPrmptUTube1::FillList()
{
    lbLink->clear();
    Image1->clear();
    CNBRATNG->setCurrentIndex(3);
    InitLV = true;
    ListVewVideos->clear();
    const QVector<TVideo>& videos = client_->Videos();
    for (int i = 0; i < videos.size(); ++i) {
        const TVideo& v = videos[i];
        auto* item = new QTreeWidgetItem(ListVewVideos, {QString::number(i + 1), v.Title, v.Description,
                                                         v.Published.toLocalTime().toString("dd/MM/yyyy hh:mm")});
        // The service's ID ties a row to its video, not the row number; SelectedVideo and
        // UpdateClick search by it.
        item->setData(0, Qt::UserRole, v.Id);
    }
    InitLV = false;
    Label5->setText(QStringLiteral("%1 videos.").arg(videos.size()));
}

// Gives null without a client, without a selected row, or when the row's ID is not in the client's
// list, so callers must test the result. It points at an element of that list, not at a copy.
const TVideo* TPrmptUTube1::SelectedVideo() const
{
    if (!client_)
        return nullptr;
    const QList<QTreeWidgetItem*> items = ListVewVideos->selectedItems();
    if (items.isEmpty())
        return nullptr;
    const QString id = items.first()->data(0, Qt::UserRole).toString();
    for (const TVideo& v : client_->Videos())
        if (v.Id == id)
            return &v;
    return nullptr;
}

// Shows what is already known at once, then asks for the thumbnail and the rating separately; the
// two answers may come in either order. Losing the selection leaves the fields as they are.
void TPrmptUTube1::SelectionChanged()
{
    if (InitLV)
        return;
    const TVideo* v = SelectedVideo();
    if (!v)
        return;
    // Both requests carry this number. If row A gets serial 1 and row B is picked before A's
    // answer comes, the member is 2 and the answer is dropped, so A's picture cannot appear beside
    // B's title.
    const quint64 serial = ++selectionSerial_;
    lbLink->setText(v->Link);
    EdtTitle->setText(v->Title);
    EdtDesc->setText(v->Description);
    Image1->clear();
    if (v->ThumbnailUrl.isValid())
        client_->FetchThumbnail(v->ThumbnailUrl, [this, serial](const QByteArray& data, const QString& error) {
            if (serial != selectionSerial_)
                return;
            QImage image;
            // A missing picture goes to the status line, whereas a failed rating request below
            // raises a message box.
            if (!error.isEmpty() || !image.loadFromData(data)) {
                Label5->setText(error.isEmpty() ? QStringLiteral("The thumbnail could not be read.") : error.left(200));
                return;
            }
            // The picture is fitted inside the label without distortion: in a label of 329 by 185,
            // an image of 480 by 360 is limited by the height and becomes about 246 by 185.
            Image1->setPixmap(QPixmap::fromImage(
                image.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        });
    client_->GetRating(v->Id, [this, serial](const QString& rating, const QString& error) {
        if (serial != selectionSerial_)
            return;
        if (!error.isEmpty()) {
            ServiceError(error);
            return;
        }
        const int row = RatingIndex(rating);
        // A negative index means the rating has no row here, and the combo box keeps its present
        // one.
        if (row >= 0)
            CNBRATNG->setCurrentIndex(row);
    });
}

void TPrmptUTube1::SetRatingClick()
{
    const TVideo* v = SelectedVideo();
    if (!v)
        return;
    client_->SetRating(v->Id, TRating(CNBRATNG->currentIndex()), [this](const QString& error) {
        if (!error.isEmpty())
            ServiceError(error);
        else
            Label5->setText(QStringLiteral("Rating set."));
    });
}

void TPrmptUTube1::UpdateClick()
{
    const TVideo* selected = SelectedVideo();
    if (!selected)
        return;
    // The copy carries the video's other values along to the service; just the title and
    // description are replaced.
    TVideo v = *selected;
    v.Title = EdtTitle->text();
    v.Description = EdtDesc->text();
    // The values are captured as sent, since the user may type on or pick another row before the
    // answer comes.
    client_->UpdateVideo(v, [this, id = v.Id, title = v.Title, desc = v.Description](const QString& error) {
        if (!error.isEmpty()) {
            ServiceError(error);
            return;
        }
        // Another page may be on view by now, so the row is looked up by ID; if the video is not
        // listed, no row changes.
        for (int i = 0; i < ListVewVideos->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = ListVewVideos->topLevelItem(i);
            if (item->data(0, Qt::UserRole).toString() == id) {
                item->setText(1, title);
                item->setText(2, desc);
            }
        }
        Label5->setText(QStringLiteral("Video updated."));
    });
}

void TPrmptUTube1::DeleteClick()
{
    const TVideo* v = SelectedVideo();
    if (!v) {
        Prompts().ShowMessage(this, QStringLiteral("Please select a video first."));
        return;
    }
    if (!Prompts().AskYesNo(this, QStringLiteral("Are you sure you want to delete the selected video?")))
        return;
    client_->DeleteVideo(v->Id, [this](const QString& error) {
        if (!error.isEmpty()) {
            ServiceError(error);
            return;
        }
        // FillList ends by writing the number of videos to Label5, so the message has to be set
        // after it.
        FillList();
        Label5->setText(QStringLiteral("Video deleted."));
    });
}

// Sends one file with the title and description now in the edit fields; no row needs to be
// selected. The tests come before the file dialog, so nobody picks a file for an upload that
// cannot start.
void TPrmptUTube1::UploadClick()
{
    WKFILTER = QStringLiteral("MP4 (*.mp4);;WMV (*.wmv);;MPG (*.mpg);;AVI (*.avi);;All Video Files (*.avi *.wmv *.mpg "
                              "*.mp4)");
    if (EdtTitle->text().trimmed().isEmpty()) {
        Prompts().ShowMessage(this, QStringLiteral("Please enter a title for the video."));
        return;
    }
    if (!client_)
        return;
    // upload_, uploadJob_ and the progress bar each serve a single transfer, so a second one has
    // to wait until Finished has released them.
    if (upload_) {
        Prompts().ShowMessage(this, QStringLiteral("An upload is already running."));
        return;
    }
    const QStringList files = Prompts().OpenFiles(this, QStringLiteral("Open Video or Music To Share on You Tube"),
                                                  core_.Options().STRTUPFLDR, WKFILTER, {}, false);
    if (files.isEmpty())
        return;
    const QString path = files.first();
    upload_ = client_->Upload(path, EdtTitle->text(), EdtDesc->text());
    // The job makes the upload known to the program's activity list, and its cancel request is
    // handed on to the upload.
    uploadJob_ = core_.Activity.Begin(TJobKind::Upload, QStringLiteral("Uploading ") + QFileInfo(path).fileName());
    uploadJob_->SetRange(0, 1000);
    connect(uploadJob_.get(), &TJob::CancelRequested, this, [this] {
        if (upload_)
            upload_->Cancel();
    });
    ProgressBar1->setValue(0);
    Label5->setText(QStringLiteral("Uploading %1...").arg(path));
    connect(upload_, &TResumableUpload::Progress, this, [this](qint64 sent, qint64 total) {
        // With 3,000,000 of 12,000,000 bytes sent, the bar stands at 250. A total of 0 gives 0
        // instead of a division by zero.
        ProgressBar1->setValue(total > 0 ? int(sent * 1000 / total) : 0);
        if (uploadJob_)
            uploadJob_->SetValue(ProgressBar1->value());
    });
    connect(upload_, &TResumableUpload::Finished, this,
            [this, path, upload = upload_.data()](const TVideo& video, const QString& error) {
                // Released before AfterVideoAdded shows its message, so a new upload is not
                // refused from then on. The captured raw pointer still reaches the title and
                // description once upload_ is null.
                upload_ = nullptr;
                uploadJob_.reset();
                AfterVideoAdded(path, upload->Title(), upload->Description(), video, error);
            });
}

// Runs at the end of an upload, failed or not. A failure returns early, so no history record is
// written for it.
void TPrmptUTube1::AfterVideoAdded(const QString& path, const QString& title, const QString& description,
                                   const TVideo& video, const QString& error)
{
    ProgressBar1->setValue(0);
    if (!error.isEmpty()) {
        Label5->setText(error.left(200));
        Prompts().ShowMessage(this, QStringLiteral("Upload failed, please try again.\n\n") + error);
        return;
    }
    Prompts().ShowMessage(this, QStringLiteral("The video has been uploaded."));
    WriteUploadRecord(path, title, description);
    Label6->setText(QStringLiteral("Upload of ") + title + QStringLiteral(" Successful."));
    Label5->setText(video.Link);
    LoadPage(false);
}

// The column names do not tell the contents: NameInpt1 takes the title, NameInpt2 the description,
// NameOut the file path, PathOut the rating text on view and TypeInpt1 the local time. If the
// table is not active, nothing is written.
void TPrmptUTube1::WriteUploadRecord(const QString& path, const QString& title, const QString& description)
{
    TTable& t = core_.Stores->ClientDataSet2();
    try {
        if (!t.Active())
            return;
        t.Append();
        t.SetValue("NameInpt1", title);
        t.SetValue("NameInpt2", description);
        t.SetValue("NameOut", path);
        t.SetValue("PathInpt1", QStringLiteral("S"));
        t.SetValue("PathInpt2", QString());
        t.SetValue("PathOut", CNBRATNG->currentText());
        t.SetValue("Description", QString());
        t.SetValue("Operation", QStringLiteral("U"));
        t.SetValue("TypeInpt1", QDateTime::currentDateTime().toString("dd/MM/yyyy hh:mm"));
        t.Post();
    } catch (const ETableError& e) {
        // Drops the half-filled row, so the table is not left in the middle of an append.
        t.Cancel();
        Label5->setText(QStringLiteral("The history record could not be written: %1").arg(QString::fromStdString(e.what())));
        return;
    }
}

void TPrmptUTube1::HelpClick()
{
    if (core_.Help)
        core_.Help->ShowHelp(QStringLiteral("S"));
}

void TPrmptUTube1::closeEvent(QCloseEvent* event)
{
    // The tokens stay: the next start signs in from them. Only a sign-in
    // still waiting for the browser is given up.
    if (client_ && client_->SignInPending()) {
        client_->CancelAuthorization();
        // Left at DisConnect, the button's next click would sign out and clear the stored tokens
        // instead of starting a new sign-in.
        if (!CONNECTED_FLG)
            ConnectBtn->setText(QStringLiteral("Connect"));
    }
    event->accept();
}

bool TPrmptUTube1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lbLink && event->type() == QEvent::MouseButtonRelease && lbLink->isEnabled()) {
        // The label's text has to be a strict https address with a host before a browser is
        // started; an http link or an empty label opens nothing.
        const QUrl url(lbLink->text(), QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
            OpenBrowser(url);
        // The release counts as handled even when no browser was opened.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantelo

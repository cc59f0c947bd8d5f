// The video-service window: sign in to the account, list its videos page by
// page, rate, retitle and delete them, and upload a file with a title and a
// description (resumable, with a progress bar). The service work is done by
// the video-service client; the window keeps the order of calls and the
// messages.
#pragma once

#include "core/TActivity.h"

#include "videoservice/TVideoServiceClient.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace vantelo {

class TResumableUpload;
class TWindowCore;

class TPrmptUTube1 : public QWidget {
    Q_OBJECT
public:
    explicit TPrmptUTube1(TWindowCore& core, QWidget* parent = nullptr);
    ~TPrmptUTube1() override;

    // The window holds a valid sign-in.
    bool CONNECTED_FLG = false;
    // An access token has arrived.
    bool CONNECTN_FLG = false;
    QString WKFILTER;
    // The list is being filled: selection changes are ignored.
    bool InitLV = false;

    QPushButton* ConnectBtn = nullptr;
    QPushButton* HelpBtn = nullptr;
    QPushButton* FirstPageBtn = nullptr;
    QPushButton* NextPageBtn = nullptr;
    QComboBox* cbPageSize = nullptr;
    QTreeWidget* ListVewVideos = nullptr;
    QLabel* Image1 = nullptr;  // the thumbnail
    QLabel* lbLink = nullptr;
    QComboBox* CNBRATNG = nullptr;
    QPushButton* SetRatingBtn = nullptr;
    QLineEdit* EdtTitle = nullptr;
    QLineEdit* EdtDesc = nullptr;
    QPushButton* UploadBtn = nullptr;
    QPushButton* UpdateBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label6 = nullptr;  // upload results
    QLabel* Label5 = nullptr;  // what the window is doing

    // Opens the sign-in address or a video's link in the system browser
    // (tests answer it themselves).
    std::function<bool(const QUrl&)> OpenBrowser;
    // First wait before resuming a dropped upload, in milliseconds.
    int RetryBaseMs = 1000;

    TVideoServiceClient* Client() const { return client_; }

    void ConnectBtnClick();
    void FirstPageClick();
    void NextPageClick();
    void SetRatingClick();
    void UpdateClick();
    void DeleteClick();
    void UploadClick();
    void HelpClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyControlState();
    bool MakeClient();
    void SignedIn();
    void LoadPage(bool first);
    void FillList();
    void SelectionChanged();
    void AfterVideoAdded(const QString& path, const QString& title, const QString& description, const TVideo& video,
                         const QString& error);
    void WriteUploadRecord(const QString& path, const QString& title, const QString& description);
    const TVideo* SelectedVideo() const;
    void ServiceError(const QString& text);

    TWindowCore& core_;
    QPointer<TVideoServiceClient> client_;
    QPointer<TResumableUpload> upload_;
    TJobToken uploadJob_;  // held while upload_ runs
    QString uploadPath_;
    quint64 selectionSerial_ = 0;
};

}  // namespace vantelo

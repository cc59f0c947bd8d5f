// The received-photos window: the picture last received (or clicked) large on
// the left and the list of thumbnails on the right, with "Select", "Save",
// "Save All", "Stop" and "Help". Thumbnails live as long as the window and are
// never stored; the list keeps the newest MaxThumbnails.
//
// UI thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSplitter;
class QToolBar;

namespace vantelo {

class TWindowCore;

class TTetherWin1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxThumbnails = 500;
    // The save dialog's picture filter.
    static const QString WKFILTER;
    enum { PictureRole = Qt::UserRole + 1, NameRole };

    explicit TTetherWin1(TWindowCore& core, QWidget* parent = nullptr);

    QToolBar* ToolBar1 = nullptr;
    QPushButton* HelpBtn = nullptr;
    QPushButton* SelectBtn = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* SaveAllBtn = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* ThumbNailBtn = nullptr;  // hidden
    QLabel* Image1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QLabel* Label1 = nullptr;

    // The last thumbnail name made.
    QString WKTHMBNAME;

    // The picture shown large.
    const QImage& Picture() const { return picture_; }
    void ShowPicture(const QImage& picture);
    // A picture from another computer: shown large, and added as a thumbnail
    // unless adding is stopped.
    void PictureReceived(const QImage& picture);

    // `text` without "/", ":" and blanks, followed by ".jpg".
    static QString MakeThumbName(const QString& text);
    // A thumbnail name for now, unique in the list.
    QString NewThumbName();
    void AddThumbnail(const QImage& picture, const QString& name);

    void SelectClick();
    void SaveClick();
    void SaveAllClick();
    void StopClick();
    void HelpClick();
    void ThumbnailClick(QListWidgetItem* item);


protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

signals:
    // "Select" wrote the large picture to `path` (now CURRENT_PATH).
    void PictureSelected(const QImage& picture, const QString& path);

private:
    void UpdateImage1();
    static QString QtFilter();

    TWindowCore& core_;
    QImage picture_;
};

}  // namespace vantelo

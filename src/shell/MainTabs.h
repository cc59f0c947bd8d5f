// The controls of the "Favorites", "Cut/Join/Merge", "Slide Show" and "Capture"
// tabs, built once by the main window. Behaviour comes with each feature; the
// controls keep their names so handlers and tests find them.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableView;
class QToolBar;

namespace vantelo {

// Only declared here. Code that uses Grid1 or Grid2 as a table view must include
// shell/data/THistGrid.h.
class THistGrid;

// In this struct and the three below, page is the root widget to insert into the window and the
// other pointers lie within it. All are null until the matching Build function fills them, and
// none is owned by the struct.
struct FavoritesTab {
    QWidget* page = nullptr;
    QToolBar* toolBar = nullptr;
    QPushButton* AddFavBtn = nullptr;
    QPushButton* DelFavBtn = nullptr;
    QPushButton* ShareBtn = nullptr;
    QPushButton* SendBtn = nullptr;
    QListWidget* TileList1 = nullptr;
};

// ListBox8, VidJinBtn1, VidJinBtn2, VidJoinBtn and ProgressBar2 belong to joining; edtVideo,
// edtAudio, VidJinBtn, AudJinBtn, btnMerge and pbProgress to merging.
struct CutJoinMergeTab {
    QWidget* page = nullptr;
    QSlider* TrackBar3 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QPushButton* CutBegBtn = nullptr;
    QPushButton* CutEndBtn = nullptr;
    QPushButton* CutSavBtn = nullptr;
    QListWidget* ListBox8 = nullptr;
    QPushButton* VidJinBtn1 = nullptr;
    QPushButton* VidJinBtn2 = nullptr;
    QPushButton* VidJoinBtn = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLineEdit* edtVideo = nullptr;
    QLineEdit* edtAudio = nullptr;
    QPushButton* VidJinBtn = nullptr;
    QPushButton* AudJinBtn = nullptr;
    QPushButton* btnMerge = nullptr;
    QProgressBar* pbProgress = nullptr;
    THistGrid* Grid1 = nullptr;  // History
};

struct SlideShowTab {
    QWidget* page = nullptr;
    QToolBar* toolBar = nullptr;
    QPushButton* SSSelectBtn = nullptr;
    QPushButton* SSDelBtn = nullptr;
    QPushButton* SSSaveBtn = nullptr;
    QComboBox* CMBSLS = nullptr;
    QPushButton* SSADDBtn = nullptr;
    QPushButton* SSRunBtn = nullptr;
    QComboBox* CMBSLSTIME = nullptr;
    QListWidget* TileList2 = nullptr;
};

struct CaptureTab {
    QWidget* page = nullptr;
    QPushButton* RecordBtn = nullptr;
    // Runs parallel to kCaptureModes: modes[i] shows entry i and is named CaptureMode followed by
    // i.
    QRadioButton* modes[7] = {};
    QLabel* lblFile = nullptr;
    QTabWidget* tbcDevices = nullptr;
    QComboBox* CMBDV = nullptr;
    QComboBox* CMBDA = nullptr;
    QComboBox* CMBMacVideo = nullptr;
    QComboBox* CMBMacAudio = nullptr;
    // The four boxes and regionLabel start hidden. They sit two to a row, SpinBoxCp1 and
    // SpinBoxCp2 above the others, and accept 0 to 4000.
    QSpinBox* SpinBoxCp1 = nullptr;
    QSpinBox* SpinBoxCp2 = nullptr;
    QSpinBox* SpinBoxCp3 = nullptr;
    QSpinBox* SpinBoxCp4 = nullptr;
    QLabel* regionLabel = nullptr;
    QLabel* imgCapture = nullptr;
    QLabel* imgPreview = nullptr;
    THistGrid* Grid2 = nullptr;  // CapHistory
};

// Each call creates a new page. With a null parent the page has no owner until the caller places
// it in one.
FavoritesTab BuildFavoritesTab(QWidget* parent);
CutJoinMergeTab BuildCutJoinMergeTab(QWidget* parent);
SlideShowTab BuildSlideShowTab(QWidget* parent);
CaptureTab BuildCaptureTab(QWidget* parent);

// The capture modes, in their order on the panel.
extern const char* const kCaptureModes[7];

}  // namespace vantelo

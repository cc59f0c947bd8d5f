// The "Cut/Join/Merge" tab: the cut bar with its three pictures, the join list,
// the merge edits and the History grid (Grid1).
// The controls keep their names, so handlers and tests find them.
#pragma once

#include <QWidget>

class QCheckBox;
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
class QToolBar;

namespace vantelo {

class THistGrid;

class CutJoinMergeTab : public QWidget {
    Q_OBJECT
public:
    explicit CutJoinMergeTab(QWidget* parent = nullptr);

    QSlider* TrackBar3 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QPushButton* CutBegBtn = nullptr;
    QPushButton* CutEndBtn = nullptr;
    QPushButton* CutSavBtn = nullptr;
    QCheckBox* CutCopyChk = nullptr;  // "Keep original (no re-encode)"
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

}  // namespace vantelo

// The "Cut/Join/Merge" tab: the cut bar with its three pictures, the join list,
// the merge edits and the History grid (Grid1).
// The controls keep their names, so handlers and tests find them.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSlider;

namespace vantelo {

class THistGrid;

class CutJoinMergeTab : public QWidget {
    Q_OBJECT
public:
    explicit CutJoinMergeTab(QWidget* parent = nullptr);

    QSlider* TrackBar3 = nullptr;  // the cut bar: whole seconds of the file playing
    QLabel* Image3 = nullptr;  // the picture at the cut bar
    QLabel* Image4 = nullptr;  // the picture at Begin
    QLabel* Image5 = nullptr;  // the picture at End
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QPushButton* CutBegBtn = nullptr;
    QPushButton* CutEndBtn = nullptr;
    QPushButton* CutSavBtn = nullptr;
    QCheckBox* CutCopyChk = nullptr;  // "Keep original (no re-encode)"
    QCheckBox* CutExactChk = nullptr; // "frame-exact": copy with re-encoded ends; only with CutCopyChk
    QListWidget* ListBox8 = nullptr;  // the files to join, in order
    QPushButton* VidJinBtn1 = nullptr;  // join: add a file to ListBox8
    QPushButton* VidJinBtn2 = nullptr;  // join: clear ListBox8
    QPushButton* VidJoinBtn = nullptr;  // join: start
    QProgressBar* ProgressBar2 = nullptr;  // join progress
    QLineEdit* edtVideo = nullptr;
    QLineEdit* edtAudio = nullptr;
    QPushButton* VidJinBtn = nullptr;  // merge: choose the video (edtVideo)
    QPushButton* AudJinBtn = nullptr;  // merge: choose the audio (edtAudio)
    QPushButton* btnMerge = nullptr;  // merge: start
    QProgressBar* pbProgress = nullptr;  // merge progress
    THistGrid* Grid1 = nullptr;  // History
};

}  // namespace vantelo

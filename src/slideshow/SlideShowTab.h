// The "Slide Show" tab: its tool bar (shows, photos, display time) and the
// tile list of the current show.
// The controls keep their names, so handlers and tests find them.
#pragma once

#include <QWidget>

class QComboBox;
class QListView;
class QPushButton;
class QToolBar;

namespace vantelo {

class SlideShowTab : public QWidget {
    Q_OBJECT
public:
    explicit SlideShowTab(QWidget* parent = nullptr);

    QToolBar* toolBar = nullptr;
    QPushButton* SSSelectBtn = nullptr;
    QPushButton* SSDelBtn = nullptr;
    QPushButton* SSSaveBtn = nullptr;
    QComboBox* CMBSLS = nullptr;
    QPushButton* SSADDBtn = nullptr;
    QPushButton* SSRunBtn = nullptr;
    QComboBox* CMBSLSTIME = nullptr;
    QListView* TileList2 = nullptr;
};

}  // namespace vantelo

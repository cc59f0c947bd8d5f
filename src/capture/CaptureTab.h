// The "Capture" tab: the record button, the capture modes, the region boxes,
// the device tab, the two pictures and the CapHistory grid (Grid2).
// The controls keep their names, so handlers and tests find them.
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
class QToolBar;

namespace vantelo {

class THistGrid;

// The capture modes, in their order on the panel.
extern const char* const kCaptureModes[7];

class CaptureTab : public QWidget {
    Q_OBJECT
public:
    explicit CaptureTab(QWidget* parent = nullptr);

    QPushButton* RecordBtn = nullptr;
    QRadioButton* modes[7] = {};
    // Wayland only: what the screen modes record through the desktop's picker, "Screen" or "Window".
    QComboBox* CastSource = nullptr;
    QLabel* lblFile = nullptr;
    QTabWidget* tbcDevices = nullptr;
    QComboBox* CMBDV = nullptr;
    QComboBox* CMBDA = nullptr;
    QSpinBox* SpinBoxCp1 = nullptr;
    QSpinBox* SpinBoxCp2 = nullptr;
    QSpinBox* SpinBoxCp3 = nullptr;
    QSpinBox* SpinBoxCp4 = nullptr;
    QLabel* regionLabel = nullptr;
    QLabel* lblStatus = nullptr;  // what the last start or stop said (rounded sizes, notes)
    QLabel* imgCapture = nullptr;
    QLabel* imgPreview = nullptr;
    THistGrid* Grid2 = nullptr;  // CapHistory
};

}  // namespace vantelo

/*
 * Builds the whole capture panel in one constructor: the mode buttons beside a column with the
 * record button and labels, then the device tab, the two pictures and the grid below. It makes no
 * signal connections of its own and adds no entries to the two device boxes. Other code works on
 * the panel through the public pointers, which are valid once the constructor returns.
 */
#include "CaptureTab.h"
#include "portal/TScreenCastPortal.h"

#include "core/WidgetKit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace vantelo {

// An entry's place here is its index in modes[] and the digit in its object name: "Audio Capture"
// is modes[3] and CaptureMode3. An entry put in the middle shifts those after it, and the size 7
// stands again in the header and in the constructor's loop.
const char* const kCaptureModes[7] = {"Video Player Bitmap Capture", "Screen Capture Video", "Screen + Audio Capture",
                                      "Audio Capture",               "Webcam Capture",       "Webcam + Audio Capture",
                                      "Capture Device"};

CaptureTab::CaptureTab(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CapturePage"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* modeBox = kit::Named<QGroupBox>(this, "CaptureModeGroup");
    auto* modeLayout = new QVBoxLayout(modeBox);
    // Qt makes radio buttons with the same parent exclusive, so having modeBox as parent is what
    // turns the seven into one choice.
    for (int i = 0; i < 7; ++i) {
        modes[i] = new QRadioButton(QString::fromUtf8(kCaptureModes[i]), modeBox);
        modes[i]->setObjectName(QStringLiteral("CaptureMode%1").arg(i));
        modeLayout->addWidget(modes[i]);
    }
    modes[0]->setChecked(true);
    CastSource = kit::Named<QComboBox>(modeBox, "CastSourceBox");
    CastSource->addItems({QObject::tr("Screen"), QObject::tr("Window")});
    CastSource->setToolTip(QObject::tr("What the screen modes record; the desktop asks which one"));
    modeLayout->addWidget(CastSource);
    // The box is created in every session and only hidden outside Wayland, so CastSource can be
    // used without a null check.
    CastSource->setVisible(IsWaylandSession());
    top->addWidget(modeBox);

    auto* right = new QVBoxLayout;
    RecordBtn = kit::Button(this, "RecordBtn", QObject::tr("Record"), QObject::tr("Start Recording and Stop recording Video"));
    right->addWidget(RecordBtn);
    lblFile = kit::Named<QLabel>(this, "lblFile");
    lblFile->setText(QObject::tr("File"));
    right->addWidget(lblFile);
    regionLabel = kit::Named<QLabel>(this, "RegionLabel");
    regionLabel->setText(QObject::tr("Width/Height - x / y"));
    right->addWidget(regionLabel);
    auto* region = new QGridLayout;
    // Each row holds the address of a member pointer, so the loop below can create the box and
    // store it in the member.
    const struct {
        QSpinBox** box;
        const char* name;
        int value;
    } boxes[] = {{&SpinBoxCp1, "SpinBoxCp1", 1200}, {&SpinBoxCp2, "SpinBoxCp2", 750},
                 {&SpinBoxCp3, "SpinBoxCp3", 1200}, {&SpinBoxCp4, "SpinBoxCp4", 750}};
    int i = 0;
    // The range has to come before the value: a new QSpinBox ends at 99 and would cut 1200 down to
    // that.
    for (const auto& b : boxes) {
        *b.box = kit::Named<QSpinBox>(this, b.name);
        (*b.box)->setRange(0, 4000);
        (*b.box)->setValue(b.value);
        // Fills two columns row by row: the third box has i = 2 and lands in row 1, column 0.
        region->addWidget(*b.box, i / 2, i % 2);
        ++i;
    }
    right->addLayout(region);
    lblStatus = kit::Named<QLabel>(this, "lblCaptureStatus");
    lblStatus->setWordWrap(true);
    right->addWidget(lblStatus);
    // Hidden widgets take no room in the layout, yet the boxes keep their values and can still be
    // read and set. The casts give the list one element type.
    for (QWidget* w : {static_cast<QWidget*>(regionLabel), static_cast<QWidget*>(SpinBoxCp1),
                       static_cast<QWidget*>(SpinBoxCp2), static_cast<QWidget*>(SpinBoxCp3),
                       static_cast<QWidget*>(SpinBoxCp4)})
        w->hide();
    right->addStretch(1);
    top->addLayout(right);
    layout->addLayout(top);

    tbcDevices = kit::Named<QTabWidget>(this, "tbcDevices");
    auto* devices = new QWidget;
    auto* devicesLayout = new QGridLayout(devices);
    devicesLayout->addWidget(new QLabel(QObject::tr("Capture Video Device"), devices), 0, 0);
    CMBDV = kit::Named<QComboBox>(devices, "CMBDV");
    devicesLayout->addWidget(CMBDV, 0, 1);
    devicesLayout->addWidget(new QLabel(QObject::tr("Capture Audio Device"), devices), 1, 0);
    CMBDA = kit::Named<QComboBox>(devices, "CMBDA");
    devicesLayout->addWidget(CMBDA, 1, 1);
    devicesLayout->setColumnStretch(1, 1);
    tbcDevices->addTab(devices, QStringLiteral("Devices"));
    layout->addWidget(tbcDevices);

    auto* pictures = new QHBoxLayout;
    imgCapture = kit::Picture(this, "imgCapture", 200, 112);
    imgPreview = kit::Picture(this, "imgPreview", 200, 112);
    pictures->addWidget(imgCapture);
    pictures->addWidget(imgPreview);
    pictures->addStretch(1);
    layout->addLayout(pictures);

    Grid2 = kit::Grid(this, "Grid2");
    // The grid is the only row with a stretch factor, so it takes the spare height.
    layout->addWidget(Grid2, 1);
}

}  // namespace vantelo

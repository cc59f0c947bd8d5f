/*
 * Builds the editor page and places its controls by pixel arithmetic. The constructor puts a
 * toolbar above a scroll area whose canvas holds four group boxes, for video filters, logo, title
 * and audio filters. Positions that do not depend on the width are set there, and LayoutEditor
 * computes the rest, chaining each control to the right edge of the one before. It has to run
 * again when the width changes or the 3D lists come or go. No signals are connected here;
 * EditorController does that through the public members.
 */
#include "EditorTab.h"

#include "ColorButton.h"
#include "core/WidgetKit.h"

#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>

namespace vantelo {

namespace {
// Design geometry of the groups (units are pixels).
constexpr int kGroupLeft = 10;
// Each group starts 8 pixels below the one before: 8 + 206 + 8 = 222, 222 + 112 + 8 = 342, 342 +
// 160 + 8 = 510. A new height means moving every group below it.
constexpr int kVideoTop = 8, kVideoHeight = 206;
constexpr int kLogoTop = 222, kLogoHeight = 112;
constexpr int kTitleTop = 342, kTitleHeight = 160;
constexpr int kAudioTop = 510, kAudioHeight = 170;
// Relative to the group box. A list ends at 22 + 170 = 192, inside the video group's 206.
constexpr int kListTop = 22, kListHeight = 170;
constexpr int kButtonWidth = 70, kButtonHeight = 28;
constexpr int kChosenWidth = 120;
constexpr int kSpinWidth = 62, kSpinHeight = 26;

// The wide range is a starting point that RefreshGroup replaces with the parameter's own. The box
// gets a size but no position: the constructor places the audio boxes, LayoutEditor the video
// ones.
QDoubleSpinBox* paramBox(QWidget* parent, const char* name)
{
    auto* s = kit::Named<QDoubleSpinBox>(parent, name);
    s->setRange(-100000, 100000);
    s->setDecimals(3);
    s->resize(kSpinWidth, kSpinHeight);
    return s;
}

// The range comes before the value because a new QSpinBox allows 0 to 99 and clamps: the title's
// start value of 100 would become 99.
QSpinBox* intBox(QWidget* parent, const char* name, int minimum, int maximum, int value)
{
    auto* s = kit::Named<QSpinBox>(parent, name);
    s->setRange(minimum, maximum);
    s->setValue(value);
    return s;
}

// The parent owns the label, so callers may ignore the returned pointer.
QLabel* label(QWidget* parent, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->move(x, y);
    return l;
}
}  // namespace

EditorTab::EditorTab(QWidget* parent) : QWidget(parent)
{
    setObjectName("EditorTab");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    ToolBar = kit::Named<QToolBar>(this, "EditorToolBar");
    CMBPROFILE = kit::Named<QComboBox>(ToolBar, "CMBPROFILE");
    CMBPROFILE->setMinimumWidth(180);
    CMBPROFILE->setToolTip(tr("Output profile used by Save"));
    ToolBar->addWidget(CMBPROFILE);
    VideoApplyBtn = kit::Button(ToolBar, "VideoApplyBtn", tr("Video Apply"));
    AudioApplyBtn = kit::Button(ToolBar, "AudioApplyBtn", tr("Audio Apply"));
    ClearFiltersBtn = kit::Button(ToolBar, "ClearFiltersBtn", tr("Clear Filters"));
    ToolBar->addWidget(VideoApplyBtn);
    ToolBar->addWidget(AudioApplyBtn);
    ToolBar->addWidget(ClearFiltersBtn);
    outer->addWidget(ToolBar);

    // The toolbar stays outside the scroll area, so the Apply buttons remain in view while the
    // groups scroll.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent, since setWidget below makes the scroll area its owner.
    canvas_ = new QWidget;
    canvas_->setObjectName("EditorCanvas");
    // The groups are placed by hand and give the canvas no size hint. This minimum, 510 + 170 + 10
    // = 690, is what brings up the vertical scroll bar in a lower window.
    canvas_->setMinimumHeight(kAudioTop + kAudioHeight + 10);
    scroll->setWidget(canvas_);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll, 1);

    // Video filters.
    VideoGroup = kit::Named<QGroupBox>(canvas_, "VideoGroup");
    VideoGroup->setTitle(QStringLiteral(" Add Filters to Video"));
    ListBox1 = kit::Named<QListWidget>(VideoGroup, "ListBox1");
    ListBox6 = kit::Named<QListWidget>(VideoGroup, "ListBox6");
    ListBox7 = kit::Named<QListWidget>(VideoGroup, "ListBox7");
    // The 3D lists take the catalogue's place, so they start hidden. LayoutEditor reads this state
    // to find where the buttons go.
    ListBox6->hide();
    ListBox7->hide();
    VEdSelBtn = kit::Button(VideoGroup, "VEdSelBtn", tr("Add"), tr("Add the selected filter"));
    VEdDelBtn = kit::Button(VideoGroup, "VEdDelBtn", tr("Delete"), tr("Delete the selected filter"));
    VEdAllBtn = kit::Button(VideoGroup, "VEdAllBtn", tr("Clear"), tr("Remove every filter"));
    // Stays visible here; the EditorController constructor hides it until the 3D lists are in use.
    Cancl3dBtn = kit::Button(VideoGroup, "Cancl3dBtn", tr("Cancel 3D"));
    ListBox2 = kit::Named<QListWidget>(VideoGroup, "ListBox2");
    SpinBox1 = paramBox(VideoGroup, "SpinBox1");
    SpinBox2 = paramBox(VideoGroup, "SpinBox2");
    SpinBox3 = paramBox(VideoGroup, "SpinBox3");
    SpinBox4 = paramBox(VideoGroup, "SpinBox4");
    Label14 = kit::Named<QLabel>(VideoGroup, "Label14");
    Label14->setText("A");
    Label15 = kit::Named<QLabel>(VideoGroup, "Label15");
    Label15->setText("B");
    ListBox5 = kit::Named<QListWidget>(VideoGroup, "ListBox5");

    // Logo overlay.
    LogoGroup = kit::Named<QGroupBox>(canvas_, "LogoGroup");
    LogoGroup->setTitle(QStringLiteral(" Overlay Logos to Video "));
    CHKWATERMARK = kit::Named<QCheckBox>(LogoGroup, "CHKWATERMARK");
    CHKWATERMARK->setText(tr("WaterMark"));
    CHKWATERMARK->setToolTip(tr("Must be checked to apply video filter"));
    CHKWATERMARK->move(10, 24);
    edtWatermark = kit::Named<QLineEdit>(LogoGroup, "edtWatermark");
    edtWatermark->setToolTip(tr("Double Click to Open Dialog to select photo"));
    edtWatermark->setGeometry(10, 52, 300, 26);
    label(LogoGroup, "X", 10, 86);
    edtX2 = intBox(LogoGroup, "edtX2", 0, 1000, 25);
    edtX2->setGeometry(24, 82, 64, 26);
    label(LogoGroup, "Y", 96, 86);
    edtY2 = intBox(LogoGroup, "edtY2", 0, 1000, 25);
    edtY2->setGeometry(110, 82, 64, 26);
    // EditorController reads this box as the logo's width and SpinBox10 as its height.
    SpinBox9 = intBox(LogoGroup, "SpinBox9", 0, 1024, 50);
    SpinBox9->setGeometry(190, 82, 64, 26);
    SpinBox10 = intBox(LogoGroup, "SpinBox10", 0, 1024, 50);
    SpinBox10->setGeometry(262, 82, 64, 26);
    // Gets its place and its 75 by 75 size from LayoutEditor. ChooseLogo scales the picture to
    // that size, so a picture loaded earlier is not rescaled by a later change.
    Image2 = kit::Named<QLabel>(LogoGroup, "Image2");
    Image2->setFrameShape(QFrame::StyledPanel);
    Image2->setAlignment(Qt::AlignCenter);

    // Title overlay.
    TitleGroup = kit::Named<QGroupBox>(canvas_, "TitleGroup");
    TitleGroup->setTitle(QStringLiteral(" Overlay Titles to Video "));
    CHKOVERLAYTEXT = kit::Named<QCheckBox>(TitleGroup, "CHKOVERLAYTEXT");
    CHKOVERLAYTEXT->setText(tr("Overlay Text"));
    CHKOVERLAYTEXT->move(10, 24);
    label(TitleGroup, tr("Text:"), 10, 54);
    Memo1 = kit::Named<QPlainTextEdit>(TitleGroup, "Memo1");
    Memo1->setPlainText("Test");
    // Just the position is fixed here; the size follows the group's width in LayoutEditor.
    Memo1->move(50, 50);
    label(TitleGroup, tr("X,Y"), 10, 104);
    edtX3 = intBox(TitleGroup, "edtX3", 0, 1000, 100);
    edtX3->setGeometry(50, 100, 64, 26);
    edtY3 = intBox(TitleGroup, "edtY3", 0, 1000, 100);
    edtY3->setGeometry(120, 100, 64, 26);
    label(TitleGroup, tr("Font File:"), 196, 104);
    CMBFONT = kit::Named<QComboBox>(TitleGroup, "CMBFONT");
    // Editable, so a font file can be typed or picked by double click besides the listed faces.
    CMBFONT->setEditable(true);
    CMBFONT->setGeometry(262, 100, 200, 26);
    label(TitleGroup, tr("Font Size:"), 10, 134);
    edtSize = intBox(TitleGroup, "edtSize", 1, 1024, 36);
    edtSize->setGeometry(80, 130, 64, 26);
    label(TitleGroup, tr("Font Color:"), 160, 134);
    ColorPicker1 = kit::Named<ColorButton>(TitleGroup, "ColorPicker1");
    ColorPicker1->setGeometry(236, 130, 60, 26);

    // Audio filters.
    AudioGroup = kit::Named<QGroupBox>(canvas_, "AudioGroup");
    AudioGroup->setTitle(QStringLiteral(" Add Filters to Audio File "));
    ListBox3 = kit::Named<QListWidget>(AudioGroup, "ListBox3");
    VEdSel2Btn = kit::Button(AudioGroup, "VEdSel2Btn", tr("Add"), tr("Add the selected filter"));
    VEdDel2Btn = kit::Button(AudioGroup, "VEdDel2Btn", tr("Delete"), tr("Delete the selected filter"));
    VEdAll2Btn = kit::Button(AudioGroup, "VEdAll2Btn", tr("Clear"), tr("Remove every filter"));
    ListBox4 = kit::Named<QListWidget>(AudioGroup, "ListBox4");
    // The audio parameter boxes keep their design positions.
    SpinBox5 = paramBox(AudioGroup, "SpinBox5");
    SpinBox6 = paramBox(AudioGroup, "SpinBox6");
    SpinBox7 = paramBox(AudioGroup, "SpinBox7");
    SpinBox8 = paramBox(AudioGroup, "SpinBox8");
    // Numbered row by row: 5 and 6 above, 7 and 8 below. With a box width of 62 the columns at 390
    // and 460 lie 8 pixels apart.
    SpinBox5->move(390, 44);
    SpinBox6->move(460, 44);
    SpinBox7->move(390, 76);
    SpinBox8->move(460, 76);
    Label16 = kit::Named<QLabel>(AudioGroup, "Label16");
    Label16->setText("A");
    Label16->move(395, 24);
    Label17 = kit::Named<QLabel>(AudioGroup, "Label17");
    Label17->setText("B");
    Label17->move(465, 24);

    // Gives the controls a first geometry before the real width is known. It comes last because it
    // uses controls of all four groups.
    LayoutEditor(550);
}

// Hides widgets without touching the models, so the next Refresh shows again whatever the models
// mark as visible.
void EditorTab::HideParameterControls()
{
    // The element type is spelled out because the list mixes spin boxes, lists and labels, from
    // which the compiler cannot deduce a common type.
    for (QWidget* w : std::initializer_list<QWidget*>{SpinBox1, SpinBox2, SpinBox3, SpinBox4, SpinBox5, SpinBox6,
                                                      SpinBox7, SpinBox8, ListBox5, Label14, Label15, ListBox6,
                                                      ListBox7})
        w->hide();
}

// With W = 550 the groups are 530 wide and the lists 150. The video buttons then start at 170, the
// chosen list at 250 and the parameter columns at 380 and 452, ending at 514. Each step reads the
// geometry set just before it, so the order of the calls matters.
void EditorTab::LayoutEditor(int W)
{
    const int groupWidth = W - 20;
    // The 400 covers the margins, buttons, chosen list and parameter columns. Below W = 440 the
    // lists stop shrinking at 40.
    const int listWidth = std::max(40, W - 400);
    VideoGroup->setGeometry(kGroupLeft, kVideoTop, groupWidth, kVideoHeight);
    LogoGroup->setGeometry(kGroupLeft, kLogoTop, groupWidth, kLogoHeight);
    TitleGroup->setGeometry(kGroupLeft, kTitleTop, groupWidth, kTitleHeight);
    AudioGroup->setGeometry(kGroupLeft, kAudioTop, groupWidth, kAudioHeight);
    Image2->setGeometry(groupWidth - 85, 24, 75, 75);

    // Video group: catalogue (or the two 3D lists), the buttons, the chosen list, parameters.
    ListBox1->setGeometry(10, kListTop, listWidth, kListHeight);
    ListBox6->setGeometry(10, kListTop, listWidth, kListHeight);
    ListBox7->setGeometry(ListBox6->x() + ListBox6->width(), kListTop, listWidth, kListHeight);
    // isVisibleTo ignores whether the window itself is shown, so this also works in the
    // constructor, where isVisible would be false. With the 3D lists in use the buttons start
    // after the second list: at W = 550 that is 325 instead of 170.
    const int buttonsX = ListBox1->isVisibleTo(VideoGroup) || !ListBox7->isVisibleTo(VideoGroup)
                             ? ListBox1->x() + ListBox1->width() + 10
                             : ListBox7->x() + ListBox7->width() + 15;
    int y = kListTop;
    // The tops are 22, 56, 90 and 124. A hidden Cancl3dBtn is placed as well, because the chosen
    // list takes its position from it.
    for (QPushButton* b : {VEdSelBtn, VEdDelBtn, VEdAllBtn, Cancl3dBtn}) {
        b->setGeometry(buttonsX, y, kButtonWidth, kButtonHeight);
        y += kButtonHeight + 6;
    }
    const int chosenX = Cancl3dBtn->x() + Cancl3dBtn->width() + 10;
    ListBox2->setGeometry(chosenX, kListTop, kChosenWidth, kListHeight);
    const int columnA = ListBox2->x() + ListBox2->width() + 10;
    const int columnB = columnA + kSpinWidth + 10;
    // Boxes 1 and 2 form the upper row and 3 and 4 the lower one, at 44 and 80. The 22 pixels
    // above them hold the labels.
    SpinBox1->move(columnA, kListTop + 22);
    SpinBox3->move(columnA, kListTop + 22 + kSpinHeight + 10);
    SpinBox2->move(columnB, kListTop + 22);
    SpinBox4->move(columnB, kListTop + 22 + kSpinHeight + 10);
    Label14->move(SpinBox1->x() + 5, kListTop);
    Label15->move(SpinBox2->x() + 5, kListTop);
    // Fills the space below the boxes: it starts at 116 and is 76 high, so it ends at 192, level
    // with the lists.
    ListBox5->setGeometry(ListBox2->x() + ListBox2->width() + 20, kListTop + 22 + 2 * (kSpinHeight + 10),
                          2 * kSpinWidth + 10, kListHeight - 22 - 2 * (kSpinHeight + 10));

    // Audio group: catalogue, buttons, chosen list.
    ListBox3->setGeometry(10, kListTop, listWidth, kListHeight - 30);
    const int audioButtonsX = ListBox3->x() + ListBox3->width() + 10;
    y = kListTop;
    for (QPushButton* b : {VEdSel2Btn, VEdDel2Btn, VEdAll2Btn}) {
        b->setGeometry(audioButtonsX, y, kButtonWidth, kButtonHeight);
        y += kButtonHeight + 6;
    }
    ListBox4->setGeometry(VEdSel2Btn->x() + VEdSel2Btn->width() + 10, kListTop, kChosenWidth, kListHeight - 30);

    // Title memo spans its group minus 100.
    Memo1->resize(TitleGroup->width() - 100, 44);
}

}  // namespace vantelo

#include "TVantel1.h"

#include "SaveProfile.h"
#include "StrUtils.h"
#include "PlaybackControls.h"
#include "player/qt/TAVView.h"
#include "TSaveDialog.h"
#include "convert/MainProfiles.h"
#include "convert/TAVConverter.h"
#include "convert/TAVProfileList.h"
#include "editing/ColorButton.h"
#include "editing/EditorTab.h"
#include "runtime/AVUtils.h"
#include "runtime/TAVCapture.h"
#include "runtime/TSysDevEnum.h"
#include "shell/Prompts.h"
#include "shell/data/Styles.h"
#include "shell/data/TDataStores.h"
#include "shell/data/THistGrid.h"
#include "windows/AuxWindows.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace vantelo {

namespace {
QToolButton* toolButton(QToolBar* bar, const char* name, const QString& text, const QString& hint = {})
{
    auto* b = new QToolButton(bar);
    b->setText(text);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    bar->addWidget(b);
    return b;
}

// Tall pages scroll instead of forcing the window's minimum height up.
QWidget* scrollable(QWidget* page)
{
    auto* area = new QScrollArea;
    area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(page);
    return area;
}
}  // namespace

TVantel1::TVantel1(const QStringList& arguments, QWidget* parent) : QMainWindow(parent)
{
    setObjectName("Vantel1");
    setWindowTitle(QStringLiteral("Quillon Vantelo"));
    resize(1276, 764);

    // Left: the tab control with the five tabs, tabs at the bottom.
    TabControl1 = new QTabWidget;
    TabControl1->setObjectName("TabControl1");
    TabControl1->setTabPosition(QTabWidget::South);
    TabControl1->setMinimumWidth(20);
    TabControl1->setStyleSheet(QStringLiteral("QTabBar::tab { height: 28px; }"));
    Favorites = BuildFavoritesTab(TabControl1);
    Editor = new EditorTab(TabControl1);
    CutJoinMerge = BuildCutJoinMergeTab(TabControl1);
    SlideShow = BuildSlideShowTab(TabControl1);
    Capture = BuildCaptureTab(TabControl1);
    TabControl1->addTab(Favorites.page, QStringLiteral("Favorites"));
    TabControl1->addTab(Editor, QStringLiteral("A/V Editor"));
    TabControl1->addTab(scrollable(CutJoinMerge.page), QStringLiteral("Cut/Join/Merge"));
    TabControl1->addTab(SlideShow.page, QStringLiteral("Slide Show"));
    TabControl1->addTab(scrollable(Capture.page), QStringLiteral("Capture"));
    TabControl1->installEventFilter(this);

    BuildPlayerPane();
    Playback = std::make_unique<PlaybackControls>(*this);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(10);
    Splitter1->addWidget(TabControl1);
    Splitter1->addWidget(PlayerPane);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({550, 1276 - 550 - 10});
    setCentralWidget(Splitter1);

    // Status bar: status text on the left, the clock on the right.
    statusBar()->setObjectName("StatusBar1");
    statusBar()->setSizeGripEnabled(true);
    statusBar()->setFixedHeight(30);
    Label1 = new QLabel(QStringLiteral("."), this);
    Label1->setObjectName("Label1");
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusBar()->addWidget(Label1, 1);
    statusBar()->addPermanentWidget(Label2);

    // Creation steps.
    State.MEDIA_CTN = 0;
    State.MPLAY_CTN = 0;
    State.SetPaths(QDir::currentPath());
    SlideShow.CMBSLS->setEditText(State.CURRENT_SLDSHW);
    CreateFolders();
    State.PARM_FILE = arguments.size() > 1 ? arguments.last() : QString();
    State.WINLEFT = 100;
    State.WINTOP = 100;
    State.WINHEIGHT = 642;
    State.WINWIDTH = 1220;
    OpenStores();
    try {
        FCapture = std::make_unique<TMyCapture>();
    } catch (...) {
        FCapture.reset();
    }
    FillDeviceCombos();
    CreateSaveParts();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TVantel1::Timer1Timer);
    Timer1->start();
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(3000);
    connect(Timer2, &QTimer::timeout, this, [this] { Playback->Timer2Timer(); });
    Timer2->start();
    Timer1Timer();
}

TVantel1::~TVantel1()
{
    // A running save is stopped while its handler can still clean up.
    AVConverter1.reset();
    Stores.reset();  // unbinds the grids first
    Playback.reset();  // closes the player while the window is whole
    try {
        FCapture.reset();
    } catch (...) {
    }
}

void TVantel1::BuildPlayerPane()
{
    PlayerPane = new QWidget;
    PlayerPane->setObjectName("PlayerPane");
    auto* layout = new QVBoxLayout(PlayerPane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TopToolBar = new QToolBar(PlayerPane);
    TopToolBar->setObjectName("TopToolBar");
    OpenBtn = toolButton(TopToolBar, "OpenBtn", tr("Open"), tr("Open multiple Multimedia Files to Play"));
    PlayBtn = toolButton(TopToolBar, "PlayBtn", tr("Play"));
    PauseBtn = toolButton(TopToolBar, "PauseBtn", tr("Pause"));
    StepNextBtn = toolButton(TopToolBar, "StepNextBtn", tr("Step Next"));
    SpeedBtn = toolButton(TopToolBar, "SpeedBtn", tr("Speed"), tr("Set Speed faster or slower for Multimedia File Playing"));
    SaveBtn = toolButton(TopToolBar, "SaveBtn", tr("Save"), tr("Save current Multimedia File as selected format"));
    auto* spacer = new QWidget(TopToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    TopToolBar->addWidget(spacer);
    SendSnapBtn = toolButton(TopToolBar, "SendSnapBtn", tr("Send Snap"), tr("Send Multimedia File to another User on the LAN"));
    HistoryBtn = toolButton(TopToolBar, "HistoryBtn", tr("History"), tr("Display Activity History"));
    OptionsBtn = toolButton(TopToolBar, "OptionsBtn", tr("Options"), tr("Display and Select Options"));
    HelpBtn = toolButton(TopToolBar, "HelpBtn", tr("Help"), tr("Display Help"));
    SpeedMenu = new QMenu(this);
    SpeedMenu->setObjectName("SpeedMenu");
    connect(SpeedBtn, &QToolButton::clicked, this,
            [this] { SpeedMenu->popup(SpeedBtn->mapToGlobal(QPoint(0, SpeedBtn->height()))); });
    // These only open their windows, without waiting.
    connect(OptionsBtn, &QToolButton::clicked, this, [this] {
        if (SetOptn1)
            SetOptn1->show();
    });
    connect(HistoryBtn, &QToolButton::clicked, this, [this] {
        if (HistLog1)
            HistLog1->show();
    });
    connect(HelpBtn, &QToolButton::clicked, this, [this] {
        if (HelpWin1)
            HelpWin1->show();
    });
    layout->addWidget(TopToolBar);

    MediaPlayerControl1 = new TAVView(PlayerPane);
    MediaPlayerControl1->setObjectName("MediaPlayerControl1");
    MediaPlayerControl1->setAutoFillBackground(true);
    QPalette palette = MediaPlayerControl1->palette();
    palette.setColor(QPalette::Window, Qt::black);
    MediaPlayerControl1->setPalette(palette);
    MediaPlayerControl1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(MediaPlayerControl1, 1);

    BottomToolBar = new QToolBar(PlayerPane);
    BottomToolBar->setObjectName("BottomToolBar");
    auto* bottom = new QWidget(BottomToolBar);
    auto* grid = new QVBoxLayout(bottom);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setSpacing(2);
    ProgressBar1 = new QProgressBar(bottom);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setFixedHeight(6);
    ProgressBar1->setTextVisible(false);
    grid->addWidget(ProgressBar1);
    auto* row = new QHBoxLayout;
    JumpBeginBtn = new QToolButton(bottom);
    JumpBeginBtn->setObjectName("JumpBeginBtn");
    JumpBeginBtn->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    JumpBeginBtn->setToolTip(tr("Jump to the beginning"));
    TrackBar1 = new QSlider(Qt::Horizontal, bottom);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setRange(0, 0);
    JumpEndBtn = new QToolButton(bottom);
    JumpEndBtn->setObjectName("JumpEndBtn");
    JumpEndBtn->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    JumpEndBtn->setToolTip(tr("Jump to the end"));
    TrackBar2 = new QSlider(Qt::Vertical, bottom);
    TrackBar2->setObjectName("TrackBar2");
    TrackBar2->setRange(0, 100);
    TrackBar2->setValue(100);
    TrackBar2->setFixedHeight(40);
    TrackBar2->setToolTip(tr("Volume"));
    LoopChk = new QCheckBox(tr("Loop"), bottom);
    LoopChk->setObjectName("LoopChk");
    LoopChk->setToolTip(tr("Repeat Video or Audio Play"));
    row->addWidget(JumpBeginBtn);
    row->addWidget(TrackBar1, 1);
    row->addWidget(JumpEndBtn);
    row->addWidget(TrackBar2);
    row->addWidget(LoopChk);
    grid->addLayout(row);
    BottomToolBar->addWidget(bottom);
    bottom->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(BottomToolBar);
}

void TVantel1::CreateSaveParts()
{
    AVProfileList1 = std::make_unique<TAVProfileList>();
    FillMainProfiles(*AVProfileList1);
    for (int i = 0; i < AVProfileList1->ProfileCount(); ++i)
        Editor->CMBPROFILE->addItem(QString::fromStdString(AVProfileList1->Profiles(i)->Description));
    Editor->CMBPROFILE->setCurrentIndex(0);
    SaveDialog1 = std::make_unique<TSaveDialog>();
    SaveDialog1->DefaultExt = QStringLiteral("mp4");
    // No recording-time limit: a save gives the whole file.
    AVConverter1 = std::make_unique<TAVConverter>(&DefaultDispatcher());
    SaveProfile1 = std::make_unique<TSaveProfile>(this, State, *AVConverter1, *SaveDialog1, ProgressBar1);
    SaveProfile1->CurrentProfile = [this] { return GetCurrProfile(); };
    SaveProfile1->AddHistoryRecord = [this](const QString& operation, const QString& input1, const QString& input2,
                                            const QString& output) {
        return Stores && Stores->AddHistoryRecord(operation, input1, input2, output);
    };
    connect(SaveBtn, &QToolButton::clicked, this, [this] { SaveProfile1->SaveClick(); });
}

TAVProfile* TVantel1::GetCurrProfile() const
{
    const int index = Editor->CMBPROFILE->currentIndex();
    if (!AVProfileList1 || index < 0 || index >= AVProfileList1->ProfileCount())
        return nullptr;
    return AVProfileList1->Profiles(index);
}

void TVantel1::CreateFolders()
{
    // In order; a folder that cannot be made stops the ones after it.
    try {
        State.STOPTHUMBNL_FLG = false;
        State.RECORDING_FLG = false;
        State.SHOWSTRTIPS_FLG = true;
        for (const QString& folder :
             {State.STYLE_PATH, State.CAPTURE_PATH, State.SENDFILE_PATH, State.TEMPFILE_PATH, State.DATAPATH}) {
            if (!QDir().mkpath(folder))
                break;
        }
    } catch (...) {
    }
}

// Creation steps 7 and 8: the tables in their order (the options third), then
// the style. The shipped style files are put in place first, so the stored
// style can be found.
void TVantel1::OpenStores()
{
    InstallStyleFiles(State.STYLE_PATH);
    Stores = std::make_unique<TDataStores>(State);
    Stores->Parent = this;
    // What goes wrong while opening is told once the window is up.
    Stores->OnError = [this](const QString& text) { StoreErrors << text; };
    Stores->PlayFile = [this](const QString& path) {
        if (PlayFile)
            PlayFile(path);
    };
    Stores->OpenAll();
    Stores->BindGrids(CutJoinMerge.Grid1, Capture.Grid2);
    Stores->OnError = nullptr;
    SaveGeometry = [this] {
        if (QFileInfo::exists(State.DATAPATH + QStringLiteral("Options.cds")))
            Stores->Options().UpDateOptionsFileSizes();
    };
    ApplyStyleFile(State.STYLE_PATH, State.STYLE_NAME);
}

void TVantel1::FillDeviceCombos()
{
    std::vector<std::string> names;
    for (auto [combo, video] : {std::pair{Capture.CMBDV, true}, std::pair{Capture.CMBDA, false}}) {
        combo->clear();
        try {
            FillDeviceList(names, video);
        } catch (...) {
            names.clear();
        }
        for (const auto& name : names)
            combo->addItem(QString::fromStdString(name));
        if (combo->count() > 0)
            combo->setCurrentIndex(0);
    }
}

void TVantel1::FillFontList()
{
    QComboBox* combo = Editor->CMBFONT;
    try {
        combo->clear();
        const QDir root(State.FONT_PATH);
        QStringList names;
        QDirIterator it(State.FONT_PATH, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = root.relativeFilePath(path).trimmed();
            if (relative.size() >= 255)
                continue;
            if (QFileInfo(relative).suffix().toLower() == QLatin1String("ttf"))
                names << relative;
        }
        names.sort(Qt::CaseInsensitive);
        combo->addItems(names);
        if (combo->count() > 0)
            combo->setCurrentIndex(0);
    } catch (...) {
    }
}

void TVantel1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        ShowSteps();
    }
}

void TVantel1::ShowSteps()
{
    const QStringList args = QCoreApplication::arguments();
    State.PARM_FILE = args.size() > 1 ? args.last() : QString();
    Editor->HideParameterControls();
    ProgressBar1->hide();
    FillFontList();
    if (State.AUTOLOOP_FLG)
        LoopChk->setChecked(true);
    try {
        setGeometry(State.WINLEFT, State.WINTOP, State.WINWIDTH < 600 ? 650 : State.WINWIDTH, State.WINHEIGHT);
        Editor->ColorPicker1->setColor(QColor::fromRgba(State.FONT_COLOR));
        Editor->edtSize->setValue(State.FONT_SIZE);
    } catch (...) {
    }
    SetGridColor(State, CutJoinMerge.Grid1, Capture.Grid2);
    TabControl1->setCurrentIndex(0);
    for (const QString& text : std::exchange(StoreErrors, {}))
        Prompts().ShowError(this, text);
    if (State.SHOWSTRTIPS_FLG && QuikStart1)
        QuikStart1->show();
}

void TVantel1::closeEvent(QCloseEvent* event)
{
    const QRect g = geometry();
    State.WINLEFT = g.x();
    State.WINTOP = g.y();
    State.WINHEIGHT = g.height();
    State.WINWIDTH = g.width();
    if (SaveGeometry)
        SaveGeometry();
    if (PausePlayer)
        PausePlayer();
    QMainWindow::closeEvent(event);
}

void TVantel1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    LayoutEditor();
}

bool TVantel1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TabControl1 && event->type() == QEvent::Resize)
        LayoutEditor();
    return QMainWindow::eventFilter(watched, event);
}

void TVantel1::LayoutEditor()
{
    if (Editor && TabControl1)
        Editor->LayoutEditor(TabControl1->width());
}

void TVantel1::Timer1Timer()
{
    Label2->setText(DateTimeText(QDateTime::currentDateTime()));
    if (!QueryPlayer)
        return;
    std::optional<PlayerStatus> status;
    try {
        status = QueryPlayer();
    } catch (...) {
        status.reset();
    }
    if (!status)
        return;
    // The tag tells the bar's change handler that this move must not seek.
    TrackBar1Tag = 1;
    TrackBar1->setValue(static_cast<int>(status->position));
    TrackBar1Tag = 0;
    if (status->playing)
        Label1->setText(QStringLiteral("Position: %1     Duration: %2       Approx Total Frames: %3")
                            .arg(QString::fromStdString(FormatTimeText(status->position, false)),
                                 QString::fromStdString(FormatTimeText(status->duration, false)),
                                 QString::number(status->frameRate * status->duration, 'f', 0)));
}

}  // namespace vantelo

#include "TVantel1.h"

#include "KeepDisplayOn.h"
#include "PlayStatsHook.h"
#include "PlaybackControls.h"
#include "PlayerPane.h"
#include "capture/CaptureController.h"
#include "capture/CaptureTab.h"
#include "convert/TAVConverter.h"
#include "core/Prompts.h"
#include "core/Styles.h"
#include "core/THistGrid.h"
#include "data/StrUtils.h"
#include "editing/ColorButton.h"
#include "editing/CutJoinMergeController.h"
#include "editing/CutJoinMergeTab.h"
#include "editing/EditorController.h"
#include "editing/EditorTab.h"
#include "editing/SaveController.h"
#include "favorites/FavoritesController.h"
#include "favorites/FavoritesTab.h"
#include "runtime/AVUtils.h"
#include "sharing/SharingController.h"
#include "sharing/TTetherWin1.h"
#include "slideshow/SlideShowController.h"
#include "slideshow/SlideShowTab.h"
#include "windows/AuxWindows.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUrl>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <utility>

namespace vantelo {

namespace {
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
QString kViewTip() { return TVantel1::tr("Double click: full screen (F or F11, Esc leaves)"); }
}  // namespace

TVantel1::TVantel1(const QStringList& arguments, QWidget* parent) : QMainWindow(parent), Core(this)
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
    Favorites = new FavoritesTab(TabControl1);
    Editor = new EditorTab(TabControl1);
    CutJoinMerge = new CutJoinMergeTab(TabControl1);
    SlideShow = new SlideShowTab(TabControl1);
    Capture = new CaptureTab(TabControl1);
    TabControl1->addTab(Favorites, TabText(TTab::Favorites));
    TabControl1->addTab(Editor, TabText(TTab::Editor));
    TabControl1->addTab(scrollable(CutJoinMerge), TabText(TTab::CutJoinMerge));
    TabControl1->addTab(SlideShow, TabText(TTab::SlideShow));
    TabControl1->addTab(scrollable(Capture), TabText(TTab::Capture));

    Pane = new PlayerPane(Core.Activity);
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(10);
    Splitter1->addWidget(TabControl1);
    Splitter1->addWidget(Pane);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({550, 1276 - 550 - 10});
    setCentralWidget(Splitter1);

    // Status bar: the message on the left, the player's read-out and the clock on the right.
    statusBar()->setObjectName("StatusBar1");
    statusBar()->setSizeGripEnabled(true);
    statusBar()->setFixedHeight(30);
    Label1 = new QLabel(QStringLiteral("."), this);
    Label1->setObjectName("Label1");
    // The status line may show names from other computers.
    Label1->setTextFormat(Qt::PlainText);
    Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    PositionLabel = new QLabel(this);
    PositionLabel->setObjectName("PositionLabel");
    PositionLabel->setTextFormat(Qt::PlainText);
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusBar()->addWidget(Label1, 1);
    statusBar()->addPermanentWidget(PositionLabel);
    statusBar()->addPermanentWidget(Label2);
    connect(&Core.Status, &TStatusLine::MessageShown, Label1, [this](const QString& text) {
        Label1->setText(text);
        Label1->setToolTip(text);
    });
    connect(&Core.Status, &TStatusLine::ClockChanged, PositionLabel, &QLabel::setText);
    connect(&Core.Tabs, &TTabs::ShowRequested, TabControl1, [this](TTab tab) { TabControl1->setCurrentIndex(int(tab)); });
    connect(TabControl1, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0)
            Core.Tabs.SetCurrent(TTab(index));
    });

    // The player pane plays files for everyone; it is there before any feature.
    Playback = std::make_unique<PlaybackControls>(*Pane, Core);
    connect(Playback.get(), &PlaybackControls::CaptionChanged, this, &QWidget::setWindowTitle);
    Core.Playback = Playback.get();
    if (const QString stats = PlayStatsHook::TargetFromEnvironment(); !stats.isEmpty())
        statsHook_ = std::make_unique<PlayStatsHook>(*Playback, stats);

    // Creation steps.
    State.MEDIA_CTN = 0;
    State.MPLAY_CTN = 0;
    if (InstalledLayout())
        State.SetInstalledPaths(TXdgFolders::FromEnvironment());
    else
        State.SetPaths(QDir::currentPath());
    CreateFolders();
    State.PARM_FILE = arguments.size() > 1 ? arguments.last() : QString();
    State.WINLEFT = 100;
    State.WINTOP = 100;
    State.WINHEIGHT = 642;
    State.WINWIDTH = 1220;
    OpenStores();

    // The features, each after what it uses.
    // No recording-time limit: a save gives the whole file.
    AVConverter1 = std::make_unique<TAVConverter>(&DefaultDispatcher());
    EditorCtl = AddFeature<EditorController>(Core, *Editor);
    connect(EditorCtl, &EditorController::LayoutChanged, this, &TVantel1::LayoutEditor);
    Save = AddFeature<SaveController>(Core, *Editor, *EditorCtl, *AVConverter1);
    // The editor's strings are built first: a logo that is not a picture ends the save before it asks anything.
    connect(Pane->SaveBtn, &QToolButton::clicked, this, [this] {
        if (!EditorCtl->PrepareSaveChains())
            return;
        Save->SaveClick();
        EditorCtl->SaveAsked();
    });
    CutJoinMergeCtl = AddFeature<CutJoinMergeController>(Core, *CutJoinMerge, *Save, *EditorCtl);
    FavoritesCtl = AddFeature<FavoritesController>(Core, *Favorites);
    SlideShowCtl = AddFeature<SlideShowController>(Core, *SlideShow);
    CaptureCtl = AddFeature<CaptureController>(Core, *Capture);
    CaptureCtl->FillDeviceCombos();
    Core.BindHistoryGrids(CutJoinMerge->Grid1, Capture->Grid2);

    // The windows open from the top tool bar, without waiting.
    connect(Pane->OptionsBtn, &QToolButton::clicked, this, [this] {
        if (Core.AuxWindows)
            Core.AuxWindows->ShowOptions();
    });
    connect(Pane->HistoryBtn, &QToolButton::clicked, this, [this] {
        if (Core.AuxWindows)
            Core.AuxWindows->ShowHistory();
    });
    connect(Pane->HelpBtn, &QToolButton::clicked, this, [this] {
        if (Core.Help)
            Core.Help->ShowHelp(State.HELPFRM_CDE);
    });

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

    // The player's keys work wherever the focus is in this window (see
    // KeyPressed); the same filter sees the tab control's and the picture's events.
    qApp->installEventFilter(this);
    Pane->MediaPlayerControl1->setToolTip(kViewTip());
    hideBars_ = new QTimer(this);
    hideBars_->setSingleShot(true);
    hideBars_->setInterval(2500);
    connect(hideBars_, &QTimer::timeout, this, [this] {
        if (!fullScreen_)
            return;
        // Not from under the hand that uses them.
        if (Pane->TopToolBar->underMouse() || Pane->BottomToolBar->underMouse()) {
            hideBars_->start();
            return;
        }
        Pane->TopToolBar->hide();
        Pane->BottomToolBar->hide();
    });
    setAcceptDrops(true);
}

template <class C, class... Args>
C* TVantel1::AddFeature(Args&&... args)
{
    auto feature = std::make_unique<C>(std::forward<Args>(args)...);
    C* made = feature.get();
    features_.push_back(std::move(feature));
    return made;
}

void TVantel1::CreateAuxWindows()
{
    // Top-level windows with the main window as parent; they are deleted
    // after the features and the player stopped, before the core goes.
    TetherWin1 = new TTetherWin1(Core, this);
    // "Select" hands the picture to the player tool bar's hidden picture.
    connect(TetherWin1, &TTetherWin1::PictureSelected, this,
            [this](const QImage& picture) { FavoritesCtl->Image1 = picture; });
    SharingCtl = AddFeature<SharingController>(Core, *TetherWin1);
    SharingCtl->SendButtons = {Pane->SendSnapBtn, Favorites->SendBtn};
    Pane->SendSnapBtn->setEnabled(false);
    connect(Pane->SendSnapBtn, &QToolButton::clicked, SharingCtl, &SharingController::SendSnapClick);
    Core.Sharing = SharingCtl;
    QuikStart1 = new TQuikStart1(Core, this);
    TAuxWindowSet::Factories make;
    make.options = [this] {
        auto* options = new TSetOptn1(Core, this);
        // The remote user list follows the peers while the window is open.
        if (SharingCtl)
            connect(SharingCtl, &SharingController::PeersListChanged, options, [options] {
                if (options->isVisible())
                    options->FillUsers();
            });
        return options;
    };
    make.history = [this] { return new THistLog1(Core, this); };
    make.videoService = [this] { return new TPrmptUTube1(Core, this); };
    make.help = [this] { return new THelpWin1(Core, this); };
    auxWindows_ = std::make_unique<TAuxWindowSet>(State, std::move(make));
    Core.AuxWindows = auxWindows_.get();
    Core.Help = auxWindows_.get();
}

TSetOptn1* TVantel1::SetOptn1() { return auxWindows_ ? auxWindows_->Options() : nullptr; }
THistLog1* TVantel1::HistLog1() { return auxWindows_ ? auxWindows_->History() : nullptr; }
TPrmptUTube1* TVantel1::PrmptUTube1() { return auxWindows_ ? auxWindows_->VideoService() : nullptr; }
THelpWin1* TVantel1::HelpWin1() { return auxWindows_ ? auxWindows_->HelpWindow() : nullptr; }

void TVantel1::StopWorkers()
{
    Timer1->stop();
    Timer2->stop();
    // Every feature stops while the core, the player and the features made
    // before it are whole, the last made first; then they go in that order.
    for (auto it = features_.rbegin(); it != features_.rend(); ++it)
        (*it)->Stop();
    Core.Sharing = nullptr;
    SharingCtl = nullptr;
    CaptureCtl = nullptr;
    SlideShowCtl = nullptr;
    FavoritesCtl = nullptr;
    CutJoinMergeCtl = nullptr;
    Save = nullptr;
    EditorCtl = nullptr;
    while (!features_.empty())
        features_.pop_back();
    AVConverter1.reset();
    statsHook_.reset();
    Core.Playback = nullptr;
    Playback.reset();  // closes the player while the window is whole
    // The auxiliary windows reach the core (an upload holds a job); they go before it.
    Core.AuxWindows = nullptr;
    Core.Help = nullptr;
    auxWindows_.reset();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow())
            delete child;
    TetherWin1 = nullptr;
    QuikStart1 = nullptr;
}

TVantel1::~TVantel1()
{
    qApp->removeEventFilter(this);
    StopWorkers();
}

void TVantel1::CreateFolders()
{
    // In order; a folder that cannot be made stops the ones after it.
    try {
        State.STOPTHUMBNL_FLG = false;
        State.SHOWSTRTIPS_FLG = true;
        for (const QString& folder :
             {State.STYLE_PATH, State.CAPTURE_PATH, State.SENDFILE_PATH, State.TEMPFILE_PATH, State.DATAPATH,
              State.CONFIG_PATH}) {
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
    // What goes wrong while opening is told once the window is up.
    Core.OpenStores([this](const QString& text) { StoreErrors << text; });
    // A download folder the options keep may be one that is gone (the default
    // one follows the creation order above).
    if (!State.SENDFILE_PATH.isEmpty() && State.SENDFILE_PATH != State.ROOTPATH + QStringLiteral("Downloads/") &&
        !QFileInfo(State.SENDFILE_PATH).isDir() &&
        !QDir().mkpath(State.SENDFILE_PATH))
        StoreErrors << QStringLiteral("The download folder \"%1\" could not be made.").arg(State.SENDFILE_PATH);
    ApplyStyleFile(State.STYLE_PATH, State.STYLE_NAME);
}

void TVantel1::FillFontList()
{
    try {
        EditorCtl->FillFontList();
    } catch (...) {
    }
}

QRect TVantel1::PlaceWindow(const TOptionFields& o, const QList<QRect>& screens)
{
    QRect r(o.WINLEFT, o.WINTOP, o.WINWIDTH < 600 ? 650 : o.WINWIDTH, o.WINHEIGHT);
    if (screens.isEmpty())
        return r;
    // Enough of the title bar must be on some screen to take hold of it.
    const QRect grip(r.left(), r.top(), r.width(), 30);
    for (const QRect& s : screens) {
        const QRect seen = s.intersected(grip);
        if (seen.width() >= 100 && seen.height() >= 10)
            return r;
    }
    const QRect& primary = screens.first();
    r.setSize(r.size().boundedTo(primary.size()));
    r.moveTopLeft(primary.topLeft() + QPoint((primary.width() - r.width()) / 2, (primary.height() - r.height()) / 2));
    return r;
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
    // Step 2: LAN sharing starts and looks for peers.
    if (SharingCtl)
        SharingCtl->Start();
    Editor->HideParameterControls();
    EditorCtl->Shown();
    FillFontList();
    if (State.AUTOLOOP_FLG)
        Pane->LoopChk->setChecked(true);
    try {
        QList<QRect> screens;
        if (QScreen* primary = QGuiApplication::primaryScreen())
            screens << primary->availableGeometry();
        for (QScreen* s : QGuiApplication::screens())
            if (s != QGuiApplication::primaryScreen())
                screens << s->availableGeometry();
        setGeometry(PlaceWindow(State, screens));
        Editor->ColorPicker1->setColor(QColor::fromRgba(State.FONT_COLOR));
        Editor->edtSize->setValue(State.FONT_SIZE);
    } catch (...) {
    }
    SetGridColor(State, CutJoinMerge->Grid1, Capture->Grid2);
    TabControl1->setCurrentIndex(0);
    for (const QString& text : std::exchange(StoreErrors, {}))
        Prompts().ShowError(this, text);
    if (State.SHOWSTRTIPS_FLG && QuikStart1)
        QuikStart1->show();
}

bool TVantel1::AskToStopJobs()
{
    if (!Core.Activity.Busy())
        return true;
    QStringList running;
    for (const TJob* job : Core.Activity.Jobs()) {
        const QString what = JobKindText(job->Kind());
        if (!running.contains(what))
            running << what;
    }
    if (!Prompts().AskYesNo(this, QStringLiteral("Quillon Vantelo is still %1.\nStop and close?")
                                      .arg(running.join(QStringLiteral(", ")))))
        return false;
    // A recording keeps what it wrote; the other runs leave no partial output.
    StopWorkers();
    return true;
}

void TVantel1::closeEvent(QCloseEvent* event)
{
    if (!AskToStopJobs()) {
        event->ignore();
        return;
    }
    // The window's own place is kept, not the screen's.
    SetFullScreen(false);
    const QRect g = geometry();
    State.WINLEFT = g.x();
    State.WINTOP = g.y();
    State.WINHEIGHT = g.height();
    State.WINWIDTH = g.width();
    if (Core.Stores && QFileInfo::exists(State.DATAPATH + QStringLiteral("Options.cds")))
        Core.Stores->Options().UpDateOptionsFileSizes();
    if (Playback)
        Playback->PauseForClose();
    QMainWindow::closeEvent(event);
}

void TVantel1::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (restoreSizes_ && !isFullScreen()) {
        restoreSizes_ = false;
        Splitter1->setSizes(windowed_.sizes);
    }
    LayoutEditor();
}

bool TVantel1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TabControl1 && event->type() == QEvent::Resize)
        LayoutEditor();
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this && KeyPressed(*static_cast<QKeyEvent*>(event)))
        return true;
    if (Pane && watched == Pane->MediaPlayerControl1) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            ToggleFullScreen();
            return true;
        }
        if (event->type() == QEvent::MouseMove && fullScreen_)
            ShowBarsAWhile();
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TVantel1::KeysStayInControl(const QWidget* focus)
{
    if (!focus)
        return false;
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
        qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
        qobject_cast<const QAbstractItemView*>(focus) || qobject_cast<const QComboBox*>(focus))
        return true;
    // A spin box's or an editable combo's own line edit.
    return focus->parentWidget() && (qobject_cast<const QAbstractSpinBox*>(focus->parentWidget()) ||
                                     qobject_cast<const QComboBox*>(focus->parentWidget()));
}

bool TVantel1::KeyPressed(const QKeyEvent& e)
{
    if (!Playback)
        return false;
    const Qt::KeyboardModifiers mods = e.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Keys no control uses for itself act wherever the focus is.
    if (mods == Qt::NoModifier) {
        switch (e.key()) {
        case Qt::Key_F11:
            if (!e.isAutoRepeat())
                ToggleFullScreen();
            return true;
        case Qt::Key_Escape:
            if (!fullScreen_)
                return false;
            SetFullScreen(false);
            return true;
        case Qt::Key_F1:
            if (Core.Help)
                Core.Help->ShowHelp(State.HELPFRM_CDE);
            return true;
        default: break;
        }
    }
    if (mods == Qt::ControlModifier && e.key() == Qt::Key_O)
        return Playback->PlayerKey(e.key(), e.modifiers());
    if (KeysStayInControl(QApplication::focusWidget()))
        return false;
    if (mods == Qt::NoModifier && e.key() == Qt::Key_F) {
        if (!e.isAutoRepeat())
            ToggleFullScreen();
        return true;
    }
    // A held toggle key toggles once.
    if (e.isAutoRepeat() && (e.key() == Qt::Key_Space || e.key() == Qt::Key_M))
        return true;
    return Playback->PlayerKey(e.key(), e.modifiers());
}

void TVantel1::SetFullScreen(bool on)
{
    if (on == fullScreen_)
        return;
    QWidget* view = Pane->MediaPlayerControl1;
    if (on) {
        windowed_.sizes = Splitter1->sizes();
        windowed_.maximized = isMaximized();
        windowed_.tabs = !TabControl1->isHidden();
        windowed_.status = !statusBar()->isHidden();
        fullScreen_ = true;
        TabControl1->hide();
        statusBar()->hide();
        Pane->TopToolBar->hide();
        Pane->BottomToolBar->hide();
        view->setMouseTracking(true);
        view->setToolTip(QString());  // nothing over the picture
        showFullScreen();
    } else {
        fullScreen_ = false;
        hideBars_->stop();
        view->setMouseTracking(false);
        view->setToolTip(kViewTip());
        TabControl1->setVisible(windowed_.tabs);
        statusBar()->setVisible(windowed_.status);
        Pane->TopToolBar->show();
        Pane->BottomToolBar->show();
        if (windowed_.maximized)
            showMaximized();
        else
            showNormal();
        // Again once the window has its size back (window managers take their time).
        restoreSizes_ = true;
        Splitter1->setSizes(windowed_.sizes);
    }
}

void TVantel1::ShowBarsAWhile()
{
    Pane->TopToolBar->show();
    Pane->BottomToolBar->show();
    hideBars_->start();
}

namespace {
QStringList DroppedFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files << url.toLocalFile();
    return files;
}
}  // namespace

void TVantel1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TVantel1::dropEvent(QDropEvent* event)
{
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty() || !Playback)
        return;
    event->acceptProposedAction();
    // Several files play one after another, as chosen with "Open".
    Playback->OpenPlaylist(files);
}

void TVantel1::LayoutEditor()
{
    if (Editor && TabControl1)
        Editor->LayoutEditor(TabControl1->width());
}

void TVantel1::Timer1Timer()
{
    Label2->setText(DateTimeText(QDateTime::currentDateTime()));
    if (!Playback)
        return;
    std::optional<PlayerStatus> status;
    try {
        status = Playback->Tick();
    } catch (...) {
        status.reset();
    }
    Core.Status.ShowClock(status && status->playing
                              ? QStringLiteral("Position: %1     Duration: %2       Approx Total Frames: %3")
                                    .arg(QString::fromStdString(FormatTimeText(status->position, false)),
                                         QString::fromStdString(FormatTimeText(status->duration, false)),
                                         QString::number(status->frameRate * status->duration, 'f', 0))
                              : QString());
}

}  // namespace vantelo

/*
 * Shows three history tables in stacked grids, each held by a Pane with its own table object,
 * model and field names. Showing the window opens the tables and styles the grids, and an opened
 * pane then observes the main window's table of the same kind and refreshes when that one changes.
 * A deletion goes the other way: the record is removed here first, then the main table is
 * refreshed while telling_ keeps the observers quiet. Picture cells get thumbnails that the model
 * decodes on demand and caches.
 */
#include "THistLog1.h"

#include "core/Prompts.h"
#include "core/Styles.h"
#include "core/TWindowCore.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <map>

namespace vantelo {

namespace {

QTableView* MakeGrid(QWidget* parent, const char* name)
{
    auto* g = new QTableView(parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setStretchLastSection(true);
    // Rows of 30 pixels leave room for thumbnails up to 27 high.
    g->verticalHeader()->setDefaultSectionSize(30);
    g->setIconSize(THistLogModel::ThumbSize);
    return g;
}

}  // namespace

// ---- model ----------------------------------------------------------------

QPixmap THistLogModel::Thumbnail(int row, int column) const
{
    TTable* t = Table();
    if (!t)
        return {};
    const qint64 id = t->ValueAt(row, 0).toLongLong();
    // Keyed by record ID rather than row, so a thumbnail stays with its record when rows move.
    // Record 5, column 3 gives 5 * 64 + 3 = 323; keys stay distinct as long as column numbers are
    // below 64.
    const qint64 key = id * 64 + column;
    auto it = cache_.constFind(key);
    if (it != cache_.constEnd())
        return *it;
    QPixmap thumb;
    try {
        // Reading a picture needs the cursor on its record; the cursor goes back after.
        const int was = t->RecNo();
        t->MoveTo(row);
        const QImage image = t->Picture(t->Fields()[column].Name);
        t->MoveTo(was);
        ++decoded_;
        // The picture is fitted inside 48 x 27 without distortion: 1920 x 1080 becomes 48 x 27,
        // while 400 x 400 becomes 27 x 27.
        if (!image.isNull())
            thumb = QPixmap::fromImage(image.scaled(ThumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } catch (const ETableError&) {
    }
    // Bounds the memory used: past 2000 entries the whole cache is dropped, and cells that are
    // painted again refill it.
    if (cache_.size() > 2000)
        cache_.clear();
    // Null results are stored too, so an empty or unreadable picture is not decoded again at each
    // repaint.
    cache_.insert(key, thumb);
    return thumb;
}

QVariant THistLogModel::data(const QModelIndex& index, int role) const
{
    TTable* t = Table();
    // The table and index are checked before the column is used to look up its field; other
    // columns keep the base model's behaviour.
    if (!t || !index.isValid() || t->Fields()[index.column()].Type != TFieldType::Picture)
        return THistoryModel::data(index, role);
    switch (role) {
    case Qt::DecorationRole: {
        const QPixmap p = Thumbnail(index.row(), index.column());
        return p.isNull() ? QVariant() : QVariant(p);
    }
    case Qt::DisplayRole:
        // A stored picture that cannot be shown is still named.
        if (Thumbnail(index.row(), index.column()).isNull()) {
            const int was = t->RecNo();
            bool stored = false;
            try {
                t->MoveTo(index.row());
                stored = !t->IsNull(t->Fields()[index.column()].Name);
                t->MoveTo(was);
            } catch (const ETableError&) {
            }
            return stored ? QVariant(QStringLiteral("(picture)")) : QVariant();
        }
        // The decoration role already supplies the picture, so the cell gets no text beside it.
        return {};
    default: return THistoryModel::data(index, role);
    }
}


// ---- window ---------------------------------------------------------------

THistLog1::THistLog1(TWindowCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName("HistLog1");
    setWindowTitle(QStringLiteral("History Log"));
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(640, 629);

    auto* bar = new QWidget(this);
    bar->setObjectName("ToolBar1");
    DeleteBtn = new QPushButton(QStringLiteral("Delete"), bar);
    DeleteBtn->setObjectName("DeleteBtn");
    HelpBtn = new QPushButton(QStringLiteral("Help"), bar);
    HelpBtn->setObjectName("HelpBtn");
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(6, 4, 6, 4);
    barLayout->addWidget(DeleteBtn);
    barLayout->addStretch(1);
    barLayout->addWidget(HelpBtn);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    Grid1 = MakeGrid(Splitter1, "Grid1");
    Grid2 = MakeGrid(Splitter1, "Grid2");
    Grid3 = MakeGrid(Splitter1, "Grid3");
    Splitter1->addWidget(Grid1);
    Splitter1->addWidget(Grid2);
    Splitter1->addWidget(Grid3);
    // Only the middle grid has a stretch factor, so it takes the extra height when the window
    // grows.
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({155, 160, 269});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(Splitter1, 1);

    const QString data = core_.Flags().DATAPATH;
    // The letters are the values GRIDSELFLG takes; DeleteClick uses them to find the pane again.
    panes_[0] = {TTableKind::History, Grid1, "J", "NameInpt1", "PathOut", MakeTable(TTableKind::History, data)};
    panes_[1] = {TTableKind::TethHist, Grid2, "T", "FileName", "Path", MakeTable(TTableKind::TethHist, data)};
    panes_[2] = {TTableKind::SldShwHist, Grid3, "S", "FileName", "Path", MakeTable(TTableKind::SldShwHist, data)};
    for (Pane& p : panes_) {
        p.Model = new THistLogModel(p.Table.get(), this);
        p.Grid->setModel(p.Model);
        QTableView* grid = p.Grid;
        const QString letter = p.Letter;
        // Pressing a cell is enough to make its grid the target of the Delete button.
        connect(grid, &QTableView::pressed, this, [this, letter] { GRIDSELFLG = letter; });
        connect(grid, &QTableView::doubleClicked, this, [this, grid](const QModelIndex& i) {
            GRIDSELFLG = PaneOf(grid)->Letter;
            GridDoubleClick(grid, i.row());
        });
    }
    connect(DeleteBtn, &QPushButton::clicked, this, &THistLog1::DeleteClick);
    connect(HelpBtn, &QPushButton::clicked, this, [this] {
        if (core_.Help)
            core_.Help->ShowHelp(QStringLiteral("H"));
    });
}

THistLog1::~THistLog1()
{
    // The main window's tables may be gone already when the window goes.
    for (Pane& p : panes_) {
        if (p.Observer && !p.MainAlive.expired())
            core_.Stores->Table(p.Kind).RemoveObserver(p.Observer);
        // The model works on the pane's table, which is destroyed with panes_ right after this
        // body, while child objects are deleted later by the base class. The grid therefore lets
        // go of the model and the model is deleted here, while the table still exists.
        p.Grid->setModel(nullptr);
        delete p.Model;
        p.Model = nullptr;
    }
}

TTable* THistLog1::Table(TTableKind kind) const
{
    for (const Pane& p : panes_)
        if (p.Kind == kind)
            return p.Table.get();
    return nullptr;
}

THistLog1::Pane* THistLog1::PaneOf(QTableView* grid)
{
    for (Pane& p : panes_)
        if (p.Grid == grid)
            return &p;
    // An unknown grid falls back to the first pane, so callers may use the result without a null
    // check; the overload taking a letter returns null instead.
    return &panes_[0];
}

THistLog1::Pane* THistLog1::PaneOf(const QString& letter)
{
    for (Pane& p : panes_)
        if (p.Letter == letter)
            return &p;
    return nullptr;
}

void THistLog1::OpenPane(Pane& p)
{
    TTable& t = *p.Table;
    t.FileName = core_.Flags().DATAPATH + TableDef(p.Kind).FileName;
    if (!t.Active()) {
        // Tested on each call while the table is closed, so a file created later is picked up by
        // the next ShowSteps or Reload.
        if (!QFileInfo::exists(t.FileName))
            return;  // a missing file leaves the grid empty
        try {
            t.Open();
            t.SetIndexFieldNames(p.Kind == TTableKind::History ? QStringLiteral("NameOut") : QStringLiteral("FileName"));
            t.First();
        } catch (const ETableError& e) {
            // Opening may have succeeded before the index or First failed. Closing makes the table
            // inactive again, so a later call retries from the start instead of taking it as
            // ready.
            t.Close();
            Prompts().ShowError(this, QString::fromStdString(e.what()));
            return;
        }
    }
    FollowMain(p);
}

void THistLog1::FollowMain(Pane& p)
{
    // One registration per pane: OpenPane comes here on every show of the window, and a second
    // observer would refresh the table twice for one change.
    if (p.Observer)
        return;
    TTable& main = core_.Stores->Table(p.Kind);
    // The token tells later whether the main table still exists, so TellMain and the destructor
    // can check before they reach for it.
    p.MainAlive = main.AliveToken();
    p.Observer = main.AddObserver([this, kind = p.Kind] {
        if (telling_)
            return;
        for (Pane& q : panes_)
            if (q.Kind == kind) {
                if (q.Table->Active()) {
                    try {
                        q.Table->Refresh();
                    } catch (const ETableError&) {
                    }
                } else {
                    // The pane's own table is closed at this point, so it is opened rather than
                    // refreshed, and the grids are styled for the columns it brings.
                    OpenPane(q);
                    StyleGrids();
                }
            }
    });
}

void THistLog1::TellMain(Pane& p)
{
    // Also true for a pane that never followed a main table, since an empty weak_ptr counts as
    // expired.
    if (p.MainAlive.expired())
        return;
    telling_ = true;
    try {
        core_.Stores->Table(p.Kind).Refresh();
    } catch (const ETableError&) {
    }
    // Reached after a failed refresh as well, because the error is caught above; a flag left set
    // would make the observers ignore later changes.
    telling_ = false;
}

void THistLog1::ShowSteps()
{
    for (Pane& p : panes_)
        OpenPane(p);
    StyleGrids();
    // After each show Delete refers to the first grid until a cell in another one is pressed.
    GRIDSELFLG = QStringLiteral("J");
}

void THistLog1::Reload()
{
    for (Pane& p : panes_)
        if (p.Table->Active()) {
            try {
                p.Table->Refresh();
            } catch (const ETableError&) {
            }
        } else {
            OpenPane(p);
        }
    StyleGrids();
}

void THistLog1::StyleGrids()
{
    const QColor text = QColor::fromRgba(GridTextColor(core_.Options().GRIDGRAD_COLOR));
    const QColor fill = QColor::fromRgba(core_.Options().GRIDGRAD_COLOR);
    for (Pane& p : panes_) {
        QTableView* g = p.Grid;
        // Holds back repainting until the colours, widths and style sheet are all set.
        g->setUpdatesEnabled(false);
        p.Model->SetTextColor(text);
        const int width = g == Grid1 ? 140 : 200;
        // Starts at 1 because column 0, the record ID, is hidden below.
        for (int c = 1; c < p.Model->columnCount(); ++c)
            g->setColumnWidth(c, width);
        g->verticalHeader()->setDefaultSectionSize(30);
        g->setColumnHidden(0, true);
        g->setStyleSheet(QStringLiteral("QTableView { background-color: %1; color: %2; }").arg(Rgba(fill), Rgba(text)));
        g->setUpdatesEnabled(true);
        g->viewport()->update();
    }
}

void THistLog1::DeleteClick()
{
    Pane* p = PaneOf(GRIDSELFLG);
    if (!p)
        return;
    TTable& t = *p->Table;
    const QModelIndex current = p->Grid->currentIndex();
    // Without a selected cell the table's current record is meant. A closed table gives -1, which
    // fails the range check below and leaves name empty and id invalid.
    const int row = current.isValid() ? current.row() : (t.Active() ? t.RecNo() : -1);
    // The record is known by its ID before the question: records that
    // arrive while it is open move the rows.
    QString name;
    QVariant id;
    try {
        if (t.Active() && row >= 0 && row < t.RecordCount()) {
            t.MoveTo(row);
            name = t.AsString(p->NameField);
            id = t.Value(QStringLiteral("ID"));
        }
    } catch (const ETableError&) {
    }
    if (!Prompts().AskYesNo(this, "Do you want to Delete Record - " + name + " ?"))
        return;
    if (!id.isValid() || !t.Active())
        return;  // an empty grid: nothing to delete
    try {
        if (!t.Locate(QStringLiteral("ID"), id))
            return;  // deleted meanwhile
        t.Delete();
    } catch (const ETableError& e) {
        Prompts().ShowError(this, QString::fromStdString(e.what()));
        return;
    }
    // Reached only after a successful delete, so the main window's table is not read again for a
    // refused or failed one.
    TellMain(*p);
}

void THistLog1::GridDoubleClick(QTableView* grid, int row)
{
    Pane* p = PaneOf(grid);
    TTable& t = *p->Table;
    // The table may be closed, or hold fewer rows than when the index was made, so the row is
    // checked before it is read.
    if (!t.Active() || row < 0 || row >= t.RecordCount())
        return;
    QString path;
    try {
        // An operation's file is worked out from its record by HistoryRecordFile; the sharing and
        // slide-show tables keep it in the pane's path field. If reading fails, nothing is played.
        path = p->Kind == TTableKind::History ? HistoryRecordFile(t, row) : t.ValueAt(row, t.FieldIndex(p->PathField)).toString();
    } catch (const ETableError&) {
        return;
    }
    core_.PlayHistoryFile(path);
}

void THistLog1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window brings a spontaneous event; skipping it keeps the grid choice
    // in GRIDSELFLG.
    if (!event->spontaneous())
        ShowSteps();
}

}  // namespace vantelo

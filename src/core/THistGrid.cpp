/*
 * Shows a history table in a grid, keeps the grid's current row and the table's current record in
 * step, and deletes records after a question. Bind sets up both directions: a table observer calls
 * FollowTable, which selects the table's row, and a change of the current row moves the table.
 * Upload records use some path fields for other things, so the model rewords them for display and
 * HistoryRecordFile picks the file from another field. Key presses end either in the base view or
 * in AskDeleteCurrent.
 */
#include "THistGrid.h"

#include "core/Prompts.h"

#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>

namespace vantelo {

namespace {
QString At(const TTable& t, int row, const char* field)
{
    // Fields are looked up by name on each call; a name the table does not have gives an empty
    // string, the same as an empty value.
    for (int i = 0; i < t.Fields().size(); ++i)
        if (t.Fields()[i].Name == QLatin1String(field))
            return t.ValueAt(row, i).toString();
    return {};
}
}  // namespace

QString HistoryFieldTitle(const QString& field)
{
    static const QHash<QString, QString> titles = {
        {"NameInpt1", "Input"},          {"NameInpt2", "Second input"}, {"NameOut", "Output"},
        {"PathInpt1", "Input path"},     {"PathInpt2", "Second input path"}, {"PathOut", "Output path"},
        {"TypeInpt1", "Input type"},     {"TypeInpt2", "Second input type"}, {"TypeOut", "Output type"},
        {"FileName", "File"},            {"Path", "Path"},              {"Type", "Type"},
        {"Description", "Description"},  {"Operation", "Operation"},    {"DateAdded", "Added"},
        {"CaptShot", "Picture"},         {"MoveShot", "Picture"},       {"Sentrecv", "Sent or received"},
        {"SldShwName", "Slide show"},
    };
    // A field without a title here is shown under its own name.
    return titles.value(field, field);
}

bool IsUploadRecord(const TTable& t, int row)
{
    const QString op = At(t, row, "Operation");
    // The "S" mark counts only when Operation is empty: with some other operation in the record,
    // an "S" in PathInpt1 does not make it an upload.
    return op == QLatin1String("U") || (op.isEmpty() && At(t, row, "PathInpt1") == QLatin1String("S"));
}

QString HistoryRecordFile(const TTable& t, int row)
{
    if (IsUploadRecord(t, row))
        return At(t, row, "NameOut");
    const QString out = At(t, row, "PathOut");
    return out.isEmpty() ? At(t, row, "PathInpt1") : out;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const
{
    TTable* t = Table();
    // Only the shown text and the tooltip are reworded; other roles get the base model's answer,
    // even for uploads.
    if (t && index.isValid() && (role == Qt::DisplayRole || role == Qt::ToolTipRole) && IsUploadRecord(*t, index.row())) {
        const QString field = t->Fields()[index.column()].Name;
        if (field == QLatin1String("PathInpt1") || field == QLatin1String("PathOut"))
            return {};
        // The rating is moved here from PathOut, whose own column stays blank: a PathOut of "4"
        // reads "Uploaded, rated 4".
        if (field == QLatin1String("Description"))
            return QStringLiteral("Uploaded, rated %1").arg(At(*t, index.row(), "PathOut"));
        if (field == QLatin1String("TypeInpt1"))
            return {};
        if (field == QLatin1String("Operation"))
            return QStringLiteral("Upload");
    }
    return TTableModel::data(index, role);
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    TTable* t = Table();
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && t && section >= 0 && section < t->Fields().size())
        return HistoryFieldTitle(t->Fields()[section].Name);
    return TTableModel::headerData(section, orientation, role);
}

THistGrid::THistGrid(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setDefaultSectionSize(30);
    horizontalHeader()->setDefaultSectionSize(100);
}

// Unbinding calls RemoveObserver on the table, so the table must still be alive when the grid
// goes. Without it the table would keep a callback into a dead grid.
THistGrid::~THistGrid() { Bind(nullptr, {}); }

void THistGrid::Bind(TTable* table, const QString& nameField)
{
    if (m_model) {
        if (TTable* old = m_model->Table())
            old->RemoveObserver(m_observer);
        // The view lets go of the model before it is deleted.
        setModel(nullptr);
        delete m_model;
        m_model = nullptr;
    }
    if (!table)
        return;
    m_nameField = nameField;
    m_model = new THistoryModel(table, this);
    setModel(m_model);
    setColumnHidden(0, true);
    // Runs after the model's reset: put the cursor row back in view.
    m_observer = table->AddObserver([this] { FollowTable(); });
    // setModel has just made a new selection model, so this connection has to come after it and is
    // made again at each bind.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                TTable* t = Table();
                // When FollowTable made the selection the row already equals RecNo, and the check
                // stops the two sides from driving each other in a circle.
                if (current.isValid() && t && current.row() != t->RecNo())
                    t->MoveTo(current.row());
            });
    FollowTable();
}

void THistGrid::FollowTable()
{
    if (!Table())
        return;
    setColumnHidden(0, true);
    const int row = Table()->RecNo();
    if (row >= 0 && row < m_model->rowCount()) {
        // Column 1 is used because column 0 is hidden.
        const QModelIndex idx = m_model->index(row, 1);
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(idx);
    }
}

void THistGrid::AskDeleteCurrent()
{
    TTable* table = Table();
    if (!table)
        return;
    const QModelIndex current = currentIndex();
    // Without a current cell in the view, the table's own current record is meant.
    const int row = current.isValid() ? current.row() : table->RecNo();
    if (row < 0 || row >= table->RecordCount())
        return;
    try {
        // The name and the ID below are read from the table's current record, so it must stand on
        // the asked row first.
        table->MoveTo(row);
        const QString name = table->AsString(m_nameField);
        // Known by its ID: records that arrive while the question is open move the rows.
        const QVariant id = table->Value(QStringLiteral("ID"));
        if (!Prompts().AskYesNo(this, "Do you want to Delete Record - " + name + " ?"))
            return;
        // The table may have been closed, or the record removed, while the question was open; then
        // nothing is deleted.
        if (!table->Active() || !table->Locate(QStringLiteral("ID"), id))
            return;
        table->Delete();
    } catch (const ETableError& e) {
        Prompts().ShowError(this, QString::fromStdString(e.what()));
    }
}

void THistGrid::keyPressEvent(QKeyEvent* event)
{
    // Moving around the grid and lone modifier keys keep their usual meaning;
    // any other key asks to delete the current record.
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        QTableView::keyPressEvent(event);
        return;
    default:
        break;
    }
    // Shift is not in this mask, so Shift with a letter still asks to delete.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        // Shortcuts such as Ctrl+C belong to the window.
        QTableView::keyPressEvent(event);
        return;
    }
    // Accepted here so that the key does not travel on to the parent widget.
    event->accept();
    AskDeleteCurrent();
}

void THistGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex idx = indexAt(event->position().toPoint());
    // A double click on the empty area below the rows has no valid index and emits nothing.
    if (idx.isValid())
        emit RecordDoubleClicked(idx.row());
}

}  // namespace vantelo

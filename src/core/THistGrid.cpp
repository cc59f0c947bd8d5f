#include "THistGrid.h"

#include "core/Prompts.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace vantelo {

THistGrid::THistGrid(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setDefaultSectionSize(30);
    horizontalHeader()->setDefaultSectionSize(100);
}

THistGrid::~THistGrid() { Bind(nullptr, {}); }

void THistGrid::Bind(TTable* table, const QString& nameField)
{
    if (m_model) {
        if (TTable* old = m_model->Table())
            old->RemoveObserver(m_observer);
        setModel(nullptr);
        delete m_model;
        m_model = nullptr;
    }
    if (!table)
        return;
    m_nameField = nameField;
    m_model = new TTableModel(table, this);
    setModel(m_model);
    setColumnHidden(0, true);
    // Runs after the model's reset: put the cursor row back in view.
    m_observer = table->AddObserver([this] { FollowTable(); });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                TTable* t = Table();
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
    const int row = current.isValid() ? current.row() : table->RecNo();
    if (row < 0 || row >= table->RecordCount())
        return;
    try {
        table->MoveTo(row);
        const QString name = table->AsString(m_nameField);
        // Known by its ID: records that arrive while the question is open move the rows.
        const QVariant id = table->Value(QStringLiteral("ID"));
        if (!Prompts().AskYesNo(this, "Do you want to Delete Record - " + name + " ?"))
            return;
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
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        // Shortcuts such as Ctrl+C belong to the window.
        QTableView::keyPressEvent(event);
        return;
    }
    event->accept();
    AskDeleteCurrent();
}

void THistGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex idx = indexAt(event->position().toPoint());
    if (idx.isValid() && OnRecordDoubleClick)
        OnRecordDoubleClick(idx.row());
}

}  // namespace vantelo

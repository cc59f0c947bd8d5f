// A history grid (`Grid1` over History, `Grid2` over CapHistory): a table view
// bound to a table, whose current row is the table's current record. A key
// asks whether to delete the current record; only an explicit Yes deletes.
#pragma once

#include "data/TTableModel.h"

#include <QTableView>

namespace vantelo {

// Readable column titles for the history tables' fields.
QString HistoryFieldTitle(const QString& field);
// True for the History record of a video-service upload (its file in
// NameOut, "S" in PathInpt1 and the rating in PathOut by the record layout).
bool IsUploadRecord(const TTable& table, int row);
// The file the History record at `row` names: an upload's file, else the
// output, else the first input (a save keeps what it wrote there).
QString HistoryRecordFile(const TTable& table, int row);

// A history table as the grids show it: readable titles, and an upload's
// layout fields shown as what they mean.
class THistoryModel : public TTableModel {
    Q_OBJECT
public:
    using TTableModel::TTableModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};

class THistGrid : public QTableView {
    Q_OBJECT
public:
    explicit THistGrid(QWidget* parent = nullptr);
    ~THistGrid() override;

    // Binds the grid to `table` (which must outlive the binding); `nameField`
    // names the record in the delete question. Null unbinds.
    void Bind(TTable* table, const QString& nameField);
    TTableModel* Model() const { return m_model; }
    TTable* Table() const { return m_model ? m_model->Table() : nullptr; }

    // Asks about and deletes the current record (what a key press does).
    void AskDeleteCurrent();

signals:
    void RecordDoubleClicked(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void FollowTable();
    THistoryModel* m_model = nullptr;
    QString m_nameField;
    int m_observer = 0;
};

}  // namespace vantelo

// A history grid (`Grid1` over History, `Grid2` over CapHistory): a table view
// bound to a table, whose current row is the table's current record. A key
// asks whether to delete the current record; only an explicit Yes deletes.
#pragma once

#include "data/TTableModel.h"

#include <QTableView>
#include <functional>

namespace vantelo {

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

    // Double click on a record; the argument is the row.
    std::function<void(int)> OnRecordDoubleClick;

    // Asks about and deletes the current record (what a key press does).
    void AskDeleteCurrent();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void FollowTable();
    TTableModel* m_model = nullptr;
    QString m_nameField;
    int m_observer = 0;
};

}  // namespace vantelo

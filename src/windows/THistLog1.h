// The history log window: the operations, sharing and slide-show histories in
// three grids over table objects of its own. Rows the program adds while it is
// open appear at once (it follows the main window's tables), a row deleted
// here leaves the main window's grids at once, and a double click plays the
// row's file.
#pragma once

#include "core/THistGrid.h"
#include "data/TTableModel.h"
#include "data/TableDefs.h"

#include <QHash>
#include <QPixmap>
#include <QTableView>
#include <QWidget>
#include <memory>

class QPushButton;
class QSplitter;

namespace vantelo {

class TWindowCore;

// A table model whose picture columns show a small thumbnail, decoded only
// when a view asks for that cell (that is, for rows on screen).
class THistLogModel : public THistoryModel {
    Q_OBJECT
public:
    using THistoryModel::THistoryModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Pictures decoded so far (for tests and the benchmark).
    int DecodedCount() const { return decoded_; }

    static constexpr QSize ThumbSize{48, 27};

private:
    QPixmap Thumbnail(int row, int column) const;
    mutable QHash<qint64, QPixmap> cache_;  // by record ID and column
    mutable int decoded_ = 0;
};

class THistLog1 : public QWidget {
    Q_OBJECT
public:
    explicit THistLog1(TWindowCore& core, QWidget* parent = nullptr);
    ~THistLog1() override;

    QPushButton* DeleteBtn = nullptr;
    QPushButton* HelpBtn = nullptr;
    QSplitter* Splitter1 = nullptr;
    QTableView* Grid1 = nullptr;  // operations (History)
    QTableView* Grid2 = nullptr;  // sharing (TethHist)
    QTableView* Grid3 = nullptr;  // slide shows (SldShwHist)

    // Which grid was clicked last: "J" Grid1, "T" Grid2, "S" Grid3.
    QString GRIDSELFLG = QStringLiteral("J");

    // The window's own table objects.
    TTable* Table(TTableKind kind) const;

    // The show steps: opens the tables whose files exist, styles the grids.
    void ShowSteps();
    // Text and fill colours from the options (after a style or colour change).
    void StyleGrids();
    void DeleteClick();
    void GridDoubleClick(QTableView* grid, int row);
    // Reads the tables again from their files.
    void Reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Pane {
        TTableKind Kind;
        QTableView* Grid;
        QString Letter;
        QString NameField;
        QString PathField;
        std::unique_ptr<TTable> Table;
        THistLogModel* Model = nullptr;
        int Observer = 0;            // on the main window's table
        std::weak_ptr<int> MainAlive;
    };
    Pane* PaneOf(QTableView* grid);
    Pane* PaneOf(const QString& letter);
    void OpenPane(Pane& p);
    void FollowMain(Pane& p);
    void TellMain(Pane& p);

    TWindowCore& core_;
    Pane panes_[3];
    bool telling_ = false;
};

}  // namespace vantelo

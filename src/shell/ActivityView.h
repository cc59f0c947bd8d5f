// The player pane's one activity indicator: a row per running job of the
// core's activity (its text, its bar in its own range and its Cancel), hidden
// while nothing runs.
//
// UI thread only.
#pragma once

#include <QHash>
#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace vantelo {

class TActivity;
class TJob;

class ActivityView : public QWidget {
    Q_OBJECT
public:
    ActivityView(TActivity& activity, QWidget* parent = nullptr);

    struct Row {
        QWidget* Box = nullptr;
        QLabel* Text = nullptr;
        QProgressBar* Bar = nullptr;
        QToolButton* Cancel = nullptr;
    };
    // The row that shows `job`; empty when none does.
    Row RowOf(const TJob* job) const { return rows_.value(job); }
    int RowCount() const { return int(rows_.size()); }

private:
    void Add(TJob* job);
    void Remove(TJob* job);
    void Update(const TJob* job);

    QVBoxLayout* layout_;
    QHash<const TJob*, Row> rows_;
};

}  // namespace vantelo

/*
 * Mirrors the activity's running jobs as rows of widgets, keyed by job pointer in rows_.
 * JobStarted leads to Add, a job's Changed to Update and JobEnded to Remove, while a row's Cancel
 * button calls the job directly.
 */
#include "ActivityView.h"

#include "core/TActivity.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantelo {

ActivityView::ActivityView(TActivity& activity, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("ActivityView"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(1);
    // Jobs already running sent their JobStarted before this view was connected, so they are added
    // by hand.
    for (TJob* job : activity.Jobs())
        Add(job);
    connect(&activity, &TActivity::JobStarted, this, &ActivityView::Add);
    connect(&activity, &TActivity::JobEnded, this, &ActivityView::Remove);
    setVisible(!rows_.isEmpty());
}

void ActivityView::Add(TJob* job)
{
    Row row;
    row.Box = new QWidget(this);
    auto* line = new QHBoxLayout(row.Box);
    line->setContentsMargins(2, 0, 2, 0);
    row.Text = new QLabel(row.Box);
    // Job texts may hold names from other computers.
    row.Text->setTextFormat(Qt::PlainText);
    row.Text->setMinimumWidth(60);
    // A long text is cut off instead of widening the pane; Update puts the whole text in the
    // tooltip.
    row.Text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row.Bar = new QProgressBar(row.Box);
    row.Bar->setFixedHeight(12);
    row.Bar->setTextVisible(false);
    row.Cancel = new QToolButton(row.Box);
    row.Cancel->setText(tr("Cancel"));
    row.Cancel->setEnabled(job->Cancellable());
    line->addWidget(row.Text, 2);
    line->addWidget(row.Bar, 3);
    line->addWidget(row.Cancel);
    layout_->addWidget(row.Box);
    rows_.insert(job, row);
    connect(row.Cancel, &QToolButton::clicked, job, &TJob::Cancel);
    // Qt drops this connection when either the job or the view is destroyed, so the captured
    // pointer is not used after that.
    connect(job, &TJob::Changed, this, [this, job] { Update(job); });
    Update(job);
    show();
}

void ActivityView::Remove(TJob* job)
{
    const Row row = rows_.take(job);
    // Deletes the label, bar and button with it, as they are its children. For an unknown job Box
    // is null and nothing happens.
    delete row.Box;
    setVisible(!rows_.isEmpty());
}

void ActivityView::Update(const TJob* job)
{
    const Row row = rows_.value(job);
    if (!row.Box)
        return;
    row.Text->setText(job->Text());
    row.Text->setToolTip(job->Text());
    // The range goes first because QProgressBar ignores a value outside its current range. A range
    // of 0 to 0 shows a busy bar.
    row.Bar->setRange(job->Minimum(), job->Maximum());
    row.Bar->setValue(job->Value());
    row.Cancel->setToolTip(tr("Stop: %1").arg(job->Text()));
}

}  // namespace vantelo

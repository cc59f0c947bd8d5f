/*
 * Keeps the list of running jobs and tells listeners when one starts, changes or ends. Begin makes
 * a job, lists it and hands its ownership to the caller; destroying the token takes it off the
 * list through Ended. Every setter that changes something emits the job's own Changed first and
 * then the shared JobsChanged.
 */
#include "TActivity.h"

namespace vantelo {

QString JobKindText(TJobKind kind)
{
    switch (kind) {
    case TJobKind::Save: return QStringLiteral("saving a file");
    case TJobKind::Cut: return QStringLiteral("cutting a file");
    case TJobKind::Join: return QStringLiteral("joining files");
    case TJobKind::Merge: return QStringLiteral("merging files");
    case TJobKind::SlideShow: return QStringLiteral("making a slide show");
    case TJobKind::Send: return QStringLiteral("sending to another computer");
    case TJobKind::Upload: return QStringLiteral("uploading a video");
    case TJobKind::Recording: return QStringLiteral("recording");
    }
    return {};
}

TJob::TJob(TActivity& activity, TJobKind kind, const QString& text, bool cancellable)
    : activity_(activity), kind_(kind), text_(text), cancellable_(cancellable)
{
}

TJob::~TJob() { activity_.Ended(this); }

void TJob::SetText(const QString& text)
{
    if (text_ == text)
        return;
    text_ = text;
    emit Changed();
    emit activity_.JobsChanged();
}

void TJob::SetRange(int minimum, int maximum)
{
    if (maximum < minimum)
        maximum = minimum;
    if (min_ == minimum && max_ == maximum)
        return;
    min_ = minimum;
    max_ = maximum;
    // A smaller range pulls the value in with it: 80 in 0..100 becomes 50 when the range turns
    // 0..50.
    value_ = qBound(min_, value_, max_);
    emit Changed();
    emit activity_.JobsChanged();
}

void TJob::SetValue(int value)
{
    value = qBound(min_, value, max_);
    if (value_ == value)
        return;
    value_ = value;
    emit Changed();
    emit activity_.JobsChanged();
}

void TJob::Cancel()
{
    if (cancellable_)
        emit CancelRequested();
}

TActivity::~TActivity()
{
    // Tokens outliving the service would reach it from their destructors.
    Q_ASSERT(jobs_.isEmpty());
}

TJobToken TActivity::Begin(TJobKind kind, const QString& text, bool cancellable)
{
    TJobToken job(new TJob(*this, kind, text, cancellable));
    jobs_.append(job.get());
    // Listeners run before the caller has the token, so the caller's CancelRequested connection
    // does not exist yet.
    emit JobStarted(job.get());
    emit JobsChanged();
    return job;
}

bool TActivity::Running(TJobKind kind) const
{
    for (const TJob* job : jobs_)
        if (job->Kind() == kind)
            return true;
    return false;
}

void TActivity::CancelAll()
{
    // A cancel may end a job at once and so change the list.
    const QList<TJob*> jobs = jobs_;
    // The copy may hold jobs that an earlier cancel has already destroyed; looking the pointer up
    // in the live list avoids touching them.
    for (TJob* job : jobs)
        if (jobs_.contains(job))
            job->Cancel();
}

void TActivity::Ended(TJob* job)
{
    if (!jobs_.removeOne(job))
        return;
    // The job is off the list already, so Busy() is right for listeners. It is being destroyed, so
    // they must not keep the pointer.
    emit JobEnded(job);
    emit JobsChanged();
}

}  // namespace vantelo

// Running jobs (save, cut, join, merge, slide show, send, upload, recording).
// A job takes a token from TActivity::Begin and holds it while it runs: the
// token carries the job's own range, value and text, and its Cancel. The
// player pane's activity view shows every token; closing the window asks
// while any is held. Dropping the token ends the job in the view.
//
//   feature ── Begin ──▶ TJob (range, value, text) ──▶ TActivity::JobsChanged ──▶ view
//   view / close ── Cancel ──▶ TJob::CancelRequested ──▶ feature stops its run
//
// UI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace vantelo {

enum class TJobKind { Save, Cut, Join, Merge, SlideShow, Send, Upload, Recording };

// What the close question calls the job ("saving", "a recording", ...).
QString JobKindText(TJobKind kind);

class TActivity;

class TJob : public QObject {
    Q_OBJECT
public:
    ~TJob() override;

    TJobKind Kind() const { return kind_; }
    QString Text() const { return text_; }
    int Minimum() const { return min_; }
    int Maximum() const { return max_; }
    int Value() const { return value_; }
    // False for a job that cannot be stopped from outside.
    bool Cancellable() const { return cancellable_; }

    void SetText(const QString& text);
    void SetRange(int minimum, int maximum);
    void SetValue(int value);
    // Asks the job's owner to stop it; the job ends when the owner drops its token.
    void Cancel();

signals:
    void Changed();
    void CancelRequested();

private:
    friend class TActivity;
    TJob(TActivity& activity, TJobKind kind, const QString& text, bool cancellable);

    TActivity& activity_;
    TJobKind kind_;
    QString text_;
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
    bool cancellable_ = true;
};

using TJobToken = std::unique_ptr<TJob>;

class TActivity : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TActivity() override;

    // The job runs until the token goes; connect to its CancelRequested to stop it.
    TJobToken Begin(TJobKind kind, const QString& text, bool cancellable = true);
    QList<TJob*> Jobs() const { return jobs_; }
    bool Busy() const { return !jobs_.isEmpty(); }
    bool Running(TJobKind kind) const;
    // Cancels every job (a close the user confirmed).
    void CancelAll();

signals:
    void JobStarted(vantelo::TJob* job);
    void JobEnded(vantelo::TJob* job);
    // A job started, ended or changed its text, range or value.
    void JobsChanged();

private:
    friend class TJob;
    void Ended(TJob* job);

    QList<TJob*> jobs_;  // in start order; the tokens own them
};

}  // namespace vantelo

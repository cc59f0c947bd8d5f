#include "TOperationRun.h"

#include "convert/TAVConverter.h"
#include "runtime/Dispatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace vantelo {

namespace fs = std::filesystem;

namespace {

fs::path Resolved(const QString& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path.toStdString()), ec);
    if (ec)
        p = fs::path(path.toStdString());
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

// Read without setting it: umask() would change it for every thread meanwhile.
mode_t ProcessUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 022;
}

// "clip.mp4" -> "clip.partial-Ab12Cd.mp4" beside it: the same extension keeps
// the muxer that the name chooses.
QString MakeWorkFile(const QString& finalPath)
{
    const QFileInfo info(finalPath);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QTemporaryFile temp(info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                        QStringLiteral(".partial-XXXXXX") + suffix);
    temp.setAutoRemove(false);
    if (!temp.open())
        return {};
    const QString name = temp.fileName();
    temp.close();
    // The result keeps the permissions a new file gets, not the work file's private ones.
    ::chmod(QFile::encodeName(name).constData(), 0666 & ~ProcessUmask());
    return name;
}

}  // namespace

// Shared by the run and its task's thread; the run may be gone when the
// task's last report arrives, which `alive` tells.
struct TOperationRun::TTaskState final : TRunTaskControl {
    std::atomic<bool> stop{false};
    std::atomic<bool> alive{true};
    std::atomic<int> permille{0};
    std::atomic<bool> progressQueued{false};
    std::mutex lock;
    bool done = false, stopped = false;
    QString error;
    IDispatcher* dispatcher = nullptr;
    std::function<void()> onProgress;  // runs on the dispatcher

    bool StopRequested() const override { return stop.load(); }
    void SetProgress(double fraction) override
    {
        const int p = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000);
        if (p == permille.exchange(p) || progressQueued.exchange(true))
            return;
        dispatcher->post([keep = self] {
            if (auto s = keep.lock()) {
                s->progressQueued = false;
                if (s->alive && s->onProgress)
                    s->onProgress();
            }
        });
        dispatcher->wake();
    }
    std::weak_ptr<TTaskState> self;
    std::function<void()> onEnded;  // runs on the dispatcher
};

bool TOperationRun::SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    std::error_code ec;
    if (fs::equivalent(fs::path(a.toStdString()), fs::path(b.toStdString()), ec))
        return true;  // also hard links
    return Resolved(a) == Resolved(b);
}

bool TOperationRun::WritesThroughWorkFile(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("-") || path.contains(QLatin1String("://")) ||
        path.startsWith(QLatin1String("pipe:")))
        return false;
    const QFileInfo info(path);
    return !info.exists() || info.isFile();
}

TOperationRun::TOperationRun(TAVConverter& converter, QString tempFolder, IDispatcher* dispatcher)
    : FConverter(converter), FTempFolder(std::move(tempFolder)),
      FDispatcher(dispatcher ? dispatcher : &DefaultDispatcher())
{
}

TOperationRun::~TOperationRun()
{
    OnFinished = nullptr;
    OnProgress = nullptr;
    if (FConverter.State() != csNone) {
        FConverter.Stop();
        FConverter.WaitFor();
    }
    if (FTask) {
        FTask->alive = false;
        FTask->stop = true;
    }
    if (FTaskThread.joinable())
        FTaskThread.join();
    if (FOutcome == TRunOutcome::Running)
        Finish(TRunOutcome::Stopped, QString());
    RemoveHandlers();
}

QString TOperationRun::Start(TRunRequest request)
{
    if (Running() || FConverter.State() != csNone)
        return QStringLiteral("The previous run has not finished yet.");
    if (request.Outputs.isEmpty())
        return QStringLiteral("No output file was given.");
    for (const QString& out : request.Outputs)
        for (const QString& in : request.Inputs)
            if (SameFile(in, out))
                return QStringLiteral("The output file is one of the inputs - ") + out;

    FRequest = std::move(request);
    FWork.clear();
    FTempFiles.clear();
    FError.clear();
    FErrorSeen = FStopSeen = FCompleteSeen = FProgressSeen = FWrote = false;
    FLastPercent = -1;

    for (const QString& out : FRequest.Outputs) {
        if (!WritesThroughWorkFile(out)) {
            FWork << out;
            continue;
        }
        const QString work = MakeWorkFile(out);
        if (work.isEmpty()) {
            for (const QString& w : FWork)
                if (!FRequest.Outputs.contains(w))
                    QFile::remove(w);
            FWork.clear();
            return QStringLiteral("Cannot write into the folder of - ") + out;
        }
        FWork << work;
    }

    auto abandon = [this](const QString& why) {
        for (int i = 0; i < FWork.size(); ++i)
            if (FWork[i] != FRequest.Outputs[i])
                QFile::remove(FWork[i]);
        FWork.clear();
        RemoveTempFiles();
        return why;
    };
    try {
        if (FRequest.Configure)
            FRequest.Configure(FConverter, FWork, *this);
    } catch (const std::exception& e) {
        return abandon(QString::fromStdString(e.what()));
    }
    if (FRequest.Task) {
        FOutcome = TRunOutcome::Running;
        StartTask();
        return {};
    }
    InstallHandlers();
    FConverter.SetLastErrorMessage(std::string());  // a failure names this run's library line only
    FOutcome = TRunOutcome::Running;
    try {
        FConverter.Convert();
    } catch (const std::exception& e) {
        FOutcome = TRunOutcome::None;
        return abandon(QString::fromStdString(e.what()));
    }
    return {};
}

void TOperationRun::StartTask()
{
    if (FTaskThread.joinable())
        FTaskThread.join();  // a finished task's thread
    FTask = std::make_shared<TTaskState>();
    FTask->self = FTask;
    FTask->dispatcher = FDispatcher;
    FTask->onProgress = [this] { Progressed(); };
    FTask->onEnded = [this] { TaskEnded(); };
    FTaskThread = std::thread([state = FTask, task = FRequest.Task, work = FWork] {
        bool done = false, stopped = false;
        QString error;
        try {
            done = task(work, *state);
            stopped = !done;
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        {
            std::lock_guard<std::mutex> g(state->lock);
            state->done = done;
            state->stopped = stopped;
            state->error = error;
        }
        IDispatcher* dispatcher = state->dispatcher;
        dispatcher->post([state] {
            if (state->alive && state->onEnded)
                state->onEnded();
        });
        dispatcher->wake();
    });
}

void TOperationRun::TaskEnded()
{
    if (FTaskThread.joinable())
        FTaskThread.join();
    bool done, stopped;
    QString error;
    {
        std::lock_guard<std::mutex> g(FTask->lock);
        done = FTask->done;
        stopped = FTask->stopped;
        error = FTask->error;
    }
    if (FOutcome != TRunOutcome::Running)
        return;
    if (done)
        Finish(TRunOutcome::Done, QString());
    else if (stopped)
        Finish(TRunOutcome::Stopped, QString());
    else
        Finish(TRunOutcome::Failed, error);
}

void TOperationRun::Stop()
{
    if (FOutcome == TRunOutcome::Running && FRequest.Stopping)
        FRequest.Stopping();
    if (FTask && FOutcome == TRunOutcome::Running)
        FTask->stop = true;
    if (FConverter.State() != csNone)
        FConverter.Stop();
}

int TOperationRun::Progress() const
{
    if (FTask && FRequest.Task)
        return FTask->permille / 10;
    return std::clamp(FConverter.Progress(), 0, 100);
}

QString TOperationRun::TempFile(const QString& suffix)
{
    if (!QDir().mkpath(FTempFolder))
        throw std::runtime_error("Cannot make the folder for temporary files - " + FTempFolder.toStdString());
    QTemporaryFile temp(QDir(FTempFolder).filePath(QStringLiteral("run-XXXXXX") + suffix));
    temp.setAutoRemove(false);
    if (!temp.open())
        throw std::runtime_error("Cannot make a temporary file in - " + FTempFolder.toStdString());
    const QString name = temp.fileName();
    temp.close();
    FTempFiles << name;
    return name;
}

void TOperationRun::InstallHandlers()
{
    if (OnProgress)
        FConverter.OnProgress = [this](TAVConverter*) { Progressed(); };
    else
        FConverter.OnProgress = nullptr;
    FConverter.OnError = [this](TAVConverter*, const std::string& message, const std::string& last, bool& handled) {
        handled = true;
        Failed(message, last);
    };
    FConverter.OnStopped = [this](TAVConverter*) { Stopped(); };
    FConverter.OnComplete = [this](TAVConverter*) { Completed(); };
    // The outcome is told once the worker has ended, so that OnFinished may
    // start the next run on the same converter.
    FConverter.OnRunEnded = [this, alive = std::weak_ptr<int>(FAlive)](TAVConverter*) {
        if (alive.lock())
            ConverterEnded();
    };
}

void TOperationRun::RemoveHandlers()
{
    FConverter.OnProgress = nullptr;
    FConverter.OnError = nullptr;
    FConverter.OnStopped = nullptr;
    FConverter.OnComplete = nullptr;
    FConverter.OnRunEnded = nullptr;
}

void TOperationRun::Progressed()
{
    FProgressSeen = true;
    if (FOutcome != TRunOutcome::Running || !OnProgress)
        return;
    const int p = Progress();
    if (p != FLastPercent) {
        FLastPercent = p;
        OnProgress(p);
    }
}

void TOperationRun::Failed(const std::string& message, const std::string& lastError)
{
    FErrorSeen = true;
    FError = QString::fromStdString(ErrorWithLastLog(message, lastError));
    // What a recording wrote is complete only once the converter has closed it.
    FWrote = FWrote || FProgressSeen || FConverter.ConvertedDuration() > 0;
}

void TOperationRun::Stopped()
{
    FStopSeen = true;
    // Read here: the converter clears its statistics before it completes.
    FWrote = FWrote || FProgressSeen || FConverter.ConvertedDuration() > 0;
}

void TOperationRun::Completed() { FCompleteSeen = true; }

void TOperationRun::ConverterEnded()
{
    if (FOutcome != TRunOutcome::Running)
        return;
    if (FErrorSeen)
        Finish(TRunOutcome::Failed, FError);
    else if (FStopSeen && (!FRequest.StopIsSuccess || !FWrote))
        Finish(TRunOutcome::Stopped, QString());  // a recording stopped before its first picture holds nothing
    else if (FStopSeen || FCompleteSeen)
        Finish(TRunOutcome::Done, QString());
    else
        Finish(TRunOutcome::Failed, QStringLiteral("The conversion ended without a result."));
}

void TOperationRun::Finish(TRunOutcome outcome, const QString& message)
{
    TRunResult result;
    result.Outcome = outcome;
    result.Message = message;
    result.Record = FRequest.Record;

    // A failed recording keeps its file only when pictures or sound reached it:
    // a failure before the first packet leaves nothing behind.
    const bool keep = outcome == TRunOutcome::Done ||
                      (outcome == TRunOutcome::Failed && FRequest.KeepPartialOnFailure && FWrote);
    if (outcome == TRunOutcome::Done && FRequest.EndNote)
        result.Note = FRequest.EndNote();
    for (int i = 0; i < FWork.size(); ++i) {
        const QString& work = FWork[i];
        const QString& out = FRequest.Outputs[i];
        if (work == out) {
            if (keep)
                result.Written << out;
            continue;
        }
        if (!keep || (outcome != TRunOutcome::Done && QFileInfo(work).size() <= 0)) {
            QFile::remove(work);
            continue;
        }
        std::error_code ec;
        fs::rename(work.toStdString(), out.toStdString(), ec);
        if (ec) {
            // Nothing is lost: the result stays under its work name.
            result.Outcome = TRunOutcome::Failed;
            result.Message = QStringLiteral("The file was written as - ") + work +
                             QStringLiteral("\nbut could not be renamed to - ") + out + QLatin1Char('\n') +
                             QString::fromStdString(ec.message());
            continue;
        }
        result.Written << out;
    }
    FWork.clear();
    RemoveTempFiles();
    // A finished run is whole, also when the input did not tell its length.
    if (result.Outcome == TRunOutcome::Done && OnProgress && FLastPercent != 100) {
        FLastPercent = 100;
        OnProgress(100);
    }
    FOutcome = result.Outcome;
    if (OnFinished)
        OnFinished(result);
}

void TOperationRun::RemoveTempFiles()
{
    for (const QString& f : FTempFiles)
        QFile::remove(f);
    FTempFiles.clear();
}

}  // namespace vantelo

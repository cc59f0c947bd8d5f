/*
 * Runs one request at a time, through the converter or as a task on its own thread, and gives work
 * files their final names only at the end. Start makes a work file beside each ordinary output,
 * lets Configure set up the run and starts it. The converter's callbacks for error, stop and
 * completion only note what happened; ConverterEnded, or TaskEnded for a task, turns that into an
 * outcome. Both lead to Finish, which renames or removes the work files, cleans up and calls
 * OnFinished. FWork and the request's Outputs run in parallel; an equal pair means the output is
 * written directly.
 */
#include "TOperationRun.h"

#include "convert/TAVConverter.h"
#include "FileNames.h"
#include "runtime/Dispatcher.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vantelo {

namespace fs = std::filesystem;

namespace {

fs::path Bytes(const QString& path) { return fs::path(FileNameBytes(path)); }

// weakly_canonical follows links in the part that exists and only tidies the rest, so an output
// not yet written can be compared too: with /v/link pointing to /data, /v/link/new.mp4 gives
// /data/new.mp4.
fs::path Resolved(const QString& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(Bytes(path), ec);
    if (ec)
        p = Bytes(path);
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

// Read without setting it: umask() would change it for every thread meanwhile.
mode_t ProcessUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // The value is octal: "0022" gives 022, and a new file then gets 0666 & ~022 = 0644.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 022;
}

// Makes the missing folders of `folder`; those it made go into `made`,
// outermost first.
bool MakeFolders(const fs::path& folder, std::vector<fs::path>& made)
{
    // Walks up to the first folder that exists; the root is its own parent and ends the walk. With
    // only /a there, /a/b/c collects /a/b/c and /a/b, and the second loop makes them in reverse.
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path f = folder; !f.empty() && !fs::exists(f, ec); f = f.parent_path()) {
        missing.push_back(f);
        if (f == f.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // False without an error means the folder was already there. After a failure `made` still
        // holds the earlier ones, for Start to remove.
        if (!fs::create_directory(*it, ec) && ec)
            return false;
        made.push_back(*it);
    }
    return fs::is_directory(folder, ec);
}

// Removes the folders a run made, innermost first, as long as they are empty.
void RemoveMadeFolders(std::vector<fs::path>& made)
{
    // An outer folder gets empty only once the one inside it is gone.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        std::error_code ec;
        if (fs::is_empty(*it, ec) && !ec)
            fs::remove(*it, ec);
    }
    made.clear();
}

// `text` cut to at most `size` bytes, not inside a UTF-8 sequence.
std::string CutBytes(std::string text, size_t size)
{
    if (text.size() <= size)
        return text;
    size_t end = size;
    // Back off over continuation bytes to the lead byte of a cut sequence.
    size_t k = end;
    // Cutting "aé" (61 C3 A9) to 2 bytes ends after the lead byte C3, which needs 2 bytes and has
    // 1, so only "a" remains. Three steps back are enough, as a sequence has no more continuation
    // bytes.
    while (k > 0 && (static_cast<unsigned char>(text[k - 1]) & 0xC0) == 0x80 && end - k < 3)
        --k;
    if (k > 0 && static_cast<unsigned char>(text[k - 1]) >= 0xC0) {
        const unsigned char lead = static_cast<unsigned char>(text[k - 1]);
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (end - (k - 1) < need)
            end = k - 1;
    }
    text.resize(end);
    return text;
}

// "clip.mp4" -> "clip.partial-Ab12Cd.mp4" beside it: the same extension keeps
// the muxer that the name chooses. A name that would pass the folder's
// longest name gets a shorter stem. Missing folders are made.
QString MakeWorkFile(const QString& finalPath, std::vector<fs::path>& madeFolders)
{
    fs::path out = fs::absolute(Bytes(finalPath));
    const fs::path folder = out.parent_path();
    if (!MakeFolders(folder, madeFolders))
        return {};
    const std::string name = out.filename().string();
    std::string ext = out.extension().string();
    std::string stem = name.substr(0, name.size() - ext.size());
    const std::string mid = ".partial-XXXXXX";
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0)
        longest = NAME_MAX;
    const size_t max = static_cast<size_t>(longest);
    // The 1 keeps room for at least one byte of stem.
    if (mid.size() + ext.size() + 1 > max)
        ext = CutBytes(ext, max - mid.size() - 1);
    // With a limit of 255, 15 bytes of mid and ".mp4", the stem may have 236 bytes.
    if (stem.size() + mid.size() + ext.size() > max)
        stem = CutBytes(stem, max - mid.size() - ext.size());
    std::string path = (folder / (stem + mid + ext)).string();
    // mkstemps fills in the X's before the extension and creates the file under a name not yet
    // taken, so two runs to the same output do not share a work file.
    const int fd = ::mkstemps(path.data(), static_cast<int>(ext.size()));
    if (fd < 0)
        return {};
    ::close(fd);
    // The result keeps the permissions a new file gets, not the work file's private ones.
    ::chmod(path.c_str(), 0666 & ~ProcessUmask());
    return FileNameFromBytes(path);
}

void RemoveFile(const QString& path)
{
    std::error_code ec;
    fs::remove(Bytes(path), ec);
}

}  // namespace

// Shared by the run and its task's thread; the run may be gone when the
// task's last report arrives, which `alive` tells.
struct TOperationRun::TTaskState final : TRunTaskControl {
    // Nothing interrupts a task; it has to ask StopRequested and return.
    std::atomic<bool> stop{false};
    std::atomic<bool> alive{true};
    std::atomic<int> permille{0};
    // True while a report waits on the dispatcher, so that only one waits at a time.
    std::atomic<bool> progressQueued{false};
    // Guards done, stopped and error.
    std::mutex lock;
    bool done = false, stopped = false;
    QString error;
    IDispatcher* dispatcher = nullptr;
    std::function<void()> onProgress;  // runs on the dispatcher

    bool StopRequested() const override { return stop.load(); }
    void SetProgress(double fraction) override
    {
        const int p = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000);
        // The new value is stored before the queue flag is looked at, so a report already waiting
        // reads the latest one. 0.4567 is kept as 456 and shown by Progress as 45.
        if (p == permille.exchange(p) || progressQueued.exchange(true))
            return;
        dispatcher->post([keep = self] {
            if (auto s = keep.lock()) {
                // Cleared before the callback, so a value set while it runs queues a report of its
                // own.
                s->progressQueued = false;
                if (s->alive && s->onProgress)
                    s->onProgress();
            }
        });
        dispatcher->wake();
    }
    // Weak, as an owning pointer to itself would keep the state for good.
    std::weak_ptr<TTaskState> self;
    std::function<void()> onEnded;  // runs on the dispatcher
};

bool TOperationRun::SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    // equivalent compares the files themselves and needs them to exist; otherwise the resolved
    // names decide.
    std::error_code ec;
    if (fs::equivalent(Bytes(a), Bytes(b), ec))
        return true;  // also hard links
    return Resolved(a) == Resolved(b);
}

bool TOperationRun::WritesThroughWorkFile(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("-") || path.contains(QLatin1String("://")) ||
        path.startsWith(QLatin1String("pipe:")))
        return false;
    // An existing device or named pipe is written directly: a rename onto /dev/null would put a
    // plain file in its place. A name that does not exist yet gets a work file.
    std::error_code ec;
    const fs::file_status st = fs::status(Bytes(path), ec);
    return !fs::exists(st) || fs::is_regular_file(st);
}

// The converter and the dispatcher are only referred to and must outlive the run.
TOperationRun::TOperationRun(TAVConverter& converter, QString tempFolder, IDispatcher* dispatcher)
    : FConverter(converter), FTempFolder(std::move(tempFolder)),
      FDispatcher(dispatcher ? dispatcher : &DefaultDispatcher())
{
}

TOperationRun::~TOperationRun()
{
    // The callbacks go first, so that nothing below calls back into an owner that may be half
    // destroyed.
    OnFinished = nullptr;
    OnProgress = nullptr;
    if (FConverter.State() != csNone) {
        FConverter.Stop();
        FConverter.WaitFor();
    }
    if (FTask) {
        // Reports still queued on the dispatcher find alive false and leave the run alone. The
        // join below waits until the task returns.
        FTask->alive = false;
        FTask->stop = true;
    }
    if (FTaskThread.joinable())
        FTaskThread.join();
    if (FOutcome == TRunOutcome::Running)
        Finish(TRunOutcome::Stopped, QString());
    RemoveHandlers();
}

// Returns an empty text once the run has started, else the reason; a run refused here does not
// reach OnFinished.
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
        const QString work = MakeWorkFile(out, FMadeFolders);
        if (work.isEmpty()) {
            // An entry equal to an output is that file itself, written directly, and must stay.
            for (const QString& w : FWork)
                if (!FRequest.Outputs.contains(w))
                    RemoveFile(w);
            FWork.clear();
            RemoveMadeFolders(FMadeFolders);
            return QStringLiteral("Cannot write into the folder of - ") + out;
        }
        FWork << work;
    }

    // For failures once every output has its entry. Configure may already have asked for temporary
    // files, so they go too.
    auto abandon = [this](const QString& why) {
        for (int i = 0; i < FWork.size(); ++i)
            if (FWork[i] != FRequest.Outputs[i])
                RemoveFile(FWork[i]);
        FWork.clear();
        RemoveMadeFolders(FMadeFolders);
        RemoveTempFiles();
        return why;
    };
    try {
        if (FRequest.Configure)
            FRequest.Configure(FConverter, FWork, *this);
    } catch (const std::exception& e) {
        return abandon(FileNameFromBytes(e.what()));
    }
    if (FRequest.Task) {
        // Set before the thread starts: TaskEnded ignores a run that is not Running.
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
        return abandon(FileNameFromBytes(e.what()));
    }
    return {};
}

void TOperationRun::StartTask()
{
    // Assigning to a std::thread that is still joinable would end the program.
    if (FTaskThread.joinable())
        FTaskThread.join();  // a finished task's thread
    FTask = std::make_shared<TTaskState>();
    FTask->self = FTask;
    FTask->dispatcher = FDispatcher;
    FTask->onProgress = [this] { Progressed(); };
    FTask->onEnded = [this] { TaskEnded(); };
    // The thread gets copies and the shared state but not `this`. A task that returns false counts
    // as stopped, one that throws as failed.
    FTaskThread = std::thread([state = FTask, task = FRequest.Task, work = FWork] {
        bool done = false, stopped = false;
        QString error;
        try {
            done = task(work, *state);
            stopped = !done;
        } catch (const std::exception& e) {
            error = FileNameFromBytes(e.what());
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
    // FRequest.Check is not called for a task; what the task returned or threw decides alone.
    if (done)
        Finish(TRunOutcome::Done, QString());
    else if (stopped)
        Finish(TRunOutcome::Stopped, QString());
    else
        Finish(TRunOutcome::Failed, error);
}

// Only asks: the outcome comes later through TaskEnded or ConverterEnded, once the work has really
// ended.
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
    // FTask stays set after a task run, so the request tells whether its figure applies to this
    // one.
    if (FTask && FRequest.Task)
        return FTask->permille / 10;
    return std::clamp(FConverter.Progress(), 0, 100);
}

QString TOperationRun::TempFile(const QString& suffix)
{
    const fs::path folder = Bytes(FTempFolder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        throw std::runtime_error("Cannot make the folder for temporary files - " + folder.string());
    const std::string tail = FileNameBytes(suffix);
    std::string path = (folder / ("run-XXXXXX" + tail)).string();
    // Gives a name such as run-Ab12Cd.txt. Listed in FTempFiles, the file is removed when the run
    // finishes or Start gives it up, so Configure need not clean up.
    const int fd = ::mkstemps(path.data(), static_cast<int>(tail.size()));
    if (fd < 0)
        throw std::runtime_error("Cannot make a temporary file in - " + folder.string());
    ::close(fd);
    const QString name = FileNameFromBytes(path);
    FTempFiles << name;
    return name;
}

void TOperationRun::InstallHandlers()
{
    // Looked at when the run starts: an OnProgress set later gets no reports while the converter
    // works.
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
        // Checked before `this` is used, as the call could come after the run is gone.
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
    // Noted even when nobody listens: Failed and Stopped take it as a sign that something was
    // written.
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
    FError = FileNameFromBytes(ErrorWithLastLog(message, lastError));
    // The user knows the file by the name asked for, not by its work name.
    for (int i = 0; i < FWork.size() && i < FRequest.Outputs.size(); ++i)
        if (FWork[i] != FRequest.Outputs[i])
            FError.replace(FWork[i], FRequest.Outputs[i]);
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
    // An error counts before a stop, a stop before completion. A stop with StopIsSuccess and
    // something written goes on to Check like a completed run.
    if (FErrorSeen)
        Finish(TRunOutcome::Failed, FError);
    else if (FStopSeen && (!FRequest.StopIsSuccess || !FWrote))
        Finish(TRunOutcome::Stopped, QString());  // a recording stopped before its first picture holds nothing
    else if (FStopSeen || FCompleteSeen) {
        QString failure;
        if (FRequest.Check) {
            try {
                // Runs before any rename, so a work file that fails the check still has its work
                // name.
                FRequest.Check(FWork);
            } catch (const std::exception& e) {
                failure = QString::fromStdString(e.what());
            }
        }
        if (failure.isEmpty())
            Finish(TRunOutcome::Done, QString());
        else
            Finish(TRunOutcome::Failed, failure);
    } else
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
        std::error_code ec;
        const auto size = fs::file_size(Bytes(work), ec);
        // A Done run renames whatever is there; a failed one that may keep its part still drops an
        // empty or missing file.
        if (!keep || (outcome != TRunOutcome::Done && (ec || size == 0))) {
            RemoveFile(work);
            continue;
        }
        // Work file and output share a folder, so the rename replaces an older output in one step,
        // and until then that one is untouched.
        fs::rename(Bytes(work), Bytes(out), ec);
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
    if (result.Written.isEmpty())
        RemoveMadeFolders(FMadeFolders);
    // Folders that now hold a result must not be removed by the next run.
    FMadeFolders.clear();
    RemoveTempFiles();
    // A finished run is whole, also when the input did not tell its length.
    if (result.Outcome == TRunOutcome::Done && OnProgress && FLastPercent != 100) {
        FLastPercent = 100;
        OnProgress(100);
    }
    // Set before OnFinished, which may call Start again; the run's members are not used after that
    // call.
    FOutcome = result.Outcome;
    if (OnFinished)
        OnFinished(result);
}

void TOperationRun::RemoveTempFiles()
{
    for (const QString& f : FTempFiles)
        RemoveFile(f);
    FTempFiles.clear();
}

}  // namespace vantelo

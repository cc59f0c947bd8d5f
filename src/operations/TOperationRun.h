// One run of a media operation on a converter it is given. Every operation
// (save in a profile, cut, join, merge, slide show, recording) states what it
// reads, what it writes and how the converter is set up; the run does the
// rest the same way for all of them:
//
//   Start(request) ─ checks: outputs given, none of them one of the inputs
//        │            (paths resolved: absolute, links, "." and "..")
//        ├─ work file per output, beside it, same extension (missing folders
//        │  are made; a name too long for them gets a shorter stem)
//        ├─ request.Configure(converter, work files, this) ─▶ Convert()
//   converter (worker) ─dispatcher─▶ progress / error / stopped / complete
//        └─ worker ended ─▶ Done: work files renamed into place · Failed /
//           Stopped: removed (a recording keeps what it wrote) ─▶ OnFinished(result)
//
// The record that History shows is fixed when the run starts and handed back
// with the result; whoever started the run decides whether to write it.
//
// Threads: the converter raises its events through its dispatcher; the run's
// handlers and OnProgress / OnFinished run wherever that dispatcher runs them
// (the UI thread in the program, the command line's own loop in vantelo-cli).
// Start, Stop and the destructor belong to that same thread.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vantelo {

class IDispatcher;
class TAVConverter;
class TOperationRun;

enum class TRunOutcome { None, Running, Done, Failed, Stopped };

// What History records of one operation: its letter ("S", "C", "J", "M", ...),
// up to two inputs and an output (any may be empty).
struct TOperationRecord {
    QString Operation;
    QString Input1;
    QString Input2;
    QString Output;
};

// What work done on the run's own thread sees of the run.
class TRunTaskControl {
public:
    virtual ~TRunTaskControl() = default;
    virtual bool StopRequested() const = 0;
    virtual void SetProgress(double fraction) = 0;  // 0..1
};

struct TRunRequest {
    // Every file the run reads, also those named inside a list it reads.
    QStringList Inputs;
    // The files the user asked for. Outputs that are not plain files (devices,
    // pipes, URLs) are written directly.
    QStringList Outputs;
    TOperationRecord Record;
    // A recording: stopping is how it ends well, and a failure after pictures
    // were written keeps them.
    bool StopIsSuccess = false;
    bool KeepPartialOnFailure = false;
    // Called by Stop before the converter is asked to stop: sources that wait
    // (a capture waiting for a picture) are told to end.
    std::function<void()> Stopping;
    // Read when the run has ended: a note for the user about a run that ended
    // on its own (a capture whose screen shrank), empty otherwise.
    std::function<QString()> EndNote;
    // Sets up the converter for the run; `workOutputs` are the names to write,
    // in the order of Outputs. May throw: the run then does not start.
    std::function<void(TAVConverter& converter, const QStringList& workOutputs, TOperationRun& run)> Configure;
    // Asked when the converter has completed, before the work files are put
    // in place (`workOutputs` as for Configure); throws to fail the run with
    // its message, for a result that holds nothing.
    std::function<void(const QStringList& workOutputs)> Check;
    // Work the converter cannot do: run on a thread of its own in place of the
    // converter (after Configure, which may then be empty). Returns true when
    // done, false when it honoured a stop; throws to fail with the message.
    std::function<bool(const QStringList& workOutputs, TRunTaskControl& control)> Task;
};

struct TRunResult {
    TRunOutcome Outcome = TRunOutcome::None;
    QString Message;        // the failure, for the user
    TOperationRecord Record;
    QStringList Written;    // final paths that now hold the result
    QString Note;           // how a run that ended on its own ended (EndNote), for the user
};

class TOperationRun {
public:
    // `tempFolder`: where the run's temporary files go (created when missing).
    // `dispatcher`: the one the converter raises its events through, where a
    // request's own task reports too (null: the default dispatcher).
    TOperationRun(TAVConverter& converter, QString tempFolder, IDispatcher* dispatcher = nullptr);
    // Stops a run still going and waits for its end (its result is not reported).
    ~TOperationRun();
    TOperationRun(const TOperationRun&) = delete;
    TOperationRun& operator=(const TOperationRun&) = delete;

    // A changed percentage while running. Without a handler the converter is
    // not asked to report every step (poll Progress() instead).
    std::function<void(int percent)> OnProgress;
    // Once per started run, when it has ended, its converter is idle and its
    // files are in place: the handler may Start the next run.
    std::function<void(const TRunResult& result)> OnFinished;

    // Checks and starts `request`. Returns an empty text when the run started,
    // otherwise why it did not (nothing was written then).
    QString Start(TRunRequest request);
    bool Running() const { return FOutcome == TRunOutcome::Running; }
    void Stop();
    int Progress() const;
    TRunOutcome Outcome() const { return FOutcome; }
    const TOperationRecord& Record() const { return FRequest.Record; }
    TAVConverter& Converter() { return FConverter; }

    // A new empty file in the temporary folder whose name ends with `suffix`;
    // removed when the run ends. Throws when it cannot be made.
    QString TempFile(const QString& suffix);

    // True when `a` and `b` name the same file after resolving both.
    static bool SameFile(const QString& a, const QString& b);
    // True when `path` is written through a work file (a plain file name).
    static bool WritesThroughWorkFile(const QString& path);

private:
    void Progressed();
    void Failed(const std::string& message, const std::string& lastError);
    void Stopped();
    void Completed();
    void ConverterEnded();
    void Finish(TRunOutcome outcome, const QString& message);
    void InstallHandlers();
    void RemoveHandlers();
    void RemoveTempFiles();
    void StartTask();
    void TaskEnded();

    struct TTaskState;

    TAVConverter& FConverter;
    QString FTempFolder;
    IDispatcher* FDispatcher;
    TRunRequest FRequest;
    QStringList FWork;       // one per output; equal to the output when written directly
    QStringList FTempFiles;
    std::vector<std::filesystem::path> FMadeFolders;  // output folders this run made
    TRunOutcome FOutcome = TRunOutcome::None;
    QString FError;
    bool FErrorSeen = false;
    bool FStopSeen = false;
    bool FCompleteSeen = false;
    bool FProgressSeen = false;
    bool FWrote = false;     // the converter wrote output (a failure then keeps it, when asked)
    int FLastPercent = -1;
    std::shared_ptr<TTaskState> FTask;  // shared with the task's thread
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);  // watched by the converter's run-ended call
    std::thread FTaskThread;
};

}  // namespace vantelo

// One run of a media operation on a converter it is given. Every operation
// (save in a profile, cut, join, merge, slide show, recording) states what it
// reads, what it writes and how the converter is set up; the run does the
// rest the same way for all of them:
//
//   Start(request) ─ checks: outputs given, none of them one of the inputs
//        │            (paths resolved: absolute, links, "." and "..")
//        ├─ work file per output, beside it, same extension
//        ├─ request.Configure(converter, work files, this) ─▶ Convert()
//   converter (worker) ─dispatcher─▶ progress / error / stopped / complete
//        └─ Done: work files renamed into place · Failed / Stopped: removed
//           (a recording keeps what it wrote) ─▶ OnFinished(result)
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
#include <functional>
#include <memory>

namespace vantelo {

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
    // Sets up the converter for the run; `workOutputs` are the names to write,
    // in the order of Outputs. May throw: the run then does not start.
    std::function<void(TAVConverter& converter, const QStringList& workOutputs, TOperationRun& run)> Configure;
};

struct TRunResult {
    TRunOutcome Outcome = TRunOutcome::None;
    QString Message;        // the failure, for the user
    TOperationRecord Record;
    QStringList Written;    // final paths that now hold the result
};

class TOperationRun {
public:
    // `tempFolder`: where the run's temporary files go (created when missing).
    TOperationRun(TAVConverter& converter, QString tempFolder);
    // Stops a run still going and waits for its end (its result is not reported).
    ~TOperationRun();
    TOperationRun(const TOperationRun&) = delete;
    TOperationRun& operator=(const TOperationRun&) = delete;

    // A changed percentage while running. Without a handler the converter is
    // not asked to report every step (poll Progress() instead).
    std::function<void(int percent)> OnProgress;
    // Once per started run, when it has ended and its files are in place.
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
    void Finish(TRunOutcome outcome, const QString& message);
    void InstallHandlers();
    void RemoveHandlers();
    void RemoveTempFiles();

    TAVConverter& FConverter;
    QString FTempFolder;
    TRunRequest FRequest;
    QStringList FWork;       // one per output; equal to the output when written directly
    QStringList FTempFiles;
    TRunOutcome FOutcome = TRunOutcome::None;
    QString FError;
    bool FErrorSeen = false;
    bool FStopSeen = false;
    bool FProgressSeen = false;
    int FLastPercent = -1;
};

}  // namespace vantelo

/*
 * Runs a request that the calling command describes through a callback, on a converter made for
 * that one run, and reads the times such commands take. The callback comes first, then the check
 * for existing files, then the run, so a refusal in either of the first two steps returns before
 * the run starts.
 */
#include "OperationCommand.h"
#include "operations/FileNames.h"

#include "RunOperation.h"

#include "convert/TAVConverter.h"
#include "runtime/Dispatcher.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace vantelo::cli {

bool ParseDecimalSeconds(const std::string& text, double& seconds)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", and a NaN would pass both comparisons, hence isfinite.
    if (text.empty() || end == text.c_str() || *end || !std::isfinite(v) || v < 0 || v > 1e9)
        return false;
    seconds = v;
    return true;
}

int RunOperationCommand(const std::string& command, bool overwrite, const std::function<TRunRequest()>& build)
{
    auto dispatcher = std::make_shared<QueueDispatcher>();
    TAVConverter converter(dispatcher.get());
    converter.LogLevel = llError;  // only what becomes the error text
    TRunRequest request;
    try {
        request = build();
    } catch (const std::exception& e) {
        return Fail(command, e.what());
    }
    for (const QString& out : request.Outputs)
        if (!overwrite && FileNameExists(out) && TOperationRun::WritesThroughWorkFile(out))
            return Fail(command, "output file '" + FileNameBytes(out) + "' already exists (use -y to overwrite)");
    TOperationRun run(converter, TempFolder(), dispatcher.get());
    return RunOperation(run, std::move(request), *dispatcher, {command, false});
}

}  // namespace vantelo::cli

/*
 * Collects a shell command's output through popen up to end of file, so a full pipe cannot block
 * the child before pclose waits for it.
 */
#include "common/RunCommand.h"

#include <cstdio>
#include <sys/wait.h>

namespace vantelo::test {

CommandResult RunCommand(const std::string& command)
{
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    while (const size_t n = fread(buf, 1, sizeof buf, p))
        r.output.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace vantelo::test

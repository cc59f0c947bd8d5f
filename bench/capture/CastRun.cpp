// Runs a command with a screen-cast stream of the portal handed down to it:
// the PipeWire remote's fd and the stream's node in VANTELO_CAST_FD and
// VANTELO_CAST_NODE. The cast lives until the command ends (the portal ends
// it with the connection that asked for it).
//
//   vantelo-cast-run sh -c 'gst-launch-1.0 pipewiresrc fd=$VANTELO_CAST_FD path=$VANTELO_CAST_NODE ! ...'
#include "portal/TScreenCastPortal.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: vantelo-cast-run COMMAND [ARGS...]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::unique_ptr<vantelo::TScreenCastSession> cast;
    try {
        cast = vantelo::OpenScreenCast(vantelo::TScreenCastChoice());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantelo-cast-run: %s\n", e.what());
        return 1;
    }
    const int fd = cast->TakeFd();
    const pid_t pid = fork();
    if (pid == 0) {
        fcntl(fd, F_SETFD, 0);
        setenv("VANTELO_CAST_FD", std::to_string(fd).c_str(), 1);
        setenv("VANTELO_CAST_NODE", std::to_string(cast->Streams().front().Node).c_str(), 1);
        execvp(argv[1], argv + 1);
        std::perror("vantelo-cast-run");
        _exit(127);
    }
    close(fd);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        return 1;
    cast->Close();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

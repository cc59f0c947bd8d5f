/* A stand-in for a media library left in a folder of received files: it
   marks the file named by VANTELO_PLANTED_MARK as soon as anything loads it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_mark(void)
{
    const char* mark = getenv("VANTELO_PLANTED_MARK");
    if (mark && *mark) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
            close(fd);
    }
}

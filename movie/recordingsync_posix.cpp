#include "movie/recordingsync.h"

#include <cerrno>
#include <unistd.h>

bool RecordingSync::toDisk(int fd)
{
    // A file system that keeps nothing to sync (a pipe, some virtual ones) is no write error.
    return ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

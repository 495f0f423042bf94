#include "movie/recordingsync.h"

#include <io.h>

bool RecordingSync::toDisk(int fd)
{
    return ::_commit(fd) == 0;
}

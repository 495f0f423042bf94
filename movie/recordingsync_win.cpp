#include "movie/recordingsync.h"

#include <io.h>

bool RecordingSync::toDisk(int fd)
{
    // Qt opens files on Windows by their native handle and gives no descriptor for them; their
    // writes go straight to the system, which then keeps them as a flushed file's.
    if (fd < 0)
        return true;
    return ::_commit(fd) == 0;
}

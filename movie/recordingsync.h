#pragma once

// A recording pushed from the system's cache to the disk, so a power cut keeps what was written.
namespace RecordingSync {

bool toDisk(int fd);

} // namespace RecordingSync

// What the disk says about the stored files of sounds, looked at once per batch of plays.
//
// Every play asks whether its sound's file is there and whether it changed (the player's
// emitter, the decrypted cache). Outside a batch each question looks at the disk. Inside one
// (a packet of server commands holds one open), a file is looked at the first time it is asked
// about and the answer serves the rest of the batch: a packet of hundreds of footsteps costs a
// look per file, not per step, and a file changed during the packet is seen by the next one.
// A batch that lasts (a packet whose command waits on the player) looks again after 50 ms.
//
// Across batches, answers are kept while the folders they come from are watched for changes
// (inotify): the first look of each outermost batch reads what changed since the last one, so a
// packet costs at most one read instead of a look per file (none when io_uring reports that
// nothing came in), and a change made before a packet is still seen by that packet. Where a folder cannot be watched (no inotify, the watch limit reached, a
// network file system, a symbolic link on the way, a file with several names) its files are
// looked at once per batch as described above.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sound_pool {

struct file_look {
    bool exists = false;   // a regular file is there
    struct stat st {};     // what stat said (when it exists)
};

// The look at path: from the open batch when one holds it, else from the disk.
file_look look_at(const std::string& path);

// Holds a batch open for its lifetime on this thread (batches nest; the outermost one ends it).
class look_batch {
public:
    look_batch();
    ~look_batch();
    look_batch(const look_batch&) = delete;
    look_batch& operator=(const look_batch&) = delete;
};

// The number of the outermost batch open on this thread (0 outside every batch): what else is
// looked at once per batch keys on it.
uint64_t open_batch();

// The most folders one thread watches; the files of further folders are looked at once per
// batch. Tests lower it.
inline size_t folder_watch_limit = 256;

// How many times this thread has asked the disk about a file (tests tell the paths apart).
size_t disk_looks();

// Whether every change of the working folder is counted as it is made (chdir and fchdir reach
// this module's own), so that a batch asks the system for the folder only after one; if not,
// every batch asks.
bool working_folder_changes_counted();

}  // namespace sound_pool

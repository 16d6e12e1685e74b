// What the disk says about the stored files of sounds, looked at once per batch of plays.
//
// Every play asks whether its sound's file is there and whether it changed (the player's
// emitter, the decrypted cache). Outside a batch each question looks at the disk. Inside one
// (a packet of server commands holds one open), a file is looked at the first time it is asked
// about and the answer serves the rest of the batch: a packet of hundreds of footsteps costs a
// look per file, not per step, and a file changed during the packet is seen by the next one.
// A batch that lasts (a packet whose command waits on the player) looks again after 50 ms.
#pragma once

#include <sys/stat.h>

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

}  // namespace sound_pool

// Writes sound packages as the game ships them: every sound encrypted as its ".bin" file and the
// encrypted list of shipped sounds (a saved-data record). Used by the make_sound_package tool
// and by the tests.
#pragma once

#include <string>
#include <vector>

#include "audio/sound_writer.h"

namespace sound_pool::package_writer {

// The encrypted list of shipped sounds: a saved-data record {"sound_list": [names...]},
// encrypted like the sound files.
void write_sound_list(const std::string& path, const std::vector<std::string>& names, const std::string& key);

// One sound of a package: its game name ("sounds\\steps\\a.ogg" or "sounds/a.ogg") and its wave.
struct package_entry {
    std::string name;
    audio::writer::wave sound;
};
// Writes each entry as root/<name with ".ogg" turned into ".bin"> (Ogg Vorbis, encrypted) and,
// when list is set, root/sounds/sound_list.dat naming the entries' base names.
void write_package(const std::string& root, const std::vector<package_entry>& entries, const std::string& key,
                   bool list = true);

}  // namespace sound_pool::package_writer

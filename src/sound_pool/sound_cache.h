// Encrypted sound files and the cache of their decrypted copies.
//
// The game ships each sound "x.ogg" only as "x.bin": the Ogg file encrypted with AES-128 in ECB
// mode under the sound key. The first load decrypts it into the private cache folder
// $XDG_CACHE_HOME/harrowmere/audio_cache (mode 0700); later loads, in this run and later ones,
// find the entry there. An entry is named by a digest of the source file's absolute path,
// modification time, size and a fingerprint of the sound key, so a changed file or a corrected
// key gets a new entry. Entries appear only through an atomic rename of a complete file.
#pragma once

#include "audio/engine.h"
#include "sound_pool/resolver.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace sound_pool {

// A sound whose file does not exist (or whose name is refused). The pool tells this kind of
// failure apart from the others.
class file_not_found : public std::runtime_error {
public:
    explicit file_not_found(const std::string& name)
        : std::runtime_error("file not found: " + name) {}
};

// The sound key (16 characters). Unset: read from the installation setting sound_key when
// first needed. Tests set it directly.
inline std::optional<std::string> key;
// The key, or a clear error when the installation has none (the key itself is never shown).
std::string sound_key();

// The lock around filling an entry.
inline std::recursive_mutex audio_cache_lock;

// $XDG_CACHE_HOME/harrowmere/audio_cache (~/.cache when the variable is unset).
std::string audio_cache_dir();

// Decrypts input_file into output_file (created or emptied).
void decrypt_audio(const std::string& input_file, const std::string& output_file, const std::string& key);

// The path of the decrypted copy of the sound filename ("sounds\\x.ogg" reads "sounds/x.bin"),
// filling the cache entry first when needed. Throws file_not_found for a missing or refused
// name, and the cipher's or the file system's error otherwise (no entry is left then).
std::string get_cached_decrypted_audio(const std::string& filename);
// The same for a name checked where it entered: it is not checked again.
std::string get_cached_decrypted_audio(const resolver::sound_name& name);

// A sound ready to play: the copy decoded when an earlier play of it kept that, else the path of
// its decrypted copy (empty when the decoded copy is given: it needs no file, and the copy may
// be gone from the folder since).
struct cached_sound {
    std::string path;
    audio::decoded_file decoded;
};
// The same lookup as get_cached_decrypted_audio, without opening the copy when its decoded form
// is kept.
cached_sound get_cached_sound(const resolver::sound_name& name);
// Keeps the decoded form of the copy at path (as get_cached_sound gave it) for later plays of
// name, within a bound of memory; the least recently played are let go first.
void keep_decoded(const resolver::sound_name& name, const std::string& path, const audio::decoded_file& decoded);

// Turns runs of "\" and "/" into one "/" (for opening a file).
std::string normalise_separators(const std::string& name);

}  // namespace sound_pool

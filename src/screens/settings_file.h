// The player's settings file: the account, the settings and each buffer's mute flag, kept
// enciphered in the settings folder. The plain record exists only in memory.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "state/value.h"

namespace screens {

// The settings cannot be read or written at all: the installation has no usable settings key.
// Nothing is saved then, and the state is left as it was.
class settings_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings folder (the configuration folder, then "quenbrook", then "harrowmere") and the
// settings file "settings.dat" in it. Read from the environment at each call.
std::string settings_folder();
std::string settings_file();
// Where existing files that cannot be read are kept before a save writes over them, each under
// a name of its own in the settings folder: "settings.dat.unreadable" for the first, then
// "settings.dat.unreadable.2", ".3" and on.
std::string unreadable_settings_file_name(int n);
std::string unreadable_settings_file();

// Creates the settings folder and its missing parents, each private to the user (0700); an
// existing settings folder is made private too. Throws std::filesystem::filesystem_error.
void make_settings_folder();

// The settings key: the installation setting settings_key, 16 bytes. Throws settings_error
// when it is missing or has another length (the message never holds the key).
std::string settings_key();

// Writes the current settings to the settings file, replacing it atomically. A file that could
// not be written is reported to the player and false returned; the settings stay in memory.
// Throws settings_error when there is no usable key.
bool save_data();
// Reads the settings file into the global state; a missing file gives every setting its
// default. A file that exists but cannot be read (damaged, another key, not a regular file)
// also gives the defaults: it is kept aside under a name no earlier copy has and the player is
// told once. Throws settings_error when there is no usable key (the state is then left as it
// was).
void read_data();

// The record that a settings file holds; none when it cannot be read, deciphered or parsed
// (why then tells the reason).
std::optional<value::Dict> read_record_file(const std::string& path, const std::string& key,
                                            std::string* why = nullptr);

// The settings record of the current state, in the order the file keeps it.
value::Dict settings_record();
// Sets the state from a record; a key that is missing, or holds a value of the wrong kind,
// gives its default.
void apply_settings_record(const value::Dict& record);

// Enciphers plaintext under the 16-byte key (AES-128-ECB; the last chunk padded with blanks
// to whole blocks) and replaces output_file with it atomically, mode 0600. chunk_size must be
// a positive multiple of 16. Throws platform::files::io_error or platform::crypto::CryptoError.
void encrypt_file(std::string_view plaintext, const std::string& output_file, const std::string& key,
                  size_t chunk_size = 65536);
// The deciphered bytes of input_file, padding blanks included. Throws platform::files::io_error
// when it cannot be read (or is larger than any settings file), and
// platform::crypto::CryptoError when its length is not whole blocks.
std::string decrypt_file(const std::string& input_file, const std::string& key, size_t chunk_size = 65536);

}  // namespace screens

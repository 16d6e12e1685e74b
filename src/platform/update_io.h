// The few operating-system facts the updater needs: where the running program lies, a private
// work folder, whether a folder can be written, and this process's id.
#pragma once

#include <string>

namespace platform::update_io {

// The folder that holds the running program's executable (absolute, links resolved).
std::string executable_folder();

// A new folder of our own (mode 0700, a unique name from mkdtemp) under
// $XDG_CACHE_HOME/harrowmere/updates, itself made 0700 when missing. Throws std::runtime_error.
std::string make_work_folder();

// Removes a folder with everything in it; errors are ignored.
void remove_tree(const std::string& path);

// Whether this user can create entries in the folder at path.
bool can_write(const std::string& path);

// Whether a regular file (not a link) exists at path.
bool is_regular_file(const std::string& path);

int process_id();

}  // namespace platform::update_io

// Small file-system helpers of the audio layer that need the operating system.
#pragma once

#include <string>

namespace audio::files {

// Creates a new, empty file named prefix + random characters + suffix with mode 0600 (never
// an existing file) and returns its path. Throws std::runtime_error.
std::string create_unique(const std::string& prefix, const std::string& suffix);

// Creates the folder and its parents; the folder itself gets mode 0700 (tightened when it
// exists). Throws std::runtime_error.
void make_private_dir(const std::string& path);

}  // namespace audio::files

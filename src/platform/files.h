// Small file operations for game code that keeps data on disk, with the POSIX calls kept here.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// A failed file operation; what() names the operation, the path and the system's reason.
class io_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether anything (file, folder) exists at path, following links.
bool exists(const std::string& path);

// The whole content of the file. Throws io_error when it cannot be opened or read, or is not a
// regular file (a FIFO or a device is refused at once, never waited on). Returns none when the
// file holds more than max_bytes, without reading the rest.
std::optional<std::string> read_all(const std::string& path, size_t max_bytes);

// Replaces the file at path with data in one step: a private temporary file in the same folder
// (mkstemp), written in full, flushed to disk, given the mode, renamed over path, and the folder
// flushed too. A reader sees the old content or the new, never a mix. A write that was killed
// leaves its temporary file behind: the next write to the same path removes it (the writes to
// a folder take turns, so a temporary file found then belongs to no write in progress). The
// folder must exist. Throws io_error.
void atomic_write(const std::string& path, std::string_view data, unsigned mode = 0600);

// Renames from to to unless something is at to already: false then, and nothing changes.
// Throws io_error on any other failure.
bool rename_no_replace(const std::string& from, const std::string& to);

// Appends data to the file, creating it with mode when missing. Throws io_error.
void append(const std::string& path, std::string_view data, unsigned mode = 0600);

// The names in the folder (not "." and ".."), in the order the file system lists them.
// Throws io_error when the folder cannot be read.
std::vector<std::string> list_folder(const std::string& path);

}  // namespace platform::files

// Zip archives (libzip) and their safe unpacking: every member is read and checked against its
// CRC-32 and every stored name is checked before the first byte is written; names that climb out
// of the folder, absolute names, drive prefixes, backslashes, links and special files, and two
// members for one path are refused. Files are made with openat and O_NOFOLLOW, so a link already
// in the folder never leads a write elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::zip {

// The archive cannot be opened or read (the reader's own words).
struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why an archive is refused, and the stored name of the first member that made it so.
enum class refusal { damaged, unsafe_path, duplicate, too_large };
struct refused : std::runtime_error {
    refused(refusal k, std::string m);
    refusal kind;
    std::string member;
};

struct member {
    std::string name;       // as stored
    uint64_t size = 0;      // unpacked size
    bool is_dir = false;    // stored name ends in "/"
    bool is_link = false;   // a symbolic link (Unix file type in the external attributes)
    bool is_special = false;  // a device, pipe or socket
    unsigned mode = 0;      // Unix permission bits, 0 when the archive gives none
};

class archive {
public:
    explicit archive(const std::string& path);  // throws error
    ~archive();
    archive(const archive&) = delete;
    archive& operator=(const archive&) = delete;

    const std::vector<member>& members() const { return members_; }
    // Reads member i whole, in pieces, checking its size and CRC-32. Throws refused(damaged).
    void read(size_t i, const std::function<void(std::string_view)>& sink);

private:
    void* zip_ = nullptr;
    std::vector<member> members_;
};

// One member to write: its path inside the folder (parts joined by "/", never empty, no "." or
// ".." parts) and whether it is a folder.
struct entry {
    size_t index = 0;
    std::string path;
    bool is_dir = false;
    unsigned mode = 0;
};

struct limits {
    size_t max_members = 100000;
    uint64_t max_total_bytes = uint64_t(4) << 30;
};

// The integrity test of every member in the archive's order, then the check of every stored
// name in that order. Returns what to write. Throws refused.
std::vector<entry> check(archive& a, const limits& lim = {});

// Writes the checked entries into folder (which must exist). overwrite: an existing file of an
// entry's path is replaced; otherwise the folder is expected empty and nothing is replaced.
// Throws error or std::runtime_error (the file system's words).
void unpack(archive& a, const std::vector<entry>& entries, const std::string& folder, bool overwrite);

}  // namespace platform::zip

/*
 * Creates uniquely named files and owner-only folders through POSIX calls, turning each failure
 * into an exception with the system's reason.
 */
#include "audio/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace audio::files {

std::string create_unique(const std::string& prefix, const std::string& suffix) {
    std::string tmpl = prefix + "XXXXXX" + suffix;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Overwrites the six X's in place, hence the writable, terminated copy; the suffix length (4
    // for ".ogg") tells it where they end.
    const int fd = ::mkstemps(buf.data(), int(suffix.size()));
    if (fd < 0) throw std::runtime_error("cannot create a temporary file beside " + prefix + ": " + std::strerror(errno));
    ::close(fd);
    return std::string(buf.data());
}

void make_private_dir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw std::runtime_error("cannot create the folder " + path + ": " + ec.message());
    // Only the last folder is tightened; parents created above keep their default mode.
    if (::chmod(path.c_str(), 0700) != 0)
        throw std::runtime_error("cannot set the mode of " + path + ": " + std::strerror(errno));
}

}  // namespace audio::files

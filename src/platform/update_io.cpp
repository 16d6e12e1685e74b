/*
 * Thin wrappers over POSIX calls and std::filesystem that share no state, so they can be called in
 * any order. The two that find or make a folder throw std::runtime_error when they cannot; the
 * rest answer with a plain value or swallow the error.
 */
#include "platform/update_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"

namespace platform::update_io {

std::string executable_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot find the running program: " + ec.message());
    return exe.parent_path().string();
}

std::string make_work_folder() {
    std::string base = folders::cache() + "/harrowmere";
    std::error_code ec;
    std::filesystem::create_directories(folders::cache(), ec);
    // The parent comes first, since mkdir makes one level only. A name that already exists passes
    // here and is judged by the lstat below.
    for (const std::string& dir : {base, base + "/updates"}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create the folder " + dir + ": " + std::strerror(errno));
        struct stat st;
        // lstat does not follow links, so a link under either name is refused even when it leads
        // to a folder of this user.
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            throw std::runtime_error("the folder " + dir + " is not a folder of this user");
        ::chmod(dir.c_str(), 0700);
    }
    std::string pattern = base + "/updates/update.XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so it needs a writable buffer that
    // ends in NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a work folder in " + base + "/updates: " + std::strerror(errno));
    return buf.data();
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool can_write(const std::string& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int process_id() { return int(::getpid()); }

}  // namespace platform::update_io

#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int err) {
    throw io_error(std::string(what) + " " + path + ": " + std::strerror(err));
}

void write_fully(int fd, std::string_view data, const std::string& path) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path, errno);
        }
        done += size_t(n);
    }
}

// Closes a descriptor when it goes out of scope, unless released.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Waits its turn to write in the folder (another write there is over in moments); false when
// the turn does not come within a second or the folder cannot be locked, and the write goes on
// without it.
bool take_turn(int folder_fd) {
    for (int tries = 0; tries < 100; ++tries) {
        if (::flock(folder_fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::usleep(10000);
    }
    return false;
}

// Removes the temporary files ".base.XXXXXX" that writes to base left when they were killed.
void remove_left_temporaries(const std::string& folder, const std::string& base) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    const std::string prefix = "." + base + ".";
    std::vector<std::string> left;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view tail = name.substr(prefix.size());
        const bool made_by_mkstemp = std::all_of(tail.begin(), tail.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
        if (made_by_mkstemp) left.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : left) {
        const std::string full = folder + "/" + name;
        struct stat st;
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(full.c_str());
    }
}

}  // namespace

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;  // a dangling link leads nowhere: nothing there
}

std::optional<std::string> read_all(const std::string& path, size_t max_bytes) {
    // Opened without waiting: a FIFO would otherwise hold the open until something writes.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) fail("cannot open", path, errno);
    struct stat st;
    if (::fstat(f.fd, &st) != 0) fail("cannot read", path, errno);
    if (S_ISDIR(st.st_mode)) fail("cannot read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) throw io_error("cannot read " + path + ": not a regular file");
    if (size_t(st.st_size) > max_bytes) return std::nullopt;

    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path, errno);
        }
        if (n == 0) break;
        if (out.size() + size_t(n) > max_bytes) return std::nullopt;  // grew while read
        out.append(buf, size_t(n));
    }
    return out;
}

void atomic_write(const std::string& path, std::string_view data, unsigned mode) {
    std::string folder = ".";
    std::string base = path;
    if (auto slash = path.rfind('/'); slash != std::string::npos) {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
    if (base.empty()) fail("cannot write", path, EISDIR);

    // Held until the write is done (closing the folder gives the lock back).
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0 && take_turn(dir.fd)) remove_left_temporaries(folder, base);

    std::string tmp = (folder == "/" ? "" : folder) + "/." + base + ".XXXXXX";
    Fd f{::mkostemp(tmp.data(), O_CLOEXEC)};
    if (f.fd < 0) fail("cannot create a temporary file for", path, errno);
    try {
        if (::fchmod(f.fd, mode_t(mode)) != 0) fail("cannot set the mode of", tmp, errno);
        write_fully(f.fd, data, tmp);
        if (::fsync(f.fd) != 0) fail("cannot flush", tmp, errno);
        if (::close(f.release()) != 0) fail("cannot close", tmp, errno);
        if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    // Make the rename itself durable. A folder that cannot be flushed (some file systems refuse)
    // does not undo a write that has already happened.
    if (dir.fd >= 0) ::fsync(dir.fd);
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) fail("cannot rename", from, errno);
    // A file system without the flag: a second name, then the first one goes. link() never
    // replaces what is there.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail("cannot rename", from, errno);
    }
    if (::unlink(from.c_str()) != 0) fail("cannot rename", from, errno);
    return true;
}

void append(const std::string& path, std::string_view data, unsigned mode) {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode_t(mode))};
    if (f.fd < 0) fail("cannot open", path, errno);
    write_fully(f.fd, data, path);
    if (::close(f.release()) != 0) fail("cannot close", path, errno);
}

std::vector<std::string> list_folder(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) fail("cannot list", path, errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) fail("cannot list", path, err);
    return names;
}

}  // namespace platform::files

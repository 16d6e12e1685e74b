#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

}  // namespace

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;  // a dangling link leads nowhere: nothing there
}

std::optional<std::string> read_all(const std::string& path, size_t max_bytes) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) fail("cannot open", path, errno);
    struct stat st;
    if (::fstat(f.fd, &st) != 0) fail("cannot read", path, errno);
    if (S_ISDIR(st.st_mode)) fail("cannot read", path, EISDIR);
    if (S_ISREG(st.st_mode) && size_t(st.st_size) > max_bytes) return std::nullopt;

    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path, errno);
        }
        if (n == 0) break;
        if (out.size() + size_t(n) > max_bytes) return std::nullopt;  // grew, or not a regular file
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
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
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

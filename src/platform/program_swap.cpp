#include "platform/program_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace platform::program_swap {
namespace {

constexpr char kSettingsFile[] = "harrowmere.conf";
// The file inside a work folder that proves it is one an update made: it holds the token that
// the update's record holds too, and nothing else ever carries it.
constexpr char kMark[] = ".harrowmere_update_mark";
constexpr unsigned kRenameNoReplace = 1, kRenameExchange = 2;

struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw failure(what + " " + path + ": " + std::strerror(err));
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A descriptor that is closed when it goes.
class held_fd {
public:
    held_fd() = default;
    explicit held_fd(int fd) : fd_(fd) {}
    held_fd(held_fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    held_fd& operator=(held_fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    held_fd(const held_fd&) = delete;
    held_fd& operator=(const held_fd&) = delete;
    ~held_fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const identity&) const = default;
};

identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

identity identity_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return identity_of(st);
}

// What a name in a folder is, the name itself, never what a link there leads to.
enum class kind { none, folder, file, link, other };

kind kind_at(int dirfd, const std::string& name, struct stat* out = nullptr) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? kind::none : kind::other;
    if (out) *out = st;
    if (S_ISDIR(st.st_mode)) return kind::folder;
    if (S_ISREG(st.st_mode)) return kind::file;
    if (S_ISLNK(st.st_mode)) return kind::link;
    return kind::other;
}

// Whether name in the folder dirfd is, itself, the folder of that identity.
bool leads_to(int dirfd, const std::string& name, const identity& id) {
    struct stat st;
    return kind_at(dirfd, name, &st) == kind::folder && identity_of(st) == id;
}

// Opens a folder by its name in dirfd: never through a link, and a FIFO or a device there is
// refused without being opened.
held_fd open_folder_at(int dirfd, const std::string& name) {
    return held_fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// The names in a folder held open (read through a descriptor of its own, so the one held keeps
// its place).
std::vector<std::string> entries_of(int fd, const std::string& shown) {
    std::vector<std::string> out;
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!d) {
        const int err = errno;
        if (own >= 0) ::close(own);
        fail("cannot read the folder", shown, err);
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(std::move(name));
    }
    ::closedir(d);
    return out;
}

// Removes what is at name in the folder dirfd: a link or a file is removed itself (never what it
// leads to), a folder with everything in it, each step relative to a folder already opened, so
// nothing swapped in meanwhile leads the removal elsewhere. Errors are ignored.
void remove_at(int dirfd, const std::string& name) {
    if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno != EISDIR) return;
    held_fd fd = open_folder_at(dirfd, name);
    if (!fd) return;
    ::fchmod(fd.get(), S_IRWXU);  // a read-only folder of the program's is emptied as well
    std::vector<std::string> names;
    try {
        names = entries_of(fd.get(), name);
    } catch (const failure&) {
        return;
    }
    for (const std::string& entry : names) remove_at(fd.get(), entry);
    ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
}

// What the mark in the folder held open says: nothing when there is none, or it is not a plain
// file with one name (a link, a FIFO, a file linked in from elsewhere).
std::optional<std::string> read_mark(int fd) {
    struct stat named, opened;
    if (kind_at(fd, kMark, &named) != kind::file || named.st_nlink != 1) return std::nullopt;
    held_fd mark(::openat(fd, kMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!mark || ::fstat(mark.get(), &opened) != 0 || identity_of(opened) != identity_of(named)) return std::nullopt;
    char buf[128];
    ssize_t n;
    do n = ::read(mark.get(), buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    return std::string(buf, size_t(n));
}

// Whether the folder held open carries the mark with this token.
bool holds_token(int fd, const std::string& token) {
    const auto mark = read_mark(fd);
    return mark && !mark->empty() && *mark == token;
}

// Whether the folder held open holds nothing but a mark cut short of this token (a run killed
// while it wrote the mark).
bool holds_token_start(int fd, const std::string& token) {
    try {
        if (entries_of(fd, kMark) != std::vector<std::string>{kMark}) return false;
    } catch (const failure&) {
        return false;
    }
    const auto mark = read_mark(fd);
    return mark && mark->size() < token.size() && token.compare(0, mark->size(), *mark) == 0;
}

// A folder known by what it is (held open, with its identity) and by where it lies now, a name
// in the program folder's parent.
struct place {
    held_fd fd;
    identity id;
    std::string name;
    explicit operator bool() const { return bool(fd); }
};

place hold(int dirfd, const std::string& name) {
    place p;
    p.fd = open_folder_at(dirfd, name);
    if (p.fd) {
        p.id = identity_of(p.fd.get());
        p.name = name;
    }
    return p;
}

// Removes a folder held open, its content through the descriptor (wherever it was moved
// meanwhile), then the folder itself only where its name still leads to it. A mark is removed
// last, once all else is gone, so a run killed meanwhile still knows what is left for its own.
// False when something of its content could not be removed.
bool remove_held(int dirfd, place& p) {
    std::vector<std::string> names;
    try {
        names = entries_of(p.fd.get(), p.name);
    } catch (const failure&) {
        return false;
    }
    for (const std::string& entry : names)
        if (entry != kMark) remove_at(p.fd.get(), entry);
    std::vector<std::string> left;
    try {
        left = entries_of(p.fd.get(), p.name);
    } catch (const failure&) {
        return false;
    }
    if (left.size() > 1 || (left.size() == 1 && left[0] != kMark)) return false;
    ::unlinkat(p.fd.get(), kMark, 0);
    if (leads_to(dirfd, p.name, p.id)) ::unlinkat(dirfd, p.name.c_str(), AT_REMOVEDIR);
    return true;
}

// Copies a regular file from one folder into another as a new file: without blocking, and an
// entry that became a FIFO or a device since it was looked at is refused.
void copy_file_at(int from_dir, int to_dir, const std::string& name, mode_t mode, const std::string& shown_from,
                  const std::string& shown_to) {
    held_fd in(::openat(from_dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!in) fail("cannot read", shown_from, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw failure("cannot read " + shown_from + ": not a regular file");
    held_fd out(::openat(to_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777));
    if (!out) fail("cannot create", shown_to, errno);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read", shown_from, errno);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) fail("cannot write", shown_to, errno);
            done += w;
        }
    }
    ::fchmod(out.get(), mode & 07777);
    // On disk before the folder that holds it is swapped in.
    if (::fsync(out.get()) != 0) fail("cannot write", shown_to, errno);
    if (::close(out.release()) != 0) fail("cannot write", shown_to, errno);
}

struct tree_end {
    int fd;
    std::string shown;
};

tree_end sub(const tree_end& t, const std::string& name, const held_fd& fd) { return {fd.get(), join(t.shown, name)}; }

// The old folder's tree, as hard links where the file system allows (the old files are never
// written to: the package's files replace them as new files). A mark left in the old folder is
// not carried over.
void clone_tree(const tree_end& from, const tree_end& to, bool top) {
    for (const std::string& name : entries_of(from.fd, from.shown)) {
        if (top && name == kMark) continue;
        const std::string a = join(from.shown, name), b = join(to.shown, name);
        struct stat st;
        const kind k = kind_at(from.fd, name, &st);
        if (k == kind::folder) {
            if (::mkdirat(to.fd, name.c_str(), S_IRWXU) != 0) fail("cannot create the folder", b, errno);
            held_fd in = open_folder_at(from.fd, name);
            if (!in) fail("cannot read the folder", a, errno);
            held_fd out = open_folder_at(to.fd, name);
            if (!out) fail("cannot open the folder", b, errno);
            clone_tree(sub(from, name, in), sub(to, name, out), false);
            ::fchmod(out.get(), st.st_mode & 07777);
        } else if (k == kind::link) {
            char target[PATH_MAX];
            ssize_t n = ::readlinkat(from.fd, name.c_str(), target, sizeof target - 1);
            if (n < 0) fail("cannot read", a, errno);
            target[n] = '\0';
            if (::symlinkat(target, to.fd, name.c_str()) != 0) fail("cannot create", b, errno);
        } else if (k == kind::file) {
            if (::linkat(from.fd, name.c_str(), to.fd, name.c_str(), 0) != 0)
                copy_file_at(from.fd, to.fd, name, st.st_mode, a, b);
        } else if (k == kind::none) {
            fail("cannot read", a, ENOENT);
        }
    }
}

// The package's files over the clone; the installation's settings file is never replaced.
void overlay_tree(const tree_end& from, const tree_end& to, bool top) {
    for (const std::string& name : entries_of(from.fd, from.shown)) {
        if (top && (name == kSettingsFile || name == kMark)) continue;
        const std::string a = join(from.shown, name), b = join(to.shown, name);
        struct stat st;
        const kind k = kind_at(from.fd, name, &st);
        const kind there = kind_at(to.fd, name);
        if (k == kind::folder) {
            if (there != kind::none && there != kind::folder) remove_at(to.fd, name);
            if (there != kind::folder && ::mkdirat(to.fd, name.c_str(), 0755) != 0)
                fail("cannot create the folder", b, errno);
            held_fd in = open_folder_at(from.fd, name);
            if (!in) fail("cannot read the folder", a, errno);
            held_fd out = open_folder_at(to.fd, name);
            if (!out) fail("cannot open the folder", b, errno);
            overlay_tree(sub(from, name, in), sub(to, name, out), false);
        } else if (k == kind::file) {
            if (there != kind::none) remove_at(to.fd, name);
            copy_file_at(from.fd, to.fd, name, st.st_mode, a, b);
        }
    }
}

// Starts the program in its folder, in a session of its own, with nothing but the standard
// streams. The process id, or -1 with the reason.
pid_t start_program(const std::string& folder, const std::string& program, std::string& error) {
    std::string path = folder + "/" + program;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::vector<char*> argv = {path.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot start " + path + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Whether the started program is still running, or ended well, after the settle time.
bool settled(pid_t pid, int settle_ms, std::string& error) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(settle_ms);
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
            error = WIFEXITED(status) ? "it ended with exit status " + std::to_string(WEXITSTATUS(status))
                                      : "it was ended by signal " + std::to_string(WTERMSIG(status));
            return false;
        }
        if (got < 0 && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= end) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits for the game to end; false when it still runs after the limit.
bool wait_for_exit(int pid, int limit_ms) {
    if (pid <= 0) return true;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return true;
        // No process descriptors: ask now and then whether the process is still there.
        while (::kill(pid, 0) == 0 || errno == EPERM) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::close(fd);
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(left));
        if (r > 0) {
            ::close(fd);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
}

bool plain_name(const std::string& s) { return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos; }

// The work folder is named for the program folder it is built for, so that installations side
// by side never take each other's for their own; a name too long for that falls back to the
// prefix alone. A work folder is only ever removed when it holds the mark of the record that
// names it.
constexpr char kStagingPrefix[] = ".harrowmere_update.";
constexpr size_t kStagingSuffixes = 9;  // ".previous", the longest ending given to the name
constexpr char kRecordMagic[] = "harrowmere update record 2";

std::string random_letters(size_t count, const std::string& beside) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    unsigned char bytes[64] = {};
    if (count > sizeof bytes || ::getrandom(bytes, count, 0) != ssize_t(count))
        fail("cannot name a work folder beside", beside, errno);
    for (size_t i = 0; i < count; ++i) out += kLetters[bytes[i] % (sizeof kLetters - 1)];
    return out;
}

// A work folder's name for this program folder, with a random ending.
std::string new_staging(const std::string& install_name, const std::string& shown) {
    std::string base = kStagingPrefix;
    if (base.size() + install_name.size() + 1 + 6 + kStagingSuffixes <= NAME_MAX) base += install_name + ".";
    return base + random_letters(6, shown);
}

// A work folder name made for this program folder (or from the prefix alone: for a folder name
// too long to hold).
bool is_staging_name(const std::string& name, const std::string& install_name) {
    const std::string prefix = kStagingPrefix;
    if (name.size() < prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 6);
    if (!middle.empty() && middle != install_name + ".") return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The program folder's parent, held open for the whole run, with the names the run uses in it.
struct beside {
    int fd = -1;
    std::string parent;  // its path, for what is logged
    std::string name;    // the program folder's name in it
    std::string record;  // the update record's name in it
    std::string path(const std::string& entry) const { return join(parent, entry); }
};

// The record of an update of one program folder, beside it: from before its work folder is made
// until everything is settled, it names the work folder, the token that the work folder's mark
// holds, and by its identity (which a rename keeps) the old program folder: to be put back until
// the new program is confirmed, to be removed after.
struct swap_record {
    bool confirmed = false;
    identity old;
    std::string staging;
    std::string token;
};

// Makes way for a file of ours at a name: a file or a link left there (a hard or symbolic link
// included) is removed, never written through; anything else there is refused.
void clear_for_new_file(const beside& b, const std::string& name) {
    const kind k = kind_at(b.fd, name);
    if (k == kind::none) return;
    if (k == kind::other || k == kind::folder)
        throw failure("cannot write " + b.path(name) + ": something that is not a file is in the way");
    if (::unlinkat(b.fd, name.c_str(), 0) != 0 && errno != ENOENT) fail("cannot remove", b.path(name), errno);
}

void write_all(int fd, const std::string& text, const std::string& shown) {
    for (size_t done = 0; done < text.size();) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) fail("cannot write", shown, errno);
        done += size_t(w);
    }
    if (::fsync(fd) != 0) fail("cannot write", shown, errno);
}

// Written whole, on disk before the folder it names is touched: a new temporary file renamed
// over the record (a rename replaces the name itself: a link there is never followed), then the
// folder synced.
void write_record(const beside& b, const swap_record& r) {
    const std::string temp = b.record + ".new";
    const std::string text = std::string(kRecordMagic) + "\n" + (r.confirmed ? "confirmed" : "building") + "\n" +
                             std::to_string(r.old.dev) + "\n" + std::to_string(r.old.ino) + "\n" + r.staging + "\n" +
                             r.token + "\n";
    const kind k = kind_at(b.fd, b.record);
    if (k == kind::other || k == kind::folder)
        throw failure("cannot write the update record " + b.path(b.record) +
                      ": something that is not a file is in the way");
    clear_for_new_file(b, temp);
    held_fd fd(::openat(b.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) fail("cannot write the update record", b.path(temp), errno);
    try {
        write_all(fd.get(), text, b.path(temp));
        if (::close(fd.release()) != 0) fail("cannot write the update record", b.path(temp), errno);
        if (::renameat(b.fd, temp.c_str(), b.fd, b.record.c_str()) != 0)
            fail("cannot write the update record", b.path(b.record), errno);
    } catch (const failure&) {
        ::unlinkat(b.fd, temp.c_str(), 0);
        throw;
    }
    ::fsync(b.fd);
}

// Drops the record once everything it names is settled.
void forget_record(const beside& b, const log_fn& log) {
    if (::unlinkat(b.fd, b.record.c_str(), 0) != 0 && errno != ENOENT)
        log("cannot remove the update record " + b.path(b.record) + ": " + std::strerror(errno));
    const std::string temp = b.record + ".new";
    const kind k = kind_at(b.fd, temp);
    if (k == kind::file || k == kind::link) ::unlinkat(b.fd, temp.c_str(), 0);
    ::fsync(b.fd);
}

enum class record_state { none, read, unreadable };

// Only a regular file of one name is read, and nothing is opened that could block (a FIFO) or
// act when opened (a device).
record_state read_record(const beside& b, swap_record& r) {
    struct stat named, opened;
    const kind k = kind_at(b.fd, b.record, &named);
    if (k == kind::none) return record_state::none;
    if (k != kind::file || named.st_nlink != 1) return record_state::unreadable;
    held_fd fd(::openat(b.fd, b.record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return record_state::unreadable;
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
        identity_of(opened) != identity_of(named))
        return record_state::unreadable;
    std::string text;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
        if (text.size() > 4096) return record_state::unreadable;
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) return record_state::unreadable;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() != 6 || lines[0] != kRecordMagic || (lines[1] != "building" && lines[1] != "confirmed") ||
        !is_staging_name(lines[4], b.name) || lines[5].size() != 32 ||
        lines[5].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") !=
            std::string::npos)
        return record_state::unreadable;
    auto number = [](const std::string& s, unsigned long long& out) {
        if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        errno = 0;
        out = std::strtoull(s.c_str(), nullptr, 10);
        return errno == 0;
    };
    unsigned long long dev = 0, ino = 0;
    if (!number(lines[2], dev) || !number(lines[3], ino)) return record_state::unreadable;
    r.confirmed = lines[1] == "confirmed";
    r.old = {dev_t(dev), ino_t(ino)};
    r.staging = lines[4];
    r.token = lines[5];
    return record_state::read;
}

long rename2(int dirfd, const std::string& from, const std::string& to, unsigned flags) {
    return ::syscall(SYS_renameat2, dirfd, from.c_str(), dirfd, to.c_str(), flags);
}

// Puts the folder in_place (at the program folder's name) and the folder other (beside it) in
// each other's place, after checking that each name still leads to the folder held, and checks
// after the exchange that each went where it should (undoing it when not). Where the file system
// cannot exchange, by two renames by way of the free name spare, undone when the second fails.
// The places' names follow their folders; a failure throws.
void swap_places(const beside& b, place& in_place, place& other, const std::string& spare) {
    const std::string here = in_place.name, there = other.name;
    for (const place* p : {&in_place, &other})
        if (!leads_to(b.fd, p->name, p->id))
            throw failure("the folder " + b.path(p->name) + " is no longer the one this update holds");
    if (rename2(b.fd, there, here, kRenameExchange) == 0) {
        if (leads_to(b.fd, here, other.id) && leads_to(b.fd, there, in_place.id)) {
            in_place.name = there;
            other.name = here;
            return;
        }
        // Something else was put at a name between the check and the exchange.
        rename2(b.fd, there, here, kRenameExchange);
        throw failure("the folders " + b.path(here) + " and " + b.path(there) +
                      " changed while they were swapped; the swap is undone");
    }
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) fail("cannot swap in", b.path(here), err);
    if (kind_at(b.fd, spare) != kind::none) fail("cannot move aside to", b.path(spare), EEXIST);
    if (::renameat(b.fd, here.c_str(), b.fd, spare.c_str()) != 0) fail("cannot move aside", b.path(here), errno);
    in_place.name = spare;
    if (kind_at(b.fd, here) != kind::none || ::renameat(b.fd, there.c_str(), b.fd, here.c_str()) != 0) {
        const int second = kind_at(b.fd, here) != kind::none ? EEXIST : errno;
        if (kind_at(b.fd, here) == kind::none && ::renameat(b.fd, spare.c_str(), b.fd, here.c_str()) == 0)
            in_place.name = here;
        fail("cannot move into place", b.path(here), second);
    }
    other.name = here;
}

// Moves a folder held into the program folder's free name.
void move_into_place(const beside& b, place& p) {
    if (!leads_to(b.fd, p.name, p.id))
        throw failure("the folder " + b.path(p.name) + " is no longer the one this update holds");
    if (rename2(b.fd, p.name, b.name, kRenameNoReplace) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS) fail("cannot move into place", b.path(p.name), err);
        if (kind_at(b.fd, b.name) != kind::none) fail("cannot move into place", b.path(p.name), EEXIST);
        if (::renameat(b.fd, p.name.c_str(), b.fd, b.name.c_str()) != 0)
            fail("cannot move into place", b.path(p.name), errno);
    }
    p.name = b.name;
}

// Settles what an interrupted run of this folder's helper left, from its record: puts the old
// program folder back if the new one was not confirmed, removes what the run made. The record is
// believed only as far as a folder holding its token proves it is a run's own: a folder that
// merely has the recorded identity (a player's, planted in a record) is never swapped in or
// removed. False (the record kept) when it cannot be settled: nothing beside the folder is
// touched then.
bool recover(const beside& b, const std::string& install, const log_fn& log) {
    swap_record r;
    const record_state state = read_record(b, r);
    if (state == record_state::none) return true;
    const std::string record = b.path(b.record);
    if (state == record_state::unreadable) {
        log("the update record " + record + " cannot be read");
        return false;
    }
    const std::string aside = r.staging + ".previous", failed = r.staging + ".failed";
    place made, old;
    for (const std::string& name : {b.name, r.staging, failed}) {
        place p = hold(b.fd, name);
        if (p && holds_token(p.fd.get(), r.token)) {
            made = std::move(p);
            break;
        }
    }
    for (const std::string& name : {b.name, r.staging, aside}) {
        if (!leads_to(b.fd, name, r.old)) continue;
        place p = hold(b.fd, name);
        if (p && p.id == r.old && !holds_token(p.fd.get(), r.token)) {
            old = std::move(p);
            break;
        }
    }
    auto refuse = [&](const std::string& why) {
        log("the update record " + record + " " + why + "; nothing it names is touched");
        return false;
    };
    auto confirm = [&](place& p) {
        ::unlinkat(p.fd.get(), kMark, 0);
        p = place();
    };
    try {
        if (!made) {
            // Killed before it made its work folder, or once it had removed it.
            if (!old || old.name != b.name)
                return refuse("names no folder that update made, and the program folder in place is not the one "
                              "it recorded");
        } else if (made.name == b.name && !r.confirmed) {
            if (!old) {
                log("the old program folder that an interrupted update recorded is gone; the new program folder "
                    "it put in place stays: " + install);
                confirm(made);
            } else {
                swap_places(b, made, old, failed);
                ::fsync(b.fd);
                log("an update was interrupted before the new program was confirmed; the old program folder is "
                    "put back: " + install);
            }
        } else if (made.name == b.name) {
            if (old) {
                log("removing the old program folder that an interrupted update left: " + b.path(old.name));
                if (!remove_held(b.fd, old)) return refuse("names an old program folder that cannot all be removed");
            }
            confirm(made);
        } else if (kind_at(b.fd, b.name) == kind::none) {
            // Killed between the two renames of a swap by renames.
            if (old && !r.confirmed) {
                move_into_place(b, old);
                log("an update was interrupted before the new program was confirmed; the old program folder is "
                    "put back: " + install);
            } else {
                move_into_place(b, made);
                log("an update was interrupted after the new program was confirmed; the new program folder is put "
                    "in place: " + install);
                confirm(made);
                if (old) {
                    log("removing the old program folder that an interrupted update left: " + b.path(old.name));
                    if (!remove_held(b.fd, old)) return refuse("names an old program folder that cannot all be removed");
                }
            }
            ::fsync(b.fd);
        } else if (!old || old.name != b.name) {
            return refuse("names a folder that update made, but the program folder in place is not the one it "
                          "recorded");
        }
    } catch (const failure& e) {
        log(e.what());
        return refuse("cannot be settled");
    }
    // What the run made and is not in place goes, its mark last.
    if (made) {
        log("removing what an interrupted update left: " + b.path(made.name));
        if (!remove_held(b.fd, made)) return refuse("names a work folder that cannot all be removed");
    }
    // A run killed between making its work folder and marking it left it empty, or holding only
    // the start of its mark: only such a folder goes, so nothing of anyone's is lost.
    for (const std::string& name : {r.staging, aside, failed}) {
        if (place p = hold(b.fd, name); p && holds_token_start(p.fd.get(), r.token)) ::unlinkat(p.fd.get(), kMark, 0);
        ::unlinkat(b.fd, name.c_str(), AT_REMOVEDIR);
    }
    forget_record(b, log);
    return true;
}

void remove_tree(const std::string& path) {
    held_fd parent(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent) remove_at(parent.get(), name_of(path));
}

}  // namespace

std::optional<options> parse_arguments(const std::vector<std::string>& args, std::string& error) {
    options o;
    auto number = [&](const std::string& s, int& out) {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end || errno || v < 0 || v > INT_MAX) return false;
        out = int(v);
        return true;
    };
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            error = "no value after " + args[i];
            return std::nullopt;
        }
        const std::string& k = args[i];
        const std::string& v = args[i + 1];
        bool ok = true;
        if (k == "--wait-pid") ok = number(v, o.wait_pid);
        else if (k == "--wait-limit-ms") ok = number(v, o.wait_limit_ms);
        else if (k == "--settle-ms") ok = number(v, o.settle_ms);
        else if (k == "--install") o.install = v;
        else if (k == "--source") o.source = v;
        else if (k == "--program") o.program = v;
        else if (k == "--work") o.work = v;
        else if (k == "--log") o.log_file = v;
        else {
            error = "unknown argument " + k;
            return std::nullopt;
        }
        if (!ok) {
            error = "not a number after " + k + ": " + v;
            return std::nullopt;
        }
    }
    if (o.install.empty() || o.install[0] != '/' || o.source.empty() || o.source[0] != '/') {
        error = "--install and --source must be absolute folders";
        return std::nullopt;
    }
    if (!plain_name(o.program)) {
        error = "--program must be a plain file name";
        return std::nullopt;
    }
    return o;
}

outcome run(const options& o, const log_fn& log) {
    auto start_old = [&](const std::string& install) {
        std::string error;
        if (start_program(install, o.program, error) < 0) log(error);
    };
    auto step = [&](const char* name) {
        if (o.at_step) o.at_step(name);
    };

    char resolved[PATH_MAX];
    std::string install;
    int not_found = 0;
    if (::realpath(o.install.c_str(), resolved)) {
        install = resolved;
    } else {
        not_found = errno;
        // A run killed in the middle of a swap by two renames may have left no folder at the
        // name: its record tells where the old one is.
        std::string named = o.install;
        while (named.size() > 1 && named.back() == '/') named.pop_back();
        char folder[PATH_MAX];
        if (not_found == ENOENT && ::realpath(parent_of(named).c_str(), folder) && plain_name(name_of(named)))
            install = join(folder, name_of(named));
    }
    beside b;
    held_fd parent;
    if (!install.empty()) {
        b.parent = parent_of(install);
        b.name = name_of(install);
        b.record = ".harrowmere_update_record." + b.name;
        parent = held_fd(::open(b.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent) not_found = errno;
        b.fd = parent.get();
    }
    if (!parent || !plain_name(b.name)) {
        // Nothing is removed, not even the work folder: another helper may be using it.
        log("cannot find the program folder " + o.install + ": " + std::strerror(not_found ? not_found : ENOENT) +
            "; the update is skipped");
        return outcome::skipped;
    }

    // One helper at a time per folder, for the whole run: the folder's parent stays locked until
    // this run ends (the lock goes with the descriptor, which nothing started from here inherits).
    struct stat seen;
    const kind before = kind_at(b.fd, b.name, &seen);
    if (::flock(b.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            log("cannot lock the folder " + b.parent + ": " + std::strerror(errno) +
                "; the update is skipped and the installed program is started");
            start_old(install);
            return outcome::skipped;
        }
        log("another update helper is at work on " + install + "; waiting for it to end");
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(int64_t(o.wait_limit_ms) + o.settle_ms + 60000);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::flock(b.fd, LOCK_EX | LOCK_NB) == 0) break;
            if (std::chrono::steady_clock::now() >= end) {
                log("another update helper is still at work on " + install +
                    "; this one leaves the folder and the game to it");
                return outcome::skipped;
            }
        }
        // The helper that held the lock may have been one for this folder with this update (the
        // game starts one only, but it may be started twice): it has swapped the folder in, and
        // started the game itself.
        struct stat now;
        const kind after = kind_at(b.fd, b.name, &now);
        if (after != before || (after == kind::folder && identity_of(now) != identity_of(seen))) {
            log("another update helper has just changed " + install +
                "; this one leaves the folder as that one left it");
            return outcome::skipped;
        }
    }
    // The update's files are removed only by a helper that has used them (or tried to), and that
    // helper has started the game or found it still running: nothing is left to do here, and the
    // game is not started twice.
    struct stat source_seen;
    if (::stat(o.source.c_str(), &source_seen) != 0) {
        log("the update's files " + o.source + " are gone (" + std::strerror(errno) +
            "); nothing is changed and nothing is started");
        return outcome::skipped;
    }
    auto finish = [&](outcome result) {
        if (!o.work.empty()) remove_tree(o.work);
        return result;
    };

    log("waiting for the game (process " + std::to_string(o.wait_pid) + ") to end");
    if (!wait_for_exit(o.wait_pid, o.wait_limit_ms)) {
        log("the game is still running; the update is skipped");
        return finish(outcome::skipped);
    }
    if (!recover(b, install, log)) {
        log("nothing beside the program folder is touched; the update is skipped and the installed program is "
            "started");
        start_old(install);
        return finish(outcome::skipped);
    }
    place old = hold(b.fd, b.name);
    if (!old) {
        log("cannot open the program folder " + install + ": " + std::strerror(errno) + "; the update is skipped");
        return finish(outcome::skipped);
    }
    // Built beside the old folder, on the same file system, where the player can write.
    struct stat installed;
    if (::fstat(old.fd.get(), &installed) != 0 || ::faccessat(b.fd, ".", W_OK | X_OK, 0) != 0 ||
        ::faccessat(old.fd.get(), ".", W_OK | X_OK, 0) != 0) {
        log("cannot write the folder " + b.parent + " (" + std::strerror(errno) +
            "); the update is skipped and the installed program is started");
        start_old(install);
        return finish(outcome::skipped);
    }
    swap_record record;
    record.old = old.id;
    place made;
    bool recorded = false;
    try {
        record.token = random_letters(32, install);
        // The record names the work folder before the folder is made: whatever point a run is
        // killed at, the next one knows the work folder. A name already taken is never recorded,
        // and is left alone.
        for (int attempt = 0;; ++attempt) {
            if (attempt == 100) fail("cannot create a work folder beside", install, EEXIST);
            const std::string name = new_staging(b.name, install);
            if (kind_at(b.fd, name) != kind::none) continue;
            record.staging = name;
            write_record(b, record);
            recorded = true;
            if (::mkdirat(b.fd, name.c_str(), 0700) == 0) break;
            if (errno != EEXIST) fail("cannot create the folder", b.path(name), errno);
        }
        made = hold(b.fd, record.staging);
        if (!made) fail("cannot open the folder", b.path(record.staging), errno);
        {
            held_fd mark(::openat(made.fd.get(), kMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!mark) fail("cannot create", b.path(record.staging) + "/" + kMark, errno);
            write_all(mark.get(), record.token, b.path(record.staging) + "/" + kMark);
        }
        step("made");
        clone_tree({old.fd.get(), install}, {made.fd.get(), b.path(record.staging)}, true);
        held_fd source(::open(o.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!source) fail("cannot read the folder", o.source, errno);
        overlay_tree({source.get(), o.source}, {made.fd.get(), b.path(record.staging)}, true);
        ::fchmod(made.fd.get(), installed.st_mode & 07777);
        step("built");
        swap_places(b, old, made, record.staging + ".previous");
        ::fsync(b.fd);  // the swap itself
    } catch (const failure& e) {
        if (recorded && !leads_to(b.fd, b.name, old.id)) {
            // A swap by two renames that could not be undone: the record leads the next run to
            // the old folder.
            const bool found = leads_to(b.fd, old.name, old.id);
            log(std::string(e.what()) + "; the old program folder is not in place" +
                (found ? ", it lies at " + b.path(old.name) : "") + ", and the update record " + b.path(b.record) +
                " stays for the next update to settle");
            return finish(outcome::skipped);
        }
        std::string what = e.what();
        if (made) {
            const bool at_name = leads_to(b.fd, made.name, made.id);
            if (!remove_held(b.fd, made)) {
                // The record goes only when nothing the run built is left at the name it gives.
                if (at_name) {
                    log(what + "; what the update built cannot all be removed: it stays at " + b.path(made.name) +
                        ", named by the update record for the next update to remove; the installed program is "
                        "started");
                    start_old(install);
                    return finish(outcome::skipped);
                }
                what += "; the work folder was moved away from " + b.path(made.name) +
                        " and what the update built in it cannot all be removed";
            } else if (!at_name) {
                what += "; the work folder was moved away from " + b.path(made.name) +
                        ": what the update built in it is removed and the empty folder is left where it is";
            }
        }
        if (recorded) forget_record(b, log);
        log(what + "; the update is skipped and the installed program is started");
        start_old(install);
        return finish(outcome::skipped);
    }
    log("the new program folder is in place: " + install);

    std::string error;
    pid_t pid = start_program(install, o.program, error);
    if (pid >= 0 && settled(pid, o.settle_ms, error)) {
        // The record says so before the old folder is removed: a run killed meanwhile leaves a
        // part of it, which the next run removes and never puts back.
        record.confirmed = true;
        bool named = true;
        try {
            write_record(b, record);
        } catch (const failure& e) {
            log(e.what());
            named = false;
            forget_record(b, log);  // a part left is then left for good
        }
        step("settled");
        if (!remove_held(b.fd, old)) {
            if (leads_to(b.fd, old.name, old.id)) {
                log("the old program folder cannot all be removed; it stays at " + b.path(old.name) +
                    (named ? ", named by the update record for the next update to remove" : ""));
            } else {
                log("the old program folder was moved away from " + b.path(old.name) +
                    " and what is in it cannot all be removed");
                forget_record(b, log);
            }
            log("the new program started");
            return finish(outcome::installed);
        }
        ::unlinkat(made.fd.get(), kMark, 0);
        if (named) forget_record(b, log);
        log("the new program started");
        return finish(outcome::installed);
    }
    try {
        swap_places(b, made, old, record.staging + ".failed");
        ::fsync(b.fd);
    } catch (const failure& e) {
        // The record stays: the next run puts the old folder back when it finds it.
        log("the new program failed to start (" + error + "); the old program folder cannot be put back: " +
            e.what() + "; the update record " + b.path(b.record) + " stays for the next update to settle");
        return finish(outcome::rolled_back);
    }
    log("the new program failed to start (" + error + "); the old program folder is put back: " + install);
    if (!remove_held(b.fd, made) && leads_to(b.fd, made.name, made.id)) {
        log("the failed new program folder cannot all be removed; it stays at " + b.path(made.name) +
            ", named by the update record for the next update to remove");
    } else {
        forget_record(b, log);
    }
    start_old(install);
    return finish(outcome::rolled_back);
}

}  // namespace platform::program_swap

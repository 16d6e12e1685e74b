#include "platform/program_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/random.h>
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

extern char** environ;

namespace platform::program_swap {
namespace {

constexpr char kSettingsFile[] = "harrowmere.conf";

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

// Removes what is at name in the folder dirfd: a link or a file is removed itself (never what it
// leads to), a folder with everything in it, each step relative to a folder already opened, so
// nothing swapped in meanwhile leads the removal elsewhere. Errors are ignored.
void remove_at(int dirfd, const std::string& name) {
    if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno != EISDIR) return;
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry != "." && entry != "..") names.push_back(std::move(entry));
    }
    for (const std::string& entry : names) remove_at(::dirfd(d), entry);
    ::closedir(d);
    ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
}

void remove_tree(const std::string& path) {
    const int parent = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    remove_at(parent, name_of(path));
    ::close(parent);
}

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) fail("cannot read the folder", dir, errno);
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(d);
    return out;
}

void copy_file(const std::string& from, const std::string& to, mode_t mode) {
    // Without blocking: an entry that became a FIFO or a device since it was looked at is refused.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) fail("cannot read", from, errno);
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        throw failure("cannot read " + from + ": not a regular file");
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        fail("cannot create", to, err);
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(in);
            ::close(out);
            fail("cannot read", from, err);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int err = errno;
                ::close(in);
                ::close(out);
                fail("cannot write", to, err);
            }
            done += w;
        }
    }
    ::close(in);
    ::fchmod(out, mode & 07777);
    // On disk before the folder that holds it is swapped in.
    if (::fsync(out) != 0) {
        int err = errno;
        ::close(out);
        fail("cannot write", to, err);
    }
    if (::close(out) != 0) fail("cannot write", to, errno);
}

// The old folder's tree, as hard links where the file system allows (the old files are never
// written to: the package's files replace them as new files).
void clone_tree(const std::string& from, const std::string& to) {
    for (const std::string& name : entries_of(from)) {
        std::string a = from + "/" + name, b = to + "/" + name;
        struct stat st;
        if (::lstat(a.c_str(), &st) != 0) fail("cannot read", a, errno);
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(b.c_str(), st.st_mode & 07777) != 0) fail("cannot create the folder", b, errno);
            clone_tree(a, b);
            ::chmod(b.c_str(), st.st_mode & 07777);
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = ::readlink(a.c_str(), target, sizeof target - 1);
            if (n < 0) fail("cannot read", a, errno);
            target[n] = '\0';
            if (::symlink(target, b.c_str()) != 0) fail("cannot create", b, errno);
        } else if (S_ISREG(st.st_mode)) {
            if (::link(a.c_str(), b.c_str()) != 0) copy_file(a, b, st.st_mode);
        }
    }
}

// The package's files over the clone; the installation's settings file is never replaced.
void overlay_tree(const std::string& from, const std::string& to, bool top) {
    for (const std::string& name : entries_of(from)) {
        if (top && name == kSettingsFile) continue;
        std::string a = from + "/" + name, b = to + "/" + name;
        struct stat st, old;
        if (::lstat(a.c_str(), &st) != 0) fail("cannot read", a, errno);
        bool exists = ::lstat(b.c_str(), &old) == 0;
        if (S_ISDIR(st.st_mode)) {
            if (exists && !S_ISDIR(old.st_mode)) {
                remove_tree(b);
                exists = false;
            }
            if (!exists && ::mkdir(b.c_str(), 0755) != 0) fail("cannot create the folder", b, errno);
            overlay_tree(a, b, false);
        } else if (S_ISREG(st.st_mode)) {
            if (exists) remove_tree(b);
            copy_file(a, b, st.st_mode);
        }
    }
}

// Swaps two folders in one step; where the file system cannot, by two renames that are undone
// when the second fails. Returns where the old folder now lies.
std::string swap_in(const std::string& install, const std::string& staging) {
    if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, install.c_str(), 2 /* RENAME_EXCHANGE */) == 0)
        return staging;
    int err = errno;
    if (err != EINVAL && err != ENOSYS) fail("cannot swap in", install, err);
    std::string previous = staging + ".previous";
    if (::rename(install.c_str(), previous.c_str()) != 0) fail("cannot move aside", install, errno);
    if (::rename(staging.c_str(), install.c_str()) != 0) {
        err = errno;
        ::rename(previous.c_str(), install.c_str());
        fail("cannot move into place", install, err);
    }
    return previous;
}

void swap_back(const std::string& install, const std::string& previous) {
    if (::syscall(SYS_renameat2, AT_FDCWD, previous.c_str(), AT_FDCWD, install.c_str(), 2) == 0) {
        remove_tree(previous);  // now the failed new folder
        return;
    }
    std::string failed = previous + ".failed";
    if (::rename(install.c_str(), failed.c_str()) != 0) fail("cannot move aside", install, errno);
    if (::rename(previous.c_str(), install.c_str()) != 0) fail("cannot move back", install, errno);
    remove_tree(failed);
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
// prefix alone. Only the work folders that a record names are ever removed as leftovers.
constexpr char kStagingPrefix[] = ".harrowmere_update.";
constexpr size_t kStagingSuffixes = 16;  // ".previous.failed", the longest name made from it
constexpr char kRecordMagic[] = "harrowmere update record 1";

// A work folder's path for this program folder, with a random ending.
std::string new_staging(const std::string& install) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string name = name_of(install);
    std::string base = kStagingPrefix;
    if (base.size() + name.size() + 1 + 6 + kStagingSuffixes <= NAME_MAX) base += name + ".";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        fail("cannot name a work folder beside", install, errno);
    for (unsigned char b : bytes) base += kLetters[b % (sizeof kLetters - 1)];
    return parent_of(install) + "/" + base;
}

void sync_folder(const std::string& folder) {
    if (int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The record of an update of one program folder, beside it: from before its work folder is made
// until everything is settled, it names the work folder (the leftovers of a run killed at
// any point are found from it, and nothing else beside the folder is ever removed) and, by its
// identity (which a rename keeps), the program folder that must end up in place: the old one
// until the new program has settled, the new one while the old one is being removed. A helper
// killed in between leaves it, and the next run puts that folder back if it was swapped away,
// then removes the leftovers it names.
struct swap_record {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string staging;  // the work folder's name, beside the program folder
};

std::string record_path(const std::string& install) {
    return parent_of(install) + "/.harrowmere_update_record." + name_of(install);
}

// A work folder name made for this program folder (or from the prefix alone: by earlier helpers,
// and for a folder name too long to hold).
bool is_staging_name(const std::string& name, const std::string& install) {
    const std::string prefix = kStagingPrefix;
    if (name.size() < prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 6);
    if (!middle.empty() && middle != name_of(install) + ".") return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The names a run may leave for its work folder: the folder, and those of a swap by two renames.
std::vector<std::string> leftovers_of(const std::string& install, const std::string& staging) {
    const std::string s = parent_of(install) + "/" + staging;
    return {s, s + ".previous", s + ".failed", s + ".previous.failed"};
}

enum class kind { none, folder, file, link, other };

kind kind_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kind::none : kind::other;
    if (S_ISDIR(st.st_mode)) return kind::folder;
    if (S_ISREG(st.st_mode)) return kind::file;
    if (S_ISLNK(st.st_mode)) return kind::link;
    return kind::other;
}

// Makes way for a file of ours at path: a file or a link left there (a hard or symbolic link
// included) is removed, never written through; anything else there is refused.
void clear_for_new_file(const std::string& path) {
    const kind k = kind_of(path);
    if (k == kind::none) return;
    if (k == kind::other || k == kind::folder)
        throw failure("cannot write " + path + ": something that is not a file is in the way");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove", path, errno);
}

// Written whole, on disk before the folder it names is touched: a new temporary file renamed
// over the record (a rename replaces the name itself: a link there is never followed), then the
// folder synced.
void write_record(const std::string& install, const swap_record& r) {
    const std::string path = record_path(install), temp = path + ".new";
    const std::string text = std::string(kRecordMagic) + "\n" + std::to_string(r.dev) + "\n" +
                             std::to_string(r.ino) + "\n" + r.staging + "\n";
    if (kind_of(path) == kind::other || kind_of(path) == kind::folder)
        throw failure("cannot write the update record " + path + ": something that is not a file is in the way");
    clear_for_new_file(temp);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("cannot write the update record", temp, errno);
    for (size_t done = 0; done < text.size();) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            fail("cannot write the update record", temp, err);
        }
        done += size_t(w);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail("cannot write the update record", temp, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail("cannot write the update record", path, err);
    }
    sync_folder(parent_of(install));
}

// Drops the record once everything it names is settled.
void forget_record(const std::string& install, const log_fn& log) {
    const std::string path = record_path(install);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        log("cannot remove the update record " + path + ": " + std::strerror(errno));
    sync_folder(parent_of(install));
}

enum class record_state { none, read, unreadable };

// Only a regular file of one name is read, and nothing is opened that could block (a FIFO) or
// act when opened (a device).
record_state read_record(const std::string& install, swap_record& r) {
    const std::string path = record_path(install);
    struct stat named, opened;
    if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? record_state::none : record_state::unreadable;
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1) return record_state::unreadable;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return record_state::unreadable;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        ::close(fd);
        return record_state::unreadable;
    }
    std::string text;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
        if (text.size() > 4096) break;
    }
    ::close(fd);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) return record_state::unreadable;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() != 4 || lines[0] != kRecordMagic || !is_staging_name(lines[3], install))
        return record_state::unreadable;
    auto number = [](const std::string& s, unsigned long long& out) {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
        errno = 0;
        out = std::strtoull(s.c_str(), nullptr, 10);
        return errno == 0;
    };
    unsigned long long dev = 0, ino = 0;
    if (!number(lines[1], dev) || !number(lines[2], ino)) return record_state::unreadable;
    r.dev = dev_t(dev);
    r.ino = ino_t(ino);
    r.staging = lines[3];
    return record_state::read;
}

bool is_folder(const std::string& path, const swap_record& r) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == r.dev && st.st_ino == r.ino;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Puts back the program folder that a record names, wherever the interrupted run left it, then
// removes the leftovers the record names. False (and the record kept) when that cannot be done:
// nothing beside the folder may be removed then.
bool recover(const std::string& install, const log_fn& log) {
    swap_record r;
    const record_state state = read_record(install, r);
    if (state == record_state::none) return true;
    const std::string record = record_path(install);
    if (state == record_state::unreadable) {
        log("the update record " + record + " cannot be read");
        return false;
    }
    const std::vector<std::string> leftovers = leftovers_of(install, r.staging);
    for (const std::string& place : leftovers) {
        if (kind_of(place) == kind::other) {
            log("what an interrupted update left at " + place + " is not a file or a folder");
            return false;
        }
    }
    std::string old;
    for (const std::string& place : {install, leftovers[0], leftovers[1]}) {
        if (is_folder(place, r)) {
            old = place;
            break;
        }
    }
    if (old.empty()) {
        if (!exists(install)) {
            // What is left may hold the only copy of the program.
            log("the program folder that an interrupted update recorded is gone, and none is in place");
            return false;
        }
        log("the old program folder that an interrupted update recorded is gone; its record is dropped");
    } else if (old != install) {
        log("an update was interrupted before the new program was confirmed; the old program folder is put back: " +
            install);
        try {
            if (!exists(install)) {
                if (::rename(old.c_str(), install.c_str()) != 0) fail("cannot move back", install, errno);
            } else {
                swap_back(install, old);
            }
        } catch (const failure& e) {
            log(e.what());
            return false;
        }
    }
    // The record goes last: a run killed meanwhile leaves it, naming what is left to remove.
    for (const std::string& place : leftovers) {
        if (!exists(place)) continue;
        log("removing what an interrupted update left: " + place);
        remove_tree(place);
    }
    forget_record(install, log);
    if (kind_of(record + ".new") == kind::file || kind_of(record + ".new") == kind::link)
        ::unlink((record + ".new").c_str());
    return true;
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
    auto start_old = [&] {
        std::string error;
        if (start_program(o.install, o.program, error) < 0) log(error);
    };
    auto finish = [&](outcome result) {
        if (!o.work.empty()) remove_tree(o.work);
        return result;
    };

    log("waiting for the game (process " + std::to_string(o.wait_pid) + ") to end");
    if (!wait_for_exit(o.wait_pid, o.wait_limit_ms)) {
        log("the game is still running; the update is skipped");
        return finish(outcome::skipped);
    }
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
            install = std::string(folder) + (std::string(folder) == "/" ? "" : "/") + name_of(named);
    }
    if (install.empty()) {
        log("cannot find the program folder " + o.install + ": " + std::strerror(not_found) +
            "; the update is skipped");
        return finish(outcome::skipped);
    }
    const std::string parent = parent_of(install);
    if (!recover(install, log)) {
        log("nothing beside the program folder is touched; the update is skipped and the installed program is "
            "started");
        start_old();
        return finish(outcome::skipped);
    }
    if (!exists(install)) {
        log("cannot find the program folder " + o.install + "; the update is skipped");
        return finish(outcome::skipped);
    }
    // Build the new folder beside the old one, on the same file system, where the player can write.
    struct stat installed;
    if (::stat(install.c_str(), &installed) != 0) {
        log("cannot read the program folder " + install + ": " + std::strerror(errno) + "; the update is skipped");
        return finish(outcome::skipped);
    }
    if (::access(parent.c_str(), W_OK | X_OK) != 0 || ::access(install.c_str(), W_OK | X_OK) != 0) {
        log("cannot write the folder " + parent + " (" + std::strerror(errno) +
            "); the update is skipped and the installed program is started");
        start_old();
        return finish(outcome::skipped);
    }
    std::string staging, previous;
    swap_record record{installed.st_dev, installed.st_ino, ""};
    bool recorded = false, made = false;
    try {
        // The record names the work folder before the folder is made: whatever point a run is
        // killed at, the next one knows the work folder for its own. A name already taken is
        // never recorded, and is left alone.
        for (int attempt = 0; !made; ++attempt) {
            if (attempt == 100) fail("cannot create a work folder beside", install, EEXIST);
            staging = new_staging(install);
            if (exists(staging)) continue;
            record.staging = name_of(staging);
            write_record(install, record);
            recorded = true;
            if (::mkdir(staging.c_str(), 0700) == 0) made = true;
            else if (errno != EEXIST) fail("cannot create the folder", staging, errno);
        }
        clone_tree(install, staging);
        overlay_tree(o.source, staging, true);
        ::chmod(staging.c_str(), installed.st_mode & 07777);
        previous = swap_in(install, staging);
        sync_folder(parent);  // the swap itself
    } catch (const failure& e) {
        if (recorded && !is_folder(install, record)) {
            // A swap by two renames that could not be undone: the record leads the next run to
            // the old folder.
            log(std::string(e.what()) + "; the old program folder is not in place, the next update puts it back");
            return finish(outcome::skipped);
        }
        // The record goes last: a run killed while the work folder is removed leaves it.
        if (made) remove_tree(staging);
        if (recorded) forget_record(install, log);
        log(std::string(e.what()) + "; the update is skipped and the installed program is started");
        start_old();
        return finish(outcome::skipped);
    }
    log("the new program folder is in place: " + install);

    std::string error;
    pid_t pid = start_program(install, o.program, error);
    if (pid >= 0 && settled(pid, o.settle_ms, error)) {
        // The record names the new folder now: a run killed while the old folder is being
        // removed leaves a part of it, which the next run removes and never puts back.
        bool named_new = false;
        struct stat now;
        if (::lstat(install.c_str(), &now) == 0 && S_ISDIR(now.st_mode)) {
            try {
                write_record(install, {now.st_dev, now.st_ino, record.staging});
                named_new = true;
            } catch (const failure& e) {
                log(e.what());
            }
        }
        if (!named_new) forget_record(install, log);  // a part left is then left for good
        remove_tree(previous);
        if (named_new) forget_record(install, log);
        log("the new program started");
        return finish(outcome::installed);
    }
    log("the new program failed to start (" + error + "); the old program folder is put back");
    try {
        swap_back(install, previous);
    } catch (const failure& e) {
        // The record stays: the next run puts the old folder back.
        log(std::string(e.what()) + "; the old program folder stays at " + previous);
        return finish(outcome::rolled_back);
    }
    forget_record(install, log);
    start_old();
    return finish(outcome::rolled_back);
}

}  // namespace platform::program_swap

#include "sound_pool/file_look.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

namespace sound_pool {

namespace {

thread_local size_t looks_made = 0;

// Grows with every change of the working folder made through chdir or fchdir (below).
std::atomic<uint64_t> working_folder_moves{0};

// Whether every chdir and fchdir of the program, its libraries included, reaches the ones below,
// so that working_folder_moves counts them all; otherwise the folder is asked for at every
// packet. A change that bypasses both (a raw system call) is still seen within max_age.
bool working_folder_moves_seen() {
    static const bool seen = [] {
        int (*const own_chdir)(const char*) = &::chdir;
        int (*const own_fchdir)(int) = &::fchdir;
        return ::dlsym(RTLD_DEFAULT, "chdir") == reinterpret_cast<void*>(own_chdir) &&
               ::dlsym(RTLD_DEFAULT, "fchdir") == reinterpret_cast<void*>(own_fchdir);
    }();
    return seen;
}

file_look look_now(const std::string& path) {
    ++looks_made;
    file_look l;
    l.exists = ::stat(path.c_str(), &l.st) == 0 && S_ISREG(l.st.st_mode);
    return l;
}

// The clock of the kernel's last tick: a few milliseconds coarse, which a limit of 50 ms can
// afford, and cheaper to read than the precise one on every look.
struct steady {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<steady, duration>;
    static time_point now() {
        timespec t {};
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
    }
};

// A batch normally lasts well under a millisecond; one that waits (a packet whose command opened
// a menu) looks at its files again after this long.
constexpr auto max_age = std::chrono::milliseconds(50);

// A batch names a bounded set of files; this only stops an unbounded growth.
constexpr size_t seen_limit = 4096;

// File systems whose files can change on another machine, unseen by inotify.
bool remote_file_system(const char* folder) {
    struct statfs fs {};
    if (::statfs(folder, &fs) != 0) return true;
    switch (static_cast<uint32_t>(fs.f_type)) {
        case 0x6969u:      // NFS
        case 0x517Bu:      // SMB
        case 0xFF534D42u:  // CIFS
        case 0xFE534D42u:  // SMB2
        case 0x65735546u:  // FUSE
        case 0x01021997u:  // 9P
        case 0x00C36400u:  // Ceph
        case 0x5346414Fu:  // AFS
        case 0x73757245u:  // Coda
        case 0x01161970u:  // GFS2
        case 0x7461636Fu:  // OCFS2
            return true;
        default:
            return false;
    }
}

// Every watched folder reports names coming and going in it and changes of its own (moved,
// removed, permissions); a folder that holds looked-at files also reports their contents.
constexpr uint32_t folder_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t file_events = IN_MODIFY | IN_CLOSE_WRITE;
// After these nothing that was seen can be trusted: a watched folder itself moved or went away,
// or events were lost.
constexpr uint32_t lose_all = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// Tells, without a system call, whether the inotify descriptor has had something to read since
// it was last read empty: a poll of it is handed to io_uring, and the kernel writes its
// completion into memory shared with us. A packet that finds no completion skips the read.
// The ring is made with cooperative task running: a change made by this thread completes the
// poll before the call that made it returns; a change from elsewhere, at this thread's next
// entry into the kernel, without interrupting it. Where io_uring is missing or refused, every
// packet reads as before.
class readable_signal {
public:
    readable_signal() = default;
    readable_signal(const readable_signal&) = delete;
    readable_signal& operator=(const readable_signal&) = delete;
    ~readable_signal() { close(); }

    // Asks for one completion when fd has something to read; false when that cannot be had.
    bool arm(int fd) {
        armed_ = false;
        if (failed_ || (ring_ < 0 && !open())) return false;
        const unsigned tail = *sq_tail_;
        const unsigned at = tail & *sq_mask_;
        io_uring_sqe& e = sqes_[at];
        std::memset(&e, 0, sizeof e);
        e.opcode = IORING_OP_POLL_ADD;
        e.fd = fd;
        e.poll32_events = POLLIN;
        sq_array_[at] = at;
        __atomic_store_n(sq_tail_, tail + 1, __ATOMIC_RELEASE);
        if (::syscall(__NR_io_uring_enter, ring_, 1u, 0u, 0u, nullptr, size_t(0)) != 1) {
            fail();
            return false;
        }
        armed_ = true;
        return true;
    }

    // The armed poll has not completed: nothing was there to read since it was armed.
    bool quiet() const { return armed_ && __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE) == *cq_head_; }

    // Takes the completions and leaves the poll unarmed. A poll the kernel refused would come
    // back at once after every arming: the ring is given up then.
    void take() {
        armed_ = false;
        if (ring_ < 0) return;
        const unsigned tail = __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
        bool refused = false;
        for (unsigned head = *cq_head_; head != tail; ++head) refused |= cqes_[head & *cq_mask_].res < 0;
        __atomic_store_n(cq_head_, tail, __ATOMIC_RELEASE);
        if (refused) fail();
    }

    // Ends the poll with the ring (the descriptor it watched is going).
    void close() {
        armed_ = false;
        if (sqes_ != MAP_FAILED) ::munmap(sqes_, sqes_len_);
        if (cq_map_ != MAP_FAILED && cq_map_ != sq_map_) ::munmap(cq_map_, cq_len_);
        if (sq_map_ != MAP_FAILED) ::munmap(sq_map_, sq_len_);
        if (ring_ >= 0) ::close(ring_);
        sqes_ = static_cast<io_uring_sqe*>(MAP_FAILED);
        sq_map_ = cq_map_ = MAP_FAILED;
        ring_ = -1;
    }

private:
    bool open() {
        io_uring_params p {};
        p.flags = IORING_SETUP_COOP_TASKRUN;
        ring_ = int(::syscall(__NR_io_uring_setup, 2u, &p));
        if (ring_ < 0) {
            failed_ = true;
            return false;
        }
        sq_len_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
        cq_len_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
        const bool single = p.features & IORING_FEAT_SINGLE_MMAP;
        if (single) sq_len_ = cq_len_ = std::max(sq_len_, cq_len_);
        sq_map_ = ::mmap(nullptr, sq_len_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring_, IORING_OFF_SQ_RING);
        if (sq_map_ == MAP_FAILED) return fail();
        cq_map_ = single ? sq_map_
                         : ::mmap(nullptr, cq_len_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring_, IORING_OFF_CQ_RING);
        if (cq_map_ == MAP_FAILED) return fail();
        sqes_len_ = p.sq_entries * sizeof(io_uring_sqe);
        void* sqes = ::mmap(nullptr, sqes_len_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring_, IORING_OFF_SQES);
        if (sqes == MAP_FAILED) return fail();
        sqes_ = static_cast<io_uring_sqe*>(sqes);
        char* sq = static_cast<char*>(sq_map_);
        char* cq = static_cast<char*>(cq_map_);
        sq_tail_ = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
        sq_mask_ = reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
        sq_array_ = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
        cq_head_ = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
        cq_tail_ = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
        cq_mask_ = reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
        cqes_ = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
        return true;
    }

    // io_uring does not serve this thread: every packet reads.
    bool fail() {
        close();
        failed_ = true;
        return false;
    }

    int ring_ = -1;
    bool failed_ = false;
    bool armed_ = false;
    void* sq_map_ = MAP_FAILED;
    void* cq_map_ = MAP_FAILED;
    size_t sq_len_ = 0, cq_len_ = 0, sqes_len_ = 0;
    io_uring_sqe* sqes_ = static_cast<io_uring_sqe*>(MAP_FAILED);
    unsigned *sq_tail_ = nullptr, *sq_mask_ = nullptr, *sq_array_ = nullptr;
    unsigned *cq_head_ = nullptr, *cq_tail_ = nullptr, *cq_mask_ = nullptr;
    io_uring_cqe* cqes_ = nullptr;
};

struct seen_look {
    file_look look;
    bool watched = false;  // holds until its folders report a change
    uint64_t batch = 0;    // else: holds within this batch, for max_age
    steady::time_point at;
};

struct folder {
    int wd = -1;
    bool files = false;  // watched for the contents of its files too
};

struct look_state {
    int depth = 0;
    uint64_t batch = 0;
    bool drained = false;   // this batch has read what changed
    bool watching = false;  // and may trust the answers kept across batches
    steady::time_point drained_at;
    int fd = -1;
    bool no_inotify = false;
    readable_signal readable;  // of fd
    std::string cwd;
    uint64_t cwd_moves = 0;  // working_folder_moves when cwd was asked for
    steady::time_point cwd_asked_at;
    std::unordered_map<std::string, folder> folders;  // relative to the working folder ("" is it)
    std::unordered_map<int, std::string> folder_of;
    std::unordered_map<std::string, seen_look> seen;

    look_state() = default;
    look_state(const look_state&) = delete;
    look_state& operator=(const look_state&) = delete;
    ~look_state() {
        readable.close();
        if (fd >= 0) ::close(fd);
    }

    // Forgets every answer and watch; a new descriptor starts without either.
    void forget_all() {
        readable.close();
        if (fd >= 0) ::close(fd);
        fd = -1;
        folders.clear();
        folder_of.clear();
        seen.clear();
    }

    bool open() {
        if (fd >= 0) return true;
        if (no_inotify) return false;
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) no_inotify = true;
        return fd >= 0;
    }

    // One event: false when everything must go.
    bool note(const inotify_event& e) {
        if (e.mask & lose_all) return false;
        auto f = folder_of.find(e.wd);
        if (f == folder_of.end() || e.len == 0) return false;  // the folder itself changed
        const std::string_view name(e.name, ::strnlen(e.name, e.len));
        std::string child = f->second;
        if (!child.empty()) child += '/';
        child += name;
        // A watched folder renamed, replaced or made unreadable in its parent.
        if (folders.count(child)) return false;
        seen.erase(child);
        if (e.mask & (folder_events & ~file_events)) {
            // Perhaps a folder (or a link to one) that was missing or not watched: what lay
            // below that name is looked at again.
            child += '/';
            std::erase_if(seen, [&](const auto& s) { return s.first.starts_with(child); });
        }
        return true;
    }

    void drain(steady::time_point now) {
        drained = true;
        drained_at = now;
        watching = false;
        // Names are relative: another working folder makes them name other files. The folder is
        // asked for only when a change of it may have happened since it was last asked.
        const uint64_t moves = working_folder_moves.load(std::memory_order_acquire);
        if (cwd.empty() || !working_folder_moves_seen() || moves != cwd_moves || now - cwd_asked_at > max_age) {
            char here[PATH_MAX + 1];
            if (!::getcwd(here, sizeof here)) {
                forget_all();
                cwd.clear();
                return;
            }
            cwd_moves = moves;
            cwd_asked_at = now;
            if (cwd != here) {
                forget_all();
                cwd = here;
            }
        }
        if (!open()) return;
        // Nothing became readable since the last read found the queue empty: no event waits.
        if (readable.quiet()) {
            watching = true;
            return;
        }
        readable.take();
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t n = ::read(fd, events, sizeof events);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN) forget_all();
                break;
            }
            bool lost = false;
            for (ssize_t at = 0; at < n && !lost;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                lost = !note(*e);
            }
            if (lost) {
                forget_all();
                break;
            }
        }
        watching = open();
        // Armed after the read found the queue empty: an event that came in between completes
        // the poll at once.
        if (watching) readable.arm(fd);
    }

    // Watches the folder (relative, "" for the working one): 1 watched, 0 not there (its
    // parent's watch reports it coming), -1 not watchable.
    int add(const std::string& dir, bool files) {
        const char* name = dir.empty() ? "." : dir.c_str();
        const uint32_t mask = folder_events | (files ? file_events : 0) | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
        auto it = folders.find(dir);
        if (it != folders.end()) {
            if (!files || it->second.files) return 1;
            const int wd = ::inotify_add_watch(fd, name, mask);
            if (wd != it->second.wd) {
                // Replaced under the watch: the parent's event drops everything next time.
                if (wd >= 0) ::inotify_rm_watch(fd, wd);
                return -1;
            }
            it->second.files = true;
            return 1;
        }
        if (folders.size() >= folder_watch_limit) return -1;
        const int missing = dir.empty() ? -1 : 0;
        if (!dir.empty()) {
            struct stat st {};
            if (::lstat(name, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? missing : -1;
            // Through a link, changes happen where the watch cannot see them.
            if (S_ISLNK(st.st_mode)) return -1;
            if (!S_ISDIR(st.st_mode)) return missing;
        }
        if (remote_file_system(name)) return -1;
        const int wd = ::inotify_add_watch(fd, name, mask);
        if (wd < 0) return errno == ENOENT || errno == ENOTDIR ? missing : -1;
        if (folder_of.count(wd)) return -1;  // one folder under two names (a bind mount)
        folders[dir] = folder{wd, files};
        folder_of[wd] = dir;
        return 1;
    }

    // Watches every folder on the way to path, before the file is looked at, so that a change
    // after the look is reported. False when its answer holds for this batch only.
    bool watch(const std::string& path) {
        if (!watching || path.empty() || path.front() == '/') return false;
        for (size_t start = 0;;) {
            const size_t slash = path.find('/', start);
            const std::string_view part(path.data() + start, (slash == std::string::npos ? path.size() : slash) - start);
            if (part.empty() || part == "." || part == "..") return false;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        std::string dir;
        for (size_t start = 0;;) {
            const size_t slash = path.find('/', start);
            const int r = add(dir, slash == std::string::npos);
            if (r <= 0) return r == 0;
            if (slash == std::string::npos) return true;
            if (!dir.empty()) dir += '/';
            dir.append(path, start, slash - start);
            start = slash + 1;
        }
    }

    file_look look(const std::string& path) {
        const auto now = steady::now();
        if (!drained || now - drained_at > max_age) drain(now);
        auto it = seen.find(path);
        if (it != seen.end()) {
            const seen_look& s = it->second;
            if (s.watched ? watching : (s.batch == batch && now - s.at <= max_age)) return s.look;
        }
        bool keep = watch(path);
        file_look l;
        if (keep) {
            ++looks_made;
            if (::lstat(path.c_str(), &l.st) == 0) {
                if (S_ISLNK(l.st.st_mode)) {
                    keep = false;
                    l = file_look{};
                    l.exists = ::stat(path.c_str(), &l.st) == 0 && S_ISREG(l.st.st_mode);
                } else {
                    l.exists = S_ISREG(l.st.st_mode);
                    // Written through another of its names, a file changes unseen here.
                    if (l.exists && l.st.st_nlink > 1) keep = false;
                }
            }
        } else {
            l = look_now(path);
        }
        if (seen.size() >= seen_limit) seen.clear();
        seen.insert_or_assign(path, seen_look{l, keep, batch, now});
        return l;
    }
};

thread_local look_state state;

}  // namespace

file_look look_at(const std::string& path) {
    if (state.depth == 0) return look_now(path);
    return state.look(path);
}

look_batch::look_batch() {
    if (state.depth++ == 0) {
        ++state.batch;
        state.drained = false;
    }
}

look_batch::~look_batch() { --state.depth; }

size_t disk_looks() { return looks_made; }

bool working_folder_changes_counted() { return working_folder_moves_seen(); }

uint64_t open_batch() { return state.depth > 0 ? state.batch : 0; }

}  // namespace sound_pool

// The working folder changes only through these two: counted, every packet need not ask the
// system for the folder to learn that it is still the same. They do what the C library's do.
extern "C" int chdir(const char* path) noexcept {
    const long r = ::syscall(SYS_chdir, path);
    sound_pool::working_folder_moves.fetch_add(1, std::memory_order_acq_rel);
    return int(r);
}

extern "C" int fchdir(int fd) noexcept {
    const long r = ::syscall(SYS_fchdir, fd);
    sound_pool::working_folder_moves.fetch_add(1, std::memory_order_acq_rel);
    return int(r);
}

// Child processes through posix_spawnp with an argument vector (never a shell), and the
// browser through xdg-open.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Declared ahead because SpawnProcesses::capture calls it before its body appears.
CaptureResult capture_output(const std::vector<std::string>& argv, const CaptureOptions& o);

// The argument vector for posix_spawnp (pointing into argv); false, with error set, when there
// is no program or an argument holds a NUL character.
bool argument_vector(const std::vector<std::string>& argv, std::vector<char*>& args, std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "no program to run";
        return false;
    }
    for (const std::string& a : argv) {
        // The spawn call takes C strings, so an argument "a\0b" would reach the program as just
        // "a".
        if (a.find('\0') != std::string::npos) {
            error = "cannot run " + argv[0] + ": an argument holds a NUL character";
            return false;
        }
        // No text is copied: args is usable only while argv stays alive and unchanged.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    return true;
}

// A child starts with no signal blocked and every signal at its default action, whatever the
// game changed for itself.
void default_signals(posix_spawnattr_t& attr) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // These two sets take effect only with POSIX_SPAWN_SETSIGMASK and POSIX_SPAWN_SETSIGDEF among
    // the flags, which each caller must set itself.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
}

class SpawnProcesses : public Processes {
public:
    ProcessResult run(const std::vector<std::string>& argv, bool wait) override {
        ProcessResult result;
        std::vector<char*> args;
        if (!argument_vector(argv, args, result.error)) return result;

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        default_signals(attr);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // A detached child gets its own session, so it outlives the game's terminal.
        if (!wait) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr, flags);

        pid_t pid = -1;
        std::vector<char*> env = environment::for_children();
        int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), env.data());
        posix_spawnattr_destroy(&attr);
        // posix_spawnp returns the error number itself, so the message is made from rc, not errno.
        if (rc != 0) {
            result.error = "cannot run " + argv[0] + ": " + std::strerror(rc);
            return result;
        }
        result.started = true;
        result.pid = pid;
        if (!wait) {
            // Reap it when it ends, so no zombie is left behind.
            std::thread([pid] {
                // The thread has its own copy of pid, as it outlives this call. The caller gets no
                // exit status: exit_status stays -1.
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
            return result;
        }
        int status = 0;
        pid_t got;
        while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (got < 0) {
            result.error = std::string("cannot wait for ") + argv[0] + ": " + std::strerror(errno);
        } else if (WIFEXITED(status)) {
            result.exit_status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            // started stays true and exit_status stays -1 here, so only error tells that the
            // program was killed.
            result.error = argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
        }
        return result;
    }

    CaptureResult capture(const std::vector<std::string>& argv, const CaptureOptions& options) override {
        return capture_output(argv, options);
    }
};

// Monotonic, so setting the system's date does not move a deadline. 12 s and 345678901 ns give
// 12345.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads both pipes in turn while checking on the child without blocking, since a child stuck on a
// full pipe would never end. The game's copies of the write ends are closed right after the spawn;
// otherwise reading would never reach end of file. Output collected before a time-out is still
// returned.
CaptureResult capture_output(const std::vector<std::string>& argv, const CaptureOptions& o) {
    CaptureResult result;
    std::vector<char*> args;
    if (!argument_vector(argv, args, result.error)) return result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order added, so the pipe ends are copied onto 1 and 2 before
    // everything from 3 up is closed. The copies do not inherit close-on-exec, so they survive
    // into the program.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Nothing of the game (its server socket, its files) reaches the helper.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!o.working_folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.working_folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    default_signals(attr);
    // A group of its own, so the time-out ends its helpers (ffmpeg under yt-dlp) too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    std::vector<char*> env = environment::for_children();
    const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.error = "cannot run " + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;
    result.pid = pid;
    // Zero stands for no deadline; the time counts from after the spawn.
    const int64_t deadline = o.timeout_ms > 0 ? now_ms() + o.timeout_ms : 0;
    bool exited = false;
    int status = 0;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // fds, sinks and caps share an index: 0 is standard output, 1 is standard error.
    const size_t caps[2] = {o.max_output, o.max_errors};
    int open_pipes = 2;
    char buf[8192];
    // Both conditions are needed: a child may close its output and run on, or end with data still
    // in the pipes.
    while (open_pipes > 0 || !exited) {
        if (!exited) {
            const pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid) {
                exited = true;
                // Helpers it left behind go with it; their pipes then close.
                ::kill(-pid, SIGKILL);
            }
        }
        // timed_out also keeps the kill from being repeated. The loop then goes on, to collect
        // what is left in the pipes and reap the child.
        if (deadline && !result.timed_out && now_ms() >= deadline) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
        }
        // With no pipe left to wake poll, the child's end is looked for every 5 ms.
        if (open_pipes == 0) {
            if (!exited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            break;
        }
        // The 20 ms limit bounds how late a silent child's end or the deadline is noticed. poll
        // skips entries whose descriptor is negative, so a closed pipe can stay in the array.
        const int n = ::poll(fds, 2, 20);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read too: data still buffered comes first, and only then does read
            // return 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
            if (k > 0) {
                // Past the cap, reading goes on and the bytes are dropped, so the child does not
                // block. With a cap of 10, 8 bytes kept and 5 read, room is 2: two are appended
                // and truncated is set. Filling the cap exactly does not set it.
                const size_t room = caps[i] > sinks[i]->size() ? caps[i] - sinks[i]->size() : 0;
                sinks[i]->append(buf, std::min(room, size_t(k)));
                if (size_t(k) > room) result.truncated = true;
            } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // Reached only when poll failed and ended the loop early. The group is killed first, so the
    // blocking wait does not last as long as the program would have run.
    if (!exited) {
        ::kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.error = argv[0] + " was ended by signal " + std::to_string(WTERMSIG(status));
    }
    // Set last, so the time-out replaces the "ended by signal" text that its own kill produces.
    if (result.timed_out) result.error = argv[0] + " did not finish within " + std::to_string(o.timeout_ms) + " ms";
    return result;
}

class XdgBrowser : public Browser {
public:
    bool open_url(const std::string& url) override {
        if (!is_web_link(url)) {
            std::fprintf(stderr, "harrowmere: refusing to open a link that is not a plain web link\n");
            return false;
        }
        // The link starts with http(s)://, so xdg-open can never read it as an option
        // (xdg-open itself rejects a "--" separator).
        ProcessResult r = processes().run({"xdg-open", url}, false);
        // Success means only that xdg-open was started: it runs detached, and its exit status is
        // not looked at.
        if (!r.started) std::fprintf(stderr, "harrowmere: cannot open the browser: %s\n", r.error.c_str());
        return r.started;
    }
};

}  // namespace

bool is_web_link(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    if (!starts("http://") && !starts("https://")) return false;
    // Unsigned, so the bytes of UTF-8 letters pass: 0xC3 is 195 here, but as a signed char it
    // would be -61 and count as a control character.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

// The two classes are local to this source, so other code can make them only through these
// functions, as their interfaces.
std::unique_ptr<Processes> make_real_processes() { return std::make_unique<SpawnProcesses>(); }
std::unique_ptr<Browser> make_real_browser() { return std::make_unique<XdgBrowser>(); }

}  // namespace platform
